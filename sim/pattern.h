// sim/pattern.h - the test disc's content: zeros below the pattern base, then the ISAAC pattern.
#ifndef SIM_PATTERN_H
#define SIM_PATTERN_H

#include <cstddef>
#include <cstdint>

namespace sim {

constexpr std::uint64_t kPatternBase = 0x40000;
// The stress loop reads disc bytes up to 0x40BFFDB: a test disc holds at least this many bytes.
constexpr std::uint64_t kTestDiscSize = 0x40BFFDC;

// A generator of the pattern stream written independently of the tool's (a second opinion, so a
// fault in the tool's generator cannot hide behind a disc made with it). Produces pattern bytes in
// order, each 32-bit word most significant byte first.
class PatternStream {
 public:
  PatternStream();
  // The next n bytes of the pattern (n a multiple of 4).
  void next(std::uint8_t* dst, std::size_t n);

 private:
  void refill();
  std::uint32_t mem_[256], res_[256];
  std::uint32_t a_ = 0, b_ = 0, c_ = 0;
  std::size_t left_ = 0;
};

// Fills dst with disc bytes [offset, offset + n) of the test disc (any offset and length).
void testDiscBytes(std::uint64_t offset, std::uint8_t* dst, std::size_t n);

// The whole test disc, kTestDiscSize bytes, generated once on first use and shared.
const std::uint8_t* testDisc();

} // namespace sim

#endif // SIM_PATTERN_H
