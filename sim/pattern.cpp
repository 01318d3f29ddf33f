// sim/pattern.cpp - the test pattern: plain ISAAC (32-bit words, 256-word state) from an all-zero
// seed with randinit flag 1, drawn from the last result down, each word most significant byte first.
#include "sim/pattern.h"

#include <algorithm> // std::min
#include <cstring>   // std::memcpy, std::memset
#include <memory>

namespace sim {

namespace {

// Builds the test disc's bytes from a deterministic word generator. The PatternStream constructor
// expands the seed into mem_, refill() turns that state into a batch of 256 results in res_, and
// next() hands them out as bytes, refilling when the batch is used up. testDisc() keeps one
// generated copy for all callers, while testDiscBytes() copies from it and replays a fresh stream
// for bytes past its end.
constexpr std::size_t kWords = 256;

inline void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                std::uint32_t& f, std::uint32_t& g, std::uint32_t& h) {
  a ^= b << 11; d += a; b += c;
  b ^= c >> 2;  e += b; c += d;
  c ^= d << 8;  f += c; d += e;
  d ^= e >> 16; g += d; e += f;
  e ^= f << 10; h += e; f += g;
  f ^= g >> 4;  a += f; g += h;
  g ^= h << 8;  b += g; h += a;
  h ^= a >> 9;  c += h; a += b;
}

inline void storeBigEndian(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w >> 24);
  p[1] = static_cast<std::uint8_t>(w >> 16);
  p[2] = static_cast<std::uint8_t>(w >> 8);
  p[3] = static_cast<std::uint8_t>(w);
}

} // namespace

PatternStream::PatternStream() {
  // randinit with flag 1 over an all-zero seed (res_ all 0).
  std::memset(res_, 0, sizeof res_);
  std::uint32_t a = 0x9e3779b9, b = a, c = a, d = a, e = a, f = a, g = a, h = a;
  for (int i = 0; i < 4; ++i) mix(a, b, c, d, e, f, g, h);
  // The second pass feeds mem_ back through the mixer, so late seed words also affect early state
  // words. Each group of eight is read before it is overwritten.
  for (int pass = 0; pass < 2; ++pass) {
    const std::uint32_t* src = pass == 0 ? res_ : mem_;
    for (std::size_t i = 0; i < kWords; i += 8) {
      a += src[i]; b += src[i + 1]; c += src[i + 2]; d += src[i + 3];
      e += src[i + 4]; f += src[i + 5]; g += src[i + 6]; h += src[i + 7];
      mix(a, b, c, d, e, f, g, h);
      mem_[i] = a; mem_[i + 1] = b; mem_[i + 2] = c; mem_[i + 3] = d;
      mem_[i + 4] = e; mem_[i + 5] = f; mem_[i + 6] = g; mem_[i + 7] = h;
    }
  }
  a_ = b_ = c_ = 0;
  refill();
}

void PatternStream::refill() {
  std::uint32_t a = a_;
  std::uint32_t b = b_ + ++c_;
  for (std::size_t i = 0; i < kWords; ++i) {
    switch (i & 3) {
      case 0: a ^= a << 13; break;
      case 1: a ^= a >> 6; break;
      case 2: a ^= a << 2; break;
      default: a ^= a >> 16; break;
    }
    // Keep the old word: it picks the lookup below and is added into b after mem_[i] has been
    // replaced.
    const std::uint32_t x = mem_[i];
    // The mask wraps the index, which needs kWords to be a power of two: i = 200 gives 328 & 255 =
    // 72.
    a += mem_[(i + kWords / 2) & (kWords - 1)];
    const std::uint32_t y = mem_[(x >> 2) & (kWords - 1)] + a + b;
    // Store before the next lookup, which may select this same slot and must then see y.
    mem_[i] = y;
    b = mem_[(y >> 10) & (kWords - 1)] + x;
    res_[i] = b;
  }
  a_ = a;
  b_ = b;
  left_ = kWords;
}

void PatternStream::next(std::uint8_t* dst, std::size_t n) {
  // A tail shorter than four bytes is left unwritten.
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    if (left_ == 0) refill();
    storeBigEndian(dst + i, res_[--left_]);
  }
}

const std::uint8_t* testDisc() {
  static const std::unique_ptr<std::uint8_t[]> disc = [] {
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[kTestDiscSize]);
    std::memset(bytes.get(), 0, kPatternBase);
    PatternStream stream;
    // The length is a multiple of 4, so no byte of the uninitialised allocation is left unset.
    stream.next(bytes.get() + kPatternBase, kTestDiscSize - kPatternBase);
    return bytes;
  }();
  return disc.get();
}

void testDiscBytes(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  if (n == 0) return;  // dst may be null then
  const std::uint8_t* disc = testDisc();
  if (offset < kTestDiscSize) {
    const std::size_t inside = static_cast<std::size_t>(std::min<std::uint64_t>(n, kTestDiscSize - offset));
    std::memcpy(dst, disc + offset, inside);
    dst += inside;
    offset += inside;
    n -= inside;
  }
  if (n == 0) return;
  // Beyond the generated disc the pattern goes on: run a stream forward to the word holding offset.
  PatternStream stream;
  // Offset is at least kTestDiscSize here, so the subtraction cannot wrap. The replay's cost grows
  // with the offset.
  const std::uint64_t first = (offset - kPatternBase) / 4;
  std::uint8_t word[4];
  for (std::uint64_t i = 0; i < first; ++i) stream.next(word, 4);
  // Only the first word can start midway: offset 0x40BFFDE gives skip 2, so at most two bytes come
  // from it.
  std::size_t skip = static_cast<std::size_t>((offset - kPatternBase) % 4);
  while (n > 0) {
    stream.next(word, 4);
    const std::size_t take = std::min<std::size_t>(n, 4 - skip);
    std::memcpy(dst, word + skip, take);
    dst += take;
    n -= take;
    skip = 0;
  }
}

} // namespace sim
