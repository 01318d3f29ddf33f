// report/line_reader.h - the checker's first layer: the bytes of a console log, fed in pieces of any
// size, as numbered lines without their line ends, with memory bounded however long a line runs.
#ifndef REPORT_LINE_READER_H
#define REPORT_LINE_READER_H

#include <algorithm> // min
#include <cstddef>   // size_t
#include <cstdint>
#include <cstring> // memchr
#include <string>
#include <string_view>

namespace report {

// One line as read from the log: what the grammar reads (its text) and the facts of the capture
// around it, which is where a capture program's prefix and its time stamp belong too.
struct RawLine {
  std::uint64_t number = 0; // 1-based
  std::string_view text;    // without its line end (LF, or CR LF); at most LineReader::kLineLimit bytes
  bool cut = false;         // it ran on past kLineLimit bytes: only its start is kept
  bool last = false;        // the log's last line, without a line end (read by finish())
  std::uint64_t endByte = 0; // bytes of the log up to and including its line end
  // The capture program's time stamp of the line, when it carries one: seconds on one axis for the
  // whole capture (absolute stamps, stamps since the start and deltas all resolved to it), so the
  // gap between two lines is the difference of their seconds.
  bool timed = false;
  double seconds = 0.0;
};

// Text of a line for a person: its first kShownText bytes, each control byte shown as '?'.
constexpr std::size_t kShownText = 160;
std::string shownText(std::string_view text);

// Splits the log into lines. A line is handed on once its line end has arrived, the last one
// without a line end at finish(); the text a RawLine points to is valid during the call only.
class LineReader {
 public:
  static constexpr std::size_t kLineLimit = 4096;

  // take(const RawLine&) is called for every line that data completes.
  template <class Take>
  void feed(const char* data, std::size_t n, Take&& take);
  // The log ends: its last line, if it has no line end, is handed on.
  template <class Take>
  void finish(Take&& take);

  std::uint64_t bytes() const { return bytes_; }

 private:
  RawLine line(bool last);
  void clear() {
    partial_.clear();
    partialCut_ = false;
  }

  std::string partial_; // the line being assembled (its first kLineLimit bytes)
  bool partialCut_ = false;
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_ = 0;
};

template <class Take>
void LineReader::feed(const char* data, std::size_t n, Take&& take) {
  while (n > 0) {
    const char* end = static_cast<const char*>(std::memchr(data, '\n', n));
    const std::size_t length = end ? static_cast<std::size_t>(end - data) : n;
    const std::size_t room = kLineLimit - std::min(kLineLimit, partial_.size());
    partial_.append(data, std::min(length, room));
    if (length > room) partialCut_ = true;
    const std::size_t used = end ? length + 1 : n;
    bytes_ += used;
    data += used;
    n -= used;
    if (!end) return;
    take(line(false));
    clear();
  }
}

template <class Take>
void LineReader::finish(Take&& take) {
  if (partial_.empty()) return;
  take(line(true));
  clear();
}

} // namespace report

#endif // REPORT_LINE_READER_H
