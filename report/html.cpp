// report/html.cpp - the report page: summary figures, the disc picture, the problem iterations and
// the lines that were not the tool's, in one file with inline CSS and SVG and nothing to fetch.
#include "report/html.h"

#include <algorithm>
#include <string>

#include "report/capture_report.h" // writeCaptureHtml
#include "report/html_disc.h"
#include "report/html_style.h"
#include "report/html_text.h"
#include "report/runs_report.h" // writeRunsHtml
#include "report/html_timing.h" // the read-speed plot, timeline and speed disc

namespace report {

namespace {

using html::escape;
using html::hex;
using html::verdictLabel;

// Rows of the problem table and log lines per problem the page shows; the rest is counted in a
// note, so a run with very many problems still gives a page that opens quickly.
constexpr std::size_t kShownProblems = 1000;
// Applied to each row on its own, so with the cap above the problem table holds at most 1000 x 12
// = 12000 log lines, however long the log is.
constexpr std::size_t kShownLinesPerProblem = 12;

// The words a reader sees in the Problem column; the row's class and data-kind use problemKindName
// instead, so rewording a label leaves styles and selectors alone. With no default in the switch,
// a compiler that warns about unhandled enumerators can point out a new kind, which would
// otherwise show as an empty cell.
const char* kindLabel(ProblemKind k) {
  switch (k) {
    case ProblemKind::Mismatch: return "digests differ";
    case ProblemKind::ReadErrors: return "read errors";
    case ProblemKind::SetupFailure: return "set-up failed";
    case ProblemKind::Contradiction: return "contradiction";
    case ProblemKind::Truncated: return "log ends early";
  }
  return "";
}

// Each text follows the image's name and a colon and is followed by a full stop in writeDisc, so
// it carries none of its own. It goes to the page unescaped and must stay free of HTML's special
// characters.
const char* diagnosisText(DiscDiagnosis d) {
  switch (d) {
    case DiscDiagnosis::NotChecked: return "not checked";
    case DiscDiagnosis::DiscDiffers: return "the disc differs from the pattern: the drive read what is on the disc";
    case DiscDiagnosis::ReadFault: return "read fault: the drive returned data that is neither on the disc nor the pattern";
    case DiscDiagnosis::CannotTell:
      return "the image holds the pattern over the failed section: as the burned image it cannot tell a bad burn from a "
             "read fault (a dump read back from the disc can)";
    case DiscDiagnosis::ImageTooShort: return "the image ends before the failed section does";
    case DiscDiagnosis::ImageUnreadable: return "the image could not be read";
  }
  return "";
}

// A disc range [begin, end) for a person: first and last byte, and the size.
std::string rangeText(std::uint64_t begin, std::uint64_t end) {
  // The end is exclusive, so the last byte shown is end - 1: begin 4096 and end 6144 give bytes
  // 4096 to 6143 and "(2048 bytes)". An empty or reversed range returns early, because the
  // unsigned end - 1 and end - begin could wrap to huge numbers.
  if (end <= begin) return hex(begin) + " (0 bytes)";
  return hex(begin) + "\u2013" + hex(end - 1) + " (" + std::to_string(end - begin) + " bytes)";
}

// Writes one label and value pair. The value goes out as it is, so callers escape text taken from
// the log before passing it. The tone is one or more CSS classes separated by spaces, such as "bad
// wide", added after "figure"; null adds none.
void figure(std::ostream& out, const char* id, const char* label, const std::string& value, const char* tone = nullptr) {
  out << "<div class=\"figure" << (tone ? " " : "") << (tone ? tone : "") << "\"><dt>" << label << "</dt><dd id=\"" << id
      << "\">" << value << "</dd></div>";
}

// A negative value means there is no such iteration; 0 is a real one, the first, and prints as
// "0".
std::string countOrNone(std::int64_t value) { return value >= 0 ? std::to_string(value) : std::string("none"); }

// The first section marked failed, or null when none is, as when a run fails before it reads a
// section. The pointer leads into r.sections, so it holds only while that vector is unchanged.
const Section* failedSection(const Results& r) {
  for (const Section& s : r.sections) {
    if (s.failed) return &s;
  }
  return nullptr;
}

// Figures that would mean nothing for this run are left out rather than shown empty, so a reader
// of the page by element id must expect some ids to be absent.
void writeSummary(const Results& r, std::ostream& out) {
  const char* verdict = verdictName(r.verdict);
  out << "<section id=\"summary\" class=\"card verdict-" << verdict << "\"><div><span id=\"verdict\" class=\"badge\" data-verdict=\""
      << verdict << "\">" << verdictLabel(r.verdict) << "</span><p id=\"verdict-text\">" << escape(r.verdictText, 4096)
      << "</p></div><dl class=\"figures\">";
  figure(out, "iterations-checked", "Iterations checked", std::to_string(r.iterationsChecked));
  figure(out, "iterations-matched", "Iterations matched", std::to_string(r.iterationsMatched));
  figure(out, "last-iteration", "Last whole iteration", countOrNone(r.lastIteration));
  // The test is >= 0, not non-zero, since iteration 0 can be the one that failed.
  figure(out, "failed-iteration", "Failed iteration", countOrNone(r.failedIteration), r.failedIteration >= 0 ? "bad" : nullptr);
  // A section's offset counts from the start of the pattern, so kPatternBase is added to both ends
  // to get disc bytes: offset 0 is shown as kPatternBase itself.
  if (const Section* s = failedSection(r)) {
    figure(out, "failed-range", "Failed disc bytes", rangeText(kPatternBase + s->offset, kPatternBase + s->offset + s->size),
           "bad wide");
  }
  if (!r.failedDiskSum.empty()) figure(out, "failed-disk-sum", "Disk MD5 Sum (as read)", escape(r.failedDiskSum), "bad wide mono");
  if (!r.failedRandSum.empty()) figure(out, "failed-rand-sum", "Rand MD5 Sum (expected)", escape(r.failedRandSum), "wide mono");
  figure(out, "read-error-lines", "Read-error lines", std::to_string(r.readErrorLines), r.readErrorLines ? "warn" : nullptr);
  figure(out, "sections-with-read-errors", "Sections with read errors", std::to_string(r.sectionsWithReadErrors),
         r.sectionsWithReadErrors ? "warn" : nullptr);
  figure(out, "foreign-lines", "Lines not from the tool", std::to_string(r.foreignLines));
  figure(out, "lines-read", "Log lines", std::to_string(r.lines));
  figure(out, "bytes-read", "Log bytes", std::to_string(r.bytes));
  figure(out, "pattern-source", "Expected sections",
         r.patternSource == PatternSource::Table ? "from the verified table" : "re-derived from the pattern");
  if (!r.setupFailure.empty()) figure(out, "setup-failure", "Set-up failure", escape(r.setupFailure), "bad text");
  // The line number has a meaning only together with a contradiction, so both figures depend on
  // the one test.
  if (r.contradiction != Contradiction::None) {
    figure(out, "contradiction", "Contradiction", contradictionName(r.contradiction), "bad");
    figure(out, "contradiction-line", "At log line", std::to_string(r.contradictionLine), "bad");
  }
  // Without this test, a log that holds no exit line would show a status that the tool never
  // printed.
  if (r.exitLine) figure(out, "exit-status", "exit() called with", std::to_string(r.exitStatus));
  // Only the two diagnoses that establish a difference are marked bad. An image that cannot
  // decide, is too short or cannot be read says nothing against the disc or the drive, so it stays
  // neutral.
  if (r.disc.diagnosis != DiscDiagnosis::NotChecked) {
    figure(out, "disc-diagnosis", "Disc image check", discDiagnosisName(r.disc.diagnosis),
           r.disc.diagnosis == DiscDiagnosis::DiscDiffers || r.disc.diagnosis == DiscDiagnosis::ReadFault ? "bad" : nullptr);
  }
  out << "</dl></section>";
}

// The caption describes geometry computed in the disc picture's own code: the square-root radius
// comes from radiusOf, and the 1024 parts repeat its kParts. A change there needs the same change
// in this text.
void writePicture(const Results& r, std::ostream& out) {
  out << "<section id=\"picture\" class=\"card\"><h2>Where the run read</h2>";
  html::writeDiscPicture(r, out);
  out << "<p class=\"caption\">Left: the disc's recorded band, inner edge disc byte 0, outer edge " << hex(kDiscEnd)
      << "; the radius grows with the square root of the byte offset, as on a disc recorded at constant linear velocity. "
         "Right: the same disc bytes as a straight strip, "
      << hex(kPatternBase) << " at the top. Shades: for each of 1024 equal parts of the pattern area, the most sections that "
         "read any one byte of it.</p></section>";
}

void writeDisc(const Results& r, std::ostream& out) {
  if (r.disc.diagnosis == DiscDiagnosis::NotChecked) return;
  out << "<section id=\"disc-check\" class=\"card\"><h2>Disc image</h2><p><span id=\"disc-image\">" << escape(r.disc.image, 4096)
      << "</span>: <span id=\"disc-diagnosis-text\">" << diagnosisText(r.disc.diagnosis) << "</span>.</p>";
  if (!r.disc.imageSum.empty()) out << "<p>Image section MD5: <code id=\"disc-image-sum\">" << escape(r.disc.imageSum) << "</code></p>";
  // The byte positions are written only for this diagnosis. The sign is tested before the cast,
  // because a negative "none" turned unsigned would print as an enormous disc offset.
  if (r.disc.diagnosis == DiscDiagnosis::DiscDiffers) {
    out << "<p>First differing disc byte: <code id=\"disc-first-differing\">"
        << (r.disc.firstDifferingByte >= 0 ? hex(static_cast<std::uint64_t>(r.disc.firstDifferingByte)) : std::string("none"))
        << "</code>; differing bytes in the section: <span id=\"disc-differing-bytes\">" << r.disc.differingBytes << "</span>.</p>";
  }
  out << "</section>";
}

void writeProblems(const Results& r, std::ostream& out) {
  out << "<section id=\"problems\" class=\"card\"><h2>Problem iterations</h2>";
  // This branch closes the section itself before returning, as the closing tag at the end of the
  // function is not reached.
  if (r.problems.empty()) {
    out << "<p class=\"none\" id=\"no-problems\">No problems: every iteration read matched.</p></section>";
    return;
  }
  out << "<table id=\"problem-table\"><thead><tr><th>Iteration</th><th>Problem</th><th>Disc bytes</th><th>What</th>"
         "<th class=\"log-lines\">Log lines</th></tr></thead><tbody>";
  const std::size_t shown = std::min(r.problems.size(), kShownProblems);
  for (std::size_t i = 0; i < shown; ++i) {
    const Problem& p = r.problems[i];
    // The row's id uses its index in r.problems, which stays unique when two problems share an
    // iteration. data-iteration keeps the raw number, negative when the problem belongs to no
    // iteration, while the visible cell shows a dash.
    out << "<tr class=\"problem kind-" << problemKindName(p.kind) << "\" id=\"problem-" << i << "\" data-kind=\""
        << problemKindName(p.kind) << "\" data-iteration=\"" << p.iteration << "\"><td class=\"num\">"
        << (p.iteration >= 0 ? std::to_string(p.iteration) : std::string("\u2014")) << "</td><td class=\"kind\">" << kindLabel(p.kind)
        << "</td><td class=\"num\">" << (p.discEnd > p.discBegin ? rangeText(p.discBegin, p.discEnd) : std::string("\u2014"))
        << "</td><td>" << escape(p.detail, 4096) << "</td><td><ul class=\"lines\">";
    // With 15 log lines, 12 are listed and the note says "and 3 more lines". Since the minimum
    // never exceeds the size, the subtraction below cannot wrap.
    const std::size_t lines = std::min(p.lines.size(), kShownLinesPerProblem);
    for (std::size_t k = 0; k < lines; ++k) {
      out << "<li><span class=\"ln\">line " << p.lines[k].number << "</span>" << escape(p.lines[k].text) << "</li>";
    }
    if (p.lines.size() > lines) out << "<li class=\"note\">and " << p.lines.size() - lines << " more lines</li>";
    out << "</ul></td></tr>";
  }
  out << "</tbody></table>";
  // With 1200 problems the table ends after 1000 rows and this note reports 200 more, 1200 in all.
  if (r.problems.size() > shown) {
    out << "<p class=\"note\" id=\"problems-not-shown\">" << r.problems.size() - shown << " more problems are not shown here ("
        << r.problems.size() << " in all).</p>";
  }
  out << "</section>";
}

void writeForeign(const Results& r, std::ostream& out) {
  if (r.foreignLines == 0) return;
  out << "<section id=\"foreign\" class=\"card\"><h2>Lines not from the tool</h2><p>" << r.foreignLines
      << (r.foreignLines == 1 ? " line" : " lines")
      << " of the log are not the tool's (a debug host's own messages, for example): counted, not checked";
  // The count covers every foreign line, but the samples may be fewer; this clause then tells how
  // many the list below holds.
  if (r.foreignSamples.size() < r.foreignLines) out << "; the first " << r.foreignSamples.size() << " are";
  out << ".</p><ul class=\"foreign\">";
  for (const LineRef& line : r.foreignSamples) {
    out << "<li><span class=\"ln\">line " << line.number << "</span>" << escape(line.text) << "</li>";
  }
  out << "</ul></section>";
}

} // namespace

void writeHtml(const Results& results, std::ostream& out) {
  // Escaped once here and used twice, in the title and in the header, so neither place may escape
  // it again. An empty source becomes "-".
  const std::string source = escape(results.source.empty() ? std::string("-") : results.source, 4096);
  // The policy lets the browser apply inline styles and blocks everything else, so a script, image
  // or font added to the page later would not load until the policy names it. The charset comes
  // first in the head because the title already holds a non-ASCII dash.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>"
      << verdictLabel(results.verdict) << " \u2013 read-stress log " << source << "</title><style>";
  // Fills the style element that is still open, so this call has to stay between the two writes
  // around it.
  html::writeStyle(out);
  out << "</style></head>\n<body><main><header><h1>Read-stress log report</h1><p class=\"source\">Log: <span id=\"source\">"
      << source << "</span></p></header>";
  // From here each call appends its part straight to out, so the order of the calls is the order
  // on the page.
  writeSummary(results, out);
  writeRunsHtml(results, out);
  writePicture(results, out);
  html::writeTimingSection(results, out);
  writeDisc(results, out);
  writeProblems(results, out);
  writeForeign(results, out);
  writeCaptureHtml(results.capture, out);
  // Closes the main, body and html elements opened above, so any new section must be written
  // before this.
  out << "<footer>Written from the log checker's results. The page loads nothing and runs no script.</footer>"
         "</main></body></html>\n";
}

} // namespace report
