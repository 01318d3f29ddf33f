// tools/console_watch.h - watches the tool's console stream on its way out: passes the text on,
// assembles lines and recognises the verdict.
#ifndef TOOLS_CONSOLE_WATCH_H
#define TOOLS_CONSOLE_WATCH_H

#include <cstddef>
#include <functional>
#include <string>

#include "report/console_lines.h" // the verdict lines
#include "report/results.h"       // Verdict

namespace tools {

// The verdict lines as the checker's table states them (the table's literals end in a NUL).
inline constexpr const char* kPassedLine = report::rowOf(report::ToolLine::Passed).text.data();
inline constexpr const char* kFailedLine = report::rowOf(report::ToolLine::Failed).text.data();

// Installed as the sim::Console sink. The tool's text arrives in batches of at most 15 characters,
// so a line is matched only once its '\n' has arrived, never batch by batch. Memory stays fixed: a
// line longer than any verdict line is not kept.
class ConsoleWatch {
 public:
  using Out = std::function<void(const std::string&)>;

  explicit ConsoleWatch(Out out) : out_(std::move(out)) {}

  void operator()(const std::string& batch);

  // The last verdict line the text carried (there is at most one in a run): Passed or Failed, or
  // Incomplete while the text has none.
  report::Verdict verdict() const { return verdict_; }
  // Whether the text written out ends inside a line (no '\n' after its last character).
  bool midLine() const { return midLine_; }

 private:
  static constexpr std::size_t kLongestMatched = 64;

  Out out_;
  std::string line_;
  bool lineTooLong_ = false;
  bool midLine_ = false;
  report::Verdict verdict_ = report::Verdict::Incomplete;
};

} // namespace tools

#endif // TOOLS_CONSOLE_WATCH_H
