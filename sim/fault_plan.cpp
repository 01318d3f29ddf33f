// sim/fault_plan.cpp - the fault rules' syntax: one table of its words, and the parser, the writer,
// the help text and the random mode's expansion that read it.
#include "sim/fault_plan.h"

#include <array>
#include <charconv> // std::from_chars, std::to_chars for RATE
#include <cstdio>   // std::snprintf

#include "sim/byte_order.h" // loadBigWord: the pattern's words give the loop its sections
#include "sim/hex.h"
#include "sim/number.h" // readUnsigned
#include "sim/run.h"        // the stress loop's constants

namespace sim {

namespace {

using Role = FaultWord::Role;
using Value = FaultWord::Value;
using Action = FaultRule::Action;
using Kind = FaultTarget::Kind;

constexpr int code(Action a) { return static_cast<int>(a); }
constexpr int code(Kind k) { return static_cast<int>(k); }
constexpr int code(KernelRule r) { return static_cast<int>(r); }

// Actions first, then targets, then the kernel's rules and the random mode; the help lists them in
// this order and describe() writes a plan's kernel rules in it.
constexpr std::array<FaultWord, 17> kWords{{
    {"status", "status=V", Role::Action, Value::Unsigned32, code(Action::Status), false, false, nullptr,
     "complete with status V (0 to 0xffffffff); nothing is transferred"},
    {"recv-fail", "recv-fail", Role::Action, Value::None, code(Action::ReceiveFail), false, true, nullptr,
     "the data arrives, but the receive of the completion fails"},
    {"lost", "lost", Role::Action, Value::None, code(Action::Lost), false, true, nullptr,
     "the completion is never posted (the tool then waits forever)"},
    {"latency", "latency=US", Role::Action, Value::Unsigned32, code(Action::Latency), false, false, nullptr,
     "the command takes US microseconds of virtual time"},
    {"corrupt", "corrupt=OFF[^MASK]", Role::Action, Value::OffsetMask, code(Action::Corrupt), true, false, nullptr,
     "XOR MASK (1 to 255, default 0xff) into byte OFF of the chunk\n(of the section for iter#I)"},

    {"setup", "setup", Role::Target, Value::None, code(Kind::Setup), false, false, "the set-up command",
     "the set-up command (status and latency only)"},
    {"disc-id", "disc-id", Role::Target, Value::None, code(Kind::DiscId), true, true, "the disc-ID read",
     "the disc-ID read"},
    {"read", "read", Role::Target, Value::None, code(Kind::AnyRead), true, true, "a raw read", "every raw read"},
    {"read", "read#N", Role::Target, Value::Index, code(Kind::Read), true, true, "a raw read",
     "the N-th raw read of the run (from 0)"},
    {"iter", "iter#I", Role::Target, Value::Iteration, code(Kind::Iteration), true, true, "a raw read",
     "every raw read of stress iteration I (from 0)"},
    {"iter", "iter#I.C", Role::Target, Value::IterationDot, code(Kind::IterationChunk), true, true, "a raw read",
     "raw read C (from 0) of stress iteration I"},

    {"queue", "queue#N=V", Role::Kernel, Value::IndexSigned, code(KernelRule::QueueCreate), false, false,
     "queue creation result", "the N-th queue creation (0 replyQueue, 1 sleepQueue) returns V (negative)"},
    {"open", "open=V", Role::Kernel, Value::Signed32, code(KernelRule::OpenRefuse), false, false, nullptr,
     "open is refused with V, nothing bound (the tool reports -1, -5 and -6\nand takes any other value as its "
     "descriptor)"},
    {"open-fd", "open-fd=V", Role::Kernel, Value::Signed32, code(KernelRule::OpenDescriptor), false, false, nullptr,
     "open hands out descriptor V, bound to the drive"},
    {"destroy-returns", "destroy-returns", Role::Kernel, Value::None, code(KernelRule::DestroyReturns), false, false,
     nullptr, "VARN_DestroyThread returns 0 instead of ending the thread"},
    {"timer-lost", "timer-lost#N", Role::Kernel, Value::Index, code(KernelRule::TimerLost), false, false, nullptr,
     "the N-th timer (from 0; 0 is the start delay) never fires"},

    {"random", "random:SEED[:RATE[:ITERS]]", Role::Random, Value::Seed, 0, false, false, nullptr,
     "each raw read of iterations 0 to ITERS-1 (default 20) fails\nwith probability RATE (default 0.02) with a "
     "random status, receive\nfailure or corrupted byte, drawn from SEED as the run goes (the\nrule alone "
     "replays it; varn-sim --plan-out writes its concrete rules)"},
}};

constexpr std::size_t kNoRow = kWords.size();

constexpr std::size_t findRow(Role role, int c) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i].role == role && kWords[i].code == c) return i;
  }
  return kNoRow;
}

