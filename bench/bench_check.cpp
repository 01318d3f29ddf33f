// bench/bench_check.cpp - a whole clean capture (100000 iterations, 800005 lines, 27.6 MB) checked
// by varn-log as users run it, against the verified pattern table and with --rederive on the same
// log, each as a whole process. Pin it to see a small machine: taskset -c 0,1 bench_check.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/varn_log_run.h" // checkPassed: varn-log as a whole process
#include "report/pattern_table.h"
#include "report/pattern_table_digest.h"

extern char** environ;

namespace {

// The log of a whole passed run as the tool prints it, written once from the build's table.
const std::string& wholeCapture() {
  static const std::string path = [] {
    report::PatternTable table;
    std::string error;
    if (!table.load(VARN_PATTERN_TABLE, report::kBuiltPatternTableDigest, error)) {
      std::fprintf(stderr, "bench_check: %s\n", error.c_str());
      return std::string();
    }
    const std::string file = "/tmp/bench_check_whole_capture." + std::to_string(::getpid()) + ".log";
    std::ofstream out(file, std::ios::binary);
    out << "Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n(doSleep) Done sleeping.\n"
           "(DVDLowInit) VARN_Open succeeded\n";
    for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) {
      const sim::Section s = table.section(i);
      char hex[33];
      const auto d = table.digest(i);
      for (int b = 0; b < 16; ++b) std::snprintf(hex + 2 * b, 3, "%02x", d[b]);
      out << "Iteration " << i << ": Reading " << s.size << " bytes from offset " << s.offset << "\n"
          << "Running RNG forward.\nGenerating random sequence\nDisk MD5 Sum: " << hex << "\nRand MD5 Sum: " << hex
          << "\nStrings matched\n(doSleep) Sleeping for 2 seconds.\n(doSleep) Done sleeping.\n";
    }
    out << "(dvd_main) Exiting normally (PASSED)\n";
    return out ? file : std::string();
  }();
  return path;
}

void run(benchmark::State& state, const char* extra) {
  if (wholeCapture().empty()) {
    state.SkipWithError("no whole capture (the build's pattern table could not be read)");
    return;
  }
  for (auto _ : state) {
    if (!bench_support::checkPassed(VARN_LOG, wholeCapture(), extra)) {
      state.SkipWithError("varn-log did not find the whole capture passed");
    }
  }
  state.counters["iterations/s"] = benchmark::Counter(sim::kLoopIterations, benchmark::Counter::kIsIterationInvariantRate);
}

// The default check: sections and digests from the verified table.
void BM_WholeCaptureWithTable(benchmark::State& state) { run(state, nullptr); }
BENCHMARK(BM_WholeCaptureWithTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same log with every section re-derived from the pattern (about 26 GB of MD5).
void BM_WholeCaptureRederived(benchmark::State& state) { run(state, "--rederive"); }
BENCHMARK(BM_WholeCaptureRederived)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!wholeCapture().empty()) ::unlink(wholeCapture().c_str());
  return 0;
}
