// bench/bench_mapfile.cpp - the disc map of a whole run (100000 sections) and its mapfile text, next
// to a peer that only sorts the sections' ends; and a read through the defect disc next to the plain
// pattern disc it decorates.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "report/mapfile.h"
#include "sim/defect_disc.h"
#include "sim/loop.h"
#include "sim/pattern.h"

namespace {

// Sections spread as the loop's draw spreads them (offsets and sizes under its masks), from a
// plain generator: drawing the real ones needs the whole pattern.
report::Results wholeRun() {
  report::Results r;
  std::uint64_t x = 88172645463325252u;
  for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    report::Section s;
    s.iteration = i;
    s.offset = static_cast<std::uint32_t>(x) & sim::kLoopOffsetMask;
    s.size = static_cast<std::uint32_t>(x >> 32) & sim::kLoopSizeMask;
    r.sections.push_back(s);
  }
  r.verdict = report::Verdict::Passed;
  return r;
}

void BM_CheckMapOfAWholeRun(benchmark::State& state) {
  const report::Results r = wholeRun();
  for (auto _ : state) benchmark::DoNotOptimize(report::checkMap(r, sim::kTestDiscSize));
}
BENCHMARK(BM_CheckMapOfAWholeRun)->Unit(benchmark::kMillisecond);

void BM_SortTheSectionEnds(benchmark::State& state) {
  const report::Results r = wholeRun();
  for (auto _ : state) {
    std::vector<std::uint64_t> ends;
    ends.reserve(r.sections.size() * 2);
    for (const report::Section& s : r.sections) {
      ends.push_back(s.discBegin());
      ends.push_back(s.discEnd());
    }
    std::sort(ends.begin(), ends.end());
    benchmark::DoNotOptimize(ends.data());
  }
}
BENCHMARK(BM_SortTheSectionEnds)->Unit(benchmark::kMillisecond);

void BM_MapfileTextOfAWholeRun(benchmark::State& state) {
  const report::Results r = wholeRun();
  for (auto _ : state) {
    std::ostringstream out;
    report::writeCheckMapfile(r, sim::kTestDiscSize, report::MapHeader{}, out);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_MapfileTextOfAWholeRun)->Unit(benchmark::kMillisecond);

// One 1024-byte raw read's disc access, away from the defects, with 1000 defect areas on the disc.
void BM_ReadAChunk(benchmark::State& state) {
  const bool decorated = state.range(0) != 0;
  std::string text = "0 + 1\n";
  std::uint64_t at = 0;
  for (int i = 0; i < 1000; ++i) {
    text += std::to_string(at) + " 0xF000 +\n" + std::to_string(at + 0xF000) + " 0x1000 -\n";
    at += 0x10000;
  }
  sim::DefectMap map;
  std::string error;
  sim::parseDefectMap(text, map, error);
  std::unique_ptr<sim::Disc> disc = std::make_unique<sim::PatternDisc>();
  if (decorated) disc = std::make_unique<sim::DefectDisc>(std::move(disc), map, sim::DefectKinds{});
  std::vector<std::uint8_t> buffer(sim::kLoopChunk);
  std::uint64_t offset = 0x40000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(disc->read(offset, buffer.data(), buffer.size()));
    offset = 0x40000 + (offset + 0x9000) % 0x3000000;
    offset -= offset % 0x10000;  // the start of an area: always good
  }
  state.SetLabel(decorated ? "defect disc over the pattern" : "pattern disc");
}
BENCHMARK(BM_ReadAChunk)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
