// sim/fault_words.cpp - the fault syntax's vocabulary: one row per word, each with the reader and
// the writer of its value, and the help text built from the rows.
#include "sim/fault_words.h"

#include <charconv> // std::from_chars, std::to_chars for RATE
#include <cstdio>   // std::snprintf
#include <vector>

#include "sim/hex.h"
#include "sim/number.h" // readUnsigned

namespace sim {

namespace {

using Role = FaultWord::Role;
using Value = FaultWord::Value;
using Action = FaultRule::Action;
using Kind = FaultTarget::Kind;

// The enumerator as the int a row keeps in `code`. The numbers repeat across the enumerations
// (Action::Status and Kind::Setup are both 0), so a code picks out a row only together with the
// row's role, and findRow compares both.
constexpr int code(Action a) { return static_cast<int>(a); }
constexpr int code(Kind k) { return static_cast<int>(k); }
constexpr int code(KernelRule r) { return static_cast<int>(r); }

// --- numbers

// Decimal or 0x-hex, no sign, at most max.
bool number(const std::string& s, std::uint64_t max, std::uint64_t& out, std::string& why) {
  std::uint64_t v = 0;
  const NumberRead read = readUnsigned(s, v);
  // signed32 looks for this message's opening words, "bad number", to tell malformed text from a
  // number that is too large, so the two must change together.
  if (read == NumberRead::Bad) {
    why = "bad number " + quotedRuleText(s);
    return false;
  }
  // When max is the largest 64-bit value the comparison can't be true, and TooBig alone leads
  // here.
  if (read == NumberRead::TooBig || v > max) {
    why = quotedRuleText(s) + " is out of range (0 to " + std::to_string(max) + ")";
    return false;
  }
  // `out` is written only once the text has passed both checks; on failure it keeps what the
  // caller had in it.
  out = v;
  return true;
}

// Takes off one leading '-', has number() read the rest as a magnitude, then checks that against
// the limit for its sign and puts the sign back. `out` is left alone on failure.
bool signed32(const std::string& s, std::int32_t& out, std::string& why) {
  const bool negative = !s.empty() && s[0] == '-';
  const std::string digits = negative ? s.substr(1) : s;
  std::uint64_t magnitude = 0;
  if (!number(digits, ~std::uint64_t{0}, magnitude, why)) {
    // number() saw only the digits and speaks of an unsigned range, so both of its messages are
    // replaced: the new ones quote the text as typed, minus sign included, and give the signed
    // range.
    if (why.rfind("bad number", 0) == 0) why = "bad number " + quotedRuleText(s);
    else why = quotedRuleText(s) + " is out of range (-2147483648 to 2147483647)";
    return false;
  }
  // The negative side reaches one further: 2147483648 passes after a '-' and is refused without
  // one.
  if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) {
    why = quotedRuleText(s) + " is out of range (-2147483648 to 2147483647)";
    return false;
  }
  // The sign is applied in 64 bits because 2147483648 has no positive 32-bit form; negated there
  // it becomes -2147483648, which fits the cast.
  out = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude));
  return true;
}

// --- the rows' readers: `rest` is what follows the word's name

bool noValue(const FaultWord& self, const std::string& rest, FaultValues&, std::string& why) {
  // With the word "lost", the rule text "lost=3" leaves "=3" here and is refused.
  if (rest.empty()) return true;
  why = std::string(self.name) + " takes no value";
  return false;
}

// An action's "=V": the text after '=', which must not be empty.
bool actionValue(const FaultWord& self, const std::string& rest, std::string& value, std::string& why) {
  // Catches both "status" (nothing after the name) and "status=" (a lone separator). The first
  // character is then dropped without being looked at, so the caller must pass a `rest` that
  // begins with the '='.
  if (rest.size() <= 1) {
    why = std::string(self.name) + " needs a value";
    return false;
  }
  value = rest.substr(1);
  return true;
}

// Reads the value of status, latency and short. The limit given to number() is the width of
// rule.value, so the cast below loses nothing.
bool actionUnsigned(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why) {
  std::string text;
  std::uint64_t v = 0;
  if (!actionValue(self, rest, text, why) || !number(text, 0xFFFFFFFFu, v, why)) return false;
  into.rule.value = static_cast<std::uint32_t>(v);
  return true;
}

// "=V" with V a signed 32-bit number, kept in the rule's value as its two's complement.
bool actionSigned(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why) {
  std::string text;
  std::int32_t v = 0;
  if (!actionValue(self, rest, text, why) || !signed32(text, v, why)) return false;
  // -5 is kept as 0xFFFFFFFB; signedValue casts it back to write "=-5".
  into.rule.value = static_cast<std::uint32_t>(v);
  return true;
}

