// sim/fault_random.h - the random mode's faults, drawn from its seed read by read as the run goes.
#ifndef SIM_FAULT_RANDOM_H
#define SIM_FAULT_RANDOM_H

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/fault_rule.h" // RandomMode, FaultRule
#include "sim/loop.h"       // LoopSections: the walk follows the loop's sections

namespace sim {

// One generator walks the stress loop's raw reads in order (iteration by iteration, chunk by
// chunk, each section's chunk count from the pattern) and draws for each read whether it is
// faulted and how. Memory and time per read stay the same whatever the rate.
class RandomFaults {
 public:
  explicit RandomFaults(const RandomMode& mode);

  // The fault on raw read `chunk` (from 0) of stress iteration `iteration`, if the mode draws one.
  // Reads asked for in the loop's order cost one draw each; an earlier one starts the walk again.
  std::optional<FaultRule> at(std::uint64_t iteration, std::uint32_t chunk);
  // The next fault in the walk, or nullopt once iterations 0 to mode.iterations - 1 are done.
  std::optional<FaultRule> next();

 private:
  void restart();
  bool enterIteration();  // loads the cursor's section; false past the last iteration
  std::optional<FaultRule> draw();
  // One of the transfer actions (kind 0 to 7) on the rule's read of `length` bytes.
  FaultRule transferFault(FaultRule rule, std::uint64_t kind, std::uint32_t length);

  RandomMode mode_;
  std::uint64_t rng_ = 0;
  LoopSections sections_;
  std::uint32_t iteration_ = 0;  // the read the walk draws for next
  std::uint32_t chunk_ = 0;
  Section section_;              // iteration_'s section, once entered
  std::uint32_t chunks_ = 0;
  bool entered_ = false;         // section_ and chunks_ are those of iteration_
};

// Every concrete rule of the random mode, in the walk's order.
void expandRandom(const RandomMode& mode, const std::function<void(const FaultRule&)>& each);

} // namespace sim

#endif // SIM_FAULT_RANDOM_H
