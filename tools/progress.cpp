// tools/progress.cpp - the progress line a long run or a long pass redraws in place on a terminal.
#include "tools/progress.h"

#include <unistd.h> // isatty

#include <cinttypes> // PRIu64
#include <cmath>     // std::ceil

namespace tools {

// Builds the texts of a progress line and redraws them in place with a carriage return. Free
// functions turn counts and elapsed seconds into text; ProgressLine keeps the latest text, limits
// how often it is replaced, and pads or blanks what an earlier draw left behind. On a shared
// terminal, beforeOutput and afterOutput must bracket each piece of other output, since they track
// whether the cursor is at a line start. ByteProgress sends its text through show, and after clear
// nothing is drawn again.
std::string formatDuration(std::uint64_t seconds) {
  // Days grow without limit while the rest are remainders: 93780 gives d 1, h 2, m 3, s 0 and
  // prints as "1d02h03m".
  const std::uint64_t d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
  char text[48];
  if (d > 0) {
    std::snprintf(text, sizeof text, "%" PRIu64 "d%02" PRIu64 "h%02" PRIu64 "m", d, h, m);
  } else if (h > 0) {
    std::snprintf(text, sizeof text, "%" PRIu64 "h%02" PRIu64 "m", h, m);
  } else if (m > 0) {
    std::snprintf(text, sizeof text, "%" PRIu64 "m%02" PRIu64 "s", m, s);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 "s", s);
  }
  return text;
}

std::string iterationProgressText(std::uint64_t done, std::uint64_t total, std::uint64_t virtualUs, double wallSeconds) {
  std::string text = "iteration " + std::to_string(done) + "/" + std::to_string(total) + ", virtual time " +
                     formatDuration(virtualUs / 1000000);
  // The rate divides the remaining work below, so it must be above zero. With 50 of 200 done in 10
  // seconds it is 5.0 it/s, and the other 150 take 30s.
  if (done > 0 && wallSeconds > 0) {
    const double rate = static_cast<double>(done) / wallSeconds;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "%.1f", rate);
    text += std::string(", ") + rateText + " it/s";
    if (total > done) {
      // Rounded up: with work to go the line never says "0s left".
      const double left = std::ceil(static_cast<double>(total - done) / rate);
      text += ", " + formatDuration(left < 1 ? 1 : static_cast<std::uint64_t>(left)) + " left";
    }
  }
  return text;
}

ProgressLine::ProgressLine(std::FILE* out, std::uint64_t total, bool sharesTerminal)
    : out_(out), total_(total), sharesTerminal_(sharesTerminal), start_(std::chrono::steady_clock::now()) {}

std::string byteProgressText(const char* verb, std::uint64_t done, std::uint64_t total) {
  char text[128];
  // A total of zero reads as 100%, which also avoids dividing by zero.
  std::snprintf(text, sizeof text, "%s %" PRIu64 " of %" PRIu64 " MB (%" PRIu64 "%%)", verb, done >> 20, total >> 20,
                total != 0 ? done * 100 / total : 100);
  return text;
}

std::string byteProgressText(const char* verb, std::uint64_t done, std::uint64_t total, double seconds) {
  std::string text = byteProgressText(verb, done, total);
  // Written as a negation so that a NaN is turned away too.
  if (done == 0 || !(seconds > 0)) return text;
  const double rate = static_cast<double>(done) / seconds;  // bytes per second
  char more[64];
  std::snprintf(more, sizeof more, ", %.1f MB/s", rate / (1 << 20));
  text += more;
  if (total > done) {
    const double left = std::ceil(static_cast<double>(total - done) / rate);
    text += ", " + formatDuration(left < 1 ? 1 : static_cast<std::uint64_t>(left)) + " left";
  }
  return text;
}

void ProgressLine::update(std::uint64_t done, std::uint64_t virtualUs) {
  if (done_) return;
  const auto now = std::chrono::steady_clock::now();
  // An empty text_ means nothing was set yet, so the first call is not held back.
  if (!text_.empty() && now - lastDraw_ < kRedraw) return;
  lastDraw_ = now;
  const double wall = std::chrono::duration<double>(now - start_).count();
  text_ = iterationProgressText(done, total_, virtualUs, wall);
  draw();
}

void ProgressLine::show(std::string text, bool force) {
  if (done_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && !text_.empty() && now - lastDraw_ < kRedraw) return;
  lastDraw_ = now;
  text_ = std::move(text);
  draw();
}

void ProgressLine::beforeOutput() {
  if (!sharesTerminal_) return;
  erase();
  // Until afterOutput reports a line start, update and show only store their text; draw holds it
  // back.
  atLineStart_ = false;
}

void ProgressLine::afterOutput(bool atLineStart) {
  if (!sharesTerminal_) return;
  atLineStart_ = atLineStart;
  // Draws the stored text whatever the time since the last draw, because beforeOutput erased it.
  draw();
}

void ProgressLine::clear() {
  erase();
  done_ = true;
}

void ProgressLine::draw() {
  // On a shared terminal a '\r' in the middle of an output line would overwrite that line.
  if (done_ || text_.empty() || (sharesTerminal_ && !atLineStart_)) return;
  // Pads over what is left of a longer previous line.
  const int pad = shown_ && shownWidth_ > text_.size() ? static_cast<int>(shownWidth_ - text_.size()) : 0;
  std::fprintf(out_, "\r%s%*s", text_.c_str(), pad, "");
  std::fflush(out_);
  // The padding counts as shown: 30 characters over 40 get 10 spaces, and the width stays 40.
  shownWidth_ = text_.size() + static_cast<std::size_t>(pad);
  shown_ = true;
}

void ProgressLine::erase() {
  if (!shown_) return;
  // Spaces rather than a terminal control sequence: any terminal takes them.
  std::fprintf(out_, "\r%*s\r", static_cast<int>(shownWidth_), "");
  std::fflush(out_);
  shown_ = false;
}

ByteProgress::ByteProgress(const char* program, const char* verb, std::uint64_t total)
    : prefix_(std::string(program) + ": "), verb_(verb), total_(total), start_(std::chrono::steady_clock::now()) {
  // The total of 0 is never read, since show takes finished text. Without a terminal line_ stays
  // empty, and update and clear do nothing.
  if (::isatty(STDERR_FILENO) != 0) line_.emplace(stderr, 0, false);
}

void ByteProgress::update(std::uint64_t done) {
  if (!line_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  line_->show(prefix_ + byteProgressText(verb_, done, total_, seconds));
}

void ByteProgress::clear() {
  if (line_) line_->clear();
}

} // namespace tools
