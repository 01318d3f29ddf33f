// tests/app/short_build.h - what the short build of the tool (iterations 44372 to 44374, the
// middle one of size 0) must print, for its tests on the host and on the emulated target.
#ifndef TESTS_APP_SHORT_BUILD_H
#define TESTS_APP_SHORT_BUILD_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/kernel.h"
#include "tests/app/world.h"
#include "tests/support/subprocess.h"

namespace short_build {

using testing_support::iterationText;
using testing_support::matchedIteration;
using testing_support::sectionOf;

inline constexpr int kFirst = 44372;
inline constexpr int kEmpty = 44373;  // size 0: bits 5 to 18 of pattern word 2 * 44373 are all zero
inline constexpr int kLast = 44374;
inline const std::string kPassed = "(dvd_main) Exiting normally (PASSED)\n";
inline const std::string kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

// The three iterations, each matched and followed by its pause, as the simulator's own generator
// and OpenSSL's MD5 say they must read.
inline std::string shortIterations() {
  std::string out;
  for (int i = kFirst; i <= kLast; ++i) out += matchedIteration(i);
  return out;
}

inline sim::FaultPlan planOf(const std::vector<const char*>& rules) {
  sim::FaultPlan plan;
  std::string error;
  for (const char* rule : rules) EXPECT_TRUE(sim::parseFaultRule(rule, plan, error)) << error;
  return plan;
}

struct EndCase {
  const char* name;
  std::vector<const char*> faults;
  std::string tail;   // the console text after the set-up and the open
  sim::RunEnd end;
  int exitStatus;     // the status of exit's halt, when the run ends there
  int varnSimStatus;  // what varn-sim exits with for the same run
};

// Parameterised tests name their case by it.
inline void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// MD5 of a pattern section with its first byte inverted (the rule corrupt=0 with its default mask).
inline std::string firstByteFlippedMd5(testing_support::Section s) {
  std::vector<std::uint8_t> bytes(s.size);
  sim::testDiscBytes(sim::kPatternBase + s.offset, bytes.data(), bytes.size());
  bytes[0] ^= 0xFF;
  return testing_support::md5Hex(bytes.data(), bytes.size());
}

inline std::vector<EndCase> endCases() {
  const testing_support::Section last = sectionOf(kLast);
  // The last iteration's first byte corrupted: the digests differ, no pause, the failed verdict.
  const std::string lastDiffers = matchedIteration(kFirst) + matchedIteration(kEmpty) +
                                  iterationText(kLast, last.size, last.offset, firstByteFlippedMd5(last),
                                                testing_support::patternMd5(last.offset, last.size), false) +
                                  "do_read_stress failed\n";
  return {
      {"Passed", {}, shortIterations() + kPassed, sim::RunEnd::DestroyedThread, 0, 0},
      {"PassedThenExitWhenDestroyReturns", {"destroy-returns"}, shortIterations() + kPassed + "exit(0) called\n",
       sim::RunEnd::Exited, 0, 0},
      {"LastIterationDiffers", {"corrupt=0@iter#2"}, lastDiffers, sim::RunEnd::DestroyedThread, 0, 1},
      {"LastIterationDiffersThenExit", {"corrupt=0@iter#2", "destroy-returns"}, lastDiffers + "exit(0) called\n",
       sim::RunEnd::Exited, 0, 1},
  };
}

// The stop after N iterations of the short build, whose loop has 3: the run stops at the start of
// iteration N (for N = 1 the size-0 one, whose first call is its pause's timer), withholding the
// text it printed since its last call; from N = 3 on there is no iteration N, and the run goes on to
// the tool's verdict and end.
struct StopCase {
  const char* name;
  unsigned stopAfter;
  std::vector<const char*> faults;
  std::string tail;   // the console text after the set-up and the open
  sim::RunEnd end;
  int varnSimStatus;
};

inline void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<StopCase> stopCases() {
  return {
      {"BeforeTheFirstRead", 0, {}, "", sim::RunEnd::Stopped, 3},
      {"AtTheSizeZeroIterationsPause", 1, {}, matchedIteration(kFirst), sim::RunEnd::Stopped, 3},
      {"AtTheLastIterationsFirstRead", 2, {}, matchedIteration(kFirst) + matchedIteration(kEmpty),
       sim::RunEnd::Stopped, 3},
      {"AllIterationsReachTheVerdict", 3, {}, shortIterations() + kPassed, sim::RunEnd::DestroyedThread, 0},
      {"AllIterationsThenExitWhenDestroyReturns", 3, {"destroy-returns"},
       shortIterations() + kPassed + "exit(0) called\n", sim::RunEnd::Exited, 0},
      {"MoreThanTheLoopHas", 100000, {}, shortIterations() + kPassed, sim::RunEnd::DestroyedThread, 0},
  };
}

// The raw reads of the run's iterations 0 to n - 1 (all three when n is larger).
inline std::uint64_t readsOfIterations(unsigned n) {
  std::uint64_t reads = 0;
  for (int i = kFirst; i <= kLast && i < kFirst + static_cast<int>(n); ++i) reads += sectionOf(i).chunks();
  return reads;
}

// Runs varn-sim (argv, with --fault for each rule) as a subprocess: standard output must be the
// set-up lines and tail, standard error nothing but the rules' fire counts and the summary line, and
// the exit status the one given.
inline void expectVarnSim(std::vector<std::string> argv, const std::vector<const char*>& faults,
                          const std::string& tail, int status, int seconds) {
  for (const char* rule : faults) argv.insert(argv.end(), {"--fault", rule});
  test_support::Result r = test_support::run(argv, test_support::timeLimit(seconds));
  ASSERT_FALSE(r.timedOut) << test_support::shellLine(argv);
  EXPECT_EQ(r.out, testing_support::kSetupLines + testing_support::kOpenOk + tail) << test_support::shellLine(argv);
  EXPECT_NE(test_support::takeSummary(r.err), "") << test_support::shellLine(argv);
  test_support::takeFiredCounts(r.err);
  EXPECT_EQ(r.err, "") << test_support::shellLine(argv);
  EXPECT_EQ(r.status, status) << test_support::shellLine(argv);
}

} // namespace short_build

#endif // TESTS_APP_SHORT_BUILD_H
