// tools/fault_enumeration.h - every kernel call and drive command of a short run faulted in turn:
// one run per call and per fault that fits it, each classified as detected, harmless, silent or hung.
// The pieces: the cases (fault_cases), the child processes that run them (process_pool), the bytes
// they send back (fault_codec), the classifier (fault_classifier, over the log checker's reading in
// console_check) and the table (fault_table).
#ifndef TOOLS_FAULT_ENUMERATION_H
#define TOOLS_FAULT_ENUMERATION_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/checker.h"         // CheckerOptions
#include "sim/run.h"                // ImageRunner
#include "tools/fault_cases.h"      // FaultCase
#include "tools/fault_classifier.h" // Outcome, Observed, CaseResult
#include "tools/stop_signals.h"     // stopSignal

namespace tools {

struct EnumerationSpec {
  std::uint32_t stopAfter = 2;  // the run: the set-up stage and iterations 0 to stopAfter - 1
  // The host build's entry (the tool's main), or the emulated image's path and a loader for it:
  // every run loads the image afresh, so the tool's static storage starts zero-filled each time.
  std::int32_t (*entry)() = nullptr;
  std::string image;
  std::function<std::unique_ptr<sim::ImageRunner>(const std::string& path, std::string& error)> loadImage;
  // How the log checker reads the runs' console text: the iteration numbers of the build that runs
  // (each run is checked on one thread, whatever `threads` says).
  report::CheckerOptions check;
  unsigned jobs = 0;         // runs at once, each in its own process (0: one per processor)
  unsigned sampleEvery = 1;  // of the stress loop's calls and commands, fault only every n-th
  std::string only;          // a case id: run that case alone
  // The shard of the cases to run: those whose place in the whole enumeration's order, taken mod
  // `shards`, is `shard` (0-based). The split depends on the case order alone, so shards run on
  // different machines together make exactly the cases of one unsharded enumeration.
  unsigned shard = 0;
  unsigned shards = 1;
  // A file the runs' rows are appended to as JSON lines ("": none), and the version line they carry.
  std::string rowsFile;
  std::string tool;
  std::string program = "varn-sim";  // the re-run commands' program
  // A run still going at its time limit is killed and counts as hung. The untouched run may take
  // this long for each iteration asked for and once more for the set-up; a faulted run this long,
  // or ten times the untouched run's time if that is longer.
  std::chrono::milliseconds timeLimit{60000};
  // The stop signal that has arrived, or 0; polled between runs. Once it gives a signal, the runs
  // under way are killed and the enumeration ends with the results it has.
  std::function<int()> pendingStop = &stopSignal;
  // Called with each run's result as it comes in, in the order the runs end (may be empty).
  std::function<void(const CaseResult&)> onResult;
};

struct Enumeration {
  std::string error;            // the untouched run or a case could not be run ("" when all ran)
  bool untouchedRan = false;    // the run without faults was made, and:
  Observed untouched;           // it
  std::size_t calls = 0;        // kernel calls of the untouched run
  std::size_t commands = 0;     // drive commands of the untouched run
  std::size_t planned = 0;      // faulted runs to make (this shard's)
  std::size_t allCases = 0;     // cases of the whole enumeration, every shard's
  std::vector<CaseResult> results;  // the runs made, in case order (all planned unless stopped)
  int stoppedBy = 0;            // the stop signal that ended the enumeration early, or 0
  std::string firstNotRun;      // then the id of the first case in order without a result ("" if none)
  std::size_t wrong() const;
};

// Runs the untouched run, then every case (or the one named by spec.only), in parallel processes.
Enumeration enumerateFaults(const EnumerationSpec& spec);

// varn-sim --enumerate-faults[=ID]: installs the stop signals' handlers, runs the enumeration,
// prints the table of every run made (of the one case, with its console text first) and the
// summary. The exit status is 0 when no run fell in the wrong class, 1 otherwise, 2 when the
// enumeration itself could not run, 7 when standard output could not be written, 128 + the signal
// when a stop signal ended it early (the table then holds the runs made so far).
int runEnumeration(const EnumerationSpec& spec);

} // namespace tools

#endif // TOOLS_FAULT_ENUMERATION_H
