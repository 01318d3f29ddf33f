// report/capture_prefix.h - the prefixes capture programs write in front of each console line: one
// table, each row a form with its recogniser and how its time stamp relates to the capture's time,
// and the time axis that puts every stamp of a capture on one line of seconds.
#ifndef REPORT_CAPTURE_PREFIX_H
#define REPORT_CAPTURE_PREFIX_H

#include <array>
#include <cstddef> // size_t
#include <cstdint>
#include <string_view>

#include "report/capture_facts.h" // TimeKind, CaptureFacts

namespace report {

// What a recogniser found at the start of a line.
struct PrefixMatch {
  std::size_t length = 0;  // bytes of the prefix: the console text follows
  double value = 0.0;      // the stamp in seconds: since the epoch, since midnight, since the start, or a delta
  double period = 0.0;     // a stamp without its date rolls over after this many seconds (0: never)
  std::uint32_t fractionDigits = 0;
  // A form that wraps the console text (LAVA's records): the text is this JSON string's content,
  // escapes and all (jsonString set), or the record is the capture program's own (foreign set).
  bool jsonString = false;
  bool foreign = false;
  std::string_view message;
};

struct PrefixForm {
  std::string_view name;
  // Absolute, SinceStart or Delta; undecided (TimeKind::None) where one shape serves several (tio,
  // moreutils ts: a time of day, since the start, or since the line before): decided by the values.
  TimeKind kind;
  bool (*match)(std::string_view line, PrefixMatch& m);
};

inline constexpr std::size_t kPrefixFormCount = 13;
// Most specific first: a line two rows recognise belongs to the earlier one.
extern const std::array<PrefixForm, kPrefixFormCount> kPrefixForms;

// The stamps of one capture on one axis of seconds. A time of day rolls over at midnight; a stamp
// that goes back, or jumps forward by half an hour more than any gap before (a daylight-saving
// change, a clock correction), is a step of the clock, not a gap: the line keeps the time before.
class TimeAxis {
 public:
  // The form whose stamps follow; its kind, or the kind its first stamp suggests when undecided.
  void start(const PrefixForm& form, const PrefixMatch& first);
  TimeKind kind() const { return kind_; }
  // The seconds of a line with this stamp; counts steps and roll-overs in facts. False while the
  // form's kind is undecided (a count that has not yet gone back nor run for kUndecidedStamps
  // stamps): such a line has no time rather than one that may be wrong.
  bool place(const PrefixMatch& m, CaptureFacts& facts, double& seconds);
  static constexpr unsigned kUndecidedStamps = 16;

 private:
  double place(const PrefixMatch& m, CaptureFacts& facts);

  TimeKind kind_ = TimeKind::None;
  bool undecided_ = false; // since the start, or a delta: a stamp that goes back says delta
  unsigned stamps_ = 0;    // stamps placed
  double sum_ = 0.0;       // the stamps' sum, the axis should they be deltas
  bool started_ = false;
  double raw_ = 0.0;    // the previous stamp, roll-overs added
  double roll_ = 0.0;   // roll-overs so far
  double seconds_ = 0.0;
  double maxGap_ = 0.0; // the largest gap taken as a gap
};

} // namespace report

#endif // REPORT_CAPTURE_PREFIX_H
