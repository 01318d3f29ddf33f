// report/live_report.cpp - a run's reports from its console text.
#include "report/live_report.h"

#include "report/atomic_file.h"
#include "report/html.h"
#include "report/json.h"

namespace report {

// Writes a run's JSON and HTML reports once its console text has ended, leaving out one whose path
// is empty. The text goes to the checker and the digest side by side; finish() closes the checker
// first, then takes its results once for both writers.
LiveReport::LiveReport(std::string source, std::string jsonPath, std::string htmlPath, CheckerOptions options,
                       CheckContext context)
    : checker_(source, options), json_(std::move(jsonPath)), html_(std::move(htmlPath)), context_(std::move(context)),
      digest_(!json_.empty()) {
  // checker_ was given source in the initialiser list, so it can be moved from here.
  if (context_.log.name.empty()) context_.log.name = std::move(source);
}

bool LiveReport::finish(std::string& error, bool interrupted) {
  checker_.finish();
  const Results results = checker_.results();
  context_.end = context_.updated = Clock::now();
  context_.interrupted = interrupted;
  context_.log.size = digest_.size();
  context_.log.sha256 = digest_.sha256();
  error.clear();
  std::string e;
  if (!json_.empty() && !writeFileAtomically(json_, [&](std::ostream& out) { writeJson(results, context_, out); }, e)) {
    error += e;
  }
  // Tried even when the JSON report failed, so error can hold two messages split by a line end.
  if (!html_.empty() && !writeFileAtomically(html_, [&](std::ostream& out) { writeHtml(results, out); }, e)) {
    error += (error.empty() ? "" : "\n") + e;
  }
  return error.empty();
}

} // namespace report
