// sim/fault_kernel.h - the kernel's part of a fault plan, rule by rule: added with the refusal of
// a rule that sets what an earlier one set, walked in the table's order, written and counted.
#ifndef SIM_FAULT_KERNEL_H
#define SIM_FAULT_KERNEL_H

#include <cstdint>
#include <functional>
#include <string>

#include "sim/fault_words.h" // KernelRule, FaultWord
#include "sim/kernel.h"      // KernelFaults, KernelFaultCounts

namespace sim {

// One kernel rule as written: its word, with the index and value its form takes.
std::string kernelRuleText(KernelRule rule, unsigned index, std::int32_t value);

// Adds one rule to the kernel's part; refuses (false, with the reason) a rule that sets what an
// earlier one set: given twice, or only one of them could apply.
bool addKernelRule(KernelRule rule, unsigned index, std::int32_t value, KernelFaults& kernel, std::string& why);

// Every rule of the kernel's part, in the table's order (by index within a rule).
void eachKernelRule(const KernelFaults& kernel,
                    const std::function<void(KernelRule rule, unsigned index, std::int32_t value)>& each);

// How often one of those rules took effect.
std::uint64_t kernelRuleFired(KernelRule rule, unsigned index, const KernelFaultCounts& counts);

} // namespace sim

#endif // SIM_FAULT_KERNEL_H