// Splits the text at the first '^': "5^0x80" gives offset 5 and mask 0x80. Without a caret,
// `caret` is npos and substr(0, npos) is the whole text, read as the offset.
bool actionOffsetMask(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why) {
  std::string text;
  if (!actionValue(self, rest, text, why)) return false;
  const std::size_t caret = text.find('^');
  // The offset goes straight into the rule before the mask has been read, so after a false return
  // `into` may be half filled and must not be used. The target readers with two numbers behave the
  // same way.
  if (!number(text.substr(0, caret), 0xFFFFFFFFu, into.rule.offset, why)) return false;
  // Set here rather than left to the field's initial value, so a rule without a mask gets 0xFF
  // whatever `into` held before.
  into.rule.mask = 0xFF;
  if (caret == std::string::npos) return true;
  const std::string maskText = text.substr(caret + 1);
  std::uint64_t v = 0;
  // Read with the widest limit so that 0 or 256 gets past number() and is refused below in words
  // that name the mask and its own range.
  if (!number(maskText, ~std::uint64_t{0}, v, why)) return false;
  // A mask of 0 is refused because XOR with 0 would leave the byte as it was.
  if (v < 1 || v > 255) {
    why = "mask " + quotedRuleText(maskText) + " is out of range (1 to 255)";
    return false;
  }
  into.rule.mask = static_cast<std::uint8_t>(v);
  return true;
}

// `rest` must hold at least the '#': substr(1) throws std::out_of_range on an empty string. The
// index may use all 64 bits because it counts reads over the whole run, not within one iteration.
bool targetRead(const FaultWord&, const std::string& rest, FaultValues& into, std::string& why) {
  return number(rest.substr(1), ~std::uint64_t{0}, into.rule.target.index, why);
}

// The field is 64 bits wide, but iterations are numbered in 32 bits throughout (ReadPlace,
// LoopReads), hence the smaller limit. As in targetRead, `rest` begins with '#'.
bool targetIteration(const FaultWord&, const std::string& rest, FaultValues& into, std::string& why) {
  return number(rest.substr(1), 0xFFFFFFFFu, into.rule.target.index, why);
}

// For "#7.2" the dot is at 2, so substr(1, 1) gives iteration "7" and substr(3) gives chunk "2".
// `rest` must contain the dot. Whether the iteration really has that chunk isn't asked here;
// readsOf settles it from the loop's sections.
bool targetIterationChunk(const FaultWord&, const std::string& rest, FaultValues& into, std::string& why) {
  const std::size_t dot = rest.find('.');
  std::uint64_t chunk = 0;
  if (!number(rest.substr(1, dot - 1), 0xFFFFFFFFu, into.rule.target.index, why)) return false;
  if (!number(rest.substr(dot + 1), 0xFFFFFFFFu, chunk, why)) return false;
  into.rule.target.chunk = static_cast<std::uint32_t>(chunk);
  return true;
}

// slow=N: a factor of 1 to 1000 (1 changes nothing, and the fit check says so).
bool actionFactor(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why) {
  std::string text;
  std::uint64_t v = 0;
  // The wide limit lets a factor such as 5000 through to the check below, whose message gives the
  // range 1 to 1000.
  if (!actionValue(self, rest, text, why) || !number(text, ~std::uint64_t{0}, v, why)) return false;
  if (v == 0 || v > 1000) {
    why = "factor " + quotedRuleText(text) + " is out of range (1 to 1000)";
    return false;
  }
  into.rule.value = static_cast<std::uint32_t>(v);
  return true;
}

// retry=N:US: N retries of US microseconds each.
bool actionCountTime(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why) {
  std::string text;
  if (!actionValue(self, rest, text, why)) return false;
  // "3:500" splits into 3 retries of 500 microseconds, 1500 in all. A text without a colon has no
  // time, and the error shows the row's form instead of guessing a default.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    why = std::string(self.name) + " needs a count and a time: " + self.form;
    return false;
  }
  std::uint64_t count = 0, each = 0;
  // Holding both numbers to 32 bits keeps their product below 2^64, so the check on the total
  // can't wrap around. 70000 retries of 70000 microseconds come to 4900000000 and are refused,
  // though each number alone is in range.
  if (!number(text.substr(0, colon), 0xFFFFFFFFu, count, why)) return false;
  if (!number(text.substr(colon + 1), 0xFFFFFFFFu, each, why)) return false;
  // As much as the longest latency a rule can give, so the run's times stay in range.
  if (count * each > 0xFFFFFFFFu) {
    why = "retries of " + std::to_string(count * each) + " microseconds in all are more than 4294967295";
    return false;
  }
  into.rule.value = static_cast<std::uint32_t>(count);
  into.rule.eachUs = static_cast<std::uint32_t>(each);
  return true;
}

