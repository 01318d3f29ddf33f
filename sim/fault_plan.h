// sim/fault_plan.h - what the simulated drive and kernel do wrong, and when: plain data, parsed from
// the front end's --fault rules through one table of the syntax's words.
#ifndef SIM_FAULT_PLAN_H
#define SIM_FAULT_PLAN_H

#include <cstddef> // size_t
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/kernel.h"  // KernelFaults, the plan's kernel part
#include "sim/pattern.h" // PatternStream: the random mode walks the loop's sections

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

  bool operator==(const FaultTarget&) const = default;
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

  bool operator==(const FaultRule&) const = default;
};

// Random mode: raw reads of the stress loop fail or are corrupted at random, replayably from the
// seed. The rule random:SEED[:RATE[:ITERS]] keeps only these three numbers: the faults are drawn
// as the run goes (RandomFaults), so the plan stays this small whatever the rate, describe()
// writes the rule back as it is, and expandRandom() gives its concrete rules when they are wanted.
struct RandomMode {
  std::uint64_t seed = 0;
  double rate = 0.0;
  std::uint32_t iterations = 0;

  bool operator==(const RandomMode&) const = default;
};

// The drive's part of a plan: every rule that matches a command applies, in order, then the
// random mode's fault of the read, if it draws one.
struct DrivePlan {
  std::vector<FaultRule> rules;
  std::optional<RandomMode> random;

  bool operator==(const DrivePlan&) const = default;
};

// A whole plan, already split: the drive takes `drive`, the kernel `kernel`.
struct FaultPlan {
  DrivePlan drive;
  KernelFaults kernel;

  bool operator==(const FaultPlan&) const = default;
};

// Random mode's defaults.
constexpr double kDefaultRandomRate = 0.02;
constexpr std::uint32_t kDefaultRandomIterations = 20;

// The words of the fault syntax, one row each; the parser, describe(), the help text and the check
// of which action fits which target all read this table.
struct FaultWord {
  enum class Role {
    Action,  // ACTION of ACTION@WHERE: code is a FaultRule::Action
    Target,  // WHERE of ACTION@WHERE: code is a FaultTarget::Kind
    Kernel,  // a rule of its own for the kernel: code is a KernelRule
    Random,  // the random mode
  };
  // What the word carries.
  enum class Value {
    None,          // the word alone: "lost", "setup", "destroy-returns"
    Unsigned32,    // "=V", 0 to 0xffffffff
    OffsetMask,    // "=OFF[^MASK]"
    Index,         // "#N" (read#N: any 64-bit index; timer-lost#N: 32 bits)
    Iteration,     // "#I" of a 32-bit iteration number
    IterationDot,  // "#I.C": iteration and chunk, 32 bits each
    IndexSigned,   // "#N=V" with V a negative 32-bit result
    Signed32,      // "=V", a 32-bit signed value
    Seed,          // ":SEED[:RATE[:ITERS]]"
  };
  const char* name;  // the word as written, without its value
  const char* form;  // the word with its value, as the help and the error lines show it
  Role role;
  Value value;
  int code;
  // Actions: what the command must have for the action to apply. Targets: what the command has.
  bool data;        // a transfer into the caller's buffer
  bool completion;  // an asynchronous completion
  const char* noun;  // targets: the commands named in an error line ("the set-up command")
  const char* help;  // the help text; '\n' continues it on an indented line
};

// The kernel's rules, as FaultWord::code of the Kernel rows.
enum class KernelRule { QueueCreate, OpenRefuse, OpenDescriptor, DestroyReturns, TimerLost };

std::span<const FaultWord> faultWords();

// Parses rules in the front end's syntax into plan (adding to what it holds): one rule, or several
// separated by ','. On a malformed rule returns false, leaves plan as it was and says why in
// `error`, one line naming the rule.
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

// The random mode's faults, drawn from the seed as the run goes: one generator walks the stress
// loop's raw reads in order (iteration by iteration, chunk by chunk, each section's chunk count
// from the pattern) and draws for each read whether it is faulted and how. Memory and time per
// read stay the same whatever the rate.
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

  RandomMode mode_;
  std::uint64_t rng_ = 0;
  PatternStream pattern_;
  std::uint32_t iteration_ = 0;  // the read the walk draws for next
  std::uint32_t chunk_ = 0;
  std::uint32_t size_ = 0;       // that iteration's section size
  std::uint32_t chunks_ = 0;
  bool entered_ = false;         // size_ and chunks_ are those of iteration_
};

// Every concrete rule of the random mode, in the walk's order.
void expandRandom(const RandomMode& mode, const std::function<void(const FaultRule&)>& each);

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
