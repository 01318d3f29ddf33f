// sim/hex.h - numbers in hexadecimal for the simulator's messages, notes and fault rules.
#ifndef SIM_HEX_H
#define SIM_HEX_H

#include <cstdint>
#include <cstdio> // std::snprintf
#include <string>

namespace sim {

// "0x" and the digits in upper case, as every message of the programs writes them, without leading
// zeros ("0x0" for 0).
inline std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// "0x" and at least eight digits: an address or a 32-bit word.
inline std::string hex32(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

} // namespace sim

#endif // SIM_HEX_H
