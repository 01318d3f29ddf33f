// tests/tools/summary_test.cpp - the end-of-run summary line for each way a run ends.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tools/summary.h"

namespace {

// Checks the summary text against a table of finished runs, one row after another. Each row pairs
// the values of a run with the exact line expected, so wording, singular and plural, rounding and
// the order of the parts are all pinned down. The rows share no state.
TEST(SummaryLine, EachOutcome) {
  struct Case {
    tools::RunSummary summary;
    const char* line;
  };
  // Tool offsets lie 0x40000 below disc bytes: 9096480 + 262144 = 9358624 = 0x8ECD20, and adding
  // 222752 - 1 gives the last byte, 0x92333F.
  const sim::Section failure{1, 9096480, 222752};
  // Iterations count from 0, so 99999 goes with 100000 done, and -1 means that none has begun.
  // Virtual time is in microseconds and loses its fraction (14200000 gives 14s); wall time is in
  // seconds and is rounded, so 59.96 becomes 1m00s, not 60.0s.
  const Case cases[] = {
      {{0, 0, 99999, 100000, {}, 212345000000, 3421.6},
       "varn-sim: passed: 100000 iterations done, no failure, virtual time 2d10h59m, wall time 57m02s"},
      {{1, 0, 1, 1, failure, 14200000, 0.04},
       "varn-sim: failed: 1 iteration done, first failure in iteration 1 (the tool's offset 9096480 = disc "
       "bytes 0x8ECD20 to 0x92333F, 222752 bytes), virtual time 14s, wall time 0.0s"},
      // The tool's offset beside the disc bytes, at the ends of what a section can be: a small section, none.
      {{1, 0, 0, 0, sim::Section{0, 0, 32}, 0, 0},
       "varn-sim: failed: 0 iterations done, first failure in iteration 0 (the tool's offset 0 = disc bytes 0x40000 "
       "to 0x4001F, 32 bytes), virtual time 0s, wall time 0.0s"},
      {{1, 0, 7, 7, sim::Section{7, 0x3FFFFFC, 0}, 0, 0},
       "varn-sim: failed: 7 iterations done, first failure in iteration 7 (the tool's offset 67108860 = no disc "
       "bytes, an empty section at 0x403FFFC), virtual time 0s, wall time 0.0s"},
      {{3, 0, 2, 3, {}, 40000000, 0.25}, "varn-sim: stopped: 3 iterations done, no failure, virtual time 40s, wall time 0.2s"},
      {{3, 0, -1, 0, {}, 10000000, 59.96},
       "varn-sim: stopped: 0 iterations done, no failure, virtual time 10s, wall time 1m00s"},
      {{4, 0, -1, 0, {}, 10000000, 0}, "varn-sim: ended without a verdict: 0 iterations done, no failure, virtual time "
                                       "10s, wall time 0.0s"},
      {{5, 0, 0, 0, {}, 10000000, 0}, "varn-sim: deadlock: 0 iterations done, no failure, virtual time 10s, wall time 0.0s"},
      {{6, 0, -1, 0, {}, 0, 0}, "varn-sim: runner fault: 0 iterations done, no failure, virtual time 0s, wall time 0.0s"},
      {{7, 0, 1, 1, failure, 14200000, 0},
       "varn-sim: standard output lost: 1 iteration done, first failure in iteration 1 (the tool's offset 9096480 = "
       "disc bytes 0x8ECD20 to 0x92333F, 222752 bytes), virtual time 14s, wall time 0.0s"},
      // Interrupted: where the run was, in the stress loop or before it.
      {{130, SIGINT, 5, 5, {}, 80000000, 2}, "varn-sim: interrupted by SIGINT in iteration 5: 5 iterations done, no "
                                             "failure, virtual time 1m20s, wall time 2.0s"},
      {{143, SIGTERM, -1, 0, {}, 3000000, 2},
       "varn-sim: interrupted by SIGTERM in the set-up: 0 iterations done, no failure, virtual time 3s, wall time 2.0s"},
  };
  // A mismatch does not stop the loop, so one run reports every row that differs.
  for (const Case& c : cases) EXPECT_EQ(tools::summaryLine(c.summary), c.line);
}

} // namespace
