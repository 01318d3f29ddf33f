// report/junit.cpp - the JUnit XML report, written from the results alone.
#include "report/junit.h"

#include "report/line_reader.h" // utf8Sequence: valid UTF-8

#include <cstdio> // snprintf
#include <vector>

#include "report/check_summary.h" // checkSummaryText: the text a failure carries

namespace report {

namespace {

// Length of the valid UTF-8 sequence of a character XML allows at text[i] (from U+0080 on), or 0:
// XML has no U+FFFE and U+FFFF (EF BF BE, EF BF BF).
std::size_t xmlCharSequence(std::string_view text, std::size_t i) {
  const std::size_t length = utf8Sequence(text, i);
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  // The length test comes first: it ensures that the second and third bytes lie inside the text
  // before they are read.
  if (length == 3 && byte(0) == 0xEF && byte(1) == 0xBF && (byte(2) == 0xBE || byte(2) == 0xBF)) return 0;
  return length;
}

// Names and label values go through here as well as messages, so the message limit cuts them too.
std::string attr(std::string_view text) { return xmlText(text, true, kJunitMessageBytes); }
std::string body(std::string_view text) { return xmlText(text, false, kJunitTextBytes); }

// Decides which child element a case gets and which counter it raises; a passed case has neither.
enum class Outcome { Passed, Failure, Error, Skipped };

// One test case before it is written. A case starts as passed, and the builders below change only
// what departs from that. The name is written without escaping, so it must be a literal free of
// markup characters.
struct Case {
  const char* name = "";
  Outcome outcome = Outcome::Passed;
  std::string type;    // the failure's or error's kind
  std::string message; // one line
  std::string text;    // the details
};

// Returns a pointer into r.problems, valid only while the results stay unchanged, or null when no
// problem has this kind.
const Problem* firstProblem(const Results& r, ProblemKind kind) {
  for (const Problem& p : r.problems) {
    if (p.kind == kind) return &p;
  }
  return nullptr;
}

// A recorded set-up failure wins. A contradiction skips the case only when no iteration was
// checked; once the loop has been reached, the set-up counts as passed.
Case setupCase(const Results& r) {
  Case c;
  c.name = "set-up";
  if (!r.setupFailure.empty()) {
    c.outcome = Outcome::Failure;
    c.type = "setup-failure";
    c.message = "the set-up failed: " + r.setupFailure;
  } else if (r.verdict == Verdict::Inconsistent && r.iterationsChecked == 0) {
    c.outcome = Outcome::Skipped;
    c.message = "not judged: the log contradicts the pattern or itself before the stress loop";
  }
  return c;
}

// The order of the tests carries the meaning. A failed verdict with a mismatch is the loop's own
// failure, and one without a mismatch is put down to the set-up, so the loop is skipped. A
// contradiction is left to consistencyCase() to report, which keeps one cause from counting as two
// failures. Every other verdict short of passed is an error.
Case loopCase(const Results& r, const CheckContext& context, const std::string& summary) {
  Case c;
  c.name = "stress loop";
  c.text = summary;
  const Problem* mismatch = firstProblem(r, ProblemKind::Mismatch);
  if (r.verdict == Verdict::Failed && mismatch != nullptr) {
    c.outcome = Outcome::Failure;
    c.type = "mismatch";
    c.message = mismatch->detail;
  } else if (r.verdict == Verdict::Failed) {
    c.outcome = Outcome::Skipped;
    c.message = "not run: the set-up failed";
  } else if (r.verdict == Verdict::Inconsistent) {
    c.outcome = Outcome::Skipped;
    c.message = "not judged: the log contradicts the pattern or itself";
  } else if (r.verdict != Verdict::Passed) {
    c.outcome = Outcome::Error;
    // An interruption takes precedence over the verdict's name as the error type.
    c.type = context.interrupted ? "interrupted" : verdictName(r.verdict);
    c.message = (context.interrupted ? "the check was interrupted: " : "") + r.verdictText;
  }
  if (c.outcome == Outcome::Passed) c.text.clear();
  return c;
}

// Passes for every verdict but Inconsistent. The message comes from the first contradiction on
// record, or from the verdict's text when there is none.
Case consistencyCase(const Results& r) {
  Case c;
  c.name = "log consistency";
  if (r.verdict != Verdict::Inconsistent) return c;
  c.outcome = Outcome::Failure;
  c.type = contradictionName(r.contradiction);
  const Problem* p = firstProblem(r, ProblemKind::Contradiction);
  c.message = p != nullptr ? p->detail : r.verdictText;
  if (r.contradictionLine > 0) c.message += " (line " + std::to_string(r.contradictionLine) + ")";
  if (p != nullptr) {
    // One text line for each log line quoted; body() keeps these line ends.
    for (const LineRef& l : p->lines) c.text += "line " + std::to_string(l.number) + ": " + l.text + "\n";
  }
  return c;
}

// Called only when an image was given. Only a disc shown to differ is a failure; a diagnosis that
// settles nothing is skipped, and an image that could not serve for the comparison is an error.
Case discCase(const Results& r, const std::string& summary) {
  Case c;
  c.name = "disc image";
  const DiscCheck& d = r.disc;
  switch (d.diagnosis) {
    case DiscDiagnosis::NotChecked:
      c.outcome = Outcome::Skipped;
      c.message = "not compared: the log has no failed section";
      break;
    case DiscDiagnosis::ReadFault: break; // the image does not give the printed digest: not the disc's fault
    case DiscDiagnosis::CannotTell:
      // The image holds the pattern there (the burned image itself): it proves nothing either way.
      c.outcome = Outcome::Skipped;
      c.message = "the image holds the pattern over the failed section, so it cannot tell a bad burn from a read "
                  "fault; a dump read back from the disc can";
      break;
    case DiscDiagnosis::DiscDiffers: {
      char first[32];
      // The cast matches %llX whatever the field's integer type; "0x" and at most 16 digits fit
      // the buffer.
      std::snprintf(first, sizeof first, "0x%llX", static_cast<unsigned long long>(d.firstDifferingByte));
      c.outcome = Outcome::Failure;
      c.type = discDiagnosisName(d.diagnosis);
      c.message = "the disc differs from the pattern in the failed section: first differing disc byte " +
                  std::string(first) + ", " + std::to_string(d.differingBytes) + " differing bytes";
      c.text = summary;
      break;
    }
    case DiscDiagnosis::ImageTooShort:
    case DiscDiagnosis::ImageUnreadable:
      c.outcome = Outcome::Error;
      c.type = discDiagnosisName(d.diagnosis);
      c.message = d.diagnosis == DiscDiagnosis::ImageTooShort ? "the image ends before the failed section does"
                                                              : "the image could not be read";
      break;
  }
  return c;
}

// Gives "0.000" when either time is absent, and also when the end lies before the start, as after
// a clock set back.
std::string seconds(const CheckContext& c) {
  double s = 0;
  if (c.start && c.end) s = std::chrono::duration<double>(*c.end - *c.start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s < 0 ? 0.0 : s);
  return text;
}

} // namespace

// Walks the input one character at a time, copying valid multi-byte sequences whole and deciding
// on single bytes in the switch.
std::string xmlText(std::string_view text, bool attribute, std::size_t maxBytes) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : xmlCharSequence(text, i);
    // The limit counts input bytes, not the longer escaped output, and is tested before a
    // character is written, so none is split. With maxBytes 4, "abc" and a two-byte character stop
    // at i = 3, since 3 + 2 > 4, and give "abc...". An invalid byte has length 0 and counts as
    // one.
    if (i + (length ? length : 1) > maxBytes) break;
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // A parser turns a raw tab in an attribute into a space; the character reference survives.
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n':
        if (!attribute) {
          out += '\n';
          break;
        }
        [[fallthrough]];
      default:
        // Control characters, DEL and bytes outside valid UTF-8 end up in the other branch: an
        // escape byte becomes the four characters \x1B. So does a line end in an attribute, as
        // \x0A.
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char digits[8];
          std::snprintf(digits, sizeof digits, "\\x%02X", c);
          out += digits;
        }
    }
    ++i;
  }
  // The loop leaves i short of the end only when the limit stopped it.
  if (i < text.size()) out += "...";
  return out;
}

