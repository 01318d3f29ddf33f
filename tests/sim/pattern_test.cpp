// tests/sim/pattern_test.cpp - the test disc's content: known bytes, and MD5s of sections (computed
// with OpenSSL) against the pattern's published digests.
#include "sim/pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/known_digests.h"
#include "tests/support/md5.h" // md5Hex: OpenSSL's digest of the disc's bytes

namespace {

using test_support::md5Hex;

TEST(Pattern, FirstBytes) {
  const std::uint8_t want[32] = {0x18, 0x26, 0x00, 0xF3, 0x30, 0x0B, 0x4A, 0x8D, 0x30, 0x1B, 0x66,
                                 0x22, 0xB0, 0x8A, 0xCD, 0x21, 0x29, 0x6F, 0xD6, 0x79, 0x99, 0x52,
                                 0x06, 0xE9, 0xB3, 0xFF, 0xA8, 0xB5, 0x0F, 0xC9, 0x9C, 0x24};
  std::uint8_t got[32];
  sim::PatternStream stream;
  stream.next(got, sizeof got);
  EXPECT_EQ(std::memcmp(got, want, sizeof want), 0);
  EXPECT_EQ(std::memcmp(sim::testDisc() + sim::kPatternBase, want, sizeof want), 0);
}

TEST(Pattern, SectionDigestsMatchThePublishedOnes) {
  const std::uint8_t* disc = sim::testDisc();
  for (const test_support::KnownDigest& c : test_support::kKnownDigests) {
    EXPECT_EQ(md5Hex(disc + sim::kPatternBase + c.offset, c.size), c.md5) << c.offset << "+" << c.size;
  }
}

TEST(Pattern, StreamInPiecesEqualsTheDisc) {
  // Refill boundaries: 256 words per block; pieces of odd word counts straddle them.
  sim::PatternStream stream;
  std::vector<std::uint8_t> got(3 * 1024 + 24);
  std::size_t at = 0;
  for (std::size_t piece : {4, 1020, 8, 2048, 12, 4}) {
    stream.next(got.data() + at, piece);
    at += piece;
  }
  ASSERT_EQ(at, got.size());
  EXPECT_EQ(std::memcmp(got.data(), sim::testDisc() + sim::kPatternBase, got.size()), 0);
}

TEST(Pattern, DiscBytesBelowTheBaseAreZeroAndAnyRangeReads) {
  const std::uint8_t* disc = sim::testDisc();
  for (std::uint64_t i = 0; i < sim::kPatternBase; i += 4093) EXPECT_EQ(disc[i], 0) << i;
  EXPECT_EQ(disc[sim::kPatternBase - 1], 0);
  // Across the base, at odd offsets.
  std::uint8_t got[16];
  sim::testDiscBytes(sim::kPatternBase - 3, got, sizeof got);
  EXPECT_EQ(std::memcmp(got, "\0\0\0\x18\x26\x00\xF3", 7), 0);
  // Across the end of the generated disc the pattern goes on.
  std::uint8_t tail[40];
  sim::testDiscBytes(sim::kTestDiscSize - 21, tail, sizeof tail);
  EXPECT_EQ(std::memcmp(tail, disc + sim::kTestDiscSize - 21, 21), 0);
  // The word after the disc's last one, from a stream run that far.
  sim::PatternStream stream;
  std::vector<std::uint8_t> all(sim::kTestDiscSize - sim::kPatternBase + 20);
  stream.next(all.data(), all.size());
  EXPECT_EQ(std::memcmp(tail, all.data() + all.size() - 20 - 21, sizeof tail), 0);
}

TEST(Pattern, TheDiscIsGeneratedOnce) { EXPECT_EQ(sim::testDisc(), sim::testDisc()); }

} // namespace
