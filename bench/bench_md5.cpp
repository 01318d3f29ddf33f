// bench/bench_md5.cpp - MD5 streaming in 1024-byte appends over 512 KiB, ours next to OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/md5.h> // the low-level interface: OpenSSL's block code with the least around it

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "lib/md5/md5.h"

namespace {

constexpr std::size_t kTotal = 512 * 1024;
constexpr std::size_t kAppend = 1024;

// The same bytes for every benchmark; offset lets a run start from an unaligned address.
const std::uint8_t* data(std::size_t offset) {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(kTotal + 64);
    std::mt19937 rng(1);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }();
  return bytes.data() + offset;
}

void megabytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  state.counters["MB/s"] = benchmark::Counter(kTotal / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void oursOnce(const std::uint8_t* p, std::uint8_t digest[16]) {
  dvd::Md5Context ctx;
  dvd::md5_init(&ctx);
  for (std::size_t done = 0; done < kTotal; done += kAppend) {
    dvd::md5_append(&ctx, p + done, static_cast<int>(kAppend));
  }
  dvd::md5_finish(&ctx, digest);
  benchmark::DoNotOptimize(digest);
}

void BM_Md5(benchmark::State& state) {
  const std::uint8_t* p = data(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[16];
  for (auto _ : state) {
    oursOnce(p, digest);
  }
  megabytes(state);
}
BENCHMARK(BM_Md5)->Arg(0)->Arg(1)->ArgName("offset");

// The low-level MD5 interface is deprecated in OpenSSL 3; it is still OpenSSL's fastest MD5 path.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void opensslOnce(const std::uint8_t* p, std::uint8_t digest[16]) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  for (std::size_t done = 0; done < kTotal; done += kAppend) {
    MD5_Update(&ctx, p + done, kAppend);
  }
  MD5_Final(digest, &ctx);
  benchmark::DoNotOptimize(digest);
}
#pragma GCC diagnostic pop

void BM_OpenSslMd5(benchmark::State& state) {
  const std::uint8_t* p = data(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[16];
  for (auto _ : state) {
    opensslOnce(p, digest);
  }
  megabytes(state);
}
BENCHMARK(BM_OpenSslMd5)->Arg(0)->Arg(1)->ArgName("offset");

// Both digests in every iteration, each timed on its own: a machine whose speed drifts (shared
// cores, clock changes) slows both alike, so the ratio holds where separate runs would not.
void BM_Md5SideBySide(benchmark::State& state) {
  const std::uint8_t* p = data(0);
  std::uint8_t digest[16];
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    oursOnce(p, digest);
    const auto t1 = std::chrono::steady_clock::now();
    opensslOnce(p, digest);
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  const double megabytesDone = static_cast<double>(state.iterations()) * kTotal / 1e6;
  state.counters["ours MB/s"] = megabytesDone / ours;
  state.counters["OpenSSL MB/s"] = megabytesDone / theirs;
  state.counters["speed-up"] = theirs / ours;
}
BENCHMARK(BM_Md5SideBySide);

} // namespace
