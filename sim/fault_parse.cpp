// sim/fault_parse.cpp - the fault rules' parser: a rule's words found in the table and read by
// their rows, then the refusals of rules that could not all take effect.
#include <cstring> // std::strlen

#include "sim/fault_kernel.h" // addKernelRule: the kernel's rules and their refusals
#include "sim/fault_plan.h"
#include "sim/fault_reads.h"  // the reads a rule names, for rules spelt differently

namespace sim {

namespace {

using Role = FaultWord::Role;
using Value = FaultWord::Value;
using Action = FaultRule::Action;
using Kind = FaultTarget::Kind;

// The forms of one role's words, for an error line: "(status=V, recv-fail, ...)".
std::string formsOf(Role role) {
  std::string out;
  for (const FaultWord& w : faultWords()) {
    if (w.role != role) continue;
    out += out.empty() ? "(" : ", ";
    out += w.form;
  }
  return out + ")";
}

bool parseAction(const std::string& text, FaultValues& into, std::string& why) {
  const std::size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const FaultWord* w = findWord(Role::Action, name);
  if (w == nullptr) {
    why = "unknown action " + quotedRuleText(name) + " " + formsOf(Role::Action);
    return false;
  }
  into.rule.action = static_cast<Action>(w->code);
  return w->parse(*w, eq == std::string::npos ? std::string() : text.substr(eq), into, why);
}

// A target's row by its name and the shape of what follows: "read" or "read#N", "iter#I" or
// "iter#I.C".
bool parseTarget(const std::string& where, FaultValues& into, std::string& why) {
  const std::size_t hash = where.find('#');
  const std::string name = where.substr(0, hash);
  const std::string rest = hash == std::string::npos ? std::string() : where.substr(hash);
  const bool dotted = rest.find('.') != std::string::npos;
  const FaultWord* found = nullptr;
  for (const FaultWord& w : faultWords()) {
    if (w.role != Role::Target || name != w.name) continue;
    if ((w.value == Value::None) != rest.empty()) continue;
    if (w.value == Value::IterationDot && !dotted) continue;
    if (w.value == Value::Iteration && dotted) continue;
    found = &w;
    break;
  }
  if (found == nullptr) {
    why = "unknown target " + quotedRuleText(where) + " " + formsOf(Role::Target);
    return false;
  }
  into.rule.target.kind = static_cast<Kind>(found->code);
  return found->parse(*found, rest, into, why);
}

// Whether the action can apply to the commands the target names: a transfer to corrupt, a
// completion to fail or lose.
bool fitsTarget(const FaultRule& rule, std::string& why) {
  const FaultWord& action = wordOf(rule.action);
  const FaultWord& target = wordOf(rule.target.kind);
  if (action.data && !target.data) {
    why = std::string(target.noun) + " transfers no data" + (rule.action == Action::Corrupt ? " to corrupt" : "");
    return false;
  }
  if (action.completion && !target.completion) {
    why = std::string(target.noun) + " is synchronous: it has no completion to fail or lose";
    return false;
  }
  return true;
}

std::string readName(const ReadPlace& p) {
  return "iteration " + std::to_string(p.iteration) + "'s raw read " + std::to_string(p.chunk);
}

// Two rules of one action on the same target cannot both take effect: a later status or latency
// hides an earlier one, and a corruption given twice undoes itself. The same holds when the targets
// are spelt differently but name the same reads (read#0 and iter#0.0), and for two corruptions of
// one byte on any read they share.
bool sameTarget(const FaultRule& rule, const FaultRule& other, std::string& why) {
  if (other.target != rule.target) return false;
  if (rule.action == Action::Corrupt && other.offset != rule.offset) return false;
  if (other == rule) {
    why = rule.action == Action::Corrupt ? "given twice (the second corruption would undo the first)" : "given twice";
  } else {
    why = "conflicts with " + describe(other) + ": only one of them can take effect";
  }
  return true;
}

bool sameReads(const FaultRule& rule, const FaultRule& other, std::string& why) {
  // Every raw read is only ever named as such (and identical targets are handled already); only
  // a corruption shares a byte with one.
  const bool anyRead = rule.target.kind == Kind::AnyRead || other.target.kind == Kind::AnyRead;
  if (anyRead && rule.action != Action::Corrupt) return false;
  const LoopReads& loop = LoopReads::product();
  if (rule.action == Action::Corrupt) {
    const std::optional<CorruptByte> shared = sameByte(rule, other, loop);
    if (!shared) return false;
    why = "corrupts the same byte as " + describe(other) + " (byte " + std::to_string(shared->pos) + " of " +
          readName(shared->place) + "): " +
          (rule.mask == other.mask ? "the second corruption would undo the first" : "only one of them can take effect");
    return true;
  }
  // Only one read has two spellings (read#N, iter#I.C, and iter#I for an iteration of one read):
  // an iteration of several reads is only ever named as such.
  const RuleReads reads = readsOf(rule.target, loop);
  if (reads.kind != RuleReads::Kind::One || readsOf(other.target, loop) != reads) return false;
  const std::string what = "raw read (" + readName(reads.place) + ")";
  FaultRule respelt = other;
  respelt.target = rule.target;
  if (respelt == rule) {
    why = "given twice: " + describe(other) + " names the same " + what;
  } else {
    why = "conflicts with " + describe(other) + ", which names the same " + what + ": only one of them can take effect";
  }
  return true;
}

// Two disc ranges of one action that share bytes: the reads there would have two values of it.
bool overlappingRanges(const FaultRule& rule, const FaultRule& other, std::string& why) {
  if (rule.target.kind != Kind::Disc || other.target.kind != Kind::Disc) return false;
  if (rule.target.end < other.target.index || other.target.end < rule.target.index) return false;
  why = "overlaps the range of " + describe(other) + ": only one of them can take effect on the bytes they share";
  return true;
}

// Whether the rule may join the drive's rules; refused with the reason when it cannot take effect
// beside one of them.
bool distinct(const FaultRule& rule, const DrivePlan& plan, std::string& why) {
  auto raw = [](const FaultTarget& t) { return t.kind != Kind::Setup && t.kind != Kind::DiscId; };
  for (const FaultRule& other : plan.rules) {
    if (other.action != rule.action) continue;
    if (sameTarget(rule, other, why)) return false;
    if (overlappingRanges(rule, other, why)) return false;
    if (raw(rule.target) && raw(other.target) && other.target != rule.target && sameReads(rule, other, why)) {
      return false;
    }
  }
  return true;
}

bool parseDriveRule(const std::string& text, std::size_t at, DrivePlan& plan, std::string& why) {
  FaultValues v;
  if (!parseAction(text.substr(0, at), v, why)) return false;
  if (!parseTarget(text.substr(at + 1), v, why)) return false;
  if (!fitsTarget(v.rule, why)) return false;
  if (!distinct(v.rule, plan, why)) return false;
  plan.rules.push_back(v.rule);
  return true;
}

// The kernel's row a rule without '@' names, as its form attaches a value: the word alone,
// "word#..." or "word=...".
const FaultWord* kernelWord(const std::string& text) {
  for (const FaultWord& w : faultWords()) {
    if (w.role != Role::Kernel) continue;
    const std::string name = w.name;
    const char attach = w.form[name.size()];
    if (attach == '\0' && text == name) return &w;
    if (attach == '#' && text.rfind(name + "#", 0) == 0) return &w;
    if (attach == '=' && text.substr(0, text.find('=')) == name) return &w;
  }
  return nullptr;
}

bool parseKernelRule(const FaultWord& w, const std::string& text, KernelFaults& kernel, std::string& why) {
  FaultValues v;
  if (!w.parse(w, text.substr(std::strlen(w.name)), v, why)) return false;
  return addKernelRule(static_cast<KernelRule>(w.code), v.index, v.value, kernel, why);
}

bool parseRandomRule(const std::string& text, DrivePlan& plan, std::string& why) {
  const FaultWord& w = randomWord();
  const std::string rest = text.substr(std::strlen(w.name));
  // A second random rule is refused before its numbers are read (a malformed list of them first).
  std::size_t colons = 0;
  for (const char c : rest) colons += c == ':' ? 1 : 0;
  if (plan.random && colons <= 3) {
    why = "a plan takes one random rule";
    return false;
  }
  FaultValues v;
  if (!w.parse(w, rest, v, why)) return false;
  plan.random = v.random;
  return true;
}

bool parseOne(const std::string& text, FaultPlan& plan, std::string& why) {
  if (text.empty()) {
    why = "empty rule";
    return false;
  }
  const std::size_t at = text.find('@');
  if (at != std::string::npos) return parseDriveRule(text, at, plan.drive, why);
  if (text.rfind(std::string(randomWord().name) + ":", 0) == 0) return parseRandomRule(text, plan.drive, why);
  if (const FaultWord* w = kernelWord(text)) return parseKernelRule(*w, text, plan.kernel, why);
  if (findWord(Role::Action, text.substr(0, text.find('='))) != nullptr) {
    why = "missing '@' and a target (ACTION@WHERE)";
    return false;
  }
  if (text == randomWord().name) {
    why = "random needs a seed: random:SEED[:RATE[:ITERS]]";
    return false;
  }
  why = "unknown rule (see the fault syntax in --help)";
  return false;
}

} // namespace

bool parseFaultRule(const std::string& text, FaultPlan& plan, std::string& error) {
  FaultPlan next = plan;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string one = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string why;
    if (!parseOne(one, next, why)) {
      error = "fault rule " + quotedRuleText(one) + ": " + why;
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  plan = std::move(next);
  return true;
}

} // namespace sim
