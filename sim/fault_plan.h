// sim/fault_plan.h - what the simulated drive and kernel do wrong, and when: plain data, parsed from
// the front end's --fault rules.
#ifndef SIM_FAULT_PLAN_H
#define SIM_FAULT_PLAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace sim {

// Which drive commands a rule applies to.
struct FaultTarget {
  enum class Kind {
    Setup,           // the set-up command
    DiscId,          // the disc-ID read
    AnyRead,         // every raw read
    Read,            // the raw read with this index in the run (from 0)
    Iteration,       // every raw read of stress iteration `index`
    IterationChunk,  // raw read number `chunk` (from 0) of stress iteration `index`
  };
  Kind kind = Kind::AnyRead;
  std::uint64_t index = 0;
  std::uint32_t chunk = 0;
};

struct FaultRule {
  enum class Action {
    Status,       // complete with `value` as status; nothing is transferred
    ReceiveFail,  // the data arrives, but the receive of its completion fails
    Lost,         // no completion is ever posted
    Latency,      // the completion comes `value` microseconds after the command
    Corrupt,      // XOR `mask` into the byte at `offset` (in the chunk; in the section for Iteration)
  };
  FaultTarget target;
  Action action = Action::Status;
  std::uint32_t value = 0;
  std::uint64_t offset = 0;
  std::uint8_t mask = 0xFF;
};

struct FaultPlan {
  std::vector<FaultRule> rules;  // all that match a command apply, in order
  KernelFaults kernel;
  // Random mode: commands fail or are corrupted at random, replayably from the seed. The rule
  // random:SEED[:RATE[:ITERS]] records these and expands at once into concrete rules (in `rules`),
  // which describe() prints: the seed alone replays them, and so does the printed plan.
  std::optional<std::uint64_t> randomSeed;
  double randomRate = 0.0;
  std::uint32_t randomIterations = 0;
};

// Random mode's defaults.
constexpr double kDefaultRandomRate = 0.02;
constexpr std::uint32_t kDefaultRandomIterations = 20;

// Parses rules in the front end's syntax into plan (adding to what it holds): one rule, or several
// separated by ','. On a malformed rule returns false, leaves plan as it was and says why in
// `error`, one line naming the rule.
bool parseFaultRule(const std::string& text, FaultPlan& plan, std::string& error);

// The plan written back in the same syntax, one rule per line (the random mode prints this).
std::string describe(const FaultPlan& plan);

// The syntax, for --help.
const char* faultSyntaxHelp();

} // namespace sim

#endif // SIM_FAULT_PLAN_H
