// bench/bench_report.cpp - the log checker's re-derivation: pattern sections digested on one core and
// on all cores, next to plain MD5 on one core (whose rate times the core count is the ceiling), the
// section draws next to the simulator's, and the whole checker on a log of loop iterations.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "report/checker.h"
#include "report/section_digest.h"
#include "sim/pattern.h"
#include "sim/run.h" // LoopSections

namespace {

// The sections of the stress loop's first kSections iterations (about 260 KB each on average).
constexpr std::uint32_t kSections = 1000;

const std::vector<sim::Section>& sections() {
  static const std::vector<sim::Section> s = [] {
    std::vector<sim::Section> v;
    for (std::uint32_t i = 0; i < kSections; ++i) v.push_back(sim::sectionOf(i));
    return v;
  }();
  return s;
}

std::uint64_t sectionBytes() {
  std::uint64_t total = 0;
  for (const sim::Section& s : sections()) total += s.size;
  return total;
}

void rates(benchmark::State& state, std::uint64_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// Plain one-shot MD5 over the same sections, one after another on one core.
void BM_PlainMd5OneCore(benchmark::State& state) {
  const std::uint8_t* disc = sim::testDisc();
  std::uint8_t digest[16];
  for (auto _ : state) {
    for (const sim::Section& s : sections()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      MD5(disc + 0x40000 + s.offset, s.size, digest);
#pragma GCC diagnostic pop
      benchmark::DoNotOptimize(digest);
    }
  }
  rates(state, sectionBytes());
  // The most that all cores could give: this core's rate times the core count.
  state.counters["x_cores_MB/s"] = benchmark::Counter(
      static_cast<double>(sectionBytes()) / 1e6 * report::defaultThreads(), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = report::defaultThreads();
}
BENCHMARK(BM_PlainMd5OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The checker's digesting of the sections: threads 1, then every core (argument 0).
void BM_SectionDigests(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  sim::testDisc();
  for (auto _ : state) benchmark::DoNotOptimize(report::patternDigests(sections(), threads));
  rates(state, sectionBytes());
  state.counters["threads"] = threads == 0 ? report::defaultThreads() : threads;
}
BENCHMARK(BM_SectionDigests)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The checker's section draws for a full run's iterations (random access into the generated disc),
// next to the simulator's own sequential draw of the same sections.
void BM_LoopSectionDraws(benchmark::State& state) {
  sim::testDisc();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) sum += sim::sectionOf(i).offset;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["draws/s"] = benchmark::Counter(sim::kLoopIterations, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoopSectionDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopSectionStream(benchmark::State& state) {
  for (auto _ : state) {
    sim::LoopSections draws;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) sum += draws.next().offset;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["draws/s"] = benchmark::Counter(sim::kLoopIterations, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoopSectionStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// A consistent log of kSections matched iterations, as the tool prints it.
const std::string& log() {
  static const std::string text = [] {
    const std::vector<report::Digest> digests = report::patternDigests(sections());
    std::string t = "Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n(doSleep) Done sleeping.\n"
                    "(DVDLowInit) VARN_Open succeeded\n";
    for (std::uint32_t i = 0; i < kSections; ++i) {
      char hex[33];
      for (int b = 0; b < 16; ++b) std::snprintf(hex + 2 * b, 3, "%02x", digests[i][b]);
      char line[96];
      std::snprintf(line, sizeof line, "Iteration %u: Reading %u bytes from offset %u\n", i, sections()[i].size,
                    sections()[i].offset);
      t += line;
      t += "Running RNG forward.\nGenerating random sequence\n";
      t += std::string("Disk MD5 Sum: ") + hex + "\nRand MD5 Sum: " + hex + "\n";
      t += "Strings matched\n(doSleep) Sleeping for 2 seconds.\n(doSleep) Done sleeping.\n";
    }
    return t;
  }();
  return text;
}

// The whole check of that log on every core: parsing, section draws, digests. The iterations/s
// counter times 100000 gives a full run's log.
void BM_CheckLog(benchmark::State& state) {
  const std::string& text = log();
  for (auto _ : state) {
    const report::Results r = report::checkText(text);
    if (r.iterationsChecked != kSections) state.SkipWithError("the log did not check");
  }
  rates(state, sectionBytes());
  state.counters["iterations/s"] = benchmark::Counter(kSections, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CheckLog)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
