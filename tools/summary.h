// tools/summary.h - the one line varn-sim writes at the end of every run: how it ended, how far it
// got, the first failing iteration, virtual and wall time.
#ifndef TOOLS_SUMMARY_H
#define TOOLS_SUMMARY_H

#include <cstdint>
#include <optional>
#include <string>

#include "sim/loop.h" // sim::Section

namespace tools {

struct RunSummary {
  int status = 0;                  // the exit status the program ends with
  int signal = 0;                  // the stop signal that ended the run, or 0
  std::int64_t iteration = -1;     // the iteration the run was in at its end (-1: the set-up)
  std::uint64_t iterationsDone = 0;
  std::optional<sim::Section> firstFailure;
  std::uint64_t virtualUs = 0;
  double wallSeconds = 0;
};

// "varn-sim: failed: 1 iteration done, first failure in iteration 1 (the tool's offset 9096480 =
// disc bytes 0x8ECD20 to 0x92333F, 222752 bytes), virtual time 14s, wall time 0.2s", without a line
// end.
std::string summaryLine(const RunSummary& summary);

} // namespace tools

#endif // TOOLS_SUMMARY_H
