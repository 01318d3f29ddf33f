// tools/console_out.h - the tool's console text on its way to standard output: written a whole line
// at a time, kept apart from the progress line, with the first write error kept.
#ifndef TOOLS_CONSOLE_OUT_H
#define TOOLS_CONSOLE_OUT_H

#include <cstdio>
#include <string>

#include "tools/progress.h"

namespace tools {

// Text is held until its line is complete, so the output (a terminal, a log file, a pipe) always ends
// at a whole line while the run goes on, and a run that is interrupted leaves a transcript that ends
// at its last whole line. With `quiet` nothing is written, but the text still passes through.
class ConsoleOut {
 public:
  ConsoleOut(std::FILE* out, ProgressLine* progress, bool quiet) : out_(out), progress_(progress), quiet_(quiet) {}

  void write(const std::string& text);
  // The end of the run: the text after the last line end is written as it is.
  void finish();
  // An interrupted run: the text after the last line end is dropped.
  void abandon() { pending_.clear(); }

  // Whether what was written ends inside a line (finish wrote a line without its end).
  bool midLine() const { return midLine_; }
  // The errno of the first failed write or flush, or 0.
  int error() const { return error_; }

 private:
  // Text without a line end is held up to this much, then written as it is: memory stays fixed
  // whatever the tool prints.
  static constexpr std::size_t kMaxHeld = 64 * 1024;

  void emit(const char* data, std::size_t n, bool atLineStart);

  std::FILE* out_;
  ProgressLine* progress_;
  bool quiet_;
  std::string pending_;
  bool midLine_ = false;
  int error_ = 0;
};

} // namespace tools

#endif // TOOLS_CONSOLE_OUT_H
