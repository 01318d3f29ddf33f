// tools/run_outcome.h - varn-sim's exit statuses and how a run's end is reported.
#ifndef TOOLS_RUN_OUTCOME_H
#define TOOLS_RUN_OUTCOME_H

#include <string>

#include "sim/kernel.h" // sim::RunEnd, sim::Kernel
#include "report/results.h" // Verdict
#include "tools/console_watch.h"

namespace tools {

enum ExitStatus : int {
  kExitPassed = 0,      // the tool printed its PASSED verdict
  kExitFailed = 1,      // the tool printed "do_read_stress failed"
  kExitUsage = 2,       // bad option, value, fault rule, disc image or target image
  kExitStopped = 3,     // --stop-after ended the run
  kExitEndedEarly = 4,  // the thread ended without a verdict
  kExitDeadlock = 5,    // a receive could never have been satisfied
  kExitRunnerFault = 6, // the emulated image misbehaved
  kExitOutputLost = 7,  // standard output could not be written: the console text is incomplete
};

// A printed verdict (Passed or Failed, as ConsoleWatch found it) decides, whatever ended the thread
// afterwards; otherwise the way the run ended.
int exitStatus(sim::RunEnd end, report::Verdict verdict);

// The line for standard error that explains a run that ended without a verdict, or "" when there is
// nothing to explain (a verdict was printed, or the run was stopped as asked).
std::string endReport(const sim::Kernel& kernel, report::Verdict verdict);

// The exit statuses, for --help.
const char* exitStatusHelp();

} // namespace tools

#endif // TOOLS_RUN_OUTCOME_H
