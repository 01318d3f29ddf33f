// tests/lib/rand_test.cpp - ISAAC: the zero-seed stream, set-up from any prior state, seeded streams
// against a plain model, and the fast-forward against drawing word by word.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lib/rand/rand.h"

namespace {

using dvd::IsaacState;

// A generator over the all-zero seed with flag 1: the one that defines the test pattern.
IsaacState zeroSeeded() {
  IsaacState s;
  std::memset(&s, 0, sizeof s);
  dvd::randinit(&s, 1);
  return s;
}

bool sameState(const IsaacState& x, const IsaacState& y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// ISAAC in its plainest form, one loop over the 256 steps with the indices taken modulo 256 and
// the draws counted from the start of the stream. Used as the model for seeded streams, which the
// listed values (all over the zero seed) cannot check: adding a zero seed word hides which word
// is added where.
class ModelIsaac {
 public:
  ModelIsaac(const std::array<std::uint32_t, 256>& seed, bool useSeed) {
    std::uint32_t v[8];
    for (auto& x : v) x = 0x9E3779B9u;
    for (int i = 0; i < 4; ++i) mix(v);
    for (int pass = 0; pass < (useSeed ? 2 : 1); ++pass) {
      for (int i = 0; i < 256; i += 8) {
        for (int j = 0; j < 8; ++j) {
          if (useSeed) v[j] += pass == 0 ? seed[i + j] : mem_[i + j];
        }
        mix(v);
        for (int j = 0; j < 8; ++j) mem_[i + j] = v[j];
      }
    }
    refill();
  }

  std::uint32_t next() {
    if (left_ == 0) {
      refill();
    }
    return res_[--left_];
  }

 private:
  static void mix(std::uint32_t v[8]) {
    static constexpr int kShift[8] = {11, -2, 8, -16, 10, -4, 8, -9};
    for (int k = 0; k < 8; ++k) {
      std::uint32_t& x = v[k];
      const std::uint32_t y = v[(k + 1) % 8];
      x ^= kShift[k] > 0 ? y << kShift[k] : y >> -kShift[k];
      v[(k + 3) % 8] += x;
      v[(k + 1) % 8] += v[(k + 2) % 8];
    }
  }

  void refill() {
    b_ += ++c_;
    for (int i = 0; i < 256; ++i) {
      const std::uint32_t x = mem_[i];
      switch (i % 4) {
        case 0: a_ ^= a_ << 13; break;
        case 1: a_ ^= a_ >> 6; break;
        case 2: a_ ^= a_ << 2; break;
        default: a_ ^= a_ >> 16; break;
      }
      a_ += mem_[(i + 128) % 256];
      const std::uint32_t y = mem_[(x >> 2) % 256] + a_ + b_;
      mem_[i] = y;
      b_ = mem_[(y >> 10) % 256] + x;
      res_[i] = b_;
    }
    left_ = 256;
  }

  std::uint32_t mem_[256] = {};
  std::uint32_t res_[256] = {};
  std::uint32_t a_ = 0, b_ = 0, c_ = 0;
  int left_ = 0;
};

TEST(Isaac, ZeroSeedStateAfterInit) {
  const IsaacState s = zeroSeeded();
  EXPECT_EQ(s.resultsLeft, 256u);
  EXPECT_EQ(s.counter, 1u);
  EXPECT_EQ(s.previous, 0x182600F3u);
  EXPECT_EQ(s.accumulator, 0x44D22B48u);
  EXPECT_EQ(s.results[255], 0x182600F3u);
  EXPECT_EQ(s.results[0], 0xE76DD339u);
}

TEST(Isaac, ZeroSeedDrawsAcrossTheFirstRefill) {
  IsaacState s = zeroSeeded();
  const std::uint32_t first[8] = {0x182600F3u, 0x300B4A8Du, 0x301B6622u, 0xB08ACD21u,
                                  0x296FD679u, 0x995206E9u, 0xB3FFA8B5u, 0x0FC99C24u};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(dvd::isaac_next(&s), first[i]) << "draw " << i + 1;
  }
  for (int i = 9; i < 256; ++i) {
    dvd::isaac_next(&s);
  }
  // Draw 256 empties the block without refilling.
  EXPECT_EQ(dvd::isaac_next(&s), 0xE76DD339u);
  EXPECT_EQ(s.resultsLeft, 0u);
  EXPECT_EQ(s.counter, 1u);

  EXPECT_EQ(dvd::isaac_next(&s), 0x7A68710Fu); // draw 257 refills
  EXPECT_EQ(s.counter, 2u);
  EXPECT_EQ(s.resultsLeft, 255u);
  EXPECT_EQ(dvd::isaac_next(&s), 0x6554ABDAu);

  const std::uint32_t secondBlock[8] = {0xF650E4C8u, 0xE448E96Du, 0x98DB2FB4u, 0xF5FAD54Fu,
                                        0x433F1AFBu, 0xEDEC154Au, 0xD8370487u, 0x46CA4F9Au};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.results[i], secondBlock[i]) << "results[" << i << "]";
  }
  // They come out as draws 512 down to 505.
  for (int i = 259; i < 505; ++i) {
    dvd::isaac_next(&s);
  }
  for (int i = 7; i >= 0; --i) {
    EXPECT_EQ(dvd::isaac_next(&s), secondBlock[i]) << "draw " << 512 - i;
  }
  EXPECT_EQ(s.resultsLeft, 0u);
  EXPECT_EQ(s.counter, 2u);
}

