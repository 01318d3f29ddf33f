// tools/fault_enumeration.h - every kernel call and drive command of a short run faulted in turn:
// one run per call and per fault that fits it, each classified as detected, harmless, silent or hung.
#ifndef TOOLS_FAULT_ENUMERATION_H
#define TOOLS_FAULT_ENUMERATION_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/run.h"

namespace tools {

// How a faulted run came out.
enum class Outcome {
  Detected,     // an error line, a mismatch, a deadlock report or another exit status
  Harmless,     // transcript and status unchanged, for a stated reason
  Silent,       // the data compared changed, or the transcript did, and the run reported nothing or
                // passed
  Unexplained,  // unchanged without a known reason, or the fault never applied
  Hung,         // the run did not end within its time limit and was killed
};
const char* toString(Outcome outcome);
// Silent, unexplained and hung runs are the ones the enumeration exists to find.
inline bool wrongClass(Outcome outcome) {
  return outcome == Outcome::Silent || outcome == Outcome::Unexplained || outcome == Outcome::Hung;
}

// One faulted run: which call or command, which fault, and how it is applied.
struct FaultCase {
  std::string id;          // names the case: varn-sim --enumerate-faults=ID re-runs it alone
  std::string call;        // the call or command, with its place in the run
  std::string fault;       // the fault, in words
  std::optional<sim::CallFault> callFault;  // a kernel call's result replaced
  sim::FaultPlan plan;     // or drive and kernel rules
  bool changesData = false;  // the fault alters bytes that the stress loop compares
  std::string harmlessBecause;  // why an unchanged run is expected to be unchanged ("" if not)
};

// What a run showed: its console text and exit status (varn-sim's), how it ended, and whether the
// case's fault applied at all.
struct Observed {
  std::string text;
  int status = 0;
  std::string end;  // varn-sim's account of the end ("" when there is nothing to explain)
  bool applied = true;
};

struct CaseResult {
  FaultCase fault;
  Observed observed;  // the faulted run
  Outcome outcome = Outcome::Unexplained;
  std::string how;    // what detected it, why it is harmless, or what changed unseen
  std::string rerun;  // the command that re-runs exactly this case
};

struct EnumerationSpec {
  std::uint32_t stopAfter = 2;  // the run: the set-up stage and iterations 0 to stopAfter - 1
  // The host build's entry (the tool's main), or the emulated image's path and a loader for it:
  // every run loads the image afresh, so the tool's static storage starts zero-filled each time.
  std::int32_t (*entry)() = nullptr;
  std::string image;
  std::function<std::unique_ptr<sim::ImageRunner>(const std::string& path, std::string& error)> loadImage;
  unsigned jobs = 0;         // runs at once, each in its own process (0: one per processor)
  unsigned sampleEvery = 1;  // of the stress loop's calls and commands, fault only every n-th
  std::string only;          // a case id: run that case alone
  std::string program = "varn-sim";  // the re-run commands' program
  // A run still going at its time limit is killed and counts as hung. The untouched run may take
  // this long for each iteration asked for and once more for the set-up; a faulted run this long,
  // or ten times the untouched run's time if that is longer.
  std::chrono::milliseconds timeLimit{60000};
};

struct Enumeration {
  std::string error;            // the untouched run or a case could not be run ("" when all ran)
  Observed untouched;           // the run without faults
  std::size_t calls = 0;        // kernel calls of the untouched run
  std::size_t commands = 0;     // drive commands of the untouched run
  std::vector<CaseResult> results;
  std::size_t wrong() const;
};

// The cases of a run whose calls and commands were observed, in run order.
std::vector<FaultCase> casesOf(const std::vector<sim::CallEvent>& calls, const std::vector<sim::DriveEvent>& commands,
                               unsigned sampleEvery);

// Classifies one faulted run against the untouched one.
CaseResult classify(const FaultCase& fault, const Observed& untouched, const Observed& faulted);

// Runs the untouched run, then every case (or the one named by spec.only), in parallel processes.
Enumeration enumerateFaults(const EnumerationSpec& spec);

// The table, one row per result: call, fault, outcome (with how), re-run command.
std::string formatTable(const std::vector<CaseResult>& results);
// One line: runs, and how many of each outcome.
std::string summaryLine(const Enumeration& enumeration);

// varn-sim --enumerate-faults[=ID]: runs the enumeration, prints the table of every run (of the
// one case, with its console text first) and the summary; the exit status is 0 when no run fell in
// the wrong class, 1 otherwise, 2 when the enumeration itself could not run.
int runEnumeration(const EnumerationSpec& spec);

} // namespace tools

#endif // TOOLS_FAULT_ENUMERATION_H