template <Role role, int c>
consteval std::size_t row() {
  constexpr std::size_t i = findRow(role, c);
  static_assert(i != kNoRow, "every fault action, target and kernel rule needs its row in kWords");
  return i;
}

// Each action, target and kernel rule has its row: a value added to one of the enumerations fails
// to compile here until it has a case, and the case until the table has its row.
constexpr std::size_t rowOf(Action a) {
  switch (a) {
    case Action::Status: return row<Role::Action, code(Action::Status)>();
    case Action::ReceiveFail: return row<Role::Action, code(Action::ReceiveFail)>();
    case Action::Lost: return row<Role::Action, code(Action::Lost)>();
    case Action::Latency: return row<Role::Action, code(Action::Latency)>();
    case Action::Corrupt: return row<Role::Action, code(Action::Corrupt)>();
  }
  return kNoRow;
}
constexpr std::size_t rowOf(Kind k) {
  switch (k) {
    case Kind::Setup: return row<Role::Target, code(Kind::Setup)>();
    case Kind::DiscId: return row<Role::Target, code(Kind::DiscId)>();
    case Kind::AnyRead: return row<Role::Target, code(Kind::AnyRead)>();
    case Kind::Read: return row<Role::Target, code(Kind::Read)>();
    case Kind::Iteration: return row<Role::Target, code(Kind::Iteration)>();
    case Kind::IterationChunk: return row<Role::Target, code(Kind::IterationChunk)>();
  }
  return kNoRow;
}
constexpr std::size_t rowOf(KernelRule r) {
  switch (r) {
    case KernelRule::QueueCreate: return row<Role::Kernel, code(KernelRule::QueueCreate)>();
    case KernelRule::OpenRefuse: return row<Role::Kernel, code(KernelRule::OpenRefuse)>();
    case KernelRule::OpenDescriptor: return row<Role::Kernel, code(KernelRule::OpenDescriptor)>();
    case KernelRule::DestroyReturns: return row<Role::Kernel, code(KernelRule::DestroyReturns)>();
    case KernelRule::TimerLost: return row<Role::Kernel, code(KernelRule::TimerLost)>();
  }
  return kNoRow;
}

const FaultWord& word(Action a) { return kWords[rowOf(a)]; }
const FaultWord& word(Kind k) { return kWords[rowOf(k)]; }
const FaultWord& word(KernelRule r) { return kWords[rowOf(r)]; }

// In double quotes, for an error line: control characters and bytes past ASCII as \xHH, so a rule
// from a script or a file can neither break the line nor send control sequences to a terminal.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Decimal or 0x-hex, no sign, at most max.
bool number(const std::string& s, std::uint64_t max, std::uint64_t& out, std::string& why) {
  std::uint64_t v = 0;
  const NumberRead read = readUnsigned(s, v);
  if (read == NumberRead::Bad) {
    why = "bad number " + quoted(s);
    return false;
  }
  if (read == NumberRead::TooBig || v > max) {
    why = quoted(s) + " is out of range (0 to " + std::to_string(max) + ")";
    return false;
  }
  out = v;
  return true;
}

bool signed32(const std::string& s, std::int32_t& out, std::string& why) {
  const bool negative = !s.empty() && s[0] == '-';
  const std::string digits = negative ? s.substr(1) : s;
  std::uint64_t magnitude = 0;
  if (!number(digits, ~std::uint64_t{0}, magnitude, why)) {
    if (why.rfind("bad number", 0) == 0) why = "bad number " + quoted(s);
    else why = quoted(s) + " is out of range (-2147483648 to 2147483647)";
    return false;
  }
  if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) {
    why = quoted(s) + " is out of range (-2147483648 to 2147483647)";
    return false;
  }
  out = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude));
  return true;
}

// The forms of one role's words, for an error line: "(status=V, recv-fail, ...)".
std::string formsOf(Role role) {
  std::string out;
  for (const FaultWord& w : kWords) {
    if (w.role != role) continue;
    out += out.empty() ? "(" : ", ";
    out += w.form;
  }
  return out + ")";
}

