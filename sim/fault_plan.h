// sim/fault_plan.h - what the simulated drive and kernel do wrong, and when: plain data, parsed from
// the front end's --fault rules through one table of the syntax's words.
#ifndef SIM_FAULT_PLAN_H
#define SIM_FAULT_PLAN_H

#include <cstddef> // size_t
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/kernel.h" // KernelFaults, the plan's kernel part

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

// The drive's part of a plan: every rule that matches a command applies, in order.
struct DrivePlan {
  std::vector<FaultRule> rules;
};

// Random mode: commands fail or are corrupted at random, replayably from the seed. The rule
// random:SEED[:RATE[:ITERS]] records these and expands at once into concrete drive rules, which
// describe() prints: the seed alone replays them, and so does the printed plan.
struct RandomMode {
  std::uint64_t seed = 0;
  double rate = 0.0;
  std::uint32_t iterations = 0;
};

// A whole plan, already split: the drive takes `drive`, the kernel `kernel`.
struct FaultPlan {
  DrivePlan drive;
  KernelFaults kernel;
  std::optional<RandomMode> random;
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

// The plan written back in the same syntax, one rule per line (the random mode prints this).
std::string describe(const FaultPlan& plan);

// The syntax, for --help.
const char* faultSyntaxHelp();

} // namespace sim

#endif // SIM_FAULT_PLAN_H
