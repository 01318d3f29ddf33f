// lib/md5/md5.cpp - MD5 (RFC 1321): streaming appends over a caller-owned context, the block step.
#include "lib/md5/md5.h"

#include "libc/string/string.h" // memcpy

namespace dvd {
namespace {

// Byte-order probe: the first byte of w is nonzero on a little-endian host only.
const int w = 1;

// The pad of md5_finish: one 1 bit, then zeros.
const std::uint8_t pad[64] = {0x80};

// A message word read in place from the caller's bytes.
using AliasWord [[gnu::may_alias]] = std::uint32_t;

// Returns p unchanged, but the compiler can no longer tell that it points at the words it has
// already loaded. Used at each round so the message words are read again where they are needed
// rather than held in registers through all four rounds: there are too few registers for that
// on either processor, and the spilled copies cost more than the reloads.
[[gnu::always_inline]] inline const AliasWord* reread(const AliasWord* p) {
  asm("" : "+r"(p));
  return p;
}

// Returns v unchanged as a value the compiler cannot look into, so it is summed on its own and
// not re-associated with the terms that wait for b.
[[gnu::always_inline]] inline std::uint32_t early(std::uint32_t v) {
  asm("" : "+r"(v));
  return v;
}

template <int kShift>
[[gnu::always_inline]] inline std::uint32_t rotl(std::uint32_t v) {
  return (v << kShift) | (v >> (32 - kShift));
}

// v with its four bytes in reverse order; mask is 0x00FF00FF. v rotated left by 8 has the bytes
// for lanes 2 and 0 in place, v rotated right by 8 those for lanes 3 and 1, and masking before that
// rotation lets one mask serve both. With the mask in a register (the caller passes it through
// early) that is three instructions on an ARM without a byte-reverse instruction: an AND with a
// rotated operand, an AND, an OR with a rotated operand.
[[gnu::always_inline]] inline std::uint32_t swapBytes(std::uint32_t v, std::uint32_t mask) {
  return (rotl<8>(v) & mask) | rotl<24>(v & mask);
}

// The four step kinds. Each step's new word depends on b, the word the previous step produced,
// so the message word and the constant go into a first, and the parts of the round function that
// do not need b are formed before it: that leaves the fewest operations between b and the result.

template <int kShift>
[[gnu::always_inline]] inline void stepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                                         std::uint32_t d, std::uint32_t x, std::uint32_t t) {
  a = early(a + x + t);
  a += ((c ^ d) & b) ^ d;
  a = rotl<kShift>(a) + b;
}

// G is (b AND d) OR (c AND NOT d); the two terms never share a bit, so they are added one by one
// and only b AND d waits for b.
template <int kShift>
[[gnu::always_inline]] inline void stepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                                         std::uint32_t d, std::uint32_t x, std::uint32_t t) {
  a = early(a + x + t);
  a += c & ~d;
  a += b & d;
  a = rotl<kShift>(a) + b;
}

template <int kShift>
[[gnu::always_inline]] inline void stepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                                         std::uint32_t d, std::uint32_t x, std::uint32_t t) {
  a = early(a + x + t);
  a += (c ^ d) ^ b;
  a = rotl<kShift>(a) + b;
}

template <int kShift>
[[gnu::always_inline]] inline void stepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                                         std::uint32_t d, std::uint32_t x, std::uint32_t t) {
  a = early(a + x + t);
  a += (b | ~d) ^ c;
  a = rotl<kShift>(a) + b;
}

// The 16 words of the 64 bytes at block (any alignment) in the processor's own byte order. Out of
// line, so that this rare path leaves the block step's registers alone.
[[gnu::noinline]] void gatherNativeWords(std::uint32_t words[16], const std::uint8_t* block) {
  for (int k = 0; k < 16; ++k) {
    const std::uint8_t* p = block + 4 * k;
    std::uint8_t* q = reinterpret_cast<std::uint8_t*>(&words[k]);
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    q[3] = p[3];
  }
}