bool parseTarget(const std::string& where, FaultTarget& t, std::string& why) {
  const std::size_t hash = where.find('#');
  const std::string name = where.substr(0, hash);
  const std::string rest = hash == std::string::npos ? std::string() : where.substr(hash + 1);
  const bool dotted = rest.find('.') != std::string::npos;
  const FaultWord* found = nullptr;
  for (const FaultWord& w : kWords) {
    if (w.role != Role::Target || name != w.name) continue;
    if ((w.value == Value::None) != (hash == std::string::npos)) continue;
    if (w.value == Value::IterationDot && !dotted) continue;
    if (w.value == Value::Iteration && dotted) continue;
    found = &w;
    break;
  }
  if (found == nullptr) {
    why = "unknown target " + quoted(where) + " " + formsOf(Role::Target);
    return false;
  }
  t.kind = static_cast<Kind>(found->code);
  switch (found->value) {
    case Value::None: return true;
    case Value::Index: return number(rest, ~std::uint64_t{0}, t.index, why);
    case Value::Iteration: return number(rest, 0xFFFFFFFFu, t.index, why);
    case Value::IterationDot: {
      const std::size_t dot = rest.find('.');
      std::uint64_t chunk = 0;
      if (!number(rest.substr(0, dot), 0xFFFFFFFFu, t.index, why)) return false;
      if (!number(rest.substr(dot + 1), 0xFFFFFFFFu, chunk, why)) return false;
      t.chunk = static_cast<std::uint32_t>(chunk);
      return true;
    }
    case Value::Unsigned32:
    case Value::OffsetMask:
    case Value::IndexSigned:
    case Value::Signed32:
    case Value::Seed:
      break;
  }
  why = "target " + quoted(where) + " has no reader";
  return false;
}

const FaultWord* findWord(Role role, const std::string& name) {
  for (const FaultWord& w : kWords) {
    if (w.role == role && name == w.name) return &w;
  }
  return nullptr;
}

bool parseAction(const std::string& text, FaultRule& rule, std::string& why) {
  const std::size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const bool hasValue = eq != std::string::npos;
  const std::string value = hasValue ? text.substr(eq + 1) : std::string();
  const FaultWord* w = findWord(Role::Action, name);
  if (w == nullptr) {
    why = "unknown action " + quoted(name) + " " + formsOf(Role::Action);
    return false;
  }
  rule.action = static_cast<Action>(w->code);
  if (w->value == Value::None) {
    if (hasValue) {
      why = name + " takes no value";
      return false;
    }
    return true;
  }
  if (!hasValue || value.empty()) {
    why = name + " needs a value";
    return false;
  }
  std::uint64_t v = 0;
  switch (w->value) {
    case Value::Unsigned32:
      if (!number(value, 0xFFFFFFFFu, v, why)) return false;
      rule.value = static_cast<std::uint32_t>(v);
      return true;
    case Value::OffsetMask: {
      const std::size_t caret = value.find('^');
      if (!number(value.substr(0, caret), 0xFFFFFFFFu, rule.offset, why)) return false;
      rule.mask = 0xFF;
      if (caret != std::string::npos) {
        const std::string maskText = value.substr(caret + 1);
        if (!number(maskText, ~std::uint64_t{0}, v, why)) return false;
        if (v < 1 || v > 255) {
          why = "mask " + quoted(maskText) + " is out of range (1 to 255)";
          return false;
        }
        rule.mask = static_cast<std::uint8_t>(v);
      }
      return true;
    }
    case Value::None:
    case Value::Index:
    case Value::Iteration:
    case Value::IterationDot:
    case Value::IndexSigned:
    case Value::Signed32:
    case Value::Seed:
      break;
  }
  why = "action " + quoted(name) + " has no reader";
  return false;
}

// Whether the action can apply to the commands the target names: a transfer to corrupt, a
// completion to fail or lose.
bool fitsTarget(const FaultRule& rule, std::string& why) {
  const FaultWord& action = word(rule.action);
  const FaultWord& target = word(rule.target.kind);
  if (action.data && !target.data) {
    why = std::string(target.noun) + " transfers no data to corrupt";
    return false;
  }
  if (action.completion && !target.completion) {
    why = std::string(target.noun) + " is synchronous: it has no completion to fail or lose";
    return false;
  }
  return true;
}

bool parseRandom(const std::string& text, FaultPlan& plan, std::string& why) {
  std::vector<std::string> parts;
  std::size_t start = 7;  // after "random:"
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) {
    why = "random takes SEED[:RATE[:ITERS]]";
    return false;
  }
  if (plan.drive.random) {
    why = "a plan takes one random rule";
    return false;
  }
  RandomMode mode;
  mode.rate = kDefaultRandomRate;
  if (!number(parts[0], ~std::uint64_t{0}, mode.seed, why)) return false;
  if (parts.size() > 1) {
    const std::string& r = parts[1];
    const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), mode.rate, std::chars_format::fixed);
    if (r.empty() || ec != std::errc() || end != r.data() + r.size()) {
      why = "bad rate " + quoted(r) + " (a fraction such as 0.02)";
      return false;
    }
    if (!(mode.rate >= 0.0 && mode.rate <= 1.0)) {
      why = "rate " + quoted(r) + " is out of range (0 to 1)";
      return false;
    }
  }
  std::uint64_t iterations = kDefaultRandomIterations;
  if (parts.size() > 2) {
    if (!number(parts[2], 100000, iterations, why)) return false;
    if (iterations == 0) {
      why = "iterations " + quoted(parts[2]) + " is out of range (1 to 100000)";
      return false;
    }
  }
  mode.iterations = static_cast<std::uint32_t>(iterations);
  plan.drive.random = mode;
  return true;
}

