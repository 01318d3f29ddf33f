// tools/fault_cases.h - the fault enumeration's cases: for every kernel call and drive command of an
// observed run, the faults that fit it, each with the id that re-runs it and the reason (if any) why
// the run may come out unchanged.
#ifndef TOOLS_FAULT_CASES_H
#define TOOLS_FAULT_CASES_H

#include <cstdint> // uint64_t
#include <optional>
#include <string>
#include <vector>

#include "sim/fault_plan.h" // FaultPlan
#include "sim/run.h"        // CallEvent, DriveEvent, CallFault

namespace tools {

// A kernel call the case needs the run to make for its fault to apply (the kernel's own rules:
// refused queues, lost timers, refused opens), counted from 0 per service.
struct NeededCall {
  int service = 0;
  std::uint64_t nth = 0;
};

// One faulted run: which call or command, which fault, and how it is applied.
struct FaultCase {
  std::string id;          // names the case: varn-sim --enumerate-faults=ID re-runs it alone
  std::string call;        // the call or command, with its place in the run
  std::string fault;       // the fault, in words
  std::optional<sim::CallFault> callFault;  // a kernel call's result replaced
  sim::FaultPlan plan;     // or drive and kernel rules
  std::optional<NeededCall> needs;  // a kernel rule's call, to tell whether the rule applied
  bool changesData = false;  // the fault alters bytes that the stress loop compares
  std::string harmlessBecause;  // why an unchanged run is expected to be unchanged ("" if not)
};

// The cases of a run whose calls and commands were observed, in run order: each command's cases
// follow the call that carried it. The set-up's calls and commands are all taken; of the stress
// loop's, every sampleEvery-th (1: all).
std::vector<FaultCase> casesOf(const std::vector<sim::CallEvent>& calls, const std::vector<sim::DriveEvent>& commands,
                               unsigned sampleEvery);

} // namespace tools

#endif // TOOLS_FAULT_CASES_H
