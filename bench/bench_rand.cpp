// bench/bench_rand.cpp - ISAAC: ns and cycles per word for refills and for a fast-forward, next to
// the machine's floor for the refill's dependency chain, a textbook refill and drawing word by word.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "bench/chain_floor.h"
#include "lib/rand/rand.h"

namespace {

// The fast-forward the pattern needs at most: every word of a fresh generator but the last one.
constexpr std::uint32_t kFastForward = 16777215;

dvd::IsaacState fresh() {
  dvd::IsaacState s;
  std::memset(&s, 0, sizeof s);
  dvd::randinit(&s, 1);
  return s;
}

// Reports time per word in seconds; shown as e.g. "2.2n".
void perWord(benchmark::State& state, double wordsPerIteration) {
  state.counters["time/word"] = benchmark::Counter(
      wordsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}


// The peer: the refill as it is usually written in C, with byte-offset indexing through the
// pointer walk of two halves and the additions in their textbook order.
void textbookRefill(dvd::IsaacState* ctx) {
  std::uint32_t* mm = ctx->memory;
  std::uint32_t* r = ctx->results;
  std::uint32_t a = ctx->accumulator;
  std::uint32_t b = ctx->previous + (++ctx->counter);
  std::uint32_t x, y;
  auto ind = [mm](std::uint32_t v) {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(mm) + (v & 0x3FC));
  };
#define RNGSTEP(mix)                      \
  do {                                    \
    x = *m;                               \
    a = (a ^ (mix)) + *(m2++);            \
    *(m++) = y = ind(x) + a + b;          \
    *(r++) = b = ind(y >> 8) + x;         \
  } while (0)
  std::uint32_t* m = mm;
  std::uint32_t* m2 = mm + 128;
  std::uint32_t* mend = m2;
  for (; m < mend;) {
    RNGSTEP(a << 13);
    RNGSTEP(a >> 6);
    RNGSTEP(a << 2);
    RNGSTEP(a >> 16);
  }
  for (m2 = mm; m2 < mend;) {
    RNGSTEP(a << 13);
    RNGSTEP(a >> 6);
    RNGSTEP(a << 2);
    RNGSTEP(a >> 16);
  }
#undef RNGSTEP
  ctx->previous = b;
  ctx->accumulator = a;
}

void BM_IsaacRefill(benchmark::State& state) {
  dvd::IsaacState s = fresh();
  for (auto _ : state) {
    dvd::isaac(&s);
    benchmark::DoNotOptimize(s.results);
    benchmark::ClobberMemory();
  }
  perWord(state, 256);
}
BENCHMARK(BM_IsaacRefill);

void BM_IsaacChainBound(benchmark::State& state) {
  const dvd::IsaacState s = fresh();
  std::uint32_t loaded = 0;
  for (auto _ : state) {
    loaded = bench::chainOnly(s.memory, loaded, 0x12345);
    benchmark::DoNotOptimize(loaded);
  }
  perWord(state, 256);
}
BENCHMARK(BM_IsaacChainBound);

void BM_TextbookRefill(benchmark::State& state) {
  dvd::IsaacState s = fresh();
  for (auto _ : state) {
    textbookRefill(&s);
    benchmark::DoNotOptimize(s.results);
    benchmark::ClobberMemory();
  }
  perWord(state, 256);
}
BENCHMARK(BM_TextbookRefill);

void BM_IsaacFastForward(benchmark::State& state) {
  const dvd::IsaacState start = fresh();
  dvd::IsaacState s;
  for (auto _ : state) {
    s = start;
    dvd::isaac_skip(&s, kFastForward);
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
  perWord(state, kFastForward);
}
BENCHMARK(BM_IsaacFastForward)->Unit(benchmark::kMillisecond);

// The same fast-forward drawn word by word, as a caller without isaac_skip would do it.
void BM_IsaacDrawForward(benchmark::State& state) {
  const dvd::IsaacState start = fresh();
  dvd::IsaacState s;
  for (auto _ : state) {
    s = start;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < kFastForward; ++i) {
      sum ^= dvd::isaac_next(&s);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(s);
  }
  perWord(state, kFastForward);
}
BENCHMARK(BM_IsaacDrawForward)->Unit(benchmark::kMillisecond);

// Refills, the fast-forward's dropped refills, the floor and the clock chain in turn, each timed
// on its own, so that a machine whose speed drifts slows all of them alike and the ratios to the
// floor hold. The clock chain turns the times into cycles per word.
void BM_IsaacSideBySide(benchmark::State& state) {
  constexpr int kRefills = 64; // per timed stretch, so the clock reads cost nothing to speak of
  dvd::IsaacState s = fresh();
  dvd::IsaacState skipped = fresh();
  std::uint32_t loaded = 0;
  std::uint64_t adds = 0;
  double refill = 0, skip = 0, bound = 0, clock = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRefills; ++i) {
      dvd::isaac(&s);
    }
    benchmark::DoNotOptimize(s);
    const auto t1 = Clock::now();
    dvd::isaac_skip(&skipped, 256 * kRefills);
    benchmark::DoNotOptimize(skipped);
    const auto t2 = Clock::now();
    for (int i = 0; i < kRefills; ++i) {
      loaded = bench::chainOnly(s.memory, loaded, 0x12345);
    }
    benchmark::DoNotOptimize(loaded);
    const auto t3 = Clock::now();
    adds = bench::addChain(adds, bench::kClockRounds);
    benchmark::DoNotOptimize(adds);
    const auto t4 = Clock::now();
    refill += std::chrono::duration<double, std::nano>(t1 - t0).count();
    skip += std::chrono::duration<double, std::nano>(t2 - t1).count();
    bound += std::chrono::duration<double, std::nano>(t3 - t2).count();
    clock += std::chrono::duration<double, std::nano>(t4 - t3).count();
  }
  const double words = static_cast<double>(state.iterations()) * 256 * kRefills;
  const double cyclesPerNs = static_cast<double>(state.iterations()) * 16 * bench::kClockRounds / clock;
  state.counters["GHz"] = cyclesPerNs;
  state.counters["refill ns/word"] = refill / words;
  state.counters["skip ns/word"] = skip / words;
  state.counters["floor ns/word"] = bound / words;
  state.counters["refill c/word"] = refill / words * cyclesPerNs;
  state.counters["skip c/word"] = skip / words * cyclesPerNs;
  state.counters["floor c/word"] = bound / words * cyclesPerNs;
  state.counters["refill/floor"] = refill / bound;
  state.counters["skip/floor"] = skip / bound;
}
BENCHMARK(BM_IsaacSideBySide);

} // namespace
