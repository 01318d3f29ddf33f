// tools/progress.h - the progress line a long run or a long disc pass redraws in place on a
// terminal.
#ifndef TOOLS_PROGRESS_H
#define TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tools {

// "12h03m", "4m05s", "2d07h33m": whole seconds, the two largest units.
std::string formatDuration(std::uint64_t seconds);

// A run's line: iterations done of total, virtual time, rate in iterations per wall-clock second
// and the time left at that rate (both left out while there is no rate yet).
std::string iterationProgressText(std::uint64_t done, std::uint64_t total, std::uint64_t virtualUs, double wallSeconds);

// "writing 12 of 64 MB (18%)": bytes done of a total, in whole MiB, and the share done.
std::string byteProgressText(const char* verb, std::uint64_t done, std::uint64_t total);
// The same with the rate so far and the time left at that rate, rounded up so that work to go never
// shows as 0s ("writing 12 of 64 MB (18%), 250.0 MB/s, 1s left"; both left out while there is no
// rate yet).
std::string byteProgressText(const char* verb, std::uint64_t done, std::uint64_t total, double seconds);

// Draws the line on `out` (a terminal) with '\r', redrawn at most kRedraw apart. When the run's
// standard output goes to the same terminal, the line is taken away before each piece of output
// and drawn again once the output is back at a line start, so the two never mix.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kRedraw{250};

  ProgressLine(std::FILE* out, std::uint64_t total, bool sharesTerminal);

  // The run's iterations: iterationProgressText's line.
  void update(std::uint64_t done, std::uint64_t virtualUs);
  // Any other line (a disc image written or checked, a log read), at the same pace unless forced.
  void show(std::string text, bool force = false);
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

// A pass over a number of bytes (a disc image written or checked): byteProgressText's line after
// "PROGRAM: ", on standard error when it is a terminal.
class ByteProgress {
 public:
  ByteProgress(const char* program, const char* verb, std::uint64_t total);
  void update(std::uint64_t done);
  // Takes the line away for good.
  void clear();

 private:
  std::string prefix_;
  const char* verb_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::optional<ProgressLine> line_;
};

} // namespace tools

#endif // TOOLS_PROGRESS_H
