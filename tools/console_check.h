// tools/console_check.h - the log checker's reading of a run's console text, as the fault enumeration
// classifies a run by it: the checker's verdict and the troubles the tool itself reported.
#ifndef TOOLS_CONSOLE_CHECK_H
#define TOOLS_CONSOLE_CHECK_H

#include <string>
#include <vector>

#include "report/checker.h" // CheckerOptions
#include "report/results.h" // Verdict

namespace tools {

// One trouble the tool reported in its own lines, as the checker read it: a mismatch, read errors in
// an iteration, a set-up failure (a contradiction or a truncated log is the checker's finding, not
// the tool's report).
struct ToolReport {
  std::string what;  // the checker's account: the same report in two runs gives the same text
  std::string line;  // the tool's line that shows it, as the checker cites it
  friend bool operator==(const ToolReport&, const ToolReport&) = default;
};

struct ConsoleCheck {
  report::Verdict verdict = report::Verdict::Incomplete;
  std::string verdictText;
  std::vector<ToolReport> reports;  // in log order
  friend bool operator==(const ConsoleCheck&, const ConsoleCheck&) = default;
};

// Reads a run's whole console text with the log checker (the same code as varn-log check).
ConsoleCheck checkConsole(const std::string& text, const report::CheckerOptions& options);

} // namespace tools

#endif // TOOLS_CONSOLE_CHECK_H