// disc#BEGIN-END: disc bytes, both included, BEGIN not past END.
bool targetRange(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why) {
  // For "#0x100-0x1FF" the dash is at 6: substr(1, 5) gives "0x100" and substr(7) gives "0x1FF",
  // disc bytes 256 to 511.
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos) {
    why = std::string(self.name) + " needs a range of disc bytes: " + self.form;
    return false;
  }
  if (!number(rest.substr(1, dash - 1), ~std::uint64_t{0}, into.rule.target.index, why)) return false;
  if (!number(rest.substr(dash + 1), ~std::uint64_t{0}, into.rule.target.end, why)) return false;
  // Equal ends are allowed and name a single byte, since both ends are included.
  if (into.rule.target.end < into.rule.target.index) {
    why = "the range " + quotedRuleText(rest.substr(1)) + " ends before it begins";
    return false;
  }
  return true;
}

// A kernel rule's "=V": "queue#N needs a value: queue#N=V" when there is none.
bool kernelValue(const FaultWord& self, const std::string& rest, std::size_t eq, std::int32_t& v, std::string& why) {
  // `eq` is where the '=' stands in `rest`. No '=' at all and an '=' with nothing after it are the
  // same mistake and get the same message.
  if (eq == std::string::npos || eq + 1 == rest.size()) {
    const std::string form = self.form;
    // The words before '=' come from the form, not the name, so that queue's message says
    // "queue#N" where its name alone would say "queue". For open it gives "open needs a value:
    // open=V".
    why = form.substr(0, form.find('=')) + " needs a value: " + form;
    return false;
  }
  return signed32(rest.substr(eq + 1), v, why);
}

// Kernel rules fill the index and value of FaultValues itself; the drive rule inside it, with its
// own target index, stays untouched.
bool kernelIndex(const FaultWord&, const std::string& rest, FaultValues& into, std::string& why) {
  std::uint64_t n = 0;
  if (!number(rest.substr(1), 0xFFFFFFFFu, n, why)) return false;
  into.index = static_cast<unsigned>(n);
  return true;
}

// Reads "#1=-5" as index 1 and value -5. The index is stored last, once everything has passed, but
// the value is already in `into` when the sign check refuses it.
bool kernelIndexNegative(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why) {
  const std::size_t eq = rest.find('=');
  std::uint64_t n = 0;
  // A missing value is reported before the index is read. It also keeps `eq` valid for the substr
  // below, which takes the characters between '#' and '='.
  if (eq == std::string::npos || eq + 1 == rest.size()) return kernelValue(self, rest, eq, into.value, why);
  if (!number(rest.substr(1, eq - 1), 0xFFFFFFFFu, n, why)) return false;
  if (!kernelValue(self, rest, eq, into.value, why)) return false;
  if (into.value >= 0) {
    // The message needs the row's noun, which everyRowIsComplete demands only of targets. A kernel
    // row that uses this reader must set one too, as a std::string can't be built from a null
    // pointer.
    why = std::string(self.noun) + " " + quotedRuleText(rest.substr(eq + 1)) + " must be negative";
    return false;
  }
  into.index = static_cast<unsigned>(n);
  return true;
}

// Here `rest` is empty or starts with its '=', so the position handed on is 0, or npos when there
// is no text, which kernelValue turns into "needs a value".
bool kernelSigned(const FaultWord& self, const std::string& rest, FaultValues& into, std::string& why) {
  return kernelValue(self, rest, rest.empty() ? std::string::npos : 0, into.value, why);
}

