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
  std::string_view text;    // without its line end; at most LineReader::kLineLimit bytes
  bool cut = false;         // it ran on past kLineLimit bytes: only its start is kept
  bool last = false;        // the log's last line, without a line end (read by finish())
  std::uint64_t endByte = 0; // bytes of the log up to and including its line end
  // The capture program's time stamp of the line, when it carries one: seconds on one axis for the
  // whole capture (absolute stamps, stamps since the start and deltas all resolved to it), so the
  // gap between two lines is the difference of their seconds.
  bool timed = false;
  double seconds = 0.0;
};

// The line ends a log used, by kind: serial consoles and capture programs end lines with LF, CR LF,
// a CR alone, LF CR or CR CR LF, sometimes several kinds in one capture.
struct LineEnds {
  std::uint64_t lf = 0, crlf = 0, cr = 0, lfcr = 0, crcrlf = 0;
  std::uint64_t total() const { return lf + crlf + cr + lfcr + crcrlf; }
  friend bool operator==(const LineEnds&, const LineEnds&) = default;
};

// Text of a line for a person: its first kShownText bytes, each control byte and each byte that is
// not part of valid UTF-8 shown as \xHH (a tab stays).
constexpr std::size_t kShownText = 160;
std::string shownText(std::string_view text);

// The length of the valid multi-byte UTF-8 sequence at text[at] (2 to 4), or 0 (none starts there).
std::size_t utf8Sequence(std::string_view text, std::size_t at);

// Splits the log into lines. A line ends at LF, CR LF, CR, LF CR or CR CR LF (the CR or LF that
// completes a two- or three-byte end belongs to the end, not to an empty line). A line is handed on
// once its line end is known, the last one without a line end at finish(); the text a RawLine
// points to is valid during the call only.
class LineReader {
 public:
  static constexpr std::size_t kLineLimit = 4096;

  // take(const RawLine&) is called for every line that data completes.
  template <class Take>
  void feed(const char* data, std::size_t n, Take&& take);
  // The log ends: a line waiting on its end, and the last line without one, are handed on.
  template <class Take>
  void finish(Take&& take);

  std::uint64_t bytes() const { return bytes_; }
  const LineEnds& ends() const { return ends_; }

 private:
  // What the bytes just read leave open: after an LF a CR still belongs to its end (LF CR); after a
  // CR the line waits, since an LF (CR LF) or CR LF (CR CR LF) may still complete its end.
  enum class After : std::uint8_t { Text, Lf, Cr, CrCr };

  RawLine line(bool last);
  void clear() {
    partial_.clear();
    partialCut_ = false;
    viewed_ = false;
  }
  // The line waiting after a CR is handed on with the end counted (cr: how many CRs it had).
  template <class Take>
  void endAfterCr(std::uint64_t& count, Take&& take) {
    ++count;
    take(line(false));
    clear();
    after_ = After::Text;
  }

  std::string partial_; // the line being assembled (its first kLineLimit bytes)
  std::string_view view_; // or, during feed(), the line as it lies in the piece (viewed_)
  bool viewed_ = false;
  bool partialCut_ = false;
  After after_ = After::Text;
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t endBytes_ = 0; // bytes up to the end of the line waiting on its end
  LineEnds ends_;
};

template <class Take>
void LineReader::feed(const char* data, std::size_t n, Take&& take) {
  // The next LF and CR in the piece, each looked for again only once passed, so a piece is scanned
  // once for each however its lines end (null: none left in it).
  const char* const stop = data + n;
  const char* nextLf = static_cast<const char*>(std::memchr(data, '\n', n));
  const char* nextCr = static_cast<const char*>(std::memchr(data, '\r', n));
  const auto next = [&](const char*& at, char c) {
    if (at != nullptr && at < data) at = static_cast<const char*>(std::memchr(data, c, static_cast<std::size_t>(stop - data)));
  };
  while (n > 0) {
    // A line end left open by the bytes before.
    if (after_ != After::Text) {
      const char c = *data;
      if (after_ == After::Lf) {
        after_ = After::Text;
        if (c == '\r') {
          --ends_.lf;
          ++ends_.lfcr;
          ++bytes_, ++data, --n;
        }
        continue;
      }
      if (c == '\n') {
        ++bytes_, ++data, --n;
        endBytes_ = bytes_;
        endAfterCr(after_ == After::Cr ? ends_.crlf : ends_.crcrlf, take);
        continue;
      }
      if (after_ == After::Cr && c == '\r') {
        ++bytes_, ++data, --n;
        after_ = After::CrCr;
        continue;
      }
      // A CR alone ended the line; after two CRs the second one ended an empty line.
      const bool twice = after_ == After::CrCr;
      endAfterCr(ends_.cr, take);
      if (twice) {
        endBytes_ = bytes_;
        endAfterCr(ends_.cr, take);
      }
      continue;
    }
    next(nextLf, '\n');
    next(nextCr, '\r');
    const char* lf = nextLf;
    const char* cr = nextCr != nullptr && (lf == nullptr || nextCr < lf) ? nextCr : nullptr;
    const char* end = cr ? cr : lf;
    const std::size_t length = end ? static_cast<std::size_t>(end - data) : n;
    if (end && partial_.empty() && length <= kLineLimit) {
      view_ = std::string_view(data, length); // the whole line lies in this piece: no copy
      viewed_ = true;
    } else {
      const std::size_t room = kLineLimit - std::min(kLineLimit, partial_.size());
      partial_.append(data, std::min(length, room));
      if (length > room) partialCut_ = true;
    }
    const std::size_t used = end ? length + 1 : n;
    bytes_ += used;
    data += used;
    n -= used;
    if (!end) break;
    endBytes_ = bytes_;
    if (end == cr) {
      after_ = After::Cr;
      continue;
    }
    ++ends_.lf;
    take(line(false));
    clear();
    after_ = After::Lf;
  }
  // A line still waiting on its end (after a CR at the piece's end) keeps its own copy.
  if (viewed_) {
    partial_.assign(view_);
    viewed_ = false;
  }
}

template <class Take>
void LineReader::finish(Take&& take) {
  if (after_ == After::Cr || after_ == After::CrCr) {
    const bool twice = after_ == After::CrCr;
    endAfterCr(ends_.cr, take);
    if (twice) {
      endBytes_ = bytes_;
      endAfterCr(ends_.cr, take);
    }
  }
  after_ = After::Text;
  if (partial_.empty()) return;
  endBytes_ = bytes_;
  take(line(true));
  clear();
}

} // namespace report

#endif // REPORT_LINE_READER_H
