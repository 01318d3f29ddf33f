// bench/bench_random_faults.cpp - the random fault mode's cost per raw read, drawn as the run goes,
// next to the peer it replaced: the mode expanded into concrete rules up front and matched rule by
// rule for each read. The reads are those of iterations 0 to 19 in the loop's order, as the drive
// sees them; the range argument is the rate in thousandths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/run.h" // LoopSections

namespace {

constexpr std::uint32_t kIterations = 20;

struct Read {
  std::uint32_t iteration, chunk;
};

std::vector<Read> loopReads() {
  std::vector<Read> reads;
  sim::LoopSections sections;
  for (std::uint32_t i = 0; i < kIterations; ++i) {
    const std::uint32_t chunks = sections.next().chunks();
    for (std::uint32_t c = 0; c < chunks; ++c) reads.push_back({i, c});
  }
  return reads;
}

sim::RandomMode modeOf(const benchmark::State& state) {
  return {7, static_cast<double>(state.range(0)) / 1000.0, kIterations};
}

// Drawn as the run goes: one generator per run, one draw per read.
void BM_RandomDrawnPerRead(benchmark::State& state) {
  const std::vector<Read> reads = loopReads();
  std::uint64_t faults = 0;
  for (auto _ : state) {
    sim::RandomFaults random(modeOf(state));
    for (const Read& r : reads) faults += random.at(r.iteration, r.chunk).has_value();
  }
  benchmark::DoNotOptimize(faults);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reads.size()));
}
BENCHMARK(BM_RandomDrawnPerRead)->Arg(20)->Arg(1000);

// The peer: the rules expanded once, then every read matched against every rule.
void BM_RandomExpandedRulesPerRead(benchmark::State& state) {
  const std::vector<Read> reads = loopReads();
  std::vector<sim::FaultRule> rules;
  sim::expandRandom(modeOf(state), [&rules](const sim::FaultRule& r) { rules.push_back(r); });
  std::uint64_t faults = 0;
  for (auto _ : state) {
    for (const Read& r : reads) {
      for (const sim::FaultRule& rule : rules) {
        faults += rule.target.index == r.iteration && rule.target.chunk == r.chunk;
      }
    }
  }
  benchmark::DoNotOptimize(faults);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reads.size()));
  state.counters["rules"] = static_cast<double>(rules.size());
}
BENCHMARK(BM_RandomExpandedRulesPerRead)->Arg(20)->Arg(1000);

} // namespace