// Cuts the text at every ':' first and reads the parts afterwards: ":7:0.05:50" becomes "7",
// "0.05" and "50". Empty parts are kept, so a doubled or trailing colon can't shift a later number
// into the wrong place. `rest` must begin with the ':' that `start` skips.
bool randomSeed(const FaultWord&, const std::string& rest, FaultValues& into, std::string& why) {
  std::vector<std::string> parts;
  std::size_t start = 1;  // after ':'
  for (;;) {
    const std::size_t colon = rest.find(':', start);
    parts.push_back(rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // A fourth part is accepted only if it is exactly "transfers", so that option can be given only
  // with the rate and the iterations written out before it.
  if (parts.size() > 4 || (parts.size() == 4 && parts[3] != "transfers")) {
    why = "random takes SEED[:RATE[:ITERS[:transfers]]]";
    return false;
  }
  // Built apart and copied to `into` at the end, so a refused rule leaves into.random as it was.
  RandomMode mode;
  mode.rate = kDefaultRandomRate;
  if (!number(parts[0], ~std::uint64_t{0}, mode.seed, why)) return false;
  if (parts.size() > 1) {
    const std::string& r = parts[1];
    // The fixed format takes no exponent: "2e-2" stops at the 'e', `end` falls short of the text's
    // end, and the rate is refused as bad. from_chars also ignores the locale, so the decimal
    // point is a '.' everywhere.
    const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), mode.rate, std::chars_format::fixed);
    if (r.empty() || ec != std::errc() || end != r.data() + r.size()) {
      why = "bad rate " + quotedRuleText(r) + " (a fraction such as 0.02)";
      return false;
    }
    // Written as a negated range on purpose: from_chars accepts "nan", and as each comparison with
    // NaN is false, this form refuses it where `rate < 0 || rate > 1` would let it in.
    if (!(mode.rate >= 0.0 && mode.rate <= 1.0)) {
      why = "rate " + quotedRuleText(r) + " is out of range (0 to 1)";
      return false;
    }
  }
  std::uint64_t iterations = kDefaultRandomIterations;
  if (parts.size() > 2) {
    if (!number(parts[2], 100000, iterations, why)) return false;
    // Zero passes number(), whose range starts at 0, so it is refused separately: a random mode
    // over no iterations would draw no fault.
    if (iterations == 0) {
      why = "iterations " + quotedRuleText(parts[2]) + " is out of range (1 to 100000)";
      return false;
    }
  }
  mode.iterations = static_cast<std::uint32_t>(iterations);
  // The count is enough, as a fourth part other than "transfers" has already been refused.
  mode.transfers = parts.size() == 4;
  into.random = mode;
  return true;
}

// --- the rows' writers: what follows the word's name

// A separator and a number ("#7", "=-5"), appended rather than built with operator+ on a literal
// (GCC 12 warns falsely about that form under -O3).
std::string after(char separator, const std::string& number) {
  std::string out(1, separator);
  out += number;
  return out;
}

// The counterpart of noValue: the word alone is the whole rule.
std::string nothing(const FaultWord&, const FaultValues&) { return {}; }

// Statuses past a byte read better in hex; times stay decimal.
std::string statusValue(const FaultWord&, const FaultValues& v) {
  // 255 is written in decimal, 256 and up in hex; actionUnsigned reads either back to the same
  // value.
  return after('=', v.rule.value >= 256 ? hex(v.rule.value) : std::to_string(v.rule.value));
}

std::string decimalValue(const FaultWord&, const FaultValues& v) { return after('=', std::to_string(v.rule.value)); }

std::string signedValue(const FaultWord&, const FaultValues& v) {
  return after('=', std::to_string(static_cast<std::int32_t>(v.rule.value)));
}

// The mask is written even when the rule was given without one, so "corrupt=5" comes back with its
// 0xFF spelled out and reads as an equal rule.
std::string offsetMask(const FaultWord&, const FaultValues& v) {
  return after('=', std::to_string(v.rule.offset)) + after('^', hex(v.rule.mask));
}

// Serves both read#N and iter#I, which keep their number in the same field.
std::string targetIndex(const FaultWord&, const FaultValues& v) {
  return after('#', std::to_string(v.rule.target.index));
}

std::string targetIndexChunk(const FaultWord&, const FaultValues& v) {
  return after('#', std::to_string(v.rule.target.index)) + after('.', std::to_string(v.rule.target.chunk));
}

std::string countTime(const FaultWord&, const FaultValues& v) {
  return after('=', std::to_string(v.rule.value)) + after(':', std::to_string(v.rule.eachUs));
}

// Both ends go out in hex even if they were typed in decimal; targetRange takes either.
std::string discRange(const FaultWord&, const FaultValues& v) {
  return after('#', hex(v.rule.target.index)) + after('-', hex(v.rule.target.end));
}

std::string kernelNumber(const FaultWord&, const FaultValues& v) { return after('#', std::to_string(v.index)); }

std::string kernelNumberValue(const FaultWord&, const FaultValues& v) {
  return after('#', std::to_string(v.index)) + after('=', std::to_string(v.value));
}

std::string kernelResult(const FaultWord&, const FaultValues& v) { return after('=', std::to_string(v.value)); }