void writeJunit(const Results& r, const CheckContext& context, std::ostream& out) {
  // Made once, since the loop case and the disc case can both carry it.
  const std::string summary = checkSummaryText(r);
  std::vector<Case> cases = {setupCase(r), loopCase(r, context, summary), consistencyCase(r)};
  if (!r.disc.image.empty()) cases.push_back(discCase(r, summary));
  std::size_t failures = 0, errors = 0, skipped = 0;
  for (const Case& c : cases) {
    failures += c.outcome == Outcome::Failure;
    errors += c.outcome == Outcome::Error;
    skipped += c.outcome == Outcome::Skipped;
  }
  // Escaped here once, then written as it is both as the suite's name and as each case's
  // classname.
  const std::string suite = attr(r.source == "-" ? std::string("standard input") : r.source);
  // The outer and inner elements share these attributes because the document holds a single suite.
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) +
                             "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
                             "\" time=\"" + seconds(context) + "\"";
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"" << attr(context.tool.name.empty() ? "varn-log" : context.tool.name) << "\"" << counts
      << ">\n";
  out << "  <testsuite name=\"" << suite << "\"" << counts;
  // The Ant schema's timestamp: local time without a zone; this one is UTC.
  if (context.start) {
    std::string stamp = isoTime(*context.start);
    if (!stamp.empty() && stamp.back() == 'Z') stamp.pop_back();
    out << " timestamp=\"" << stamp << "\"";
  }
  out << ">\n";
  if (!context.labels.empty()) {
    out << "    <properties>\n";
    for (const auto& [key, value] : context.labels) {
      out << "      <property name=\"" << attr(key) << "\" value=\"" << attr(value) << "\"/>\n";
    }
    out << "    </properties>\n";
  }
  for (const Case& c : cases) {
    out << "    <testcase name=\"" << c.name << "\" classname=\"" << suite << "\"";
    if (c.outcome == Outcome::Passed) {
      out << "/>\n";
      continue;
    }
    out << ">\n      ";
    const char* element = c.outcome == Outcome::Failure ? "failure" : c.outcome == Outcome::Error ? "error" : "skipped";
    out << "<" << element << " message=\"" << attr(c.message) << "\"";
    // Skipped cases leave the type empty, so only failures and errors get this attribute.
    if (!c.type.empty()) out << " type=\"" << attr(c.type) << "\"";
    if (c.text.empty()) {
      out << "/>\n";
    } else {
      out << ">" << body(c.text) << "</" << element << ">\n";
    }
    out << "    </testcase>\n";
  }
  out << "  </testsuite>\n</testsuites>\n";
}

} // namespace report