// Compresses the 64 bytes at block (any alignment) into ctx->abcd.
[[gnu::always_inline]] inline void md5_process(Md5Context* ctx, const std::uint8_t* block) {
  std::uint32_t local[16];
  const AliasWord* X;

  if (*reinterpret_cast<const std::uint8_t*>(&w) != 0) {
    // Little-endian host: the message words are the native words.
    if ((reinterpret_cast<std::uintptr_t>(block) & 3) == 0) {
      X = reinterpret_cast<const AliasWord*>(block);
    } else {
      memcpy(local, block, sizeof local);
      X = local;
    }
  } else {
    // Big-endian host: a message word is the native word at its place with its bytes reversed. The
    // words are read whole and swapped in registers; a block that is not word-aligned is first
    // gathered into aligned native words.
    const AliasWord* words = reinterpret_cast<const AliasWord*>(block);
    if ((reinterpret_cast<std::uintptr_t>(block) & 3) != 0) {
      gatherNativeWords(local, block);
      words = local;
    }
    const std::uint32_t mask = early(0x00FF00FFu);
    for (int k = 0; k < 16; ++k) {
      local[k] = swapBytes(words[k], mask);
    }
    X = local;
  }

  std::uint32_t a = ctx->abcd[0];
  std::uint32_t b = ctx->abcd[1];
  std::uint32_t c = ctx->abcd[2];
  std::uint32_t d = ctx->abcd[3];

  // Round 1.
  stepF<7>(a, b, c, d, X[0], 0xD76AA478u);
  stepF<12>(d, a, b, c, X[1], 0xE8C7B756u);
  stepF<17>(c, d, a, b, X[2], 0x242070DBu);
  stepF<22>(b, c, d, a, X[3], 0xC1BDCEEEu);
  stepF<7>(a, b, c, d, X[4], 0xF57C0FAFu);
  stepF<12>(d, a, b, c, X[5], 0x4787C62Au);
  stepF<17>(c, d, a, b, X[6], 0xA8304613u);
  stepF<22>(b, c, d, a, X[7], 0xFD469501u);
  stepF<7>(a, b, c, d, X[8], 0x698098D8u);
  stepF<12>(d, a, b, c, X[9], 0x8B44F7AFu);
  stepF<17>(c, d, a, b, X[10], 0xFFFF5BB1u);
  stepF<22>(b, c, d, a, X[11], 0x895CD7BEu);
  stepF<7>(a, b, c, d, X[12], 0x6B901122u);
  stepF<12>(d, a, b, c, X[13], 0xFD987193u);
  stepF<17>(c, d, a, b, X[14], 0xA679438Eu);
  stepF<22>(b, c, d, a, X[15], 0x49B40821u);

  // Round 2.
  X = reread(X);
  stepG<5>(a, b, c, d, X[1], 0xF61E2562u);
  stepG<9>(d, a, b, c, X[6], 0xC040B340u);
  stepG<14>(c, d, a, b, X[11], 0x265E5A51u);
  stepG<20>(b, c, d, a, X[0], 0xE9B6C7AAu);
  stepG<5>(a, b, c, d, X[5], 0xD62F105Du);
  stepG<9>(d, a, b, c, X[10], 0x02441453u);
  stepG<14>(c, d, a, b, X[15], 0xD8A1E681u);
  stepG<20>(b, c, d, a, X[4], 0xE7D3FBC8u);
  stepG<5>(a, b, c, d, X[9], 0x21E1CDE6u);
  stepG<9>(d, a, b, c, X[14], 0xC33707D6u);
  stepG<14>(c, d, a, b, X[3], 0xF4D50D87u);
  stepG<20>(b, c, d, a, X[8], 0x455A14EDu);
  stepG<5>(a, b, c, d, X[13], 0xA9E3E905u);
  stepG<9>(d, a, b, c, X[2], 0xFCEFA3F8u);
  stepG<14>(c, d, a, b, X[7], 0x676F02D9u);
  stepG<20>(b, c, d, a, X[12], 0x8D2A4C8Au);

  // Round 3.
  X = reread(X);
  stepH<4>(a, b, c, d, X[5], 0xFFFA3942u);
  stepH<11>(d, a, b, c, X[8], 0x8771F681u);
  stepH<16>(c, d, a, b, X[11], 0x6D9D6122u);
  stepH<23>(b, c, d, a, X[14], 0xFDE5380Cu);
  stepH<4>(a, b, c, d, X[1], 0xA4BEEA44u);
  stepH<11>(d, a, b, c, X[4], 0x4BDECFA9u);
  stepH<16>(c, d, a, b, X[7], 0xF6BB4B60u);
  stepH<23>(b, c, d, a, X[10], 0xBEBFBC70u);
  stepH<4>(a, b, c, d, X[13], 0x289B7EC6u);
  stepH<11>(d, a, b, c, X[0], 0xEAA127FAu);
  stepH<16>(c, d, a, b, X[3], 0xD4EF3085u);
  stepH<23>(b, c, d, a, X[6], 0x04881D05u);
  stepH<4>(a, b, c, d, X[9], 0xD9D4D039u);
  stepH<11>(d, a, b, c, X[12], 0xE6DB99E5u);
  stepH<16>(c, d, a, b, X[15], 0x1FA27CF8u);
  stepH<23>(b, c, d, a, X[2], 0xC4AC5665u);

  // Round 4.
  X = reread(X);
  stepI<6>(a, b, c, d, X[0], 0xF4292244u);
  stepI<10>(d, a, b, c, X[7], 0x432AFF97u);
  stepI<15>(c, d, a, b, X[14], 0xAB9423A7u);
  stepI<21>(b, c, d, a, X[5], 0xFC93A039u);
  stepI<6>(a, b, c, d, X[12], 0x655B59C3u);
  stepI<10>(d, a, b, c, X[3], 0x8F0CCC92u);
  stepI<15>(c, d, a, b, X[10], 0xFFEFF47Du);
  stepI<21>(b, c, d, a, X[1], 0x85845DD1u);
  stepI<6>(a, b, c, d, X[8], 0x6FA87E4Fu);
  stepI<10>(d, a, b, c, X[15], 0xFE2CE6E0u);
  stepI<15>(c, d, a, b, X[6], 0xA3014314u);
  stepI<21>(b, c, d, a, X[13], 0x4E0811A1u);
  stepI<6>(a, b, c, d, X[4], 0xF7537E82u);
  stepI<10>(d, a, b, c, X[11], 0xBD3AF235u);
  stepI<15>(c, d, a, b, X[2], 0x2AD7D2BBu);
  stepI<21>(b, c, d, a, X[9], 0xEB86D391u);

  ctx->abcd[0] += a;
  ctx->abcd[1] += b;
  ctx->abcd[2] += c;
  ctx->abcd[3] += d;
}

