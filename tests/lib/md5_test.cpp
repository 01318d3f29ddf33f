// tests/lib/md5_test.cpp - MD5: RFC 1321's suite, padding, split and unaligned appends, appends that
// do nothing, the bit-count carry, and random messages in random pieces against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h> // MD5_CTX: the only peer whose bit count can be preset

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/md5/md5.h"

namespace {

using dvd::Md5Context;

std::string hex(const std::uint8_t digest[16]) {
  std::string out;
  char two[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

// Feeds message in pieces of the given sizes (cycled) and returns the digest in hex.
std::string digestInPieces(const std::uint8_t* message, std::size_t length,
                           const std::vector<int>& pieces) {
  Md5Context ctx;
  dvd::md5_init(&ctx);
  std::size_t done = 0;
  for (std::size_t k = 0; done < length; ++k) {
    const std::size_t piece = static_cast<std::size_t>(pieces[k % pieces.size()]);
    const std::size_t n = piece < length - done ? piece : length - done;
    dvd::md5_append(&ctx, message + done, static_cast<int>(n));
    done += n;
  }
  std::uint8_t digest[16];
  dvd::md5_finish(&ctx, digest);
  return hex(digest);
}

std::string digestOf(const std::uint8_t* message, std::size_t length) {
  return digestInPieces(message, length, {static_cast<int>(length ? length : 1)});
}

std::string opensslDigest(const std::uint8_t* message, std::size_t length) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message, length, digest, &size, EVP_md5(), nullptr), 1);
  EXPECT_EQ(size, 16u);
  return hex(digest);
}

std::vector<std::uint8_t> patternBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(Md5, Rfc1321Suite) {
  struct Case {
    const char* message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.message);
    EXPECT_EQ(digestOf(bytes, std::strlen(c.message)), c.digest) << '"' << c.message << '"';
  }
  // No append at all is the empty message too.
  Md5Context ctx;
  dvd::md5_init(&ctx);
  std::uint8_t digest[16];
  dvd::md5_finish(&ctx, digest);
  EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// The pad brings the count to 56 mod 64; the length then completes the last block. The count left
// in the finished context shows how many pad bytes went in.
TEST(Md5, PadLengths) {
  struct Case {
    std::uint32_t length, padBytes, blocks;
  };
  const Case cases[] = {{0, 56, 1},  {55, 1, 1},  {56, 64, 2}, {63, 57, 2},
                        {64, 56, 2}, {119, 1, 2}, {120, 64, 3}};
  for (const Case& c : cases) {
    const auto message = patternBytes(c.length, c.length);
    Md5Context ctx;
    dvd::md5_init(&ctx);
    dvd::md5_append(&ctx, message.data(), static_cast<int>(c.length));
    std::uint8_t digest[16];
    dvd::md5_finish(&ctx, digest);
    const std::uint32_t total = ctx.bitCount[0] >> 3;
    EXPECT_EQ(total - c.length - 8, c.padBytes) << "length " << c.length;
    EXPECT_EQ(total / 64, c.blocks) << "length " << c.length;
    EXPECT_EQ(total % 64, 0u) << "length " << c.length;
    EXPECT_EQ(hex(digest), opensslDigest(message.data(), c.length)) << "length " << c.length;
  }
}

TEST(Md5, SplittingAndAlignmentDoNotChangeTheDigest) {
  const std::size_t length = 1000;
  const auto message = patternBytes(length, 1);
  const std::string whole = digestOf(message.data(), length);
  ASSERT_EQ(whole, opensslDigest(message.data(), length));

  const std::vector<std::vector<int>> pieceRuns = {
      {1}, {63}, {64}, {65}, {1, 63, 64, 65}, {3, 61}, {127}, {128, 1}, {200}, {7, 64, 64, 2}};
  for (const auto& run : pieceRuns) {
    EXPECT_EQ(digestInPieces(message.data(), length, run), whole) << "first piece " << run[0];
  }
  // Every two-way split of a message of a few blocks.
  for (std::size_t cut = 0; cut <= 200; ++cut) {
    Md5Context ctx;
    dvd::md5_init(&ctx);
    dvd::md5_append(&ctx, message.data(), static_cast<int>(cut));
    dvd::md5_append(&ctx, message.data() + cut, static_cast<int>(200 - cut));
    std::uint8_t digest[16];
    dvd::md5_finish(&ctx, digest);
    EXPECT_EQ(hex(digest), digestOf(message.data(), 200)) << "cut at " << cut;
  }
  // The same bytes from every source offset within a word, whole and in pieces.
  for (std::size_t shift = 0; shift < 8; ++shift) {
    std::vector<std::uint8_t> storage(length + 8);
    std::memcpy(storage.data() + shift, message.data(), length);
    EXPECT_EQ(digestOf(storage.data() + shift, length), whole) << "offset " << shift;
    EXPECT_EQ(digestInPieces(storage.data() + shift, length, {1, 63, 64, 65}), whole)
        << "offset " << shift;
  }
}