std::string randomRule(const FaultWord&, const FaultValues& v) {
  // The shortest fixed-point text that reads back as the same rate.
  char rate[400];
  // A rate as tiny as 5e-324 needs 326 characters in fixed form, so the buffer holds any rate from
  // 0 to 1. Scientific form would be shorter, but randomSeed doesn't read exponents.
  const auto [end, ec] = std::to_chars(rate, rate + sizeof rate, v.random.rate, std::chars_format::fixed);
  // The fallback rounds to six decimals, so it would not be certain to read back as the same rate.
  const std::string rateText = ec == std::errc() ? std::string(rate, end) : std::to_string(v.random.rate);
  // The rate and iterations are written even when they are the defaults: "random:7" comes back as
  // "random:7:0.02:20". The written rule thus keeps its meaning if a default changes, and
  // "transfers" always lands in the fourth place, where randomSeed expects it.
  return after(':', std::to_string(v.random.seed)) + after(':', rateText) + after(':', std::to_string(v.random.iterations)) +
         (v.random.transfers ? ":transfers" : "");
}

// --- the table

// Actions first, then targets, then the kernel's rules and the random mode; the help lists them in
// this order and describe() writes a plan's kernel rules in it.
constexpr FaultWord kWords[] = {
    {.name = "status", .form = "status=V", .role = Role::Action, .value = Value::Unsigned32,
     .code = code(Action::Status), .parse = actionUnsigned, .describe = statusValue,
     .help = "complete with status V (0 to 0xFFFFFFFF); nothing is transferred"},
    {.name = "recv-fail", .form = "recv-fail", .role = Role::Action, .value = Value::None,
     .code = code(Action::ReceiveFail), .parse = noValue, .describe = nothing, .completion = true,
     .help = "the data arrives, but the receive of the completion fails"},
    {.name = "lost", .form = "lost", .role = Role::Action, .value = Value::None, .code = code(Action::Lost),
     .parse = noValue, .describe = nothing, .completion = true,
     .help = "the completion is never posted (the tool then waits forever)"},
    {.name = "latency", .form = "latency=US", .role = Role::Action, .value = Value::Unsigned32,
     .code = code(Action::Latency), .parse = actionUnsigned, .describe = decimalValue,
     .help = "the command takes US microseconds of virtual time"},
    {.name = "corrupt", .form = "corrupt=OFF[^MASK]", .role = Role::Action, .value = Value::OffsetMask,
     .code = code(Action::Corrupt), .parse = actionOffsetMask, .describe = offsetMask, .data = true,
     .help = "XOR MASK (1 to 255, default 0xFF) into byte OFF of the chunk\n(of the section for iter#I)"},
    // What a read transfers, status done: the mechanisms varn-log's explanation names.
    {.name = "zero-fill", .form = "zero-fill", .role = Role::Action, .value = Value::None,
     .code = code(Action::ZeroFill), .parse = noValue, .describe = nothing, .data = true,
     .help = "the read transfers zeros instead of the disc's bytes"},
    {.name = "ff-fill", .form = "ff-fill", .role = Role::Action, .value = Value::None,
     .code = code(Action::FfFill), .parse = noValue, .describe = nothing, .data = true,
     .help = "the read transfers 0xFF bytes instead of the disc's bytes"},
    {.name = "short", .form = "short=N", .role = Role::Action, .value = Value::Unsigned32,
     .code = code(Action::ShortTransfer), .parse = actionUnsigned, .describe = decimalValue, .data = true,
     .help = "only the first N bytes arrive; the rest of the buffer keeps what it held"},
    {.name = "shift", .form = "shift=N", .role = Role::Action, .value = Value::Signed32,
     .code = code(Action::Shifted), .parse = actionSigned, .describe = signedValue, .data = true,
     .help = "the read takes its bytes from N bytes further on the disc (N < 0: before)"},
    {.name = "word-as-bytes", .form = "word-as-bytes", .role = Role::Action, .value = Value::None,
     .code = code(Action::WordOffsetAsBytes), .parse = noValue, .describe = nothing, .data = true,
     .help = "the command's word offset is taken as a byte offset (disc byte offset/4)"},
    {.name = "swap16", .form = "swap16", .role = Role::Action, .value = Value::None,
     .code = code(Action::Swap16), .parse = noValue, .describe = nothing, .data = true,
     .help = "the two bytes of each 16-bit unit arrive swapped"},
    {.name = "swap32", .form = "swap32", .role = Role::Action, .value = Value::None,
     .code = code(Action::Swap32), .parse = noValue, .describe = nothing, .data = true,
     .help = "the four bytes of each 32-bit unit arrive reversed"},
    {.name = "prev-section", .form = "prev-section", .role = Role::Action, .value = Value::None,
     .code = code(Action::PreviousSection), .parse = noValue, .describe = nothing, .data = true,
     .help = "the read takes its bytes from the same place in the previous iteration's\nsection (none in "
             "iteration 0)"},
    {.name = "slow", .form = "slow=N", .role = Role::Action, .value = Value::Unsigned32,
     .code = code(Action::Slow), .parse = actionFactor, .describe = decimalValue, .data = true,
     .help = "a slow zone: the transfer of the bytes WHERE covers takes N times as\nlong (1 to 1000; needs "
             "--drive-speed, which gives transfers a time)"},
    {.name = "retry", .form = "retry=N:US", .role = Role::Action, .value = Value::CountTime,
     .code = code(Action::Retry), .parse = actionCountTime, .describe = countTime, .data = true,
     .help = "the drive retries the read N times, each taking US microseconds more"},

    {.name = "setup", .form = "setup", .role = Role::Target, .value = Value::None, .code = code(Kind::Setup),
     .parse = noValue, .describe = nothing, .noun = "the set-up command",
     .help = "the set-up command (status and latency only)"},
    {.name = "disc-id", .form = "disc-id", .role = Role::Target, .value = Value::None, .code = code(Kind::DiscId),
     .parse = noValue, .describe = nothing, .data = true, .completion = true, .noun = "the disc-ID read",
     .help = "the disc-ID read"},
    {.name = "read", .form = "read", .role = Role::Target, .value = Value::None, .code = code(Kind::AnyRead),
     .parse = noValue, .describe = nothing, .data = true, .completion = true, .noun = "a raw read",
     .help = "every raw read"},
    {.name = "read", .form = "read#N", .role = Role::Target, .value = Value::Index, .code = code(Kind::Read),
     .parse = targetRead, .describe = targetIndex, .data = true, .completion = true, .noun = "a raw read",
     .help = "the N-th raw read of the run (from 0)"},
    {.name = "iter", .form = "iter#I", .role = Role::Target, .value = Value::Iteration,
     .code = code(Kind::Iteration), .parse = targetIteration, .describe = targetIndex, .data = true,
     .completion = true, .noun = "a raw read", .help = "every raw read of stress iteration I (from 0)"},
    {.name = "iter", .form = "iter#I.C", .role = Role::Target, .value = Value::IterationDot,
     .code = code(Kind::IterationChunk), .parse = targetIterationChunk, .describe = targetIndexChunk, .data = true,
     .completion = true, .noun = "a raw read", .help = "raw read C (from 0) of stress iteration I"},
    {.name = "disc", .form = "disc#BEGIN-END", .role = Role::Target, .value = Value::Range, .code = code(Kind::Disc),
     .parse = targetRange, .describe = discRange, .data = true, .completion = true, .noun = "a raw read",
     .help = "every raw read with a byte in disc bytes BEGIN to END (both included)"},

    {.name = "queue", .form = "queue#N=V", .role = Role::Kernel, .value = Value::IndexSigned,
     .code = code(KernelRule::QueueCreate), .parse = kernelIndexNegative, .describe = kernelNumberValue,
     .noun = "queue creation result",
     .help = "the N-th queue creation (0 replyQueue, 1 sleepQueue) returns V (negative)"},
    {.name = "open", .form = "open=V", .role = Role::Kernel, .value = Value::Signed32,
     .code = code(KernelRule::OpenRefuse), .parse = kernelSigned, .describe = kernelResult,
     .help = "open is refused with V, nothing bound (the tool reports -1, -5 and -6\nand takes any other value as "
             "its descriptor)"},
    {.name = "open-fd", .form = "open-fd=V", .role = Role::Kernel, .value = Value::Signed32,
     .code = code(KernelRule::OpenDescriptor), .parse = kernelSigned, .describe = kernelResult,
     .help = "open hands out descriptor V, bound to the drive"},
    {.name = "destroy-returns", .form = "destroy-returns", .role = Role::Kernel, .value = Value::None,
     .code = code(KernelRule::DestroyReturns), .parse = noValue, .describe = nothing,
     .help = "VARN_DestroyThread returns 0 instead of ending the thread"},
    {.name = "timer-lost", .form = "timer-lost#N", .role = Role::Kernel, .value = Value::Index,
     .code = code(KernelRule::TimerLost), .parse = kernelIndex, .describe = kernelNumber,
     .help = "the N-th timer (from 0; 0 is the start delay) never fires"},

    {.name = "random", .form = "random:SEED[:RATE[:ITERS[:transfers]]]", .role = Role::Random, .value = Value::Seed, .code = 0,
     .parse = randomSeed, .describe = randomRule,
     .help = "each raw read of iterations 0 to ITERS-1 (default 20) fails\nwith probability RATE (default 0.02) with a "
             "random status, receive\nfailure or corrupted byte, drawn from SEED as the run goes (the\nrule alone "
             "replays it; varn-sim --plan-out writes its concrete rules);\n\"transfers\" draws the transfer actions "
             "(zero-fill to prev-section) too"},
};

