// bench/bench_iteration.cpp - the cost of one stress iteration on the host build, split into the tool's
// own work and the simulator's, next to the plain copy a real drive's DMA would stand for.
//
// An average iteration regenerates a section of 0x3FFE0 bytes at a pattern offset of 0x2000000 (the
// means of the size and offset masks, the size kept to a multiple of 32 as every section is) and
// reads the same section through the simulated drive in raw reads of 1024 bytes. The simulator's
// overhead is everything the drive path costs beyond the tool's MD5 of the bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/stress_raw_read.h"
#include "lib/md5/md5.h"
#include "sim/console.h"
#include "sim/drive.h"
#include "sim/kernel.h"
#include "sim/pattern.h"
#include "sim/run.h"
#include "sys/varn.h"

namespace {

constexpr std::uint32_t kAverageOffset = 0x2000000;
constexpr std::uint32_t kAverageSize = 0x3FFE0;

struct QuietConsole {
  QuietConsole() {
    console.setSink({});
    console.setKeep(false);
    sim::setCurrentConsole(&console);
  }
  ~QuietConsole() { sim::setCurrentConsole(nullptr); }
  sim::Console console;
};

// The expected side: fast-forward plus generating and digesting the section.
void BM_ExpectedDigestAverage(benchmark::State& state) {
  QuietConsole quiet;
  std::uint8_t digest[16];
  for (auto _ : state) {
    dvd::MD5_sum_rand_sequence(kAverageOffset, kAverageSize, digest);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_ExpectedDigestAverage)->Unit(benchmark::kMillisecond);

// The disc side through the whole simulated path: kernel calls, drive, completion, MD5.
std::uint8_t sectionDigest[16];
std::uint32_t sectionRuns;
std::int32_t readAverageSection() {
  static VARNMessage slots[8];
  static const char path[32] = "/dev/di";
  VARN_CreateMessageQueue(slots, 8);
  const std::int32_t fd = VARN_Open(path, 0);
  for (std::uint32_t i = 0; i < sectionRuns; ++i) {
    dvd::MD5_sum_disk_section(fd, sim::kPatternBase + kAverageOffset, kAverageSize, sectionDigest);
  }
  return 0;
}

void BM_DiscSectionAverage(benchmark::State& state) {
  sim::PatternDisc disc;
  for (auto _ : state) {
    state.PauseTiming();
    sim::RunSpec spec;
    spec.disc = &disc;
    spec.keepConsole = false;
    spec.entry = &readAverageSection;
    sim::Run run(std::move(spec));
    sectionRuns = 16;
    state.ResumeTiming();
    run.run();
    benchmark::DoNotOptimize(sectionDigest);
  }
  state.SetItemsProcessed(state.iterations() * 16);
  state.SetBytesProcessed(state.iterations() * 16 * std::int64_t{kAverageSize});
}
BENCHMARK(BM_DiscSectionAverage)->Unit(benchmark::kMillisecond);

// The peer of the disc side: the same bytes copied 1024 at a time and digested, no simulator at all.
void BM_DiscSectionPlainCopy(benchmark::State& state) {
  const std::uint8_t* disc = sim::testDisc();
  alignas(32) std::uint8_t buf[1024];
  std::uint8_t digest[16];
  for (auto _ : state) {
    for (int run = 0; run < 16; ++run) {
      dvd::Md5Context md5;
      dvd::md5_init(&md5);
      for (std::uint32_t at = 0; at < kAverageSize; at += 1024) {
        const std::uint32_t n = kAverageSize - at < 1024 ? kAverageSize - at : 1024;
        benchmark::DoNotOptimize(buf);
        std::memcpy(buf, disc + sim::kPatternBase + kAverageOffset + at, n);
        benchmark::ClobberMemory();
        dvd::md5_append(&md5, buf, static_cast<int>(n));
      }
      dvd::md5_finish(&md5, digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetItemsProcessed(state.iterations() * 16);
  state.SetBytesProcessed(state.iterations() * 16 * std::int64_t{kAverageSize});
}
BENCHMARK(BM_DiscSectionPlainCopy)->Unit(benchmark::kMillisecond);

// The drive's read path alone: one asynchronous raw read of 1024 bytes and its receive, straight on the
// run's kernel (no tool code), next to a plain 1024-byte copy.
void BM_DriveRawRead(benchmark::State& state) {
  sim::PatternDisc disc;
  sim::RunSpec spec;
  spec.disc = &disc;
  sim::Run run(std::move(spec));
  sim::Kernel& kernel = run.kernel();
  static VARNMessage slots[8];
  static const char path[32] = "/dev/di";
  const std::int32_t queue = kernel.createMessageQueue(sim::toAddr(slots), 8);
  const std::int32_t fd = kernel.open(sim::toAddr(path), 0);
  alignas(32) std::uint8_t block[32] = {};
  alignas(32) std::uint8_t buf[1024];
  VARNMessage reply = 0;
  std::uint32_t offset = sim::kPatternBase;
  block[0] = 0xA8;
  const std::uint32_t length = 1024;
  std::memcpy(&block[8], &length, 4);
  for (auto _ : state) {
    const std::uint32_t wordOffset = offset >> 2;
    std::memcpy(&block[12], &wordOffset, 4);
    kernel.ioctlAsync(fd, 0xA8, sim::toAddr(block), 32, sim::toAddr(buf), 1024, queue, reply);
    kernel.receiveMessage(queue, sim::toAddr(&reply), 0);
    benchmark::DoNotOptimize(buf);
    offset = offset + 1024 < sim::kTestDiscSize - 1024 ? offset + 1024 : sim::kPatternBase;
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_DriveRawRead);

void BM_PlainCopy1024(benchmark::State& state) {
  const std::uint8_t* disc = sim::testDisc();
  alignas(32) std::uint8_t buf[1024];
  std::uint64_t offset = sim::kPatternBase;
  for (auto _ : state) {
    benchmark::DoNotOptimize(buf);
    std::memcpy(buf, disc + offset, 1024);
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
    offset = offset + 1024 < sim::kTestDiscSize - 1024 ? offset + 1024 : sim::kPatternBase;
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_PlainCopy1024);

} // namespace