// One kernel rule as written: its word, with the index and value its form takes.
std::string kernelRule(KernelRule r, unsigned index, std::int32_t value) {
  const FaultWord& w = word(r);
  std::string out = w.name;
  switch (w.value) {
    case Value::Index: out += "#" + std::to_string(index); break;
    case Value::IndexSigned: out += "#" + std::to_string(index) + "=" + std::to_string(value); break;
    case Value::Signed32: out += "=" + std::to_string(value); break;
    case Value::None:
    case Value::Unsigned32:
    case Value::OffsetMask:
    case Value::Iteration:
    case Value::IterationDot:
    case Value::Seed:
      break;
  }
  return out;
}

// One of the kernel's rules into the plan's kernel part.
bool parseKernel(const FaultWord& w, const std::string& text, KernelFaults& kernel, std::string& why) {
  const std::string name = w.name;
  const std::size_t eq = text.find('=');
  const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
  const std::string head = std::string(w.form).substr(0, std::string(w.form).find('='));
  std::uint64_t index = 0;
  std::int32_t v = 0;
  switch (w.value) {
    case Value::None:
      break;
    case Value::Index:
      if (!number(text.substr(name.size() + 1), 0xFFFFFFFFu, index, why)) return false;
      break;
    case Value::IndexSigned:
      if (eq == std::string::npos || value.empty()) {
        why = head + " needs a value: " + w.form;
        return false;
      }
      if (!number(text.substr(name.size() + 1, eq - name.size() - 1), 0xFFFFFFFFu, index, why)) return false;
      if (!signed32(value, v, why)) return false;
      if (v >= 0) {
        why = std::string(w.noun) + " " + quoted(value) + " must be negative";
        return false;
      }
      break;
    case Value::Signed32:
      if (eq == std::string::npos || value.empty()) {
        why = head + " needs a value: " + w.form;
        return false;
      }
      if (!signed32(value, v, why)) return false;
      break;
    case Value::Unsigned32:
    case Value::OffsetMask:
    case Value::Iteration:
    case Value::IterationDot:
    case Value::Seed:
      why = "rule " + quoted(name) + " has no reader";
      return false;
  }
  // A rule that sets what an earlier one set already: given twice, or only one of them could apply.
  std::string earlier;
  bool same = false;
  const unsigned n = static_cast<unsigned>(index);
  switch (static_cast<KernelRule>(w.code)) {
    case KernelRule::QueueCreate:
      if (const auto it = kernel.queueCreate.find(n); it != kernel.queueCreate.end()) {
        earlier = kernelRule(KernelRule::QueueCreate, n, it->second);
        same = it->second == v;
      }
      break;
    case KernelRule::OpenRefuse:
    case KernelRule::OpenDescriptor:
      // Both decide what open returns.
      if (kernel.openRefuse) {
        earlier = kernelRule(KernelRule::OpenRefuse, 0, *kernel.openRefuse);
        same = static_cast<KernelRule>(w.code) == KernelRule::OpenRefuse && *kernel.openRefuse == v;
      } else if (kernel.openDescriptor) {
        earlier = kernelRule(KernelRule::OpenDescriptor, 0, *kernel.openDescriptor);
        same = static_cast<KernelRule>(w.code) == KernelRule::OpenDescriptor && *kernel.openDescriptor == v;
      }
      break;
    case KernelRule::DestroyReturns:
      if (kernel.destroyReturns) earlier = kernelRule(KernelRule::DestroyReturns, 0, 0), same = true;
      break;
    case KernelRule::TimerLost:
      if (kernel.lostTimers.count(n) != 0) earlier = kernelRule(KernelRule::TimerLost, n, 0), same = true;
      break;
  }
  if (!earlier.empty()) {
    why = same ? "given twice" : "conflicts with " + earlier + ": only one of them can take effect";
    return false;
  }
  switch (static_cast<KernelRule>(w.code)) {
    case KernelRule::QueueCreate: kernel.queueCreate[n] = v; break;
    case KernelRule::OpenRefuse: kernel.openRefuse = v; break;
    case KernelRule::OpenDescriptor: kernel.openDescriptor = v; break;
    case KernelRule::DestroyReturns: kernel.destroyReturns = true; break;
    case KernelRule::TimerLost: kernel.lostTimers.insert(n); break;
  }
  return true;
}

