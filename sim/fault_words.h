// sim/fault_words.h - the words of the fault syntax, one row each, every row with its own reader
// and writer of the value it carries; the parser, describe(), the help text and the check of which
// action fits which target all read this table.
#ifndef SIM_FAULT_WORDS_H
#define SIM_FAULT_WORDS_H

#include <cstdint>
#include <span>
#include <string>

#include "sim/fault_rule.h" // FaultRule, RandomMode: what the rows' values go into

namespace sim {

// The kernel's rules, as FaultWord::code of the Kernel rows.
enum class KernelRule { QueueCreate, OpenRefuse, OpenDescriptor, DestroyReturns, TimerLost };

// What one rule's words carry, as the rows read and write it: a drive rule's action and target
// fill `rule`, a kernel rule its index and value, the random rule `random`.
struct FaultValues {
  FaultRule rule;
  unsigned index = 0;      // queue#N, timer-lost#N
  std::int32_t value = 0;  // queue#N=V, open=V, open-fd=V
  RandomMode random;
};

struct FaultWord {
  enum class Role {
    Action,  // ACTION of ACTION@WHERE: code is a FaultRule::Action
    Target,  // WHERE of ACTION@WHERE: code is a FaultTarget::Kind
    Kernel,  // a rule of its own for the kernel: code is a KernelRule
    Random,  // the random mode
  };
  // The shape of what follows the word, which tells rows of one name apart ("read", "read#N").
  enum class Value {
    None,          // the word alone: "lost", "setup", "destroy-returns"
    Unsigned32,    // "=V", 0 to 0xFFFFFFFF
    OffsetMask,    // "=OFF[^MASK]"
    Index,         // "#N" (read#N: any 64-bit index; timer-lost#N: 32 bits)
    Iteration,     // "#I" of a 32-bit iteration number
    IterationDot,  // "#I.C": iteration and chunk, 32 bits each
    IndexSigned,   // "#N=V" with V a negative 32-bit result
    Signed32,      // "=V", a 32-bit signed value
    Seed,          // ":SEED[:RATE[:ITERS]]"
    CountTime,     // "=N:US": a count and a time in microseconds, 32 bits each
    Range,         // "#BEGIN-END": disc bytes, both included, 64 bits each
  };
  // Reads what follows the word in a rule ("=2", "#4.2", ":9:0.5", or nothing) into `into`; on a
  // bad value returns false and says why.
  using Parse = bool (*)(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why);
  // Writes the value back as it follows the word; parsed again it gives the same value.
  using Describe = std::string (*)(const FaultWord& self, const FaultValues& from);

  const char* name;  // the word as written, without its value
  const char* form;  // the word with its value, as the help and the error lines show it
  Role role;
  Value value;
  int code;
  Parse parse;
  Describe describe;
  // Actions: what the command must have for the action to apply. Targets: what the command has.
  bool data = false;        // a transfer into the caller's buffer
  bool completion = false;  // an asynchronous completion
  const char* noun = nullptr;  // targets: the commands named in an error line ("the set-up command")
  const char* help = "";       // the help text; '\n' continues it on an indented line
};

std::span<const FaultWord> faultWords();

// The row of each action, target and kernel rule.
const FaultWord& wordOf(FaultRule::Action a);
const FaultWord& wordOf(FaultTarget::Kind k);
const FaultWord& wordOf(KernelRule r);
const FaultWord& randomWord();

// The first row of `role` with this name, if any.
const FaultWord* findWord(FaultWord::Role role, const std::string& name);

// In double quotes, for an error line: control characters and bytes past ASCII as \xHH, so a rule
// from a script or a file can neither break the line nor send control sequences to a terminal.
std::string quotedRuleText(const std::string& s);

// The syntax, for --help, built from the rows.
std::string faultHelpText();

} // namespace sim

#endif // SIM_FAULT_WORDS_H
