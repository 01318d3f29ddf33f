// report/live_report.cpp - a run's reports from its console text.
#include "report/live_report.h"

#include "report/atomic_file.h"
#include "report/html.h"
#include "report/json.h"

namespace report {

LiveReport::LiveReport(std::string source, std::string jsonPath, std::string htmlPath, CheckerOptions options)
    : checker_(std::move(source), options), json_(std::move(jsonPath)), html_(std::move(htmlPath)) {}

bool LiveReport::finish(std::string& error) {
  checker_.finish();
  const Results results = checker_.results();
  error.clear();
  std::string e;
  if (!json_.empty() && !writeFileAtomically(json_, [&](std::ostream& out) { writeJson(results, out); }, e)) {
    error += e;
  }
  if (!html_.empty() && !writeFileAtomically(html_, [&](std::ostream& out) { writeHtml(results, out); }, e)) {
    error += (error.empty() ? "" : "\n") + e;
  }
  return error.empty();
}

} // namespace report
