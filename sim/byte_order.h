// sim/byte_order.h - 32-bit words in a given byte order, the one place the simulator assembles and
// takes apart the tool's words (command blocks, queue slots, completion records, pattern words).
#ifndef SIM_BYTE_ORDER_H
#define SIM_BYTE_ORDER_H

#include <cstdint>

namespace sim {

// The word at p, most significant byte first when bigEndian, least significant first otherwise.
constexpr std::uint32_t loadWord(const std::uint8_t* p, bool bigEndian) {
  if (bigEndian) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// value into p[0..3] in that byte order.
constexpr void storeWord(std::uint8_t* p, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    p[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

// The pattern's words and the test disc's are always most significant byte first.
constexpr std::uint32_t loadBigWord(const std::uint8_t* p) { return loadWord(p, true); }

} // namespace sim

#endif // SIM_BYTE_ORDER_H
