// sim/drive_timing.h - the simulated drive's speed model in virtual time: the cost of a command,
// the seek to its place, the transfer at the disc's rate there, and the device's digest of what
// it read. The default model is a fixed cost per command and nothing else.
#ifndef SIM_DRIVE_TIMING_H
#define SIM_DRIVE_TIMING_H

#include <cstdint>
#include <string>

namespace sim {

// Times are in microseconds, rates in bytes per second. Where the model gives fractions of a
// microsecond the drive rounds the running total, so a sum of many commands is exact to the
// virtual clock's resolution (1 us).
struct DriveTiming {
  enum class Speed {
    None,  // transfers take no time
    Clv,   // constant linear velocity: one rate across the disc
    Cav,   // constant angular velocity: the rate rises with the radius, innerRate to outerRate
  };
  Speed speed = Speed::None;
  double innerRate = 0;   // at disc byte 0 (Clv: the rate)
  double outerRate = 0;   // at the disc's last byte (Clv: the rate)
  double commandUs = 200;  // every command, whatever it does (the drive's default latency)
  double settleUs = 0;     // a seek of any distance (a read that continues the last one seeks not)
  double fullSeekUs = 0;   // a seek across the whole disc, settle included (0: settleUs alone)
  double digestRate = 0;   // the device's MD5 over a raw read's bytes once received (0: no time)
  // The device's own work between its progress lines, which the run charges as the lines announce
  // it: the fast-forward of offset/4 pattern words after "Running RNG forward.", and after
  // "Generating random sequence" the section's size/4 words and their MD5 at digestRate.
  double drawRate = 0;     // pattern words per second (0: no time)

  bool operator==(const DriveTiming&) const = default;

  // The transfer rate at disc byte `at` of a disc of `discSize` bytes. The data lies on a spiral of
  // constant pitch, so the bytes inside radius r grow as r squared; at constant angular velocity
  // the rate grows as r: rate(at)^2 = inner^2 + (outer^2 - inner^2) * at / discSize.
  double rateAt(double at, double discSize) const;
  // The time to transfer bytes [from, from + length) (the integral of 1 / rate over them).
  double transferUs(std::uint64_t from, std::uint64_t length, std::uint64_t discSize) const;
  // The seek over `distance` bytes: 0 for none, else settle plus a term in the square root of the
  // distance, reaching fullSeekUs across the whole disc.
  double seekUs(std::uint64_t distance, std::uint64_t discSize) const;
  // The device's digest of `length` bytes.
  double digestUs(std::uint64_t length) const;
  // The device's draws of `words` pattern words.
  double drawUs(std::uint64_t words) const;
};

// The option values, each one option's text; false and `error` (naming the value) on a bad one.
//   SPEED:  clv:RATE | cav:INNER,OUTER   (RATE: per second, 1000 to 10^12, decimal, an optional
//                                         k, M or G suffix for 10^3, 10^6, 10^9)
//   SEEK:   SETTLE_US[,FULL_US]          (FULL_US at least SETTLE_US)
//   US:     a time in microseconds, 0 to 10^9, decimal with an optional fraction
bool parseDriveSpeed(const std::string& text, DriveTiming& timing, std::string& error);
bool parseSeek(const std::string& text, DriveTiming& timing, std::string& error);
bool parseRate(const std::string& text, double& rate, std::string& error);
bool parseMicroseconds(const std::string& text, double& us, std::string& error);

} // namespace sim

#endif // SIM_DRIVE_TIMING_H
