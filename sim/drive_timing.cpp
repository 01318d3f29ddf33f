// sim/drive_timing.cpp - the drive's speed model and the reading of its option values.
#include "sim/drive_timing.h"

#include <charconv> // std::from_chars
#include <cmath>    // std::sqrt, std::isfinite

namespace sim {

double DriveTiming::rateAt(double at, double discSize) const {
  if (speed != Speed::Cav || discSize <= 0) return innerRate;
  const double inner2 = innerRate * innerRate;
  const double fraction = at <= 0 ? 0 : at >= discSize ? 1 : at / discSize;
  return std::sqrt(inner2 + (outerRate * outerRate - inner2) * fraction);
}

double DriveTiming::transferUs(std::uint64_t from, std::uint64_t length, std::uint64_t discSize) const {
  if (speed == Speed::None || length == 0) return 0;
  if (speed == Speed::Clv) return static_cast<double>(length) * 1e6 / innerRate;
  // The integral of 1 / sqrt(a + b x) from x0 to x1 is 2 (r1 - r0) / b with r = sqrt(a + b x); as
  // b (x1 - x0) = r1^2 - r0^2 that is 2 (x1 - x0) / (r0 + r1), which stays exact for a short read
  // and for equal rates.
  const double size = static_cast<double>(discSize);
  const double r0 = rateAt(static_cast<double>(from), size);
  const double r1 = rateAt(static_cast<double>(from + length), size);
  return 2.0 * static_cast<double>(length) * 1e6 / (r0 + r1);
}

double DriveTiming::seekUs(std::uint64_t distance, std::uint64_t discSize) const {
  if (distance == 0) return 0;
  if (fullSeekUs <= settleUs || discSize == 0) return settleUs;
  const double fraction = distance >= discSize ? 1.0 : static_cast<double>(distance) / static_cast<double>(discSize);
  return settleUs + (fullSeekUs - settleUs) * std::sqrt(fraction);
}

double DriveTiming::digestUs(std::uint64_t length) const {
  return digestRate > 0 ? static_cast<double>(length) * 1e6 / digestRate : 0;
}

double DriveTiming::drawUs(std::uint64_t words) const {
  return drawRate > 0 ? static_cast<double>(words) * 1e6 / drawRate : 0;
}

namespace {

// A non-negative decimal number with an optional fraction, the whole text.
bool decimal(const std::string& text, double& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, out, std::chars_format::fixed);
  return ec == std::errc() && stop == end && std::isfinite(out) && out >= 0;
}

} // namespace

bool parseRate(const std::string& text, double& rate, std::string& error) {
  std::string digits = text;
  double scale = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'k': scale = 1e3; break;
      case 'M': scale = 1e6; break;
      case 'G': scale = 1e9; break;
      default: break;
    }
    if (scale != 1) digits.pop_back();
  }
  // At least 1000 a second, at most 10^12: the times of a whole run stay far inside the virtual
  // clock's range.
  double value = 0;
  if (!decimal(digits, value) || !(value * scale >= 1e3 && value * scale <= 1e12)) {
    error = "bad rate \"" + text + "\" (per second, 1000 to 10^12, such as 11080000 or 11.08M)";
    return false;
  }
  rate = value * scale;
  return true;
}

bool parseMicroseconds(const std::string& text, double& us, std::string& error) {
  // Up to 1000 s: far beyond any drive, and a whole run of such commands stays far inside the
  // virtual clock's range.
  if (!decimal(text, us) || us > 1e9) {
    error = "bad time \"" + text + "\" (microseconds, 0 to 1000000000, such as 150 or 0.5)";
    return false;
  }
  return true;
}

bool parseDriveSpeed(const std::string& text, DriveTiming& timing, std::string& error) {
  const std::size_t colon = text.find(':');
  const std::string model = text.substr(0, colon);
  const std::string rates = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  DriveTiming next = timing;
  if (model == "clv" && colon != std::string::npos) {
    if (!parseRate(rates, next.innerRate, error)) return false;
    next.outerRate = next.innerRate;
    next.speed = DriveTiming::Speed::Clv;
  } else if (model == "cav" && colon != std::string::npos) {
    const std::size_t comma = rates.find(',');
    if (comma == std::string::npos) {
      error = "cav needs two rates: cav:INNER,OUTER";
      return false;
    }
    if (!parseRate(rates.substr(0, comma), next.innerRate, error)) return false;
    if (!parseRate(rates.substr(comma + 1), next.outerRate, error)) return false;
    next.speed = DriveTiming::Speed::Cav;
  } else {
    error = "bad speed model \"" + text + "\" (clv:RATE or cav:INNER,OUTER)";
    return false;
  }
  timing = next;
  return true;
}

bool parseSeek(const std::string& text, DriveTiming& timing, std::string& error) {
  const std::size_t comma = text.find(',');
  double settle = 0, full = 0;
  if (!parseMicroseconds(text.substr(0, comma), settle, error)) return false;
  full = settle;
  if (comma != std::string::npos && !parseMicroseconds(text.substr(comma + 1), full, error)) return false;
  if (full < settle) {
    error = "the full seek \"" + text.substr(comma + 1) + "\" is shorter than the settle time";
    return false;
  }
  timing.settleUs = settle;
  timing.fullSeekUs = full;
  return true;
}

} // namespace sim
