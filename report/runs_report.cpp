// report/runs_report.cpp - the runs of a log and its capture damage in the JSON report and the page.
#include "report/runs_report.h"

#include "report/html_text.h" // escape

namespace report {

namespace {

// Turns the run, late-start and damage parts of a Results into JSON summary fields and into one
// HTML card, without changing the Results. The JSON writer emits its full set of fields each time,
// with null or an empty array where there is nothing to tell; the page writer leaves out what does
// not apply, and the whole card when nothing does. An iteration below zero means there is none:
// null in JSON, "none" or no mention on the page. Run indexes count from 0 in Results and from 1
// in both outputs.
nlohmann::ordered_json numberOrNull(std::int64_t n) { return n >= 0 ? nlohmann::ordered_json(n) : nlohmann::ordered_json(nullptr); }

} // namespace

// A single run that starts late still gets the table, as its first iteration is then worth
// showing. Only the page asks this; the JSON lists the runs regardless.
bool showsRuns(const Results& r) { return r.runs.size() > 1 || r.lateStart; }

// Every field is always there, as the rest of the report's: a check of one whole run holds that
// run, no late start (null) and no damaged lines.
void addRunsJson(const Results& r, nlohmann::ordered_json& summary) {
  summary["checkedLines"] = r.checkedLines;
  summary["interrupted"] = r.interrupted;
  // Both branches must be ordered_json for the conditional to compile, hence the explicit null.
  summary["lateStart"] = r.lateStart ? nlohmann::ordered_json{{"iteration", r.captureBeginsIteration},
                                                              {"line", r.captureBeginsLine},
                                                              {"skippedLines", r.skippedLines}}
                                     : nlohmann::ordered_json(nullptr);
  // Starts as an array, not as a default null value, so a log without damaged lines yields []
  // here.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Unverified& u : r.unverified) {
    list.push_back({{"iteration", numberOrNull(u.iteration)},
                    {"line", u.line.number},
                    {"text", u.line.text},
                    {"claim", u.claim},
                    {"decisive", u.decisive}});
  }
  summary["unverified"] = list;
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < r.runs.size(); ++i) {
    const Run& run = r.runs[i];
    runs.push_back({{"run", i + 1},
                    {"firstLine", run.firstLine},
                    {"lastLine", run.lastLine},
                    {"firstIteration", numberOrNull(run.firstIteration)},
                    {"lastIteration", numberOrNull(run.lastIteration)},
                    {"failedIteration", numberOrNull(run.failedIteration)},
                    {"verdict", verdictName(run.verdict)},
                    {"verdictText", run.verdictText},
                    {"end", runEndName(run.end)},
                    {"endText", run.endText},
                    {"checkedLines", run.checkedLines},
                    {"lateStart", run.lateStart}});
  }
  summary["runs"] = runs;
  // One-based to match the "run" field: decidingRun 0 is written as 1. With no runs the index
  // points at nothing, so null.
  summary["decidingRun"] = r.runs.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.decidingRun + 1);
}

void writeRunsHtml(const Results& r, std::ostream& out) {
  const bool runs = showsRuns(r);
  // Must come before the section tag is written, since each later path runs on to the closing tag.
  // Damage or an early stop alone is enough for a card, then without the table.
  if (!runs && r.unverified.empty() && r.checkedLines == r.lines) return;
  out << "<section id=\"runs\" class=\"card\"><h2>Runs and capture damage</h2>";
  if (r.lateStart) {
    out << "<p id=\"late-start\">The capture begins at iteration " << r.captureBeginsIteration << ", line " << r.captureBeginsLine
        << " (" << r.skippedLines << (r.skippedLines == 1 ? " line" : " lines") << " of the tool before it not checked).</p>";
  }
  if (r.checkedLines != r.lines) {
    out << "<p id=\"checked-lines\">Checking stopped at line " << r.checkedLines << " of " << r.lines << ".</p>";
  }
  if (runs) {
    out << "<table id=\"run-table\"><thead><tr><th>Run</th><th>Lines</th><th>First iteration</th><th>Verdict</th><th>End</th>"
           "</tr></thead><tbody>";
    for (std::size_t i = 0; i < r.runs.size(); ++i) {
      const Run& run = r.runs[i];
      // Compares the zero-based index, while the cell shows i + 1: decidingRun 1 highlights the
      // row labelled 2.
      out << "<tr" << (i == r.decidingRun ? " class=\"deciding\"" : "") << "><td>" << i + 1 << "</td><td>" << run.firstLine
          << "\u2013" << run.lastLine << "</td><td>"
          << (run.firstIteration >= 0 ? std::to_string(run.firstIteration) : std::string("none")) << "</td><td>"
          << verdictName(run.verdict) << "</td><td>" << html::escape(run.endText, 4096) << "</td></tr>";
    }
    out << "</tbody></table>";
  }
  if (!r.unverified.empty()) {
    out << "<p>Damaged lines of the tool (checking went on; what they claimed is unverified):</p><ul id=\"unverified\" class=\"lines\">";
    for (const Unverified& u : r.unverified) {
      out << "<li><span class=\"ln\">line " << u.line.number << "</span>" << html::escape(u.claim)
          << (u.iteration >= 0 ? " of iteration " + std::to_string(u.iteration) : std::string())
          << (u.decisive ? " (where the verdict is decided)" : "") << ": " << html::escape(u.line.text) << "</li>";
    }
    out << "</ul>";
  }
  out << "</section>";
}

} // namespace report
