// report/capture_report.cpp - the capture's facts in the summary, the JSON report and the page.
#include "report/capture_report.h"

#include "report/html_text.h" // html::escape

namespace report {

// Puts one CaptureFacts into words three ways: plain text for the summary, JSON, and an HTML
// block. The text and the page share count, lineEndsText and timeText, so both word the same facts
// alike, and both write nothing for a plain capture. The JSON takes no such shortcut and has the
// same keys for every capture. The functions keep no state and only read the facts, so they can be
// called in any order.
const char* timeKindName(TimeKind k) {
  switch (k) {
    case TimeKind::None: return "none";
    case TimeKind::Absolute: return "absolute";
    case TimeKind::SinceStart: return "since-start";
    case TimeKind::Delta: return "delta";
  }
  return "none";
}

// The digit count is rounded up to the next named unit: 2 digits give "ms", 4 give "us", and more
// than 6 give "ns".
const char* CaptureFacts::resolution() const {
  return fractionDigits == 0 ? "s" : fractionDigits <= 3 ? "ms" : fractionDigits <= 6 ? "us" : "ns";
}

namespace {

// Zero takes the plural, so 0 gives "0 lines" and 1 gives "1 line". The space is added here, so
// callers pass bare words.
std::string count(std::uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// "LF 12, CR 3": the kinds seen, in a fixed order.
std::string lineEndsText(const LineEnds& e) {
  std::string s;
  // Kinds with a zero count are skipped, and the comma goes in only once s holds something. If
  // every count is zero the result is empty, which is why the callers test total() and write
  // "none" themselves.
  const auto add = [&](const char* name, std::uint64_t n) {
    if (n == 0) return;
    if (!s.empty()) s += ", ";
    s += std::string(name) + " " + std::to_string(n);
  };
  add("LF", e.lf);
  add("CR LF", e.crlf);
  add("CR", e.cr);
  add("LF CR", e.lfcr);
  add("CR CR LF", e.crcrlf);
  return s;
}

// Called only where there is a prefix form. Absolute stamps with 3 fraction digits and one roll
// over midnight give "absolute time stamps to the ms, 1 roll-over".
std::string timeText(const CaptureFacts& f) {
  std::string s = std::string(timeKindName(f.timeKind)) + " time stamps to the " +
                  (f.fractionDigits == 0 ? std::string("second") : std::string(f.resolution()));
  if (f.midnightRolls > 0) s += ", " + count(f.midnightRolls, "roll-over", "roll-overs");
  if (f.timeSteps > 0) s += ", " + count(f.timeSteps, "clock step", "clock steps") + " (no gap counted)";
  return s;
}

} // namespace

std::string captureSummaryText(const CaptureFacts& f) {
  if (f.plain()) return {};
  std::string s = "capture: ";
  s += f.prefixForm.empty() ? std::string("no prefix") : "prefix " + f.prefixForm + " on " + count(f.timedLines, "line", "lines") + ", " + timeText(f);
  s += "; line ends " + (f.lineEnds.total() == 0 ? std::string("none") : lineEndsText(f.lineEnds)) + "\n";
  // The second line appears if any one of the three counts is above zero, and then it states all
  // three, zeros too.
  if (f.noiseLines > 0 || f.noiseOnlyLines > 0 || f.foreignFronts > 0) {
    s += "capture noise: " + count(f.noiseLines, "line", "lines") + " with noise in front (" +
         count(f.noiseBytes, "byte", "bytes") + "), " + count(f.noiseOnlyLines, "line", "lines") + " of noise alone, " +
         count(f.foreignFronts, "tool line", "tool lines") + " behind foreign text";
    if (!f.foreignFrontSamples.empty()) {
      s += " (line";
      s += f.foreignFrontSamples.size() == 1 ? " " : "s ";
      for (std::size_t i = 0; i < f.foreignFrontSamples.size(); ++i) s += (i ? ", " : "") + std::to_string(f.foreignFrontSamples[i].line);
      if (f.foreignFronts > f.foreignFrontSamples.size()) s += ", ...";
      s += ")";
    }
    s += "\n";
  }
  return s;
}

nlohmann::ordered_json captureJson(const CaptureFacts& f) {
  // Stays null when no prefix was found, so a reader can tell that from a prefix that was found on
  // few lines.
  nlohmann::ordered_json prefix = nullptr;
  if (!f.prefixForm.empty()) {
    prefix = {{"form", f.prefixForm},
              {"timeKind", timeKindName(f.timeKind)},
              {"resolution", f.resolution()},
              {"lines", f.timedLines},
              {"midnightRolls", f.midnightRolls},
              {"clockSteps", f.timeSteps}};
  }
  // Made an array at once, so a capture without samples gives [] and not null.
  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  for (const CaptureSample& c : f.foreignFrontSamples) samples.push_back({{"line", c.line}, {"text", c.text}});
  return {
      {"prefix", prefix},
      {"lineEnds",
       {{"lf", f.lineEnds.lf}, {"crlf", f.lineEnds.crlf}, {"cr", f.lineEnds.cr}, {"lfcr", f.lineEnds.lfcr}, {"crcrlf", f.lineEnds.crcrlf}}},
      {"noiseLines", f.noiseLines},
      {"noiseBytes", f.noiseBytes},
      {"noiseOnlyLines", f.noiseOnlyLines},
      {"foreignFronts", f.foreignFronts},
      {"foreignFrontSamples", samples},
  };
}

void writeCaptureHtml(const CaptureFacts& f, std::ostream& out) {
  if (f.plain()) return;
  out << "<section id=\"capture\" class=\"card\"><h2>The capture</h2><p id=\"capture-prefix\">";
  if (f.prefixForm.empty()) {
    out << "No capture program's prefix on the lines.";
  } else {
    // The prefix form goes through html::escape, since a < or & in it would otherwise be read as
    // markup.
    out << "Prefix <code>" << html::escape(f.prefixForm) << "</code> on " << count(f.timedLines, "line", "lines") << ": "
        << html::escape(timeText(f)) << ".";
  }
  out << "</p><p id=\"capture-line-ends\">Line ends: "
      << html::escape(f.lineEnds.total() == 0 ? std::string("none") : lineEndsText(f.lineEnds)) << ".</p>";
  if (f.noiseLines > 0 || f.noiseOnlyLines > 0 || f.foreignFronts > 0) {
    out << "<p id=\"capture-noise\">" << count(f.noiseLines, "line", "lines") << " with noise in front ("
        << count(f.noiseBytes, "byte", "bytes") << "), " << count(f.noiseOnlyLines, "line", "lines") << " of noise alone, "
        << count(f.foreignFronts, "line", "lines") << " of the tool behind foreign text.</p>";
  }
  if (!f.foreignFrontSamples.empty()) {
    out << "<ul class=\"foreign\" id=\"capture-foreign-fronts\">";
    for (const CaptureSample& c : f.foreignFrontSamples) {
      // The sample is text out of the log, so it is escaped before it goes into the page.
      out << "<li><span class=\"ln\">line " << c.line << "</span>" << html::escape(c.text) << "</li>";
    }
    out << "</ul>";
  }
  out << "</section>";
}

} // namespace report
