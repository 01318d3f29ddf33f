// bench/bench_explain.cpp - the mismatch explanation's worst case: a section of the largest size (512
// chunks) whose digest no mechanism gives, so the whole search runs, on one thread and on all, next
// to OpenSSL's MD5 of the same bytes once. The one-thread time is the bound's measure: at most 5 s.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdint>

#include "report/explain.h"
#include "sim/loop.h"
#include "sim/pattern.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the plain MD5 call is the peer

namespace {

// The first iteration of the loop whose section has 512 chunks.
const sim::Section& largest() {
  static const sim::Section s = [] {
    sim::testDisc(); // generated before any timing
    for (std::uint32_t i = 0;; ++i) {
      const sim::Section c = sim::sectionOf(i);
      if (c.chunks() == 512) return c;
    }
  }();
  return s;
}

void explainWholeSearch(benchmark::State& state) {
  report::ExplainRequest rq;
  rq.section = largest();
  rq.diskSum.fill(0x5A); // no mechanism gives it
  rq.threads = static_cast<unsigned>(state.range(0));
  rq.budgetSeconds = 1e6; // never cut short: the whole search is what is measured
  bool complete = true;
  for (auto _ : state) {
    const report::Explanation e = report::explainSection(rq);
    complete = complete && e.searchComplete && e.kind == report::ExplanationKind::Unexplained;
    benchmark::DoNotOptimize(e.kind);
  }
  if (!complete) state.SkipWithError("the search did not run whole");
  state.counters["sectionBytes"] = rq.section.size;
  state.counters["iteration"] = rq.section.iteration;
}
BENCHMARK(explainWholeSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void md5OfTheSection(benchmark::State& state) {
  const sim::Section& s = largest();
  const std::uint8_t* bytes = sim::testDisc() + s.discBegin();
  unsigned char d[16];
  for (auto _ : state) {
    MD5(bytes, s.size, d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.size);
}
BENCHMARK(md5OfTheSection)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
