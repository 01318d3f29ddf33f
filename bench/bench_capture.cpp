// bench/bench_capture.cpp - a whole passed capture (100000 iterations, 800005 lines) checked by
// varn-log as users run it, plain and with a capture program's prefix on every line (tio's time of
// day, journalctl's short-precise, LAVA's records) and with CR alone as the line end: the prefixed
// checks should stay within 1.2 times the plain one. Pin it: taskset -c 0,1 bench_capture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/varn_log_run.h" // checkPassed: varn-log as a whole process
#include "report/pattern_table.h"
#include "report/pattern_table_digest.h"

extern char** environ;

namespace {

enum class Form { Plain, Tio, Journal, Lava, CrOnly };

// Line k's prefix (and its end) in the form; the clock advances 0.125 s a line from 10:00:00.
void line(std::ofstream& out, Form form, std::uint64_t k, const std::string& text) {
  const std::uint64_t ms = 36000000 + k * 125;
  char stamp[96];
  const unsigned h = static_cast<unsigned>(ms / 3600000 % 24), m = static_cast<unsigned>(ms / 60000 % 60),
                 s = static_cast<unsigned>(ms / 1000 % 60), f = static_cast<unsigned>(ms % 1000);
  switch (form) {
    case Form::Plain: out << text << '\n'; return;
    case Form::CrOnly: out << text << '\r'; return;
    case Form::Tio: std::snprintf(stamp, sizeof stamp, "[%02u:%02u:%02u.%03u] ", h, m, s, f); break;
    case Form::Journal: std::snprintf(stamp, sizeof stamp, "Dec 24 %02u:%02u:%02u.%03u000 devhost varn[1234]: ", h, m, s, f); break;
    case Form::Lava:
      std::snprintf(stamp, sizeof stamp, "- {\"dt\": \"2026-12-24T%02u:%02u:%02u.%03u000\", \"lvl\": \"target\", \"msg\": \"", h, m, s, f);
      out << stamp << text << "\"}\n";
      return;
  }
  out << stamp << text << '\n';
}

// The log of a whole passed run in the form, written once from the build's table.
const std::string& capture(Form form) {
  static std::map<Form, std::string> paths;
  auto [at, fresh] = paths.try_emplace(form);
  if (!fresh) return at->second;
  report::PatternTable table;
  std::string error;
  if (!table.load(VARN_PATTERN_TABLE, report::kBuiltPatternTableDigest, error)) {
    std::fprintf(stderr, "bench_capture: %s\n", error.c_str());
    return at->second;
  }
  const std::string file = "/tmp/bench_capture." + std::to_string(::getpid()) + "." + std::to_string(static_cast<int>(form)) + ".log";
  std::ofstream out(file, std::ios::binary);
  std::uint64_t k = 0;
  for (const char* text : {"Stress tests starting in 10 seconds", "(doSleep) Sleeping for 10 seconds.", "(doSleep) Done sleeping.",
                           "(DVDLowInit) VARN_Open succeeded"}) {
    line(out, form, k++, text);
  }
  for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) {
    const sim::Section s = table.section(i);
    char hex[33];
    const auto d = table.digest(i);
    for (int b = 0; b < 16; ++b) std::snprintf(hex + 2 * b, 3, "%02x", d[b]);
    line(out, form, k++, "Iteration " + std::to_string(i) + ": Reading " + std::to_string(s.size) + " bytes from offset " + std::to_string(s.offset));
    line(out, form, k++, "Running RNG forward.");
    line(out, form, k++, "Generating random sequence");
    line(out, form, k++, std::string("Disk MD5 Sum: ") + hex);
    line(out, form, k++, std::string("Rand MD5 Sum: ") + hex);
    line(out, form, k++, "Strings matched");
    line(out, form, k++, "(doSleep) Sleeping for 2 seconds.");
    line(out, form, k++, "(doSleep) Done sleeping.");
  }
  line(out, form, k++, "(dvd_main) Exiting normally (PASSED)");
  if (out) at->second = file;
  return at->second;
}

void BM_Capture(benchmark::State& state) {
  const std::string& log = capture(static_cast<Form>(state.range(0)));
  if (log.empty()) {
    state.SkipWithError("no capture (the build's pattern table could not be read)");
    return;
  }
  for (auto _ : state) {
    if (!bench_support::checkPassed(VARN_LOG, log)) state.SkipWithError("varn-log did not find the capture passed");
  }
  state.counters["iterations/s"] = benchmark::Counter(sim::kLoopIterations, benchmark::Counter::kIsIterationInvariantRate);
}
// 0 plain, 1 tio, 2 journalctl short-precise, 3 LAVA, 4 CR alone.
BENCHMARK(BM_Capture)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Form f : {Form::Plain, Form::Tio, Form::Journal, Form::Lava, Form::CrOnly}) {
    const std::string& log = capture(f);
    if (!log.empty()) ::unlink(log.c_str());
  }
  return 0;
}
