// sim/fault_plan.h - what the simulated drive and kernel do wrong, and when: plain data, parsed from
// the front end's --fault rules through one table of the syntax's words, written back, checked
// against the run and counted after it.
#ifndef SIM_FAULT_PLAN_H
#define SIM_FAULT_PLAN_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/fault_random.h" // RandomFaults, expandRandom: the random mode's draw
#include "sim/fault_rule.h"   // FaultRule, FaultPlan: the plan as data
#include "sim/fault_words.h"  // FaultWord, faultWords(): the syntax's vocabulary
#include "sim/kernel.h"       // KernelFaultCounts

namespace sim {

// Parses rules in the front end's syntax into plan (adding to what it holds): one rule, or several
// separated by ','. On a malformed rule returns false, leaves plan as it was and says why in
// `error`, one line naming the rule. Rules that could not all take effect are refused: a rule given
// twice, two rules of one action on the same reads however their targets are spelt, two corrupt
// rules of one byte of a read, two kernel rules that set the same thing.
bool parseFaultRule(const std::string& text, FaultPlan& plan, std::string& error);

// The plan written back in the same syntax, one rule per line: the drive's rules, the kernel's,
// then the random rule. Parsed again, line by line, it gives the same plan.
std::string describe(const FaultPlan& plan);
// One rule in that syntax.
std::string describe(const FaultRule& rule);
std::string describe(const RandomMode& mode);

// The plan with its random mode written out as the concrete rules it draws (the rules that replay
// it without the seed), one rule per call of `line`, without line ends.
void describeExpanded(const FaultPlan& plan, const std::function<void(const std::string&)>& line);

// The plan's rules that can never take effect in a run that ends after `stopAfter` iterations
// (nullopt: the whole stress loop), one line each: the rule and why.
std::vector<std::string> unreachableRules(const FaultPlan& plan, std::optional<std::uint32_t> stopAfter);

// How often each rule of a plan took effect: the drive's per rule (DriveStats::ruleFired) and for
// the random mode, the kernel's (KernelFaultCounts).
struct FaultFired {
  std::string rule;  // as describe() writes it
  std::uint64_t times = 0;
};
std::vector<FaultFired> firedCounts(const FaultPlan& plan, const std::vector<std::uint64_t>& ruleFired,
                                    std::uint64_t randomFired, const KernelFaultCounts& kernel);

// The syntax, for --help.
const char* faultSyntaxHelp();

} // namespace sim

#endif // SIM_FAULT_PLAN_H