// The kernel's row a rule without '@' names: the word itself, "word#..." for an indexed one,
// "word=..." for one with a value.
const FaultWord* kernelWord(const std::string& text) {
  for (const FaultWord& w : kWords) {
    if (w.role != Role::Kernel) continue;
    const std::string name = w.name;
    switch (w.value) {
      case Value::None:
        if (text == name) return &w;
        break;
      case Value::Index:
      case Value::IndexSigned:
        if (text.rfind(name + "#", 0) == 0) return &w;
        break;
      case Value::Signed32:
        if (text.substr(0, text.find('=')) == name) return &w;
        break;
      case Value::Unsigned32:
      case Value::OffsetMask:
      case Value::Iteration:
      case Value::IterationDot:
      case Value::Seed:
        break;
    }
  }
  return nullptr;
}

// Two rules of one action on the same WHERE (for corrupt, the same byte) cannot both take effect:
// the later status or latency would hide the earlier, and a corruption given twice undoes itself.
bool distinct(const FaultRule& rule, const DrivePlan& plan, std::string& why) {
  for (const FaultRule& other : plan.rules) {
    if (other.target != rule.target || other.action != rule.action) continue;
    if (rule.action == Action::Corrupt && other.offset != rule.offset) continue;
    if (other == rule) {
      why = rule.action == Action::Corrupt ? "given twice (the second corruption would undo the first)" : "given twice";
    } else {
      why = "conflicts with " + describe(other) + ": only one of them can take effect";
    }
    return false;
  }
  return true;
}

bool parseOne(const std::string& text, FaultPlan& plan, std::string& why) {
  if (text.empty()) {
    why = "empty rule";
    return false;
  }
  const std::size_t at = text.find('@');
  if (at != std::string::npos) {
    FaultRule rule;
    if (!parseAction(text.substr(0, at), rule, why)) return false;
    if (!parseTarget(text.substr(at + 1), rule.target, why)) return false;
    if (!fitsTarget(rule, why)) return false;
    if (!distinct(rule, plan.drive, why)) return false;
    plan.drive.rules.push_back(rule);
    return true;
  }
  if (text.rfind("random:", 0) == 0) return parseRandom(text, plan, why);
  if (const FaultWord* w = kernelWord(text)) return parseKernel(*w, text, plan.kernel, why);
  if (findWord(Role::Action, text.substr(0, text.find('='))) != nullptr) {
    why = "missing '@' and a target (ACTION@WHERE)";
    return false;
  }
  if (text == "random") {
    why = "random needs a seed: random:SEED[:RATE[:ITERS]]";
    return false;
  }
  why = "unknown rule (see the fault syntax in --help)";
  return false;
}

std::string describeAction(const FaultRule& r) {
  const FaultWord& w = word(r.action);
  std::string out = w.name;
  switch (w.value) {
    case Value::Unsigned32:
      // Statuses past a byte read better in hex; times stay decimal.
      out += '=';
      out += r.action == Action::Status && r.value >= 256 ? hex(r.value) : std::to_string(r.value);
      break;
    case Value::OffsetMask:
      out += '=';
      out += std::to_string(r.offset);
      out += '^';
      out += hex(r.mask);
      break;
    case Value::None:
    case Value::Index:
    case Value::Iteration:
    case Value::IterationDot:
    case Value::IndexSigned:
    case Value::Signed32:
    case Value::Seed:
      break;
  }
  return out;
}

std::string describeTarget(const FaultTarget& t) {
  const FaultWord& w = word(t.kind);
  std::string out = w.name;
  switch (w.value) {
    case Value::Index:
    case Value::Iteration:
      out += '#';
      out += std::to_string(t.index);
      break;
    case Value::IterationDot:
      out += '#';
      out += std::to_string(t.index);
      out += '.';
      out += std::to_string(t.chunk);
      break;
    case Value::None:
    case Value::Unsigned32:
    case Value::OffsetMask:
    case Value::IndexSigned:
    case Value::Signed32:
    case Value::Seed:
      break;
  }
  return out;
}

std::string describeKernel(const FaultWord& w, const KernelFaults& k) {
  const std::string name = w.name;
  std::string out;
  switch (static_cast<KernelRule>(w.code)) {
    case KernelRule::QueueCreate:
      for (const auto& [n, v] : k.queueCreate) out += name + "#" + std::to_string(n) + "=" + std::to_string(v) + "\n";
      break;
    case KernelRule::OpenRefuse:
      if (k.openRefuse) out += name + "=" + std::to_string(*k.openRefuse) + "\n";
      break;
    case KernelRule::OpenDescriptor:
      if (k.openDescriptor) out += name + "=" + std::to_string(*k.openDescriptor) + "\n";
      break;
    case KernelRule::DestroyReturns:
      if (k.destroyReturns) out += name + "\n";
      break;
    case KernelRule::TimerLost:
      for (unsigned n : k.lostTimers) out += name + "#" + std::to_string(n) + "\n";
      break;
  }
  return out;
}

