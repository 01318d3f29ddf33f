// tests/fuzz/fuzz_fault_rule.cpp - libFuzzer target: the fault-rule parser. Whatever it accepts,
// describe() writes back as rules that parse to the same plan and describe the same again; whatever
// it refuses, it refuses with one line and leaves the plan as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/fault_plan.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // A plan that already holds a rule of each part, so that a refusal is seen to leave it alone and
  // an accepted rule meets rules of its own kind.
  sim::FaultPlan plan;
  std::string error;
  require(sim::parseFaultRule("latency=7@read#2,timer-lost#3", plan, error));
  const sim::FaultPlan before = plan;

  if (!sim::parseFaultRule(text, plan, error)) {
    require(!error.empty() && error.find('\n') == std::string::npos);
    require(plan == before);
    return 0;
  }

  // One rule per line, each line a rule of its own.
  const std::string described = sim::describe(plan);
  sim::FaultPlan again;
  for (std::size_t start = 0; start < described.size();) {
    const std::size_t end = described.find('\n', start);
    require(end != std::string::npos);
    const std::string line = described.substr(start, end - start);
    require(!line.empty() && line.find(',') == std::string::npos);
    if (!sim::parseFaultRule(line, again, error)) std::abort();
    start = end + 1;
  }
  require(again == plan);
  require(sim::describe(again) == described);
  return 0;
}
