// tests/app/fill_buf_test.cpp - fillBufWithRandom against drawing word by word: the same bytes, most
// significant first, nothing stored past the words asked for, and the generator left in exactly the
// state the draws leave, from every kind of starting point in a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/stress_raw_read.h"
#include "lib/rand/rand.h"

namespace {

dvd::IsaacState zeroSeeded() {
  dvd::IsaacState s;
  std::memset(&s, 0, sizeof s);
  dvd::randinit(&s, 1);
  return s;
}

TEST(FillBufWithRandom, MatchesDrawsFromAnyPointInABlock) {
  // Draws already taken: none (a fresh block of 256), part of a block, all but one, a block drawn
  // through but not yet refilled, and well into a later block.
  const std::uint32_t before[] = {0, 1, 100, 255, 256, 700};
  // Lengths: nothing, one word, a chunk, up to and across block ends, several blocks.
  const std::uint32_t lengths[] = {0, 4, 620, 1020, 1024, 1028, 4 * 256, 4 * 257, 4 * 600};
  constexpr std::uint32_t kGuard = 8;
  for (std::uint32_t skip : before) {
    for (std::uint32_t length : lengths) {
      dvd::IsaacState filled = zeroSeeded();
      dvd::isaac_skip(&filled, skip);
      dvd::IsaacState drawn = filled;

      std::vector<std::uint8_t> bytes(length + kGuard, 0xEE);
      dvd::fillBufWithRandom(&filled, bytes.data(), length);

      std::vector<std::uint8_t> expected(length + kGuard, 0xEE);
      for (std::uint32_t at = 0; at < length; at += 4) {
        const std::uint32_t word = dvd::isaac_next(&drawn);
        for (int k = 0; k < 4; ++k) expected[at + k] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
      }
      EXPECT_EQ(bytes, expected) << "after " << skip << " draws, " << length << " bytes";
      EXPECT_EQ(std::memcmp(&filled, &drawn, sizeof filled), 0)
          << "state after " << skip << " draws, " << length << " bytes";
    }
  }
}

} // namespace
