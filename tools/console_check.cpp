// tools/console_check.cpp - the log checker's reading of a run's console text, for the fault
// enumeration: the one place that asks the checker about a run.
#include "tools/console_check.h"

namespace tools {

ConsoleCheck checkConsole(const std::string& text, const report::CheckerOptions& given) {
  // The enumeration classifies thousands of runs by what the tool reported: no failed section's
  // mechanism is searched for.
  report::CheckerOptions options = given;
  options.explain = false;
  report::Checker checker("varn-sim output", options);
  checker.feed(text.data(), text.size());
  checker.finish();
  const report::Results results = checker.results();

  ConsoleCheck check;
  check.verdict = results.verdict;
  check.verdictText = results.verdictText;
  for (const report::Problem& p : results.problems) {
    const bool toolReport = p.kind == report::ProblemKind::Mismatch || p.kind == report::ProblemKind::ReadErrors ||
                            p.kind == report::ProblemKind::SetupFailure;
    if (!toolReport) continue;
    ToolReport r;
    r.what = std::string(report::problemKindName(p.kind)) + " in " +
             (p.iteration < 0 ? std::string("the set-up") : "iteration " + std::to_string(p.iteration)) + ": " +
             p.detail;
    // A mismatch shows in its "Strings differ", the last of its lines; the others in their first.
    if (!p.lines.empty()) r.line = p.kind == report::ProblemKind::Mismatch ? p.lines.back().text : p.lines.front().text;
    check.reports.push_back(std::move(r));
  }
  return check;
}

} // namespace tools