// One help entry: the form in a column of `width` (or two spaces after a longer one), its text,
// and each continuation of the text indented to that column.
void helpEntry(std::string& out, const char* indent, const FaultWord& w, std::size_t width) {
  const std::string form = w.form;
  out += indent;
  out += form;
  out += form.size() < width ? std::string(width - form.size(), ' ') : std::string("  ");
  std::string continuation(1, '\n');
  continuation.append(std::string(indent).size() + width, ' ');
  for (const char* p = w.help; *p != '\0'; ++p) {
    if (*p == '\n') out += continuation;
    else out += *p;
  }
  out += '\n';
}

std::string buildHelp() {
  std::string out = "Fault rules (--fault RULE, repeatable; several rules may be joined with ','):\n"
                    "  ACTION@WHERE      the drive misbehaves on the commands WHERE names\n";
  bool first = true;
  for (const FaultWord& w : kWords) {
    if (w.role != Role::Action) continue;
    helpEntry(out, first ? "    ACTION  " : "            ", w, 17);
    first = false;
  }
  first = true;
  for (const FaultWord& w : kWords) {
    if (w.role != Role::Target) continue;
    helpEntry(out, first ? "    WHERE   " : "            ", w, 17);
    first = false;
  }
  for (const FaultWord& w : kWords) {
    if (w.role == Role::Kernel || w.role == Role::Random) helpEntry(out, "  ", w, 18);
  }
  return out +
         "Rules apply in the order given. A rule given twice, two rules of one action on the same WHERE\n"
         "(for corrupt: the same byte), or two kernel rules that set the same thing (queue#N twice, open=\n"
         "and open-fd=) are refused, as only one of them could take effect. A rule that cannot take effect\n"
         "in the run as configured (an iteration past --stop-after, a byte past its read) is warned about.\n"
         "Numbers are decimal or 0x-hex.\n";
}

} // namespace

std::span<const FaultWord> faultWords() { return kWords; }

