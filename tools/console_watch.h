// tools/console_watch.h - watches the tool's console stream on its way out: passes the text on,
// assembles lines and recognises the verdict.
#ifndef TOOLS_CONSOLE_WATCH_H
#define TOOLS_CONSOLE_WATCH_H

#include <cstddef>
#include <functional>
#include <string>

namespace tools {

enum class Verdict { None, Passed, Failed };

inline constexpr const char* kPassedLine = "(dvd_main) Exiting normally (PASSED)";
inline constexpr const char* kFailedLine = "do_read_stress failed";

// Installed as the sim::Console sink. The tool's text arrives in batches of at most 15 characters,
// so a line is matched only once its '\n' has arrived, never batch by batch. Memory stays fixed: a
// line longer than any verdict line is not kept.
class ConsoleWatch {
 public:
  using Out = std::function<void(const std::string&)>;

  explicit ConsoleWatch(Out out) : out_(std::move(out)) {}

  void operator()(const std::string& batch);

  // The last verdict line the text carried (there is at most one in a run).
  Verdict verdict() const { return verdict_; }
  // Whether the text written out ends inside a line (no '\n' after its last character).
  bool midLine() const { return midLine_; }

 private:
  static constexpr std::size_t kLongestMatched = 64;

  Out out_;
  std::string line_;
  bool lineTooLong_ = false;
  bool midLine_ = false;
  Verdict verdict_ = Verdict::None;
};

} // namespace tools

#endif // TOOLS_CONSOLE_WATCH_H
