// sim/fault_rule.h - a fault plan as plain data: which drive commands a rule targets, what it does
// to them, the random mode, and the plan that holds the drive's part and the kernel's.
#ifndef SIM_FAULT_RULE_H
#define SIM_FAULT_RULE_H

#include <cstddef> // size_t
#include <cstdint>
#include <optional>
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
    Disc,            // every raw read with a byte in disc bytes `index` to `end` (both included)
  };
  Kind kind = Kind::AnyRead;
  std::uint64_t index = 0;
  std::uint32_t chunk = 0;
  std::uint64_t end = 0;

  bool operator==(const FaultTarget&) const = default;
};

struct FaultRule {
  enum class Action {
    Status,       // complete with `value` as status; nothing is transferred
    ReceiveFail,  // the data arrives, but the receive of its completion fails
    Lost,         // no completion is ever posted
    Latency,      // the completion comes `value` microseconds after the command
    Corrupt,      // XOR `mask` into the byte at `offset` (in the chunk; in the section for Iteration)
    // What a raw read transfers, as a faulty drive or driver delivers it (status done):
    ZeroFill,        // zeros instead of the disc's bytes
    FfFill,          // 0xFF bytes instead of the disc's bytes
    ShortTransfer,   // only the first `value` bytes arrive; the rest of the buffer keeps what it held
    Shifted,         // the bytes from `value` (signed, two's complement) bytes further on the disc
    WordOffsetAsBytes,  // the bytes from the disc byte the word offset names (offset / 4)
    Swap16,          // each 16-bit unit's two bytes swapped
    Swap32,          // each 32-bit unit's four bytes reversed
    PreviousSection, // the bytes at the same place of the previous iteration's section
    // A slow zone: the transfer of the read's bytes that the target covers takes `value` times as
    // long (a Disc target covers its range, any other the whole read).
    Slow,
    Retry,        // the read is retried `value` times, each taking `eachUs` more
  };
  FaultTarget target;
  Action action = Action::Status;
  std::uint32_t value = 0;
  std::uint64_t offset = 0;
  std::uint8_t mask = 0xFF;
  std::uint32_t eachUs = 0;

  bool operator==(const FaultRule&) const = default;
};

// How many actions there are (the drive keeps one slot per action); the vocabulary table checks
// at compile time that it has exactly this many action rows.
constexpr std::size_t kFaultActions = 15;
constexpr std::size_t slotOf(FaultRule::Action a) { return static_cast<std::size_t>(a); }

// The actions that change what a read transfers (the last of them on a read is in effect).
constexpr bool transferAction(FaultRule::Action a) {
  return a >= FaultRule::Action::ZeroFill && a <= FaultRule::Action::PreviousSection;
}

// Random mode: raw reads of the stress loop fail or are corrupted at random, replayably from the
// seed. The rule random:SEED[:RATE[:ITERS]] keeps only these three numbers: the faults are drawn
// as the run goes (RandomFaults), so the plan stays this small whatever the rate, describe()
// writes the rule back as it is, and expandRandom() gives its concrete rules when they are wanted.
struct RandomMode {
  std::uint64_t seed = 0;
  double rate = 0.0;
  std::uint32_t iterations = 0;
  bool transfers = false;  // draws the transfer actions as well (random:SEED:RATE:ITERS:transfers)

  bool operator==(const RandomMode&) const = default;
};

// The drive's part of a plan: every rule that matches a command applies, in order, then the
// random mode's fault of the read, if it draws one. Of the rules of one action that match a
// command, the last one applied is the one in effect (a later status or latency replaces an
// earlier one; the random mode's fault comes last of all).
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

} // namespace sim

#endif // SIM_FAULT_RULE_H