constexpr std::size_t kRows = sizeof kWords / sizeof kWords[0];
// One past the last index, so it can't be mistaken for a row.
constexpr std::size_t kNoRow = kRows;

// Every row reads and writes its value and says what it does; a target also names its commands
// for the error lines of the fit check.
consteval bool everyRowIsComplete() {
  // Evaluated at compile time: a row that lacks a reader or writer stops the build instead of
  // leaving a null function pointer to be called in a run.
  for (const FaultWord& w : kWords) {
    if (w.parse == nullptr || w.describe == nullptr || w.help == nullptr || w.help[0] == '\0') return false;
    if (w.role == Role::Target && w.noun == nullptr) return false;
  }
  return true;
}
static_assert(everyRowIsComplete(), "every row of the fault vocabulary needs its parse, describe and help (and a "
                                    "target its noun)");

// The parser finds a row by its name and reads how the value attaches from the form after it.
consteval bool everyFormStartsWithItsName() {
  for (const FaultWord& w : kWords) {
    std::size_t i = 0;
    // A form shorter than its name fails at the form's terminating zero, which differs from the
    // name's next letter, so the loop doesn't read past the end of either string.
    for (; w.name[i] != '\0'; ++i) {
      if (w.form[i] != w.name[i]) return false;
    }
    // An empty name would match the start of any form, so it is refused on its own.
    if (i == 0) return false;
  }
  return true;
}
static_assert(everyFormStartsWithItsName(), "a row's form is its name followed by its value");

