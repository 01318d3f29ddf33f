// report/html.cpp - the report page: summary figures, the disc picture, the problem iterations and
// the lines that were not the tool's, in one file with inline CSS and SVG and nothing to fetch.
#include "report/html.h"

#include <algorithm>
#include <string>

#include "report/html_disc.h"
#include "report/html_text.h"

namespace report {

namespace {

using html::escape;
using html::hex;

// Rows of the problem table and log lines per problem the page shows; the rest is counted in a
// note, so a run with very many problems still gives a page that opens quickly.
constexpr std::size_t kShownProblems = 1000;
constexpr std::size_t kShownLinesPerProblem = 12;

// The page's style. The Content-Security-Policy in the head allows this inline style and nothing
// else: no script, no image, font or style from anywhere, whatever the log held.
constexpr const char* kStyle = R"css(
:root{--ink:#1f2328;--muted:#59636e;--line:#d5dae0;--bg:#f2f4f7;--card:#fff;
--passed:#1a7f37;--failed:#d62728;--incomplete:#9a6700;--inconsistent:#8250df;--input-error:#59636e}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font:14px/1.45 "DejaVu Sans",system-ui,sans-serif}
main{max-width:1200px;margin:0 auto;padding:18px 24px 40px}
h1{font-size:20px;margin:0}
h2{font-size:16px;margin:0 0 10px}
.source{color:var(--muted);margin:2px 0 0;word-break:break-all}
.card{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:16px 20px;margin-top:14px}
#summary{display:grid;grid-template-columns:minmax(240px,1fr) 3fr;gap:8px 28px;align-items:start}
.badge{display:inline-block;padding:5px 14px;border-radius:5px;color:#fff;font-weight:700;letter-spacing:.06em;font-size:18px}
.verdict-passed .badge{background:var(--passed)}.verdict-failed .badge{background:var(--failed)}
.verdict-incomplete .badge{background:var(--incomplete)}.verdict-inconsistent .badge{background:var(--inconsistent)}
.verdict-input-error .badge{background:var(--input-error)}
#verdict-text{margin:10px 0 0}
.figures{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:10px 16px;margin:0}
.figure{border-left:3px solid var(--line);padding:2px 0 2px 10px}
.figure dt{color:var(--muted);font-size:12px}
.figure dd{margin:0;font-size:17px;font-weight:600;font-variant-numeric:tabular-nums;overflow-wrap:anywhere}
.figure.wide{grid-column:span 2}
.figure.text{grid-column:span 3}.figure.text dd{font-size:14px;font-weight:500}
.figure.mono dd{font:600 14px/1.6 "DejaVu Sans Mono",monospace}
.figure.bad{border-left-color:var(--failed)}.figure.warn{border-left-color:#f28e2b}
#disc-map{display:block;width:100%;height:auto;max-height:760px}
#disc-map text{font-family:"DejaVu Sans",system-ui,sans-serif;fill:var(--ink)}
.disc-body{fill:#d9dde2;stroke:#a3abb4;stroke-width:1}
.hub{fill:#eceef1;stroke:#b3bac2;stroke-width:1}
.hole{fill:var(--card);stroke:#a3abb4;stroke-width:1}
.guide{fill:none;stroke:#7d8791;stroke-width:.6;stroke-dasharray:1.5 3;opacity:.8}
#disc-map .guide-label{font-size:9px;text-anchor:middle;fill:#3d4650;paint-order:stroke;stroke:#fff;stroke-width:2.5px;stroke-opacity:.8}
#disc-map .disc-verdict{font-size:22px;font-weight:700;text-anchor:middle;letter-spacing:.05em}
#disc-map .disc-verdict.long{font-size:17px}
#disc-map .disc-detail{font-size:13px;text-anchor:middle;fill:var(--muted)}
#disc-map .verdict-passed{fill:var(--passed)}#disc-map .verdict-failed{fill:var(--failed)}
#disc-map .verdict-incomplete{fill:var(--incomplete)}#disc-map .verdict-inconsistent{fill:var(--inconsistent)}
#disc-map .verdict-input-error{fill:var(--input-error)}
.strip-frame{fill:none;stroke:#8c959f;stroke-width:1}
.tick{stroke:#59636e;stroke-width:1}
#disc-map .scale{font-size:11px;fill:var(--muted)}#disc-map .scale.end{text-anchor:end}
#disc-map .strip-caption{font-size:11px;text-anchor:middle;fill:var(--muted)}
#disc-map .contradiction-label{font-size:13px;font-weight:700;fill:var(--inconsistent)}
.failed-link{stroke:var(--failed);stroke-width:1.2;stroke-dasharray:4 3}
.failed-leader{fill:none;stroke:var(--failed);stroke-width:1.2}
#disc-map .failed-label{font-size:13px;font-weight:700;fill:var(--failed)}
#disc-map .failed-errors{font-size:11px;font-weight:600;fill:#c46a12}
#disc-map .failed-range{font-size:11px;fill:var(--ink);font-family:"DejaVu Sans Mono",monospace}
#disc-map .legend-heading{font-weight:600;font-size:12px}
#disc-map .legend-item text{font-size:12px}
.legend-item rect{stroke:#8c959f;stroke-width:.5}
.caption{color:var(--muted);margin:6px 0 0;font-size:13px}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;vertical-align:top;padding:6px 10px;border-bottom:1px solid var(--line)}
th{background:#f6f8fa;font-weight:600;font-size:13px}
td.num{font-variant-numeric:tabular-nums;white-space:nowrap}
td.kind{white-space:nowrap}
th.log-lines{width:42%}
tr.kind-mismatch td:first-child{box-shadow:inset 4px 0 var(--failed)}
tr.kind-read-errors td:first-child{box-shadow:inset 4px 0 #f28e2b}
tr.kind-contradiction td:first-child{box-shadow:inset 4px 0 var(--inconsistent)}
tr.kind-setup-failure td:first-child{box-shadow:inset 4px 0 var(--failed)}
tr.kind-truncated td:first-child{box-shadow:inset 4px 0 var(--incomplete)}
.lines{margin:0;padding:0;list-style:none}
.lines li,.foreign li{font-family:"DejaVu Sans Mono",monospace;font-size:12px;white-space:pre-wrap;word-break:break-all}
.ln{color:var(--muted);display:inline-block;min-width:6.5em}
.none{color:var(--muted)}
.note{color:var(--muted);font-size:13px;margin:8px 0 0}
.foreign{margin:0;padding-left:0;list-style:none}
footer{color:var(--muted);font-size:12px;margin-top:18px}
)css";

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

const char* verdictLabel(Verdict v) {
  switch (v) {
    case Verdict::Passed: return "PASSED";
    case Verdict::Failed: return "FAILED";
    case Verdict::Incomplete: return "INCOMPLETE";
    case Verdict::Inconsistent: return "INCONSISTENT";
    case Verdict::InputError: return "INPUT ERROR";
  }
  return "";
}

const char* diagnosisText(DiscDiagnosis d) {
  switch (d) {
    case DiscDiagnosis::NotChecked: return "not checked";
    case DiscDiagnosis::DiscDiffers: return "the disc differs from the pattern: the drive read what is on the disc";
    case DiscDiagnosis::ReadFault: return "read fault: the drive returned data that is neither on the disc nor the pattern";
    case DiscDiagnosis::ImageTooShort: return "the image ends before the failed section does";
    case DiscDiagnosis::ImageUnreadable: return "the image could not be read";
  }
  return "";
}

// A disc range [begin, end) for a person: first and last byte, and the size.
std::string rangeText(std::uint64_t begin, std::uint64_t end) {
  if (end <= begin) return hex(begin) + " (0 bytes)";
  return hex(begin) + "\u2013" + hex(end - 1) + " (" + std::to_string(end - begin) + " bytes)";
}

void figure(std::ostream& out, const char* id, const char* label, const std::string& value, const char* tone = nullptr) {
  out << "<div class=\"figure" << (tone ? " " : "") << (tone ? tone : "") << "\"><dt>" << label << "</dt><dd id=\"" << id
      << "\">" << value << "</dd></div>";
}

std::string countOrNone(std::int64_t value) { return value >= 0 ? std::to_string(value) : std::string("none"); }

const Section* failedSection(const Results& r) {
  for (const Section& s : r.sections) {
    if (s.failed) return &s;
  }
  return nullptr;
}

void writeSummary(const Results& r, std::ostream& out) {
  const char* verdict = verdictName(r.verdict);
  out << "<section id=\"summary\" class=\"card verdict-" << verdict << "\"><div><span id=\"verdict\" class=\"badge\" data-verdict=\""
      << verdict << "\">" << verdictLabel(r.verdict) << "</span><p id=\"verdict-text\">" << escape(r.verdictText, 4096)
      << "</p></div><dl class=\"figures\">";
  figure(out, "iterations-checked", "Iterations checked", std::to_string(r.iterationsChecked));
  figure(out, "iterations-matched", "Iterations matched", std::to_string(r.iterationsMatched));
  figure(out, "last-iteration", "Last whole iteration", countOrNone(r.lastIteration));
  figure(out, "failed-iteration", "Failed iteration", countOrNone(r.failedIteration), r.failedIteration >= 0 ? "bad" : nullptr);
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
  if (!r.setupFailure.empty()) figure(out, "setup-failure", "Set-up failure", escape(r.setupFailure), "bad text");
  if (r.contradiction != Contradiction::None) {
    figure(out, "contradiction", "Contradiction", contradictionName(r.contradiction), "bad");
    figure(out, "contradiction-line", "At log line", std::to_string(r.contradictionLine), "bad");
  }
  if (r.exitLine) figure(out, "exit-status", "exit() called with", std::to_string(r.exitStatus));
  if (r.disc.diagnosis != DiscDiagnosis::NotChecked) {
    figure(out, "disc-diagnosis", "Disc image check", discDiagnosisName(r.disc.diagnosis),
           r.disc.diagnosis == DiscDiagnosis::DiscDiffers || r.disc.diagnosis == DiscDiagnosis::ReadFault ? "bad" : nullptr);
  }
  out << "</dl></section>";
}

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
  if (r.disc.diagnosis == DiscDiagnosis::DiscDiffers) {
    out << "<p>First differing disc byte: <code id=\"disc-first-differing\">"
        << (r.disc.firstDifferingByte >= 0 ? hex(static_cast<std::uint64_t>(r.disc.firstDifferingByte)) : std::string("none"))
        << "</code>; differing bytes in the section: <span id=\"disc-differing-bytes\">" << r.disc.differingBytes << "</span>.</p>";
  }
  out << "</section>";
}

void writeProblems(const Results& r, std::ostream& out) {
  out << "<section id=\"problems\" class=\"card\"><h2>Problem iterations</h2>";
  if (r.problems.empty()) {
    out << "<p class=\"none\" id=\"no-problems\">No problems: every iteration read matched.</p></section>";
    return;
  }
  out << "<table id=\"problem-table\"><thead><tr><th>Iteration</th><th>Problem</th><th>Disc bytes</th><th>What</th>"
         "<th class=\"log-lines\">Log lines</th></tr></thead><tbody>";
  const std::size_t shown = std::min(r.problems.size(), kShownProblems);
  for (std::size_t i = 0; i < shown; ++i) {
    const Problem& p = r.problems[i];
    out << "<tr class=\"problem kind-" << problemKindName(p.kind) << "\" id=\"problem-" << i << "\" data-kind=\""
        << problemKindName(p.kind) << "\" data-iteration=\"" << p.iteration << "\"><td class=\"num\">"
        << (p.iteration >= 0 ? std::to_string(p.iteration) : std::string("\u2014")) << "</td><td class=\"kind\">" << kindLabel(p.kind)
        << "</td><td class=\"num\">" << (p.discEnd > p.discBegin ? rangeText(p.discBegin, p.discEnd) : std::string("\u2014"))
        << "</td><td>" << escape(p.detail, 4096) << "</td><td><ul class=\"lines\">";
    const std::size_t lines = std::min(p.lines.size(), kShownLinesPerProblem);
    for (std::size_t k = 0; k < lines; ++k) {
      out << "<li><span class=\"ln\">line " << p.lines[k].number << "</span>" << escape(p.lines[k].text) << "</li>";
    }
    if (p.lines.size() > lines) out << "<li class=\"note\">and " << p.lines.size() - lines << " more lines</li>";
    out << "</ul></td></tr>";
  }
  out << "</tbody></table>";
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
  if (r.foreignSamples.size() < r.foreignLines) out << "; the first " << r.foreignSamples.size() << " are";
  out << ".</p><ul class=\"foreign\">";
  for (const LineRef& line : r.foreignSamples) {
    out << "<li><span class=\"ln\">line " << line.number << "</span>" << escape(line.text) << "</li>";
  }
  out << "</ul></section>";
}

} // namespace

void writeHtml(const Results& results, std::ostream& out) {
  const std::string source = escape(results.source.empty() ? std::string("-") : results.source, 4096);
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>"
      << verdictLabel(results.verdict) << " \u2013 read-stress log " << source << "</title><style>" << kStyle
      << "</style></head>\n<body><main><header><h1>Read-stress log report</h1><p class=\"source\">Log: <span id=\"source\">"
      << source << "</span></p></header>";
  writeSummary(results, out);
  writePicture(results, out);
  writeDisc(results, out);
  writeProblems(results, out);
  writeForeign(results, out);
  out << "<footer>Written from the log checker's results. The page loads nothing and runs no script.</footer>"
         "</main></body></html>\n";
}

} // namespace report
