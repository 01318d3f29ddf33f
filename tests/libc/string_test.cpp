// tests/libc/string_test.cpp - memcpy, strncpy, memcmp, strnlen: results, stored bytes and accesses.
//
// The routines' core runs here over a fake address space that records every access, so copies into
// the word-store region (below 0x01800000) and across its limit are seen access by access without
// mapping anything. The product's own entry points are checked on host memory, which lies above it.
#include "libc/string/string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "libc/string/plain_memory.h"
#include "libc/string/store_core.h"

namespace {

using dvd::WORD_STORE_LIMIT;
using Addr = std::uintptr_t;

enum class Op { Load, Store };

struct Access {
  Op op;
  unsigned bits;  // 8 or 32
  Addr addr;
  bool operator==(const Access&) const = default;
};

std::string show(const std::vector<Access>& accesses) {
  std::ostringstream out;
  for (const Access& a : accesses) {
    out << (a.op == Op::Load ? 'L' : 'S') << a.bits << "@0x" << std::hex << a.addr << ' ';
  }
  return out.str();
}

Access load32(Addr a) { return {Op::Load, 32, a}; }
Access store32(Addr a) { return {Op::Store, 32, a}; }
Access store8(Addr a) { return {Op::Store, 8, a}; }

// A fake address space: a few windows of bytes, each word laid out in the chosen byte order.
// Every access is recorded; an access outside every window, or a misaligned word access, fails the
// test.
template <bool BigEndian>
class FakeMemory {
 public:
  static constexpr bool kBigEndian = BigEndian;

  void map(Addr base, std::size_t size, std::uint8_t seed) {
    Window w{base, std::vector<std::uint8_t>(size)};
    for (std::size_t i = 0; i < size; ++i) w.bytes[i] = static_cast<std::uint8_t>(seed + 37 * i + (i >> 3));
    windows_.push_back(std::move(w));
  }

  std::uint8_t& at(Addr a) {
    for (Window& w : windows_) {
      if (a >= w.base && a - w.base < w.bytes.size()) return w.bytes[a - w.base];
    }
    ADD_FAILURE() << "access outside the mapped windows at 0x" << std::hex << a;
    static std::uint8_t dummy;
    return dummy;
  }

