// report/capture_facts.h - what the capture program and the line did to a console log besides the
// tool's own text: the prefix form found and its time stamps, the line ends, the noise, the foreign
// text in front of the tool's lines. Filled by the capture reader, shown by the reports.
#ifndef REPORT_CAPTURE_FACTS_H
#define REPORT_CAPTURE_FACTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "report/line_reader.h" // LineEnds

namespace report {

// How a prefix form's time stamp relates to the capture's time.
enum class TimeKind : int {
  None = 0,   // no time stamp (no prefix found)
  Absolute,   // a wall-clock time (with or without a date)
  SinceStart, // seconds since the capture began
  Delta,      // seconds since the line before
};
const char* timeKindName(TimeKind k);

// A line of the capture for a person: its number and its text (control and non-UTF-8 bytes as \xHH).
struct CaptureSample {
  std::uint64_t line = 0;
  std::string text;
  friend bool operator==(const CaptureSample&, const CaptureSample&) = default;
};

struct CaptureFacts {
  static constexpr std::size_t kSamples = 5;

  // The capture program's prefix form, by the name of its table row ("" when none was found).
  std::string prefixForm;
  TimeKind timeKind = TimeKind::None;
  std::uint32_t fractionDigits = 0; // the finest time stamp seen: 0 whole seconds, 3 ms, 6 us
  std::uint64_t timedLines = 0;     // lines that carried the prefix
  std::uint64_t timeSteps = 0;      // clock steps (back, or an hour-long jump) taken as no gap
  std::uint64_t midnightRolls = 0;  // stamps without a date that rolled over (a time of day at midnight, ts at the new year)

  LineEnds lineEnds;

  std::uint64_t noiseLines = 0;     // lines with noise (control bytes, NUL/0xFF, BOM, escapes) before their text
  std::uint64_t noiseBytes = 0;     // the bytes of that noise, stripped
  std::uint64_t noiseOnlyLines = 0; // lines of noise alone (the checker counts them as foreign)

  // Lines of the tool found behind foreign text on the same line (kernel text, an unknown prefix).
  std::uint64_t foreignFronts = 0;
  std::vector<CaptureSample> foreignFrontSamples; // the first kSamples, the whole line each

  std::uint64_t toolLines = 0; // lines that carry a line start of the tool (after prefix and noise)

  // Before any line of the tool and any known prefix: of the first kPrefixSample foreign lines, how
  // many start with a stamp-like prefix of the shape the first one has (digits, punctuation and
  // spaces: "2026/12/24 10:00:01.123 ", "<6>[  12.345678] "), and that first one as shown.
  static constexpr std::uint64_t kPrefixSample = 64;
  std::uint64_t sampledLines = 0;
  std::uint64_t unknownPrefixLines = 0;
  CaptureSample unknownPrefix; // its text the prefix alone ("" when none was seen)
  // Whether the lines seem to carry a prefix the checker does not know: most of those sampled do.
  bool seemsUnknownPrefix() const { return prefixForm.empty() && sampledLines > 0 && 2 * unknownPrefixLines > sampledLines; }

  // Whether there is anything to say beyond a plain log with LF line ends.
  bool plain() const {
    return prefixForm.empty() && lineEnds.total() == lineEnds.lf && noiseLines == 0 && noiseOnlyLines == 0 &&
           foreignFronts == 0;
  }
  // The resolution of the time stamps: "s", "ms", "us" or "ns".
  const char* resolution() const;
};

} // namespace report

#endif // REPORT_CAPTURE_FACTS_H
