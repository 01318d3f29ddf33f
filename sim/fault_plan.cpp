// sim/fault_plan.cpp - a plan written back in the fault syntax, rule by rule through the table's
// writers, with its random mode as it is or drawn out, and the counts of what each rule did.
#include "sim/fault_plan.h"

#include "sim/fault_kernel.h" // eachKernelRule, kernelRuleText, kernelRuleFired

namespace sim {

// Writes a plan as rule text and pairs that text with the counts of a finished run. The describe
// overloads build on each other: a rule joins its action's and target's words with "@", and a plan
// puts drive rules first, then kernel rules, then the random one. firedCounts keeps that same
// order, and describeExpanded replaces the random rule with the rules it draws.
std::string describe(const FaultRule& rule) {
  const FaultWord& action = wordOf(rule.action);
  const FaultWord& target = wordOf(rule.target.kind);
  FaultValues v;
  v.rule = rule;
  return action.name + action.describe(action, v) + "@" + target.name + target.describe(target, v);
}

std::string describe(const RandomMode& mode) {
  const FaultWord& w = randomWord();
  FaultValues v;
  v.random = mode;
  return w.name + w.describe(w, v);
}

std::string describe(const FaultPlan& plan) {
  std::string out;
  for (const FaultRule& r : plan.drive.rules) out += describe(r) + "\n";
  eachKernelRule(plan.kernel, [&out](KernelRule rule, unsigned index, std::int32_t value) {
    out += kernelRuleText(rule, index, value) + "\n";
  });
  if (plan.drive.random) out += describe(*plan.drive.random) + "\n";
  return out;
}

void describeExpanded(const FaultPlan& plan, const std::function<void(const std::string&)>& line) {
  FaultPlan concrete = plan;
  // Dropping the random mode from the copy leaves only the fixed rules in the text split below.
  concrete.drive.random.reset();
  const std::string fixed = describe(concrete);
  for (std::size_t start = 0; start < fixed.size();) {
    // Each rule ends in a newline, so find succeeds: "a\nb\n" gives "a", then "b", and start
    // reaches 4, the size. An empty text makes no call.
    const std::size_t end = fixed.find('\n', start);
    line(fixed.substr(start, end - start));
    start = end + 1;
  }
  if (plan.drive.random) expandRandom(*plan.drive.random, [&line](const FaultRule& r) { line(describe(r)); });
}

std::vector<FaultFired> firedCounts(const FaultPlan& plan, const std::vector<std::uint64_t>& ruleFired,
                                    std::uint64_t randomFired, const KernelFaultCounts& kernel) {
  std::vector<FaultFired> out;
  for (std::size_t i = 0; i < plan.drive.rules.size(); ++i) {
    // Counts match rules by position; a rule beyond the end of ruleFired gets 0.
    out.push_back({describe(plan.drive.rules[i]), i < ruleFired.size() ? ruleFired[i] : 0});
  }
  eachKernelRule(plan.kernel, [&](KernelRule rule, unsigned index, std::int32_t value) {
    out.push_back({kernelRuleText(rule, index, value), kernelRuleFired(rule, index, kernel)});
  });
  if (plan.drive.random) out.push_back({describe(*plan.drive.random), randomFired});
  return out;
}

const char* faultSyntaxHelp() {
  // Static, so the text is built once and the returned pointer outlives the call.
  static const std::string help = faultHelpText();
  return help.c_str();
}

} // namespace sim
