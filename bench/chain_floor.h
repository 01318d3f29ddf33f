// bench/chain_floor.h - the machine's floor for the ISAAC refill's loop-carried chain, and the core
// clock, for benchmarks that read their figures against them.
#ifndef BENCH_CHAIN_FLOOR_H
#define BENCH_CHAIN_FLOOR_H

#include <cstdint>

namespace bench {

// Hides how v was formed, so the compiler keeps each operation of a chain as written.
template <typename T>
[[gnu::always_inline]] inline T opaque(T v) {
  asm("" : "+r"(v));
  return v;
}

// The floor for any refill on this machine: only the loop-carried chain of a step (add the one
// late term into y, shift, mask bits 10 to 17 in place as a byte offset, load that word with an
// unscaled index), 256 times, with nothing else to do. The loads are the refill's own: base plus
// byte offset, no scale and no displacement.
[[gnu::noinline]] inline std::uint32_t chainOnly(const std::uint32_t* mem, std::uint32_t loaded,
                                                 std::uint32_t early) {
  const unsigned char* table = opaque(reinterpret_cast<const unsigned char*>(mem));
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t y = opaque(early) + loaded; // opaque: the addition stays in the loop
    const std::uintptr_t offset = opaque(static_cast<std::uintptr_t>((y >> 8) & 0x3FC));
    loaded = *reinterpret_cast<const std::uint32_t*>(table + offset);
  }
  return loaded;
}

// The core clock: n times 16 dependent additions, one cycle each on any current core. The time
// stamp counter is no use for this, as it need not run at the core's clock.
[[gnu::noinline]] inline std::uint64_t addChain(std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
      v = opaque(v + 1);
    }
  }
  return v;
}
inline constexpr int kClockRounds = 1024; // 16384 cycles per call of addChain

} // namespace bench

#endif // BENCH_CHAIN_FLOOR_H