bool parseFaultRule(const std::string& text, FaultPlan& plan, std::string& error) {
  FaultPlan next = plan;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string one = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string why;
    if (!parseOne(one, next, why)) {
      error = "fault rule " + quoted(one) + ": " + why;
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  plan = std::move(next);
  return true;
}

std::string describe(const FaultRule& rule) { return describeAction(rule) + "@" + describeTarget(rule.target); }

std::string describe(const RandomMode& mode) {
  // The shortest fixed-point text that reads back as the same rate.
  char rate[400];
  const auto [end, ec] = std::to_chars(rate, rate + sizeof rate, mode.rate, std::chars_format::fixed);
  const std::string rateText = ec == std::errc() ? std::string(rate, end) : std::to_string(mode.rate);
  return "random:" + std::to_string(mode.seed) + ":" + rateText + ":" + std::to_string(mode.iterations);
}

std::string describe(const FaultPlan& plan) {
  std::string out;
  for (const FaultRule& r : plan.drive.rules) out += describe(r) + "\n";
  for (const FaultWord& w : kWords) {
    if (w.role == Role::Kernel) out += describeKernel(w, plan.kernel);
  }
  if (plan.drive.random) out += describe(*plan.drive.random) + "\n";
  return out;
}

void describeExpanded(const FaultPlan& plan, const std::function<void(const std::string&)>& line) {
  FaultPlan concrete = plan;
  concrete.drive.random.reset();
  const std::string fixed = describe(concrete);
  for (std::size_t start = 0; start < fixed.size();) {
    const std::size_t end = fixed.find('\n', start);
    line(fixed.substr(start, end - start));
    start = end + 1;
  }
  if (plan.drive.random) expandRandom(*plan.drive.random, [&line](const FaultRule& r) { line(describe(r)); });
}

// --- the random mode

namespace {

// SplitMix64: the random mode's generator.
std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Uniform in [0, 1), from the top 53 bits.
double unitOf(std::uint64_t v) { return static_cast<double>(v >> 11) * (1.0 / 9007199254740992.0); }

std::uint32_t chunksOf(std::uint32_t size) { return (size + kLoopChunk - 1) / kLoopChunk; }

} // namespace

RandomFaults::RandomFaults(const RandomMode& mode) : mode_(mode) { restart(); }

void RandomFaults::restart() {
  rng_ = mode_.seed;
  pattern_ = PatternStream();
  iteration_ = 0;
  chunk_ = 0;
  entered_ = false;
}

bool RandomFaults::enterIteration() {
  while (!entered_ || chunk_ >= chunks_) {
    if (entered_) {
      ++iteration_;
      chunk_ = 0;
      entered_ = false;
    }
    if (iteration_ >= mode_.iterations) return false;
    std::uint8_t words[8];  // iteration i's section: pattern words 2i (size) and 2i + 1 (offset)
    pattern_.next(words, sizeof words);
    size_ = loadBigWord(words) & kLoopSizeMask;
    chunks_ = chunksOf(size_);
    entered_ = true;
  }
  return true;
}

std::optional<FaultRule> RandomFaults::draw() {
  static constexpr std::uint32_t kStatuses[] = {2, 16, 3, 0, 0xFFFFFFFFu};
  const std::uint32_t c = chunk_++;
  if (!(unitOf(splitMix(rng_)) < mode_.rate)) return std::nullopt;
  FaultRule rule;
  rule.target.kind = Kind::IterationChunk;
  rule.target.index = iteration_;
  rule.target.chunk = c;
  const std::uint64_t kind = splitMix(rng_) % 7;
  if (kind < 5) {
    rule.action = Action::Status;
    rule.value = kStatuses[kind];
  } else if (kind == 5) {
    rule.action = Action::ReceiveFail;
  } else {
    const std::uint32_t length = c + 1 < chunks_ ? kLoopChunk : size_ - c * kLoopChunk;
    rule.action = Action::Corrupt;
    rule.offset = splitMix(rng_) % length;
    rule.mask = static_cast<std::uint8_t>(1 + splitMix(rng_) % 255);
  }
  return rule;
}

std::optional<FaultRule> RandomFaults::at(std::uint64_t iteration, std::uint32_t chunk) {
  if (iteration >= mode_.iterations) return std::nullopt;
  // A read past its iteration's last chunk is none of the loop's: nothing to draw, no restart.
  if (entered_ && iteration == iteration_ && chunk >= chunks_) return std::nullopt;
  const bool behind = iteration < iteration_ || (entered_ && iteration == iteration_ && chunk < chunk_);
  if (behind) restart();
  while (enterIteration()) {
    if (iteration_ > iteration) return std::nullopt;  // `chunk` is past that iteration's reads
    if (iteration_ == iteration && chunk_ == chunk) return draw();
    draw();  // a read before the one asked for
  }
  return std::nullopt;
}

std::optional<FaultRule> RandomFaults::next() {
  while (enterIteration()) {
    if (std::optional<FaultRule> rule = draw()) return rule;
  }
  return std::nullopt;
}

void expandRandom(const RandomMode& mode, const std::function<void(const FaultRule&)>& each) {
  RandomFaults faults(mode);
  while (const std::optional<FaultRule> rule = faults.next()) each(*rule);
}

// --- rules that cannot take effect, and how often the others did

std::vector<std::string> unreachableRules(const FaultPlan& plan, std::optional<std::uint32_t> stopAfter) {
  const std::uint32_t iterations = stopAfter.value_or(kLoopIterations);
  const std::string ends = stopAfter ? "--stop-after " + std::to_string(*stopAfter) + " ends the run"
                                     : "the stress loop ends";
  // The sections' sizes, as far as the rules need them.
  std::uint64_t needed = 0;
  for (const FaultRule& r : plan.drive.rules) {
    if (r.target.kind == Kind::Read) needed = iterations;
    if ((r.target.kind == Kind::Iteration || r.target.kind == Kind::IterationChunk) && r.target.index < iterations) {
      needed = std::max<std::uint64_t>(needed, r.target.index + 1);
    }
  }
  std::vector<std::uint32_t> sizes;
  std::uint64_t totalReads = 0;
  {
    PatternStream pattern;
    for (std::uint64_t i = 0; i < needed; ++i) {
      std::uint8_t words[8];
      pattern.next(words, sizeof words);
      sizes.push_back(loadBigWord(words) & kLoopSizeMask);
      totalReads += chunksOf(sizes.back());
    }
  }
  auto chunkLength = [&](std::uint32_t size, std::uint64_t chunk) {
    const std::uint64_t left = size - chunk * kLoopChunk;
    return left < kLoopChunk ? left : std::uint64_t{kLoopChunk};
  };

  std::vector<std::string> out;
  auto never = [&](const std::string& rule, const std::string& why) { out.push_back(rule + " never takes effect: " + why); };
  for (const FaultRule& r : plan.drive.rules) {
    const std::string rule = describe(r);
    const bool corrupt = r.action == Action::Corrupt;
    const std::string byte = "byte " + std::to_string(r.offset);
    switch (r.target.kind) {
      case Kind::Setup:
        break;
      case Kind::DiscId:
        if (corrupt && r.offset >= 32) never(rule, "the disc-ID read transfers 32 bytes, and " + byte + " is past them");
        break;
      case Kind::AnyRead:
        if (iterations == 0) never(rule, ends + " before its first raw read");
        else if (corrupt && r.offset >= kLoopChunk) never(rule, "a raw read transfers at most 1024 bytes");
        break;
      case Kind::Read: {
        if (r.target.index >= totalReads) {
          never(rule, ends + " after " + std::to_string(totalReads) + " raw reads (0 to " +
                          std::to_string(totalReads) + " - 1)");
          break;
        }
        if (!corrupt) break;
        std::uint64_t before = 0;
        std::size_t i = 0;
        while (before + chunksOf(sizes[i]) <= r.target.index) before += chunksOf(sizes[i++]);
        const std::uint64_t length = chunkLength(sizes[i], r.target.index - before);
        if (r.offset >= length) {
          never(rule, "raw read " + std::to_string(r.target.index) + " transfers " + std::to_string(length) +
                          " bytes, and " + byte + " is past them");
        }
        break;
      }
      case Kind::Iteration:
      case Kind::IterationChunk: {
        const std::string it = "iteration " + std::to_string(r.target.index);
        if (r.target.index >= iterations) {
          never(rule, ends + " before " + it);
          break;
        }
        const std::uint32_t size = sizes[r.target.index];
        const std::uint32_t chunks = chunksOf(size);
        if (chunks == 0) {
          never(rule, it + " reads nothing (its section is 0 bytes)");
        } else if (r.target.kind == Kind::IterationChunk && r.target.chunk >= chunks) {
          never(rule, it + " makes " + std::to_string(chunks) + " raw reads (0 to " + std::to_string(chunks - 1) + ")");
        } else if (corrupt) {
          const std::uint64_t length =
              r.target.kind == Kind::Iteration ? std::uint64_t{size} : chunkLength(size, r.target.chunk);
          if (r.offset >= length) {
            never(rule, (r.target.kind == Kind::Iteration ? it + "'s section is "
                                                          : it + "'s raw read " + std::to_string(r.target.chunk) +
                                                                " transfers ") +
                            std::to_string(length) + " bytes, and " + byte + " is past them");
          }
        }
        break;
      }
    }
    if (r.action == Action::Latency && r.value == 0) never(rule, "a latency of 0 changes nothing");
  }
  // The tool creates two queues and one timer per pause: the start delay, then one per iteration.
  for (const auto& [n, v] : plan.kernel.queueCreate) {
    if (n >= 2) {
      never(kernelRule(KernelRule::QueueCreate, n, v),
            "the tool creates two queues (0 replyQueue, 1 sleepQueue)");
    }
  }
  for (const unsigned n : plan.kernel.lostTimers) {
    if (n > iterations) {
      never(kernelRule(KernelRule::TimerLost, n, 0), ends + " after " + std::to_string(std::uint64_t{iterations} + 1) +
                                                   " timers (0 the start delay, then one pause per iteration)");
    }
  }
  if (const std::optional<RandomMode>& m = plan.drive.random) {
    if (m->rate == 0) never(describe(*m), "its rate is 0");
    else if (iterations == 0) never(describe(*m), ends + " before its first raw read");
  }
  return out;
}

std::vector<FaultFired> firedCounts(const FaultPlan& plan, const std::vector<std::uint64_t>& ruleFired,
                                    std::uint64_t randomFired, const KernelFaultCounts& kernel) {
  std::vector<FaultFired> out;
  for (std::size_t i = 0; i < plan.drive.rules.size(); ++i) {
    out.push_back({describe(plan.drive.rules[i]), i < ruleFired.size() ? ruleFired[i] : 0});
  }
  auto count = [](const std::map<unsigned, std::uint64_t>& m, unsigned n) {
    const auto it = m.find(n);
    return it == m.end() ? std::uint64_t{0} : it->second;
  };
  const KernelFaults& k = plan.kernel;
  for (const auto& [n, v] : k.queueCreate) {
    out.push_back({kernelRule(KernelRule::QueueCreate, n, v), count(kernel.queueCreate, n)});
  }
  if (k.openRefuse) out.push_back({kernelRule(KernelRule::OpenRefuse, 0, *k.openRefuse), kernel.openRefuse});
  if (k.openDescriptor) {
    out.push_back({kernelRule(KernelRule::OpenDescriptor, 0, *k.openDescriptor), kernel.openDescriptor});
  }
  if (k.destroyReturns) out.push_back({kernelRule(KernelRule::DestroyReturns, 0, 0), kernel.destroyReturns});
  for (const unsigned n : k.lostTimers) {
    out.push_back({kernelRule(KernelRule::TimerLost, n, 0), count(kernel.lostTimers, n)});
  }
  if (plan.drive.random) out.push_back({describe(*plan.drive.random), randomFired});
  return out;
}

const char* faultSyntaxHelp() {
  static const std::string help = buildHelp();
  return help.c_str();
}

} // namespace sim
