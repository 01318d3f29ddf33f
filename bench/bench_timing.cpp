// bench/bench_timing.cpp - a whole clean capture (100000 iterations) checked in process against the
// verified pattern table, its lines handed to the checker as a capture reader hands them: once
// without stamps, once with a stamp on every line (the read timing collected and analysed), and
// the timing's analysis alone. The stamped check should stay within 1.5 times the plain one.
// Pin it to see a small machine: taskset -c 0,1 bench_timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/checker.h"
#include "report/pattern_table.h"
#include "report/pattern_table_digest.h"
#include "report/read_timing.h"

namespace {

struct Capture {
  std::string text;
  std::vector<report::RawLine> lines; // text views into `text`, with their stamps
  std::vector<double> seconds;
  report::PatternTable table;
  bool ok = false;
};

// The lines of a whole passed run as the tool prints it, from the build's table, each stamped
// with the capture time a drive of 4 MB/s with fixed costs and a 2 s pause gives it.
const Capture& wholeCapture() {
  static const Capture capture = [] {
    Capture c;
    std::string error;
    if (!c.table.load(VARN_PATTERN_TABLE, report::kBuiltPatternTableDigest, error)) {
      std::fprintf(stderr, "bench_timing: %s\n", error.c_str());
      return c;
    }
    std::vector<double> at;
    double t = 1000;
    auto line = [&](const std::string& s, double after) {
      c.text += s;
      c.text += '\n';
      t += after;
      at.push_back(t);
    };
    line("Stress tests starting in 10 seconds", 0);
    line("(doSleep) Sleeping for 10 seconds.", 0.001);
    line("(doSleep) Done sleeping.", 10);
    line("(DVDLowInit) VARN_Open succeeded", 0.01);
    for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) {
      const sim::Section s = c.table.section(i);
      char hex[33];
      const auto d = c.table.digest(i);
      for (int b = 0; b < 16; ++b) std::snprintf(hex + 2 * b, 3, "%02x", d[b]);
      line("Iteration " + std::to_string(i) + ": Reading " + std::to_string(s.size) + " bytes from offset " + std::to_string(s.offset),
           0.0002);
      line("Running RNG forward.", 0.003 + s.size / 4e6);
      line("Generating random sequence", 0.04);
      line(std::string("Disk MD5 Sum: ") + hex, 0.001 + s.size / 20e6);
      line(std::string("Rand MD5 Sum: ") + hex, 0.0001);
      line("Strings matched", 0.0001);
      line("(doSleep) Sleeping for 2 seconds.", 0.0001);
      line("(doSleep) Done sleeping.", 2.003);
    }
    line("(dvd_main) Exiting normally (PASSED)", 0.001);
    std::size_t from = 0;
    for (std::size_t k = 0; k < at.size(); ++k) {
      const std::size_t end = c.text.find('\n', from);
      report::RawLine raw;
      raw.number = k + 1;
      raw.text = std::string_view(c.text).substr(from, end - from);
      raw.endByte = end + 1;
      raw.seconds = static_cast<double>(static_cast<long long>(at[k] * 1000)) / 1000; // millisecond stamps
      c.lines.push_back(raw);
      from = end + 1;
    }
    c.ok = true;
    return c;
  }();
  return capture;
}

void check(benchmark::State& state, bool timed) {
  const Capture& c = wholeCapture();
  if (!c.ok) {
    state.SkipWithError("no whole capture (the build's pattern table could not be read)");
    return;
  }
  report::CheckerOptions options;
  options.table = &c.table;
  for (auto _ : state) {
    report::Checker checker("whole.log", options);
    for (report::RawLine line : c.lines) {
      line.timed = timed;
      checker.feedLine(line);
    }
    checker.finish();
    const report::Results r = checker.results();
    if (r.verdict != report::Verdict::Passed || r.timing.timed != timed) state.SkipWithError("the whole capture did not pass");
    benchmark::DoNotOptimize(r.timing.slowZones.size());
  }
  state.counters["iterations/s"] = benchmark::Counter(sim::kLoopIterations, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WholeCheckWithoutStamps(benchmark::State& state) { check(state, false); }
BENCHMARK(BM_WholeCheckWithoutStamps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeCheckWithStamps(benchmark::State& state) { check(state, true); }
BENCHMARK(BM_WholeCheckWithStamps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The analysis alone on the whole run's collected timings: the solve, the profile, the zones.
void BM_TimingAnalysis(benchmark::State& state) {
  const Capture& c = wholeCapture();
  if (!c.ok) {
    state.SkipWithError("no whole capture");
    return;
  }
  report::ReadTimingCollector collector;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const report::ToolLineRow* row = report::toolLineOf(c.lines[k].text);
    if (row == nullptr) continue;
    const std::uint32_t i = static_cast<std::uint32_t>(k < 4 ? 0 : (k - 4) / 8);
    collector.line(row->id, c.table.section(std::min(i, sim::kLoopIterations - 1)), c.lines[k].seconds);
  }
  for (auto _ : state) benchmark::DoNotOptimize(collector.analyse().parts);
}
BENCHMARK(BM_TimingAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
