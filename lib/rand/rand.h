// lib/rand/rand.h - the ISAAC generator (32-bit words, 256-word state); contexts belong to callers.
#ifndef LIB_RAND_RAND_H
#define LIB_RAND_RAND_H

#include <cstdint> // uint32_t

namespace dvd {

struct IsaacState {
  std::uint32_t resultsLeft;    // words of the current block not yet drawn
  std::uint32_t results[256];   // last refill's output; the seed before randinit
  std::uint32_t memory[256];    // the generator's internal state
  std::uint32_t accumulator;    // a
  std::uint32_t previous;       // b
  std::uint32_t counter;        // c
};

// Sets up ctx; with a nonzero flag the current content of results is the seed.
void randinit(IsaacState* ctx, int flag);

// One refill: the next 256 words into results. Leaves resultsLeft alone.
void isaac(IsaacState* ctx);

// Drops the next n draws: afterwards ctx, and every later draw, are exactly as after n calls of
// isaac_next. Blocks that would be drawn through entirely are computed without storing their
// results, since result words never feed back into the state.
void isaac_skip(IsaacState* ctx, std::uint32_t n);

// The draw: blocks are consumed from results[255] down to results[0].
[[gnu::always_inline]] inline std::uint32_t isaac_next(IsaacState* ctx) {
  if (ctx->resultsLeft != 0) {
    return ctx->results[--ctx->resultsLeft];
  }
  isaac(ctx);
  ctx->resultsLeft = 255;
  return ctx->results[255];
}

} // namespace dvd

#endif // LIB_RAND_RAND_H
