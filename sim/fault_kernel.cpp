// sim/fault_kernel.cpp - the kernel's rules into KernelFaults and back: one switch per step, so a
// new kernel rule is named by the compiler in each.
#include "sim/fault_kernel.h"

#include <map>

namespace sim {

// Stores kernel rules in the fields of KernelFaults and reads them back as text, as a walk and as
// fired counts. A rule travels as a rule, an index and a value, with 0 passed where its kind has
// none. addKernelRule compares a new rule with the stored ones before it writes; eachKernelRule
// hands the stored ones to a callback, which can give them straight to kernelRuleText and
// kernelRuleFired. No state is held here between calls.
std::string kernelRuleText(KernelRule rule, unsigned index, std::int32_t value) {
  const FaultWord& w = wordOf(rule);
  FaultValues v;
  v.index = index;
  v.value = value;
  return w.name + w.describe(w, v);
}

// The first switch only looks for a clash and the second only stores, so a refused rule leaves
// kernel as it was. A non-empty earlier is what marks the clash, and why is written only then.
bool addKernelRule(KernelRule rule, unsigned n, std::int32_t v, KernelFaults& kernel, std::string& why) {
  std::string earlier;
  bool same = false;
  switch (rule) {
    case KernelRule::QueueCreate:
      if (const auto it = kernel.queueCreate.find(n); it != kernel.queueCreate.end()) {
        earlier = kernelRuleText(KernelRule::QueueCreate, n, it->second);
        same = it->second == v;
      }
      break;
    case KernelRule::OpenRefuse:
    case KernelRule::OpenDescriptor:
      // Both decide what open returns.
      if (kernel.openRefuse) {
        earlier = kernelRuleText(KernelRule::OpenRefuse, 0, *kernel.openRefuse);
        // Kind and value must both match to count as a repeat: with openRefuse holding 5, an
        // OpenDescriptor of 5 is a conflict, not "given twice".
        same = rule == KernelRule::OpenRefuse && *kernel.openRefuse == v;
      } else if (kernel.openDescriptor) {
        earlier = kernelRuleText(KernelRule::OpenDescriptor, 0, *kernel.openDescriptor);
        same = rule == KernelRule::OpenDescriptor && *kernel.openDescriptor == v;
      }
      break;
    case KernelRule::DestroyReturns:
      // The comma keeps both assignments under the if. This rule carries no value, so a second one
      // can only be a repeat.
      if (kernel.destroyReturns) earlier = kernelRuleText(KernelRule::DestroyReturns, 0, 0), same = true;
      break;
    case KernelRule::TimerLost:
      if (kernel.lostTimers.count(n) != 0) earlier = kernelRuleText(KernelRule::TimerLost, n, 0), same = true;
      break;
  }
  if (!earlier.empty()) {
    why = same ? "given twice" : "conflicts with " + earlier + ": only one of them can take effect";
    return false;
  }
  switch (rule) {
    case KernelRule::QueueCreate: kernel.queueCreate[n] = v; break;
    case KernelRule::OpenRefuse: kernel.openRefuse = v; break;
    case KernelRule::OpenDescriptor: kernel.openDescriptor = v; break;
    case KernelRule::DestroyReturns: kernel.destroyReturns = true; break;
    case KernelRule::TimerLost: kernel.lostTimers.insert(n); break;
  }
  return true;
}

namespace {

// The rules of one kind in the kernel's part.
void eachOf(KernelRule rule, const KernelFaults& k, const std::function<void(KernelRule, unsigned, std::int32_t)>& each) {
  switch (rule) {
    case KernelRule::QueueCreate:
      for (const auto& [n, v] : k.queueCreate) each(rule, n, v);
      break;
    case KernelRule::OpenRefuse:
      if (k.openRefuse) each(rule, 0, *k.openRefuse);
      break;
    case KernelRule::OpenDescriptor:
      if (k.openDescriptor) each(rule, 0, *k.openDescriptor);
      break;
    case KernelRule::DestroyReturns:
      if (k.destroyReturns) each(rule, 0, 0);
      break;
    case KernelRule::TimerLost:
      for (const unsigned n : k.lostTimers) each(rule, n, 0);
      break;
  }
}

} // namespace

void eachKernelRule(const KernelFaults& kernel, const std::function<void(KernelRule, unsigned, std::int32_t)>& each) {
  for (const FaultWord& w : faultWords()) {
    // The role is tested before the cast because codes in rows of other roles belong to other
    // enums.
    if (w.role == FaultWord::Role::Kernel) eachOf(static_cast<KernelRule>(w.code), kernel, each);
  }
}

std::uint64_t kernelRuleFired(KernelRule rule, unsigned n, const KernelFaultCounts& counts) {
  auto count = [](const std::map<unsigned, std::uint64_t>& m, unsigned i) {
    const auto it = m.find(i);
    // An index with no entry counts as 0.
    return it == m.end() ? std::uint64_t{0} : it->second;
  };
  switch (rule) {
    case KernelRule::QueueCreate: return count(counts.queueCreate, n);
    case KernelRule::OpenRefuse: return counts.openRefuse;
    case KernelRule::OpenDescriptor: return counts.openDescriptor;
    case KernelRule::DestroyReturns: return counts.destroyReturns;
    case KernelRule::TimerLost: return count(counts.lostTimers, n);
  }
  return 0;
}

} // namespace sim
