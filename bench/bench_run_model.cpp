// bench/bench_run_model.cpp - the host run's floor next to a measured run: the first N iterations of
// the stress loop projected from the machine's rates, and varn-sim --stop-after N timed for real.
//
// The projection takes the sections the loop draws (the zero-seed generator's words 2i and 2i + 1,
// masked as the tool masks them) and charges the two costs that no implementation can avoid: every
// fast-forward word at the refill chain's floor, and every section byte, digested twice (as read and
// as regenerated), at the MD5 rate measured in the same run. The measured run then shows how much
// everything else (start-up, the pattern's own words, the simulated drive, console output) adds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/chain_floor.h"
#include "lib/md5/md5.h"
#include "lib/rand/rand.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

dvd::IsaacState zeroSeeded() {
  dvd::IsaacState s;
  std::memset(&s, 0, sizeof s);
  dvd::randinit(&s, 1);
  return s;
}

// The work of the first n iterations: fast-forward words and section bytes.
struct Work {
  double forwardWords = 0;
  double sectionBytes = 0;
};

Work firstIterations(int n) {
  dvd::IsaacState gen = zeroSeeded();
  Work work;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t size = dvd::isaac_next(&gen) & 0x7FFE0;
    const std::uint32_t offset = dvd::isaac_next(&gen) & 0x3FFFFFC;
    work.forwardWords += offset / 4;
    work.sectionBytes += size;
  }
  return work;
}

// The best of five, each over a stretch long enough to hide the clock reads.
template <typename F>
double bestOf5(F&& timed) {
  double best = 1e300;
  for (int k = 0; k < 5; ++k) best = std::min(best, timed());
  return best;
}

double chainNsPerWord() {
  const dvd::IsaacState s = zeroSeeded();
  constexpr int kCalls = 1 << 15; // 8 Mi words
  std::uint32_t loaded = 0;
  const double best = bestOf5([&] {
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) loaded = bench::chainOnly(s.memory, loaded, 0x12345);
    benchmark::DoNotOptimize(loaded);
    return seconds(t0, Clock::now());
  });
  return best * 1e9 / (256.0 * kCalls);
}

// MD5 as the tool feeds it: 1024-byte appends from a word-aligned buffer.
double md5NsPerByte() {
  constexpr std::size_t kTotal = 8 << 20;
  std::vector<std::uint32_t> words(kTotal / 4);
  dvd::IsaacState gen = zeroSeeded();
  for (auto& w : words) w = dvd::isaac_next(&gen);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data());
  std::uint8_t digest[16];
  const double best = bestOf5([&] {
    const auto t0 = Clock::now();
    dvd::Md5Context ctx;
    dvd::md5_init(&ctx);
    for (std::size_t at = 0; at < kTotal; at += 1024) dvd::md5_append(&ctx, bytes + at, 1024);
    dvd::md5_finish(&ctx, digest);
    benchmark::DoNotOptimize(digest);
    return seconds(t0, Clock::now());
  });
  return best * 1e9 / kTotal;
}

// Runs varn-sim --stop-after n with its output discarded; returns the wall time, or a negative value
// if it could not be started or did not end with the stop's exit status 3.
double timedRun(int n) {
  const std::string count = std::to_string(n);
  char* argv[] = {const_cast<char*>(VARN_SIM), const_cast<char*>("--stop-after"), const_cast<char*>(count.c_str()),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, VARN_SIM, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double wall = seconds(t0, Clock::now());
  return WIFEXITED(status) && WEXITSTATUS(status) == 3 ? wall : -1;
}

constexpr int kFullRun = 100000;

// The measured run against its floor. The set-up alone (--stop-after 0: start-up and the test
// disc's generation) is timed too, so the iterations' own time can be set against their floor,
// and the full run projected from that ratio and the full run's floor.
void BM_RunFloorAndMeasuredRun(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Work work = firstIterations(n);
  const Work full = firstIterations(kFullRun);
  double chain = 0, md5 = 0, setup = 0, measured = 0;
  for (auto _ : state) {
    chain = chainNsPerWord();
    md5 = md5NsPerByte();
    setup = timedRun(0);
    measured = timedRun(n);
    if (setup < 0 || measured < 0) {
      state.SkipWithError("varn-sim --stop-after did not run to its stop (exit status 3): " VARN_SIM);
      return;
    }
  }
  auto floorOf = [&](const Work& w) { return (w.forwardWords * chain + 2 * w.sectionBytes * md5) * 1e-9; };
  const double floor = floorOf(work);
  const double perFloor = (measured - setup) / floor;
  state.counters["forward_Mwords"] = work.forwardWords / 1e6;
  state.counters["section_MB"] = work.sectionBytes / 1e6;
  state.counters["floor_ns/word"] = chain;
  state.counters["md5_ns/byte"] = md5;
  state.counters["floor_s"] = floor;
  state.counters["measured_s"] = measured;
  state.counters["setup_s"] = setup;
  state.counters["measured/floor"] = measured / floor;
  state.counters["iterations/floor"] = perFloor;
  state.counters["full_floor_s"] = floorOf(full);
  state.counters["full_projected_s"] = setup + perFloor * floorOf(full);
}
BENCHMARK(BM_RunFloorAndMeasuredRun)->Arg(400)->ArgName("iterations")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
