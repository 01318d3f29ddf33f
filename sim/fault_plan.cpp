// sim/fault_plan.cpp - the fault rules' syntax: parsing, writing back, help, and the random mode's
// expansion into concrete rules.
#include "sim/fault_plan.h"

#include <charconv> // std::from_chars for RATE
#include <cstdio>   // std::snprintf

#include "sim/pattern.h" // the pattern's words give the random mode its sections

namespace sim {

namespace {

// A parse step's failure: what is wrong with the rule (the rule's text is added by the caller).
struct Bad {
  std::string what;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Decimal or 0x-hex, no sign, at most max.
bool number(const std::string& s, std::uint64_t max, std::uint64_t& out, std::string& why) {
  std::size_t i = 0;
  unsigned base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == s.size()) {
    why = "bad number " + quoted(s);
    return false;
  }
  std::uint64_t v = 0;
  bool over = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      why = "bad number " + quoted(s);
      return false;
    }
    if (v > (~std::uint64_t{0} - d) / base) over = true;
    v = v * base + d;
  }
  if (over || v > max) {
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

// "name#N" (or "name" when the suffix is optional and absent): the number after '#'.
bool indexed(const std::string& s, const std::string& name, std::uint64_t max, std::uint64_t& out, std::string& why) {
  const std::string prefix = name + "#";
  if (s.rfind(prefix, 0) != 0) return false;
  return number(s.substr(prefix.size()), max, out, why);
}

bool parseTarget(const std::string& where, FaultTarget& t, std::string& why) {
  if (where == "setup") {
    t.kind = FaultTarget::Kind::Setup;
  } else if (where == "disc-id") {
    t.kind = FaultTarget::Kind::DiscId;
  } else if (where == "read") {
    t.kind = FaultTarget::Kind::AnyRead;
  } else if (where.rfind("read#", 0) == 0) {
    t.kind = FaultTarget::Kind::Read;
    if (!number(where.substr(5), ~std::uint64_t{0}, t.index, why)) return false;
  } else if (where.rfind("iter#", 0) == 0) {
    const std::string rest = where.substr(5);
    const std::size_t dot = rest.find('.');
    t.kind = dot == std::string::npos ? FaultTarget::Kind::Iteration : FaultTarget::Kind::IterationChunk;
    if (!number(rest.substr(0, dot), 0xFFFFFFFFu, t.index, why)) return false;
    if (dot != std::string::npos) {
      std::uint64_t chunk = 0;
      if (!number(rest.substr(dot + 1), 0xFFFFFFFFu, chunk, why)) return false;
      t.chunk = static_cast<std::uint32_t>(chunk);
    }
  } else {
    why = "unknown target " + quoted(where) + " (setup, disc-id, read, read#N, iter#I, iter#I.C)";
    return false;
  }
  return true;
}

bool isAction(const std::string& name) {
  return name == "status" || name == "recv-fail" || name == "lost" || name == "latency" || name == "corrupt";
}

bool parseAction(const std::string& text, FaultRule& rule, std::string& why) {
  const std::size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const bool hasValue = eq != std::string::npos;
  const std::string value = hasValue ? text.substr(eq + 1) : std::string();
  std::uint64_t v = 0;
  if (name == "recv-fail" || name == "lost") {
    if (hasValue) {
      why = name + " takes no value";
      return false;
    }
    rule.action = name == "lost" ? FaultRule::Action::Lost : FaultRule::Action::ReceiveFail;
    return true;
  }
  if (!isAction(name)) {
    why = "unknown action " + quoted(name) + " (status=V, recv-fail, lost, latency=US, corrupt=OFF[^MASK])";
    return false;
  }
  if (!hasValue || value.empty()) {
    why = name + " needs a value";
    return false;
  }
  if (name == "status" || name == "latency") {
    if (!number(value, 0xFFFFFFFFu, v, why)) return false;
    rule.action = name == "status" ? FaultRule::Action::Status : FaultRule::Action::Latency;
    rule.value = static_cast<std::uint32_t>(v);
    return true;
  }
  rule.action = FaultRule::Action::Corrupt;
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

// The set-up command is synchronous and carries no data: only its status and its time apply.
bool fitsTarget(const FaultRule& rule, std::string& why) {
  if (rule.target.kind != FaultTarget::Kind::Setup) return true;
  if (rule.action == FaultRule::Action::Corrupt) {
    why = "the set-up command transfers no data to corrupt";
    return false;
  }
  if (rule.action == FaultRule::Action::ReceiveFail || rule.action == FaultRule::Action::Lost) {
    why = "the set-up command is synchronous: it has no completion to fail or lose";
    return false;
  }
  return true;
}

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), from the top 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t state_;
};

// The stress loop's iteration i reads a section of (pattern word 2i AND 0x7FFE0) bytes in chunks of
// at most 1024; each chunk is faulted with probability rate.
void expandRandom(std::uint64_t seed, double rate, std::uint32_t iterations, std::vector<FaultRule>& rules) {
  static constexpr std::uint32_t kStatuses[] = {2, 16, 3, 0, 0xFFFFFFFFu};
  SplitMix64 rng(seed);
  PatternStream pattern;
  for (std::uint32_t i = 0; i < iterations; ++i) {
    std::uint8_t words[8];
    pattern.next(words, sizeof words);
    const std::uint32_t draw = (std::uint32_t{words[0]} << 24) | (std::uint32_t{words[1]} << 16) |
                               (std::uint32_t{words[2]} << 8) | words[3];
    const std::uint32_t size = draw & 0x7FFE0u;
    const std::uint32_t chunks = (size + 1023) / 1024;
    for (std::uint32_t c = 0; c < chunks; ++c) {
      if (!(rng.unit() < rate)) continue;
      FaultRule rule;
      rule.target.kind = FaultTarget::Kind::IterationChunk;
      rule.target.index = i;
      rule.target.chunk = c;
      const std::uint64_t kind = rng.next() % 7;
      if (kind < 5) {
        rule.action = FaultRule::Action::Status;
        rule.value = kStatuses[kind];
      } else if (kind == 5) {
        rule.action = FaultRule::Action::ReceiveFail;
      } else {
        const std::uint32_t length = c + 1 < chunks ? 1024 : size - c * 1024;
        rule.action = FaultRule::Action::Corrupt;
        rule.offset = rng.next() % length;
        rule.mask = static_cast<std::uint8_t>(1 + rng.next() % 255);
      }
      rules.push_back(rule);
    }
  }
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
  if (plan.randomSeed) {
    why = "a plan takes one random rule";
    return false;
  }
  std::uint64_t seed = 0;
  if (!number(parts[0], ~std::uint64_t{0}, seed, why)) return false;
  double rate = kDefaultRandomRate;
  if (parts.size() > 1) {
    const std::string& r = parts[1];
    const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), rate, std::chars_format::fixed);
    if (r.empty() || ec != std::errc() || end != r.data() + r.size()) {
      why = "bad rate " + quoted(r) + " (a fraction such as 0.02)";
      return false;
    }
    if (!(rate >= 0.0 && rate <= 1.0)) {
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
  plan.randomSeed = seed;
  plan.randomRate = rate;
  plan.randomIterations = static_cast<std::uint32_t>(iterations);
  expandRandom(seed, rate, plan.randomIterations, plan.rules);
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
    plan.rules.push_back(rule);
    return true;
  }
  if (text.rfind("random:", 0) == 0) return parseRandom(text, plan, why);
  if (text == "destroy-returns") {
    plan.kernel.destroyReturns = true;
    return true;
  }
  std::uint64_t n = 0;
  why.clear();
  if (indexed(text, "timer-lost", 0xFFFFFFFFu, n, why)) {
    plan.kernel.lostTimers.insert(static_cast<unsigned>(n));
    return true;
  }
  if (!why.empty()) return false;
  const std::size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
  if (name.rfind("queue#", 0) == 0) {
    if (eq == std::string::npos || value.empty()) {
      why = "queue#N needs a value: queue#N=V";
      return false;
    }
    if (!number(name.substr(6), 0xFFFFFFFFu, n, why)) return false;
    std::int32_t v = 0;
    if (!signed32(value, v, why)) return false;
    if (v >= 0) {
      why = "queue creation result " + quoted(value) + " must be negative";
      return false;
    }
    plan.kernel.queueCreate[static_cast<unsigned>(n)] = v;
    return true;
  }
  if (name == "open" || name == "open-fd") {
    if (eq == std::string::npos || value.empty()) {
      why = name + " needs a value: " + name + "=V";
      return false;
    }
    std::int32_t v = 0;
    if (!signed32(value, v, why)) return false;
    if (name == "open") {
      plan.kernel.openRefuse = v;
    } else {
      plan.kernel.openDescriptor = v;
    }
    return true;
  }
  if (isAction(name)) {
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

std::string target(const FaultTarget& t) {
  switch (t.kind) {
    case FaultTarget::Kind::Setup: return "setup";
    case FaultTarget::Kind::DiscId: return "disc-id";
    case FaultTarget::Kind::AnyRead: return "read";
    case FaultTarget::Kind::Read: return "read#" + std::to_string(t.index);
    case FaultTarget::Kind::Iteration: return "iter#" + std::to_string(t.index);
    case FaultTarget::Kind::IterationChunk: return "iter#" + std::to_string(t.index) + "." + std::to_string(t.chunk);
  }
  return "?";
}

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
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
      error = "fault rule " + quoted(one) + ": " + why;
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  plan = std::move(next);
  return true;
}

std::string describe(const FaultPlan& plan) {
  std::string out;
  for (const FaultRule& r : plan.rules) {
    switch (r.action) {
      case FaultRule::Action::Status:
        out += "status=" + (r.value < 256 ? std::to_string(r.value) : hex(r.value));
        break;
      case FaultRule::Action::ReceiveFail: out += "recv-fail"; break;
      case FaultRule::Action::Lost: out += "lost"; break;
      case FaultRule::Action::Latency: out += "latency=" + std::to_string(r.value); break;
      case FaultRule::Action::Corrupt: out += "corrupt=" + std::to_string(r.offset) + "^" + hex(r.mask); break;
    }
    out += '@';
    out += target(r.target);
    out += '\n';
  }
  const KernelFaults& k = plan.kernel;
  for (const auto& [n, v] : k.queueCreate) out += "queue#" + std::to_string(n) + "=" + std::to_string(v) + "\n";
  if (k.openRefuse) out += "open=" + std::to_string(*k.openRefuse) + "\n";
  if (k.openDescriptor) out += "open-fd=" + std::to_string(*k.openDescriptor) + "\n";
  if (k.destroyReturns) out += "destroy-returns\n";
  for (unsigned n : k.lostTimers) out += "timer-lost#" + std::to_string(n) + "\n";
  return out;
}

const char* faultSyntaxHelp() {
  return "Fault rules (--fault RULE, repeatable; several rules may be joined with ','):\n"
         "  ACTION@WHERE      the drive misbehaves on the commands WHERE names\n"
         "    ACTION  status=V         complete with status V (0 to 0xffffffff); nothing is transferred\n"
         "            recv-fail        the data arrives, but the receive of the completion fails\n"
         "            lost             the completion is never posted (the tool then waits forever)\n"
         "            latency=US       the command takes US microseconds of virtual time\n"
         "            corrupt=OFF[^MASK]  XOR MASK (1 to 255, default 0xff) into byte OFF of the chunk\n"
         "                             (of the section for iter#I)\n"
         "    WHERE   setup            the set-up command (status and latency only)\n"
         "            disc-id          the disc-ID read\n"
         "            read             every raw read\n"
         "            read#N           the N-th raw read of the run (from 0)\n"
         "            iter#I           every raw read of stress iteration I (from 0)\n"
         "            iter#I.C         raw read C (from 0) of stress iteration I\n"
         "  queue#N=V         the N-th queue creation (0 replyQueue, 1 sleepQueue) returns V (negative)\n"
         "  open=V            open is refused with V, nothing bound (the tool reports -1, -5 and -6\n"
         "                    and takes any other value as its descriptor)\n"
         "  open-fd=V         open hands out descriptor V, bound to the drive\n"
         "  destroy-returns   VARN_DestroyThread returns 0 instead of ending the thread\n"
         "  timer-lost#N      the N-th timer (from 0; 0 is the start delay) never fires\n"
         "  random:SEED[:RATE[:ITERS]]  each raw read of iterations 0 to ITERS-1 (default 20) fails\n"
         "                    with probability RATE (default 0.02) with a random status, receive\n"
         "                    failure or corrupted byte; the concrete rules are printed for replay\n"
         "Numbers are decimal or 0x-hex.\n";
}

} // namespace sim