// Compresses `count` consecutive blocks. The one out-of-line copy of the block step. The chaining
// words live in a local context while the blocks go by: its address never escapes, so they stay in
// registers from one block to the next instead of passing through ctx->abcd in memory, which
// would put a store and a reload on the dependency chain at every block.
[[gnu::noinline]] void processBlocks(Md5Context* ctx, const std::uint8_t* data, std::uint32_t count) {
  Md5Context local;
  local.abcd[0] = ctx->abcd[0];
  local.abcd[1] = ctx->abcd[1];
  local.abcd[2] = ctx->abcd[2];
  local.abcd[3] = ctx->abcd[3];
  for (; count != 0; --count, data += 64) {
    md5_process(&local, data);
  }
  ctx->abcd[0] = local.abcd[0];
  ctx->abcd[1] = local.abcd[1];
  ctx->abcd[2] = local.abcd[2];
  ctx->abcd[3] = local.abcd[3];
}

} // namespace

void md5_init(Md5Context* ctx) {
  ctx->bitCount[0] = 0;
  ctx->bitCount[1] = 0;
  ctx->abcd[0] = 0x67452301u;
  ctx->abcd[1] = 0xEFCDAB89u;
  ctx->abcd[2] = 0x98BADCFEu;
  ctx->abcd[3] = 0x10325476u;
}

void md5_append(Md5Context* ctx, const std::uint8_t* data, int nbytes) {
  const std::uint32_t offset = (ctx->bitCount[0] >> 3) & 63;
  if (nbytes <= 0) {
    return;
  }
  // Counted in unsigned arithmetic: the bit count of the append is taken modulo 2^32, with its
  // top three bits carried into the high word.
  std::uint32_t left = static_cast<std::uint32_t>(nbytes);
  const std::uint32_t bits = left << 3;
  ctx->bitCount[1] += left >> 29;
  ctx->bitCount[0] += bits;
  if (ctx->bitCount[0] < bits) {
    ++ctx->bitCount[1];
  }

  const std::uint8_t* p = data;
  if (offset != 0) {
    const std::uint32_t copy = offset + left > 64 ? 64 - offset : left;
    memcpy(ctx->buffer + offset, p, copy);
    if (offset + copy < 64) {
      return;
    }
    processBlocks(ctx, ctx->buffer, 1);
    p += copy;
    left -= copy;
  }
  // Whole blocks are compressed where they lie.
  if (left >= 64) {
    processBlocks(ctx, p, left >> 6);
    p += left & ~63u;
    left &= 63;
  }
  if (left != 0) {
    memcpy(ctx->buffer, p, left);
  }
}

void md5_finish(Md5Context* ctx, std::uint8_t digest[16]) {
  // The length is taken before the pad changes the count.
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) {
    length[i] = static_cast<std::uint8_t>(ctx->bitCount[i >> 2] >> ((i & 3) * 8));
  }
  // Brings the byte count to 56 modulo 64: between 1 and 64 pad bytes.
  md5_append(ctx, pad, static_cast<int>(((55 - (ctx->bitCount[0] >> 3)) & 63) + 1));
  md5_append(ctx, length, 8);
  for (int i = 0; i < 16; ++i) {
    digest[i] = static_cast<std::uint8_t>(ctx->abcd[i >> 2] >> ((i & 3) * 8));
  }
}

} // namespace dvd
