// tools/progress.h - the progress line a long run or a long disc pass redraws in place on a
// terminal.
#ifndef TOOLS_PROGRESS_H
#define TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tools {

// "12h03m", "4m05s", "2d07h33m": whole seconds, the two largest units.
std::string formatDuration(std::uint64_t seconds);

// The line's text: iterations done of total, virtual time, rate in iterations per wall-clock second
// and the time left at that rate (both left out while there is no rate yet).
std::string progressText(std::uint64_t done, std::uint64_t total, std::uint64_t virtualUs, double wallSeconds);

// "writing 12 of 64 MB (18%)": bytes done of a total, in whole MiB, and the share done.
std::string byteProgressText(const char* verb, std::uint64_t done, std::uint64_t total);

// Draws the line on `out` (a terminal) with '\r', redrawn at most kRedraw apart. When the run's
// standard output goes to the same terminal, the line is taken away before each piece of output
// and drawn again once the output is back at a line start, so the two never mix.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kRedraw{250};

  ProgressLine(std::FILE* out, std::uint64_t total, bool sharesTerminal);

  // The run's iterations: progressText's line.
  void update(std::uint64_t done, std::uint64_t virtualUs);
  // Any other line (a disc image written or checked), at the same pace.
  void show(std::string text);
  void beforeOutput();
  void afterOutput(bool atLineStart);
  // Removes the line for good (the end of the run).
  void clear();

 private:
  void draw();
  void erase();

  std::FILE* out_;
  std::uint64_t total_;
  bool sharesTerminal_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::string text_;
  bool shown_ = false;
  std::size_t shownWidth_ = 0;
  bool atLineStart_ = true;
  bool done_ = false;
};

} // namespace tools

#endif // TOOLS_PROGRESS_H