consteval std::size_t rowsOf(Role role) {
  std::size_t n = 0;
  for (const FaultWord& w : kWords) n += w.role == role ? 1 : 0;
  return n;
}
// slotOf turns an action into an index below kFaultActions, so the constant has to follow the
// enumeration. As rowOf demands a row for each action, the equal count also means that no action
// has two.
static_assert(rowsOf(Role::Action) == kFaultActions, "kFaultActions must count FaultRule::Action, one row each");
static_assert(rowsOf(Role::Random) == 1, "one row for the random mode");

// The role has to match as well as the code: the status, setup and random rows all have code 0. If
// two rows had the same pair, the first would be returned.
constexpr std::size_t findRow(Role role, int c) {
  for (std::size_t i = 0; i < kRows; ++i) {
    if (kWords[i].role == role && kWords[i].code == c) return i;
  }
  return kNoRow;
}

// The role and code are template arguments so that the lookup is a constant the static_assert can
// test; an ordinary function argument could not be used there.
template <Role role, int c>
consteval std::size_t row() {
  constexpr std::size_t i = findRow(role, c);
  static_assert(i != kNoRow, "every fault action, target and kernel rule needs its row in kWords");
  return i;
}

// Each action, target and kernel rule has its row: a value added to one of the enumerations fails
// to compile here until it has a case, and the case until the table has its row.
constexpr std::size_t rowOf(Action a) {
  // There is deliberately no default case, as one would silence the compiler's warning about an
  // enumerator that has no case of its own.
  switch (a) {
    case Action::Status: return row<Role::Action, code(Action::Status)>();
    case Action::ReceiveFail: return row<Role::Action, code(Action::ReceiveFail)>();
    case Action::Lost: return row<Role::Action, code(Action::Lost)>();
    case Action::Latency: return row<Role::Action, code(Action::Latency)>();
    case Action::Corrupt: return row<Role::Action, code(Action::Corrupt)>();
    case Action::ZeroFill: return row<Role::Action, code(Action::ZeroFill)>();
    case Action::FfFill: return row<Role::Action, code(Action::FfFill)>();
    case Action::ShortTransfer: return row<Role::Action, code(Action::ShortTransfer)>();
    case Action::Shifted: return row<Role::Action, code(Action::Shifted)>();
    case Action::WordOffsetAsBytes: return row<Role::Action, code(Action::WordOffsetAsBytes)>();
    case Action::Swap16: return row<Role::Action, code(Action::Swap16)>();
    case Action::Swap32: return row<Role::Action, code(Action::Swap32)>();
    case Action::PreviousSection: return row<Role::Action, code(Action::PreviousSection)>();
    case Action::Slow: return row<Role::Action, code(Action::Slow)>();
    case Action::Retry: return row<Role::Action, code(Action::Retry)>();
  }
  // Reached only by a value that is none of the enumerators. It isn't an index into the table, so
  // wordOf must be given a named action.
  return kNoRow;
}
// Two kinds can share a word: AnyRead and Read are both "read", Iteration and IterationChunk both
// "iter". The code keeps their rows apart where the name can't.
constexpr std::size_t rowOf(Kind k) {
  switch (k) {
    case Kind::Setup: return row<Role::Target, code(Kind::Setup)>();
    case Kind::DiscId: return row<Role::Target, code(Kind::DiscId)>();
    case Kind::AnyRead: return row<Role::Target, code(Kind::AnyRead)>();
    case Kind::Read: return row<Role::Target, code(Kind::Read)>();
    case Kind::Iteration: return row<Role::Target, code(Kind::Iteration)>();
    case Kind::IterationChunk: return row<Role::Target, code(Kind::IterationChunk)>();
    case Kind::Disc: return row<Role::Target, code(Kind::Disc)>();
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

// One help entry: the form in a column of `width` (or two spaces after a longer one), its text,
// and each continuation of the text indented to that column.
void helpEntry(std::string& out, const char* indent, const FaultWord& w, std::size_t width) {
  const std::string form = w.form;
  out += indent;
  out += form;
  // With a width of 17, "status=V" (8 characters) gets 9 spaces. "corrupt=OFF[^MASK]" has 18 and
  // gets two, so its first line of help starts a little to the right of the column. A form of
  // exactly `width` also gets two, so form and text never touch.
  out += form.size() < width ? std::string(width - form.size(), ' ') : std::string("  ");
  std::string continuation(1, '\n');
  // Continuations line up with the column even when the form overran it: a 12-character indent and
  // a width of 17 give 29 spaces.
  continuation.append(std::string(indent).size() + width, ' ');
  for (const char* p = w.help; *p != '\0'; ++p) {
    if (*p == '\n') out += continuation;
    else out += *p;
  }
  out += '\n';
}

} // namespace

// The table has static storage, so this span, and the references and pointers the functions below
// return, stay valid for the whole run.
std::span<const FaultWord> faultWords() { return kWords; }

const FaultWord& wordOf(Action a) { return kWords[rowOf(a)]; }
const FaultWord& wordOf(Kind k) { return kWords[rowOf(k)]; }
const FaultWord& wordOf(KernelRule r) { return kWords[rowOf(r)]; }
// Works only while the random row's code is 0. The static_assert on rowsOf(Role::Random) makes
// sure there is one such row, but doesn't look at its code.
const FaultWord& randomWord() { return kWords[findRow(Role::Random, 0)]; }

// Gives the first row of that role and exact name, or null. For a word with several forms that is
// the earliest in the table: "read" finds the plain form, not read#N, and "iter" finds iter#I, not
// iter#I.C. Telling the forms apart takes a walk over the rows.
const FaultWord* findWord(Role role, const std::string& name) {
  for (const FaultWord& w : kWords) {
    if (w.role == role && name == w.name) return &w;
  }
  return nullptr;
}

// Makes rule text fit for an error line: control characters, bytes from 0x7F up, quotes and
// backslashes become \x and two hex digits, so a tab shows as \x09. The closing quote therefore
// can't be confused with one inside the text.
std::string quotedRuleText(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    // Where char is signed, a byte such as 0xC3 is negative and would print as ffffffc3; the
    // unsigned value keeps the escape at two digits.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      // An escape is four characters and the terminating zero, so it fits.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Goes through the table once for the actions, once for the targets and once for the rest, so a
// new row shows up in the help without any change here.
std::string faultHelpText() {
  std::string out = "Fault rules (--fault RULE, repeatable; several rules may be joined with ','):\n"
                    "  ACTION@WHERE      the drive misbehaves on the commands WHERE names\n";
  // The label stands only before the first entry of its group; later ones get 12 spaces, the
  // length of both labels, which keeps the columns aligned.
  const char* indent = "    ACTION  ";
  for (const FaultWord& w : kWords) {
    if (w.role != Role::Action) continue;
    helpEntry(out, indent, w, 17);
    indent = "            ";
  }
  indent = "    WHERE   ";
  for (const FaultWord& w : kWords) {
    if (w.role != Role::Target) continue;
    helpEntry(out, indent, w, 17);
    indent = "            ";
  }
  for (const FaultWord& w : kWords) {
    // Indented by 2 with a width of 18, these entries line their text up with that of the
    // ACTION@WHERE line above.
    if (w.role == Role::Kernel || w.role == Role::Random) helpEntry(out, "  ", w, 18);
  }
  return out +
         "Rules apply in the order given. A rule given twice, two rules of one action on the same reads\n"
         "however WHERE names them (read#0 and iter#0.0), two corrupt rules of the same byte of a read, or\n"
         "two kernel rules that set the same thing (queue#N twice, open= and open-fd=) are refused, as only\n"
         "one of them could take effect. Of two rules of one action that share some reads, the later one\n"
         "takes effect on those, and counts for them. A rule that cannot take effect in the run as\n"
         "configured (an iteration past --stop-after, a byte past its read) is warned about. Numbers are\n"
         "decimal or 0x-hex.\n";
}

} // namespace sim