TEST(Isaac, ZeroFlagIgnoresResultsAndDiffersFromZeroSeed) {
  const std::uint32_t expected[4] = {0x71D71FD2u, 0xB54ADAE7u, 0xD4788559u, 0xC36129FAu};
  for (std::uint32_t fill : {0x00000000u, 0xFFFFFFFFu, 0x12345678u}) {
    IsaacState s;
    for (auto& r : s.results) r = fill;
    dvd::randinit(&s, 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(dvd::isaac_next(&s), expected[i]) << "fill " << fill << " draw " << i + 1;
    }
  }
  IsaacState seeded = zeroSeeded();
  EXPECT_NE(dvd::isaac_next(&seeded), expected[0]);
}

// Nothing but results (and only with a nonzero flag) may carry into randinit.
TEST(Isaac, InitIgnoresPriorState) {
  IsaacState clean1 = zeroSeeded();
  IsaacState clean0;
  std::memset(&clean0, 0, sizeof clean0);
  dvd::randinit(&clean0, 0);

  std::mt19937 rng(7);
  for (int trial = 0; trial < 4; ++trial) {
    IsaacState s;
    auto* words = reinterpret_cast<std::uint32_t*>(&s);
    for (std::size_t i = 0; i < sizeof s / 4; ++i) {
      words[i] = trial == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rng());
    }
    IsaacState t = s;
    std::memset(s.results, 0, sizeof s.results);
    dvd::randinit(&s, 1);
    EXPECT_TRUE(sameState(s, clean1)) << "flag 1, trial " << trial;
    dvd::randinit(&t, 0);
    EXPECT_TRUE(sameState(t, clean0)) << "flag 0, trial " << trial;
  }
}

TEST(Isaac, SeededStreamsMatchModel) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 8; ++trial) {
    std::array<std::uint32_t, 256> seed;
    for (auto& x : seed) x = trial == 0 ? 0u : static_cast<std::uint32_t>(rng());
    for (int flag : {1, 0, -5}) {
      IsaacState s;
      std::memcpy(s.results, seed.data(), sizeof s.results);
      dvd::randinit(&s, flag);
      ModelIsaac model(seed, flag != 0);
      // Several refills, so both halves of the refill and the carried a, b, c are covered.
      for (int i = 0; i < 256 * 5 + 17; ++i) {
        ASSERT_EQ(dvd::isaac_next(&s), model.next()) << "trial " << trial << " flag " << flag
                                                     << " draw " << i + 1;
      }
    }
  }
}

TEST(Isaac, SkipEqualsDrawingWordByWord) {
  const std::uint32_t skips[] = {0,   1,   2,    255,  256,   257,       511,       512,
                                 513, 767, 768,  1000, 65535, 65536 + 3, 100000,    16777215};
  // Where the skip starts: fresh (256 left), mid-block, one left, block drawn through.
  const std::uint32_t startDraws[] = {0, 100, 255, 256, 300};
  for (std::uint32_t start : startDraws) {
    IsaacState base = zeroSeeded();
    for (std::uint32_t i = 0; i < start; ++i) {
      dvd::isaac_next(&base);
    }
    for (std::uint32_t n : skips) {
      IsaacState skipped = base;
      IsaacState drawn = base;
      dvd::isaac_skip(&skipped, n);
      for (std::uint32_t i = 0; i < n; ++i) {
        dvd::isaac_next(&drawn);
      }
      ASSERT_TRUE(sameState(skipped, drawn)) << "start " << start << " n " << n;
      for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(dvd::isaac_next(&skipped), dvd::isaac_next(&drawn))
            << "start " << start << " n " << n << " draw " << i + 1 << " after the skip";
      }
    }
  }
}

TEST(Isaac, SkipRandomAmountsInSequence) {
  std::mt19937 rng(99);
  IsaacState skipped = zeroSeeded();
  IsaacState drawn = skipped;
  for (int round = 0; round < 200; ++round) {
    const std::uint32_t n = rng() % 3000;
    dvd::isaac_skip(&skipped, n);
    for (std::uint32_t i = 0; i < n; ++i) {
      dvd::isaac_next(&drawn);
    }
    ASSERT_TRUE(sameState(skipped, drawn)) << "round " << round << " n " << n;
    ASSERT_EQ(dvd::isaac_next(&skipped), dvd::isaac_next(&drawn)) << "round " << round;
  }
}

} // namespace
