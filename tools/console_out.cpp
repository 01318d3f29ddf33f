// tools/console_out.cpp - the tool's console text on its way to standard output.
#include "tools/console_out.h"

#include <cerrno>

namespace tools {

// Passes console text on in whole lines. The part after the last line end waits in pending_ until
// its line end comes, the text reaches kMaxHeld, or finish writes it. Each path ends in emit,
// which calls the progress line before and after its output.
void ConsoleOut::write(const std::string& text) {
  const std::size_t lastEnd = text.rfind('\n');
  if (lastEnd == std::string::npos) {
    pending_ += text;
    if (pending_.size() >= kMaxHeld) {
      emit(pending_.data(), pending_.size(), false);
      pending_.clear();
    }
    return;
  }
  if (pending_.empty()) {
    emit(text.data(), lastEnd + 1, true);
  } else {
    pending_.append(text, 0, lastEnd + 1);
    emit(pending_.data(), pending_.size(), true);
    pending_.clear();
  }
  pending_.append(text, lastEnd + 1, std::string::npos);
}

void ConsoleOut::finish() {
  if (pending_.empty()) return;
  emit(pending_.data(), pending_.size(), false);
  pending_.clear();
  midLine_ = true;
}

void ConsoleOut::emit(const char* data, std::size_t n, bool atLineStart) {
  if (quiet_) return;
  if (progress_) progress_->beforeOutput();
  // Cleared first, so a failure that sets no errno is recorded as EIO and not as a stale value.
  errno = 0;
  const bool written = std::fwrite(data, 1, n, out_) == n;
  if ((!written || std::fflush(out_) != 0) && error_ == 0) error_ = errno != 0 ? errno : EIO;
  if (progress_) progress_->afterOutput(atLineStart);
}

} // namespace tools