  std::uint8_t load8(Addr a) {
    accesses.push_back({Op::Load, 8, a});
    return at(a);
  }
  std::uint32_t load32(Addr a) {
    accesses.push_back({Op::Load, 32, a});
    EXPECT_EQ(a % 4, 0u) << "misaligned 32-bit read";
    std::uint32_t w = 0;
    for (unsigned i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(at(a + i)) << shift(i);
    return w;
  }
  void store8(Addr a, std::uint8_t b) {
    accesses.push_back({Op::Store, 8, a});
    at(a) = b;
  }
  void store32(Addr a, std::uint32_t w) {
    accesses.push_back({Op::Store, 32, a});
    EXPECT_EQ(a % 4, 0u) << "misaligned 32-bit write";
    for (unsigned i = 0; i < 4; ++i) at(a + i) = static_cast<std::uint8_t>(w >> shift(i));
  }

  // The accesses that touched [lo, hi).
  std::vector<Access> within(Addr lo, Addr hi) const {
    std::vector<Access> out;
    for (const Access& a : accesses) {
      if (a.addr + (a.bits / 8) > lo && a.addr < hi) out.push_back(a);
    }
    return out;
  }

  std::vector<Access> accesses;

 private:
  struct Window {
    Addr base;
    std::vector<std::uint8_t> bytes;
  };
  static unsigned shift(unsigned index) { return BigEndian ? 24 - 8 * index : 8 * index; }
  std::vector<Window> windows_;
};

constexpr Addr kSrcBase = 0x04000000;  // sources live above the region: they are only read
constexpr std::size_t kGuard = 12;     // guard bytes on each side of a destination

// The destination-side accesses the word-store rule prescribes for storing bytes [from, to) one at
// a time: a read and a write of the byte's aligned word per byte in the region, else one byte store.
void expectByteStores(std::vector<Access>& out, Addr from, Addr to, bool wordStores) {
  for (Addr a = from; a < to; ++a) {
    if (wordStores) {
      out.push_back(load32(a & ~Addr{3}));
      out.push_back(store32(a & ~Addr{3}));
    } else {
      out.push_back(store8(a));
    }
  }
}

enum class Routine { Memcpy, Strncpy };

// One copy into a guarded destination: checks the stored bytes, that nothing outside the copied
// range changed, the exact destination-side accesses, and that the source was only read, inside
// the bytes the routine may look at.
template <bool Big>
void checkCopy(Routine routine, Addr dst, Addr src, std::size_t n, std::size_t srcLen) {
  SCOPED_TRACE(::testing::Message() << (routine == Routine::Memcpy ? "memcpy" : "strncpy") << " dst=0x" << std::hex
                                    << dst << " src=0x" << src << std::dec << " n=" << n << " srcLen=" << srcLen
                                    << (Big ? " big-endian" : " little-endian"));
  FakeMemory<Big> mem;
  const Addr dstWindow = (dst & ~Addr{3}) - kGuard;
  const std::size_t dstWindowSize = n + 2 * kGuard + 4;
  mem.map(dstWindow, dstWindowSize, 0x5A);
  const Addr srcWindow = (src & ~Addr{3}) - kGuard;
  const std::size_t srcWindowSize = n + 2 * kGuard + 4;
  mem.map(srcWindow, srcWindowSize, 0xC3);
  // strncpy's source: srcLen non-zero characters and a NUL (when it fits in the window).
  if (routine == Routine::Strncpy) {
    for (std::size_t i = 0; i < srcLen; ++i) mem.at(src + i) = static_cast<std::uint8_t>('a' + i % 26);
    if (src + srcLen < srcWindow + srcWindowSize) mem.at(src + srcLen) = 0;
  }

  std::vector<std::uint8_t> before(dstWindowSize), source(n + kGuard);
  for (std::size_t i = 0; i < dstWindowSize; ++i) before[i] = mem.at(dstWindow + i);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = mem.at(src + i);
  mem.accesses.clear();

  if (routine == Routine::Memcpy) {
    dvd::store_core::memcpy(mem, dst, src, n);
  } else {
    dvd::store_core::strncpy(mem, dst, src, n);
  }

  // Bytes: the copied range holds the copy, everything else in the window kept its value.
  const std::size_t copied = routine == Routine::Memcpy ? n : std::min(n, srcLen + 1);
  for (std::size_t i = 0; i < dstWindowSize; ++i) {
    const Addr a = dstWindow + i;
    std::uint8_t want = before[i];
    if (a >= dst && a < dst + n) want = a - dst < copied ? source[a - dst] : 0;
    ASSERT_EQ(mem.at(a), want) << "byte at 0x" << std::hex << a;
  }

  // Destination accesses: the word path first (memcpy, both pointers aligned, n > 3), then the
  // remaining bytes by the rule of the region chosen on the destination's start.
  const bool wordStores = dst <= WORD_STORE_LIMIT;
  std::vector<Access> want;
  Addr next = dst;
  if (routine == Routine::Memcpy && n > 3 && dst % 4 == 0 && src % 4 == 0) {
    for (; next + 4 <= dst + n; next += 4) want.push_back(store32(next));
  }
  expectByteStores(want, next, dst + n, wordStores);
  const std::vector<Access> got = mem.within(dstWindow, dstWindow + dstWindowSize);
  EXPECT_EQ(got, want) << "got:  " << show(got) << "\nwant: " << show(want);
  if (wordStores) {
    for (const Access& a : got) EXPECT_FALSE(a.op == Op::Store && a.bits == 8) << "8-bit write in the region";
  }

  // Source: only reads, none beyond the bytes the routine needs.
  const std::size_t readable = routine == Routine::Memcpy ? n : std::min(n, srcLen + 1);
  for (const Access& a : mem.within(srcWindow, srcWindow + srcWindowSize)) {
    EXPECT_EQ(a.op, Op::Load);
    EXPECT_GE(a.addr, src);
    EXPECT_LE(a.addr + a.bits / 8, src + readable) << "read past the source at 0x" << std::hex << a.addr;
  }
}

// Destination starts: inside the region, on both sides of its limit, and above it.
const Addr kDstBases[] = {0x00100000, WORD_STORE_LIMIT - 15, WORD_STORE_LIMIT - 3, WORD_STORE_LIMIT + 1,
                          0x02000000};

template <bool Big>
void sweepCopies(Routine routine) {
  for (const Addr base : kDstBases) {
    for (std::size_t n = 0; n <= 21; ++n) {
      for (unsigned dstOff = 0; dstOff < 4; ++dstOff) {
        for (unsigned srcOff = 0; srcOff < 4; ++srcOff) {
          const Addr dst = (base & ~Addr{3}) + dstOff;
          if (routine == Routine::Memcpy) {
            checkCopy<Big>(routine, dst, kSrcBase + srcOff, n, 0);
          } else {
            // Sources shorter than, as long as, and longer than n.
            for (const std::size_t len : {std::size_t{0}, n / 2, n, n + 3}) checkCopy<Big>(routine, dst, kSrcBase + srcOff, n, len);
          }
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(StoreCore, MemcpySweepOfSizesOffsetsAndRegions) {
  sweepCopies<true>(Routine::Memcpy);
  sweepCopies<false>(Routine::Memcpy);
}

TEST(StoreCore, StrncpySweepOfSizesOffsetsAndRegions) {
  sweepCopies<true>(Routine::Strncpy);
  sweepCopies<false>(Routine::Strncpy);
}

// The listed cases spelled out access by access, so the rule itself is pinned down and not only
// the checker's model of it.
TEST(StoreCore, MemcpyAccessSequences) {
  struct Case {
    const char* what;
    Addr dst;
    Addr src;
    std::size_t n;
    std::vector<Access> stores;
  };
  const Addr hi = 0x02000000, lo = 0x00100000;
  const Case cases[] = {
      {"7 aligned bytes above the limit", hi, kSrcBase, 7, {store32(hi), store8(hi + 4), store8(hi + 5), store8(hi + 6)}},
      {"7 aligned bytes in the region",
       lo,
       kSrcBase,
       7,
       {store32(lo), load32(lo + 4), store32(lo + 4), load32(lo + 4), store32(lo + 4), load32(lo + 4), store32(lo + 4)}},
      {"5 bytes one past a word in the region",
       lo + 1,
       kSrcBase,
       5,
       {load32(lo), store32(lo), load32(lo), store32(lo), load32(lo), store32(lo), load32(lo + 4), store32(lo + 4),
        load32(lo + 4), store32(lo + 4)}},
      {"6 bytes from one below the limit: all by word, also above it",
       WORD_STORE_LIMIT - 1,
       kSrcBase + 2,
       6,
       {load32(0x017FFFFC), store32(0x017FFFFC), load32(0x017FFFFC), store32(0x017FFFFC), load32(0x01800000),
        store32(0x01800000), load32(0x01800000), store32(0x01800000), load32(0x01800000), store32(0x01800000),
        load32(0x01800000), store32(0x01800000)}},
      {"3 bytes from two above the limit", WORD_STORE_LIMIT + 2, kSrcBase, 3,
       {store8(0x01800001), store8(0x01800002), store8(0x01800003)}},
      {"an aligned word at the limit's last word", WORD_STORE_LIMIT - 3, kSrcBase, 4, {store32(0x017FFFFC)}},
      {"nothing", lo, kSrcBase, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMemory<true> mem;
    mem.map((c.dst & ~Addr{3}) - 8, c.n + 20, 1);
    mem.map(kSrcBase - 8, 32, 2);
    dvd::store_core::memcpy(mem, c.dst, c.src, c.n);
    std::vector<Access> dstSide;
    for (const Access& a : mem.accesses) {
      if (a.addr < kSrcBase - 8) dstSide.push_back(a);
    }
    EXPECT_EQ(dstSide, c.stores) << "got:  " << show(dstSide) << "\nwant: " << show(c.stores);
  }
}

// The read-modify-write puts the byte into its own lane of the word in the memory's byte order: in a
// big-endian word the byte at a multiple of 4 is the most significant one.
TEST(StoreCore, WordStoreLanesFollowTheMemorysByteOrder) {
  FakeMemory<true> big;
  big.map(0x1000, 8, 0);
  FakeMemory<false> little;
  little.map(0x1000, 8, 0);
  for (unsigned i = 0; i < 4; ++i) {
    big.store32(0x1000, 0x11223344);
    dvd::store_core::storeByteInWord(big, 0x1000 + i, 0xEE);
    little.store32(0x1000, 0x11223344);
    dvd::store_core::storeByteInWord(little, 0x1000 + i, 0xEE);
    const std::uint32_t bigWord = big.load32(0x1000), littleWord = little.load32(0x1000);
    EXPECT_EQ(bigWord, (0x11223344u & ~(0xFFu << (24 - 8 * i))) | (0xEEu << (24 - 8 * i))) << i;
    EXPECT_EQ(littleWord, (0x11223344u & ~(0xFFu << (8 * i))) | (0xEEu << (8 * i))) << i;
  }
  // The product's own accesses take the host's byte order: a word store of a byte on host memory
  // changes exactly that byte.
  alignas(4) std::uint8_t host[4] = {1, 2, 3, 4};
  dvd::store_core::PlainMemory plain;
  dvd::store_core::storeByteInWord(plain, reinterpret_cast<Addr>(host) + 2, 0x99);
  EXPECT_EQ(host[0], 1);
  EXPECT_EQ(host[1], 2);
  EXPECT_EQ(host[2], 0x99);
  EXPECT_EQ(host[3], 4);
}

// The product's entry points on host memory (above the region): results, returned pointer, guard
// bytes, against the host's own routines.
TEST(StringRoutines, MemcpyAndStrncpyOnHostMemoryMatchTheHostLibrary) {
  alignas(16) std::uint8_t src[96];
  for (std::size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t n = 0; n <= 40; ++n) {
    for (unsigned dstOff = 0; dstOff < 4; ++dstOff) {
      for (unsigned srcOff = 0; srcOff < 4; ++srcOff) {
        SCOPED_TRACE(::testing::Message() << "n=" << n << " dstOff=" << dstOff << " srcOff=" << srcOff);
        alignas(16) std::uint8_t ours[64], theirs[64];
        std::memset(ours, 0xA5, sizeof ours);
        std::memset(theirs, 0xA5, sizeof theirs);
        EXPECT_EQ(dvd::memcpy(ours + 8 + dstOff, src + srcOff, n), ours + 8 + dstOff);
        std::memcpy(theirs + 8 + dstOff, src + srcOff, n);
        ASSERT_EQ(0, std::memcmp(ours, theirs, sizeof ours));

        // A source with a NUL at srcOff + n / 2: strncpy stops copying there and fills zeros.
        char s[64];
        std::memset(s, 'q', sizeof s);
        s[n / 2] = '\0';
        char cOurs[64], cTheirs[64];
        std::memset(cOurs, 0x5A, sizeof cOurs);
        std::memset(cTheirs, 0x5A, sizeof cTheirs);
        EXPECT_EQ(dvd::strncpy(cOurs + 8 + dstOff, s + (srcOff % 2), n), cOurs + 8 + dstOff);
        std::strncpy(cTheirs + 8 + dstOff, s + (srcOff % 2), n);
        ASSERT_EQ(0, std::memcmp(cOurs, cTheirs, sizeof cOurs));
      }
    }
  }
}

TEST(StringRoutines, StrncpyListedCases) {
  struct Case {
    const char* src;
    std::size_t n;
    const char* stored;  // the n bytes stored; the guard byte after them stays '#'
  };
  const Case cases[] = {
      {"ab", 6, "ab\0\0\0\0"}, {"abcdef", 2, "ab"}, {"abc", 3, "abc"}, {"abc", 4, "abc\0"}, {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src << " n=" << c.n);
    char dst[16];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(dvd::strncpy(dst, c.src, c.n), dst);
    EXPECT_EQ(0, std::memcmp(dst, c.stored, c.n));
    EXPECT_EQ(dst[c.n], '#');
  }
}

TEST(StringRoutines, MemcmpGivesTheDifferenceOfUnsignedBytesAndReadsNoFurther) {
  struct Case {
    std::vector<std::uint8_t> a, b;
    std::size_t n;
    int result;
    std::size_t lastRead;  // index of the last byte pair that may be read; n means none
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 4}, 3, -1, 2}, {{1, 2, 3}, {1, 2, 4}, 2, 0, 1}, {{0xFF}, {0x01}, 1, 254, 0},
      {{0x01}, {0xFF}, 1, -254, 0},      {{9}, {7}, 0, 0, 0},             {{5, 0, 7}, {4, 0, 9}, 3, 1, 0},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 4, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " result=" << c.result);
    EXPECT_EQ(dvd::memcmp(c.a.data(), c.b.data(), c.n), c.result);

    FakeMemory<true> mem;
    mem.map(0x1000, c.a.size(), 0);
    mem.map(0x2000, c.b.size(), 0);
    for (std::size_t i = 0; i < c.a.size(); ++i) mem.at(0x1000 + i) = c.a[i];
    for (std::size_t i = 0; i < c.b.size(); ++i) mem.at(0x2000 + i) = c.b[i];
    EXPECT_EQ(dvd::store_core::memcmp(mem, 0x1000, 0x2000, c.n), c.result);
    if (c.n == 0) {
      EXPECT_TRUE(mem.accesses.empty());
    }
    for (const Access& a : mem.accesses) {
      EXPECT_EQ(a.op, Op::Load);
      EXPECT_LE(a.addr & 0xFFF, c.lastRead) << "read past the stopping index";
    }
  }
}

TEST(StringRoutines, StrnlenStopsAtTheBoundAndReadsNoFurther) {
  struct Case {
    const char* s;
    std::size_t max;
    std::size_t result;
  };
  const Case cases[] = {{"abc", 2, 2}, {"abc", 100, 3}, {"", 5, 0}, {"abc", 0, 0}, {"abc", 3, 3}, {"abc", 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.s << "\" max=" << c.max);
    EXPECT_EQ(dvd::strnlen(c.s, c.max), c.result);

    // Only the bytes the count needs are mapped: a read at or beyond s + max fails the test.
    FakeMemory<true> mem;
    const std::size_t mapped = std::min(std::strlen(c.s) + 1, c.max);
    if (mapped != 0) mem.map(0x3000, mapped, 0);
    for (std::size_t i = 0; i < mapped; ++i) mem.at(0x3000 + i) = static_cast<std::uint8_t>(c.s[i]);
    mem.accesses.clear();
    EXPECT_EQ(dvd::store_core::strnlen(mem, 0x3000, c.max), c.result);
    for (const Access& a : mem.accesses) EXPECT_LT(a.addr, 0x3000 + c.max);
  }
}

} // namespace
