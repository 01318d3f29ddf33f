// tools/console_stamps.h - the console text with a time stamp before each line, in the form a
// capture program writes it (varn-sim --timestamps), so a stamped capture can be made without one.
#ifndef TOOLS_CONSOLE_STAMPS_H
#define TOOLS_CONSOLE_STAMPS_H

#include <cstdint>
#include <optional>
#include <string>

namespace tools {

// The stamp forms, each exactly as its program writes it, with the space that follows it (UTC,
// times cut, not rounded, to the digits shown):
//   tio         "[10:00:01.123] "                     time of day, milliseconds
//   minicom     "[2026-12-24 10:00:01.123] "          date and time, milliseconds
//   iso         "2026-12-24T10:00:01.123456+00:00 "   ISO 8601, microseconds
//   ts          "Dec 24 10:00:01 "                    moreutils ts's default, whole seconds
//   ts-s        "00:00:01 "                           ts -s: since the start, whole seconds; like
//                                                     ts, the hours wrap after 23
//   grabserial  "[0.250000 0.250000] "                seconds since the start and since the line
//                                                     before (the first line: since the start)
enum class StampForm { Tio, Minicom, Iso, Ts, TsSince, Grabserial };

std::optional<StampForm> stampFormNamed(const std::string& name);
// "tio, minicom, iso, ts, ts-s, grabserial", for the help and error lines.
const char* stampFormNames();

// "YYYY-MM-DDThh:mm:ss[.ffffff]" (UTC) as microseconds since 1970-01-01T00:00:00; false for
// anything else or a date that does not exist.
bool parseStartTime(const std::string& text, std::int64_t& unixUs, std::string& error);

// The default start of the virtual clock: 2026-12-24T10:00:00 UTC.
inline constexpr const char* kDefaultStartTime = "2026-12-24T10:00:00";

// One stamp: the line written `sinceStartUs` after the start `startUnixUs`, the line before it at
// `previousUs` after the start.
std::string stampText(StampForm form, std::int64_t startUnixUs, std::uint64_t sinceStartUs, std::uint64_t previousUs);

// Stamps each line as its first byte passes: text comes in pieces of any size, each with the time
// it was written at.
class ConsoleStamps {
 public:
  ConsoleStamps(StampForm form, std::int64_t startUnixUs) : form_(form), startUnixUs_(startUnixUs) {}

  // The text with a stamp before every line that begins in it.
  std::string apply(const std::string& text, std::uint64_t sinceStartUs);

 private:
  StampForm form_;
  std::int64_t startUnixUs_;
  bool atLineStart_ = true;
  std::uint64_t previousUs_ = 0;
};

} // namespace tools

#endif // TOOLS_CONSOLE_STAMPS_H
