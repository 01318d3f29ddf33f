// lib/rand/rand.cpp - ISAAC: set-up, the 256-word refill and the fast-forward.
#include "lib/rand/rand.h"

namespace dvd {
namespace {

constexpr std::uint32_t kGoldenRatio = 0x9E3779B9u;
constexpr std::uint32_t kWords = 256;
constexpr std::uint32_t kHalf = kWords / 2;

struct Mix8 {
  std::uint32_t a, b, c, d, e, f, g, h;
};

[[gnu::always_inline]] inline void mix(Mix8& m) {
  m.a ^= m.b << 11; m.d += m.a; m.b += m.c;
  m.b ^= m.c >> 2;  m.e += m.b; m.c += m.d;
  m.c ^= m.d << 8;  m.f += m.c; m.d += m.e;
  m.d ^= m.e >> 16; m.g += m.d; m.e += m.f;
  m.e ^= m.f << 10; m.h += m.e; m.f += m.g;
  m.f ^= m.g >> 4;  m.a += m.f; m.g += m.h;
  m.g ^= m.h << 8;  m.b += m.g; m.h += m.a;
  m.h ^= m.a >> 9;  m.c += m.h; m.a += m.b;
}

[[gnu::always_inline]] inline void addWords(Mix8& m, const std::uint32_t* src) {
  m.a += src[0]; m.b += src[1]; m.c += src[2]; m.d += src[3];
  m.e += src[4]; m.f += src[5]; m.g += src[6]; m.h += src[7];
}

[[gnu::always_inline]] inline void storeWords(const Mix8& m, std::uint32_t* dst) {
  dst[0] = m.a; dst[1] = m.b; dst[2] = m.c; dst[3] = m.d;
  dst[4] = m.e; dst[5] = m.f; dst[6] = m.g; dst[7] = m.h;
}

// The four shift variants of the accumulator, by step number mod 4.
template <int kVariant>
[[gnu::always_inline]] inline std::uint32_t shiftAccumulator(std::uint32_t a) {
  if constexpr (kVariant == 0) {
    return a ^ (a << 13);
  } else if constexpr (kVariant == 1) {
    return a ^ (a >> 6);
  } else if constexpr (kVariant == 2) {
    return a ^ (a << 2);
  } else {
    return a ^ (a >> 16);
  }
}

// Returns v unchanged, but the compiler can no longer see how v was formed: it cannot
// re-associate a sum that uses v with the terms v was built from, nor fold an address computation
// into v. The empty asm statement emits nothing, on either processor.
template <typename T>
[[gnu::always_inline]] inline T opaque(T v) {
  asm("" : "+r"(v));
  return v;
}

// The table word at byte offset `offset` (a multiple of 4 below 1024) from `table`. The generator's
// indices are 8-bit fields of a word at bit 2 and bit 10; taken as byte offsets (the field's bits in
// place, masked with 0x3FC) they need no scaling, and the address is a plain base plus offset:
// on x86 a load with an unscaled index and no displacement, which comes back a cycle sooner than a
// scaled one. The offset passes through opaque so the compiler does not turn it back into a shifted
// field and a scaled index, and `table` is opaque (see refill) so no displacement is folded in.
// The offset is widened to the address width first, so that the widening is not left on the chain
// as an extra move after the barrier.
[[gnu::always_inline]] inline std::uint32_t tableWord(const unsigned char* table, std::uint32_t offset) {
  return *reinterpret_cast<const std::uint32_t*>(table + opaque(static_cast<std::uintptr_t>(offset)));
}

// One step of the refill for word i; `other` is the word half a block away. `table` is mem as
// bytes, for the two indexed loads, and `mask` is 0x3FC.
//
// The loop-carried chain is b -> y -> index -> load -> b. Here b travels as its two parts, the
// word `loaded` from memory and the previous step's x, so that everything of y except `loaded`
// (x, the accumulator, the indirect word) is summed while the load is still on its way: the chain
// shrinks to loaded -> y -> index -> load. The result word b = loaded + x is off that chain, and
// is stored one step late, after the next y: formed at once, its addition would compete with
// that y's for the moment the load arrives. Step 0 so stores the refill's starting b into
// results[255], which the last word overwrites.
template <int kVariant, bool kStore>
[[gnu::always_inline]] inline void step(std::uint32_t* __restrict mem, const unsigned char* table,
                                        std::uint32_t mask, std::uint32_t* __restrict res, std::uint32_t i,
                                        std::uint32_t other, std::uint32_t& a, std::uint32_t& xPrev,
                                        std::uint32_t& loaded) {
  const std::uint32_t x = mem[i];
  a = shiftAccumulator<kVariant>(a) + mem[other];
  // Without the barrier the compiler folds loaded + xPrev back into b and the chain grows again.
  const std::uint32_t early = opaque(tableWord(table, x & mask) + a + xPrev);
  const std::uint32_t y = early + loaded;
  mem[i] = y;
  if constexpr (kStore) {
    res[(i - 1) & 0xFF] = loaded + xPrev;
  }
  loaded = tableWord(table, (y >> 8) & mask);
  xPrev = x;
}

// One refill. Without kStore the result words are not written (the fast-forward uses that for
// blocks nobody draws from); the state comes out the same.
template <bool kStore>
[[gnu::always_inline]] inline void refill(IsaacState* ctx) {
  std::uint32_t* const mem = ctx->memory;
  std::uint32_t* const res = ctx->results;
  // The table's base in a register of its own, for the indexed loads (see tableWord).
  const unsigned char* const table = opaque(reinterpret_cast<const unsigned char*>(mem));
  // The offset mask as a value in a register rather than an immediate: the ARM then shifts and masks
  // the chain's index in one instruction (an AND with a shifted operand) instead of two.
  const std::uint32_t mask = opaque(std::uint32_t{0x3FC});
  const std::uint32_t counter = ctx->counter + 1;
  ctx->counter = counter;
  std::uint32_t a = ctx->accumulator;
  // b = loaded + xPrev throughout; it starts as previous + counter.
  std::uint32_t xPrev = ctx->previous + counter;
  std::uint32_t loaded = 0;

  // First half: the words half a block ahead are not yet rewritten by this refill.
  for (std::uint32_t i = 0; i < kHalf; i += 4) {
    step<0, kStore>(mem, table, mask, res, i, i + kHalf, a, xPrev, loaded);
    step<1, kStore>(mem, table, mask, res, i + 1, i + 1 + kHalf, a, xPrev, loaded);
    step<2, kStore>(mem, table, mask, res, i + 2, i + 2 + kHalf, a, xPrev, loaded);
    step<3, kStore>(mem, table, mask, res, i + 3, i + 3 + kHalf, a, xPrev, loaded);
  }
  // Second half: the words half a block back were rewritten by the first half.
  for (std::uint32_t i = kHalf; i < kWords; i += 4) {
    step<0, kStore>(mem, table, mask, res, i, i - kHalf, a, xPrev, loaded);
    step<1, kStore>(mem, table, mask, res, i + 1, i + 1 - kHalf, a, xPrev, loaded);
    step<2, kStore>(mem, table, mask, res, i + 2, i + 2 - kHalf, a, xPrev, loaded);
    step<3, kStore>(mem, table, mask, res, i + 3, i + 3 - kHalf, a, xPrev, loaded);
  }

  const std::uint32_t b = loaded + xPrev;
  if constexpr (kStore) {
    res[kWords - 1] = b;
  }
  ctx->previous = b;
  ctx->accumulator = a;
}

} // namespace

void randinit(IsaacState* ctx, int flag) {
  ctx->accumulator = 0;
  ctx->previous = 0;
  ctx->counter = 0;

  Mix8 m = {kGoldenRatio, kGoldenRatio, kGoldenRatio, kGoldenRatio,
            kGoldenRatio, kGoldenRatio, kGoldenRatio, kGoldenRatio};
  for (int i = 0; i < 4; ++i) {
    mix(m);
  }

  if (flag != 0) {
    // Two passes, so that every seed word reaches every word of memory.
    for (std::uint32_t i = 0; i < kWords; i += 8) {
      addWords(m, &ctx->results[i]);
      mix(m);
      storeWords(m, &ctx->memory[i]);
    }
    for (std::uint32_t i = 0; i < kWords; i += 8) {
      addWords(m, &ctx->memory[i]);
      mix(m);
      storeWords(m, &ctx->memory[i]);
    }
  } else {
    for (std::uint32_t i = 0; i < kWords; i += 8) {
      mix(m);
      storeWords(m, &ctx->memory[i]);
    }
  }

  isaac(ctx);
  ctx->resultsLeft = kWords;
}

void isaac(IsaacState* ctx) {
  refill<true>(ctx);
}

void isaac_skip(IsaacState* ctx, std::uint32_t n) {
  if (n <= ctx->resultsLeft) {
    ctx->resultsLeft -= n;
    return;
  }
  // The current block is drawn through; the remaining draws span n >> 8 whole blocks and then
  // `tail` draws from one more. Only the last refill's block can still be drawn from (or, with no
  // tail, is left in results exactly as drawing through it would leave it), so only it is stored.
  // n stays at least 1 here, so there is at least one refill.
  n -= ctx->resultsLeft;
  const std::uint32_t tail = n & 0xFF;
  std::uint32_t refills = (n >> 8) + (tail != 0 ? 1u : 0u);
  for (; refills > 1; --refills) {
    refill<false>(ctx);
  }
  refill<true>(ctx);
  ctx->resultsLeft = tail != 0 ? kWords - tail : 0;
}

} // namespace dvd
