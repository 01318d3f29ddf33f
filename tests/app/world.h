// tests/app/world.h - one simulated world for the tool's host build (a sim::Run with its kernel,
// drive and captured console), plus the texts the tool prints.
#ifndef TESTS_APP_WORLD_H
#define TESTS_APP_WORLD_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/stress_raw_read.h"
#include "sim/byte_order.h" // loadBigWord
#include "sim/console.h"
#include "sim/drive.h"
#include "sim/kernel.h"
#include "sim/pattern.h"
#include "sim/run.h"
#include "sys/varn.h"
#include "tests/support/md5.h" // md5Hex

namespace testing_support {

// The world is a sim::Run of the host build that records every kernel call and raw read and keeps
// the console; the kernel's part of the plan comes from config.faults, the drive's from plan.
struct World {
  explicit World(const sim::KernelConfig& config = {}, const sim::FaultPlan& plan = {},
                 std::optional<std::uint32_t> stopAfter = std::nullopt)
      : simRun(specOf(config, plan, stopAfter)),
        kernel(&simRun.kernel()),
        drive(simRun.drive()),
        console(simRun.console()) {}

  static sim::RunSpec specOf(const sim::KernelConfig& config, const sim::FaultPlan& plan,
                             std::optional<std::uint32_t> stopAfter) {
    sim::RunSpec spec;
    spec.plan.drive = plan.drive;
    spec.plan.kernel = config.faults;
    spec.stopAfter = stopAfter;
    spec.record = true;
    spec.traceReads = true;
    spec.entry = &dvd::main;
    return spec;
  }

  sim::RunEnd run(std::int32_t (*entry)() = &dvd::main) { return simRun.run(entry).end; }

  std::vector<sim::CallRecord> callsOf(int service) const {
    std::vector<sim::CallRecord> out;
    for (const auto& c : kernel->calls())
      if (c.service == service) out.push_back(c);
    return out;
  }

  sim::Run simRun;
  sim::Kernel* kernel;
  sim::Drive& drive;
  sim::Console& console;
};

using test_support::md5Hex;

// MD5 of pattern bytes [offset, offset + size), from the simulator's own pattern generator.
inline std::string patternMd5(std::uint32_t offset, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  sim::testDiscBytes(sim::kPatternBase + offset, bytes.data(), size);
  return md5Hex(bytes.data(), size);
}

inline std::string hex(const std::uint8_t digest[16]) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

const std::string kSetupLines =
    "Stress tests starting in 10 seconds\n"
    "(doSleep) Sleeping for 10 seconds.\n"
    "(doSleep) Done sleeping.\n";
const std::string kOpenOk = "(DVDLowInit) VARN_Open succeeded\n";

// The console report of one iteration whose two digests are given.
inline std::string iterationText(int i, std::uint32_t size, std::uint32_t offset, const std::string& disk,
                                 const std::string& rand, bool matched = true) {
  std::string out = "Iteration " + std::to_string(i) + ": Reading " + std::to_string(size) + " bytes from offset " +
                    std::to_string(offset) + "\n";
  out += "Running RNG forward.\nGenerating random sequence\n";
  out += "Disk MD5 Sum: " + disk + "\n";
  out += "Rand MD5 Sum: " + rand + "\n";
  out += matched ? "Strings matched\n(doSleep) Sleeping for 2 seconds.\n(doSleep) Done sleeping.\n" : "Strings differ\n";
  return out;
}

// The loop's sections, any iteration at once (sim/loop.h).
using Section = sim::Section;
inline Section sectionOf(int i) { return sim::sectionOf(static_cast<std::uint32_t>(i)); }

inline std::string matchedIteration(int i) {
  const Section s = sectionOf(i);
  const std::string digest = patternMd5(s.offset, s.size);
  return iterationText(i, s.size, s.offset, digest, digest);
}

} // namespace testing_support

#endif // TESTS_APP_WORLD_H
