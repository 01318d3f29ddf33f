// report/capture_reader.h - the line layer between the log's bytes and the grammar: lines split at
// any line end (report/line_reader.h), then what the capture added taken off each line before the
// tool's text is handed on: noise in front (control bytes, NUL and 0xFF runs, a BOM, terminal escape
// sequences), the capture program's prefix (report/capture_prefix.h, detected from the log itself,
// its time stamp put on the capture's axis), and foreign text in front of a line of the tool.
#ifndef REPORT_CAPTURE_READER_H
#define REPORT_CAPTURE_READER_H

#include <cstddef> // size_t
#include <cstdint>
#include <string>
#include <string_view>

#include "report/capture_facts.h"  // CaptureFacts
#include "report/capture_prefix.h" // PrefixForm, TimeAxis
#include "report/line_reader.h"    // LineReader, RawLine

namespace report {

// The bytes of noise at the start of text: C0 controls (a tab too), DEL, bytes that are not UTF-8
// (0xFF runs), a BOM, and escape sequences (CSI, OSC, and two- or three-byte ones).
std::size_t noiseLength(std::string_view text);

// Where the first line of the tool starts inside text (its marker, from report/console_lines.h),
// or std::string_view::npos.
std::size_t findToolLine(std::string_view text);

// The length of a stamp-like prefix at the start of text: a run of digits, spaces and punctuation
// (T and Z between digits too) with at least four digits, up to its last space and followed by
// more text; 0 where there is none. `shape` receives it with every digit as '9'.
std::size_t stampLikePrefix(std::string_view text, std::string& shape);

// A JSON string's content (between its quotes) decoded to UTF-8; a bad escape is kept as written.
void decodeJsonString(std::string_view escaped, std::string& out);

class CaptureReader {
 public:
  static constexpr std::size_t kLineLimit = LineReader::kLineLimit;
  // The start of the log judged for binary input.
  static constexpr std::uint64_t kProbeBytes = 65536;
  // Lines of the tool read without a prefix before the search for one stops.
  static constexpr std::uint64_t kDetectToolLines = 64;

  // take(const RawLine&) for every line, its text the tool's part of it (or the whole line).
  template <class Take>
  void feed(const char* data, std::size_t n, Take&& take) {
    if (probed_ < kProbeBytes) probe(data, n);
    lines_.feed(data, n, [&](const RawLine& raw) { take(shape(raw)); });
  }
  template <class Take>
  void finish(Take&& take) {
    lines_.finish([&](const RawLine& raw) { take(shape(raw)); });
  }

  std::uint64_t bytes() const { return lines_.bytes(); }
  CaptureFacts facts() const;

  // Whether what has been read looks like binary data rather than a capture: no line of the tool
  // found in it, and more than a third of its first kProbeBytes are control bytes or not UTF-8.
  bool looksBinary() const;

 private:
  RawLine shape(const RawLine& raw);
  void probe(const char* data, std::size_t n);
  void time(RawLine& line, const PrefixMatch& m);
  bool carriesToolLine(std::string_view body, const PrefixMatch& m);
  void samplePrefix(const RawLine& raw, std::string_view body);

  LineReader lines_;
  CaptureFacts facts_;
  const PrefixForm* form_ = nullptr; // the capture's prefix, once found
  bool detecting_ = true;
  std::uint64_t unprefixedToolLines_ = 0;
  TimeAxis axis_;
  std::string message_; // a decoded LAVA message
  std::string prefixShape_; // the first unknown prefix's shape

  std::uint64_t probed_ = 0;
  std::uint64_t binaryBytes_ = 0;
  unsigned continuation_ = 0; // UTF-8 continuation bytes still due
};

} // namespace report

#endif // REPORT_CAPTURE_READER_H