TEST(Md5, NonPositiveAppendsChangeNothing) {
  const auto message = patternBytes(300, 2);
  for (std::size_t before : {0u, 1u, 10u, 64u, 100u}) {
    Md5Context ctx;
    dvd::md5_init(&ctx);
    dvd::md5_append(&ctx, message.data(), static_cast<int>(before));
    for (int n : {0, -1, -64, INT_MIN}) {
      Md5Context copy;
      std::memcpy(&copy, &ctx, sizeof ctx);
      dvd::md5_append(&ctx, message.data() + before, n);
      EXPECT_EQ(std::memcmp(&copy, &ctx, sizeof ctx), 0) << "after " << before << ", n " << n;
      dvd::md5_append(&ctx, nullptr, n); // the data is not even looked at
      EXPECT_EQ(std::memcmp(&copy, &ctx, sizeof ctx), 0) << "after " << before << ", n " << n;
    }
    dvd::md5_append(&ctx, message.data() + before, static_cast<int>(300 - before));
    std::uint8_t digest[16];
    dvd::md5_finish(&ctx, digest);
    EXPECT_EQ(hex(digest), digestOf(message.data(), 300)) << "after " << before;
  }
}

TEST(Md5, AppendThatFillsTheBufferCompressesAtOnce) {
  const auto message = patternBytes(64, 3);
  Md5Context oneGo;
  dvd::md5_init(&oneGo);
  dvd::md5_append(&oneGo, message.data(), 64);

  Md5Context split;
  dvd::md5_init(&split);
  dvd::md5_append(&split, message.data(), 10);
  Md5Context initial;
  dvd::md5_init(&initial);
  EXPECT_EQ(std::memcmp(split.abcd, initial.abcd, sizeof split.abcd), 0) << "no block yet";
  dvd::md5_append(&split, message.data() + 10, 54);
  EXPECT_EQ(std::memcmp(split.abcd, oneGo.abcd, sizeof split.abcd), 0);
  EXPECT_EQ((split.bitCount[0] >> 3) % 64, 0u);
  EXPECT_EQ(split.bitCount[0], 512u);
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
  Md5Context ctx;
  dvd::md5_init(&ctx);
  ctx.bitCount[0] = 0xFFFFFFF8u;
  const std::uint8_t byte = 0x61;
  dvd::md5_append(&ctx, &byte, 1);
  EXPECT_EQ(ctx.bitCount[0], 0u);
  EXPECT_EQ(ctx.bitCount[1], 1u);

  // A bigger append that wraps the low word carries exactly once; the high word keeps counting.
  ctx.bitCount[0] = 0xFFFFFF00u;
  ctx.bitCount[1] = 0xFFFFFFFFu;
  std::uint8_t block[64] = {};
  dvd::md5_append(&ctx, block, 64); // 0x200 bits
  EXPECT_EQ(ctx.bitCount[0], 0x100u);
  EXPECT_EQ(ctx.bitCount[1], 0u);
}

// Both count words reach the length bytes, least significant byte first. OpenSSL's low-level
// context keeps the same 64-bit bit count, so both sides start from the same preset count (a whole
// number of blocks, so nothing is waiting in either buffer) and digest the same bytes.
// The low-level MD5 interface is deprecated in OpenSSL 3 but still the one with a visible count.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(Md5, PresetCountsMatchOpenSsl) {
  struct Case {
    std::uint32_t low, high, length;
  };
  const Case cases[] = {{0xFFFFFE00u, 0, 100},         {0xFFFFFE00u, 0x12345678u, 64},
                        {0x00000200u, 0xFFFFFFFFu, 55}, {0xFFFFFFFFu & ~511u, 0xFFFFFFFFu, 300},
                        {0x80000000u, 0x00000001u, 0}};
  const auto message = patternBytes(300, 4);
  for (const Case& c : cases) {
    Md5Context ctx;
    dvd::md5_init(&ctx);
    ctx.bitCount[0] = c.low;
    ctx.bitCount[1] = c.high;
    dvd::md5_append(&ctx, message.data(), static_cast<int>(c.length));
    std::uint8_t ours[16];
    dvd::md5_finish(&ctx, ours);

    MD5_CTX peer;
    MD5_Init(&peer);
    peer.Nl = c.low;
    peer.Nh = c.high;
    MD5_Update(&peer, message.data(), c.length);
    std::uint8_t theirs[16];
    MD5_Final(theirs, &peer);
    EXPECT_EQ(hex(ours), hex(theirs)) << std::hex << "count " << c.high << ':' << c.low
                                      << std::dec << " length " << c.length;
  }
}
#pragma GCC diagnostic pop

// Random messages of random lengths fed in random pieces (with empty and negative appends among
// them) from random source offsets, against OpenSSL.
TEST(Md5, MatchesOpenSslOnRandomMessages) {
  std::mt19937 rng(20240611);
  std::vector<std::uint8_t> storage(4096 + 8);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t length = rng() % 4097;
    const std::size_t shift = rng() % 8;
    std::uint8_t* message = storage.data() + shift;
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(rng());

    Md5Context ctx;
    dvd::md5_init(&ctx);
    std::size_t done = 0;
    while (done < length) {
      const std::uint32_t kind = rng() % 8;
      if (kind == 0) {
        dvd::md5_append(&ctx, message + done, -static_cast<int>(rng() % 100));
        continue;
      }
      const std::size_t limit = kind < 4 ? 70 : 600;
      std::size_t n = rng() % (limit + 1);
      if (n > length - done) n = length - done;
      dvd::md5_append(&ctx, message + done, static_cast<int>(n));
      done += n;
    }
    std::uint8_t digest[16];
    dvd::md5_finish(&ctx, digest);
    ASSERT_EQ(hex(digest), opensslDigest(message, length))
        << "trial " << trial << " length " << length << " offset " << shift;
  }
}

} // namespace
