// report/section_digest.cpp - pattern section digests over the simulator's generated test disc.
#include "report/section_digest.h"

#include <openssl/md5.h>
#include <sched.h> // sched_getaffinity

#include <algorithm>
#include <atomic>
#include <thread>

#include "report/results.h" // kPatternBase
#include "sim/pattern.h"    // testDisc

namespace report {

unsigned defaultThreads() {
  // The cores this process may run on (taskset, a container's CPU set), not all the machine has.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

Digest patternDigest(std::uint32_t offset, std::uint32_t size) {
  Digest d{};
  // MD5 is deprecated in OpenSSL 3's headers in favour of EVP; the one-shot call is the plain peer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5(sim::testDisc() + kPatternBase + offset, size, d.data());
#pragma GCC diagnostic pop
  return d;
}

std::vector<Digest> patternDigests(const std::vector<sim::Section>& sections, unsigned threads) {
  std::vector<Digest> out(sections.size());
  if (sections.empty()) return out;
  sim::testDisc(); // generated once here, before any worker reads it
  if (threads == 0) threads = defaultThreads();
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, sections.size()));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < sections.size(); i = next++) {
      out[i] = patternDigest(sections[i].offset, sections[i].size);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return out;
}

} // namespace report
