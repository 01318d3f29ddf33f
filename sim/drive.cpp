// sim/drive.cpp - the simulated "/dev/di" driver: command blocks, transfers and the fault plan, in
// steps: decode, match, transfer, corrupt.
#include "sim/drive.h"

#include <algorithm> // std::max, std::min: a slow zone's share of a read
#include <cmath>     // std::llround

#include "app/dvd_command.h" // command codes, statuses (freestanding; fine on the host)
#include "sim/byte_order.h"  // the block's words in the tool's byte order

#include <algorithm> // std::fill, std::reverse: the transfer actions

namespace sim {

namespace {

// Serves one device command at a time by passing a Command through a fixed chain in control():
// decode, match, redirect, time, transfer, rewrite, corrupt. The steps talk through its want and
// from fields, and a want of 0 switches off the steps that touch the output buffer. Section
// starts, chunk numbers, the head position and the running clock carry over between commands, so
// the order in which commands arrive affects both the faults and the times.
constexpr std::uint32_t kBlockBytes = 32;
constexpr std::uint32_t kDiscIdBytes = 32;

bool matches(const FaultTarget& t, const CommandTrace& c) {
  switch (t.kind) {
    case FaultTarget::Kind::Setup: return c.command == dvd::DI_CMD_SETUP;
    case FaultTarget::Kind::DiscId: return c.command == dvd::DI_CMD_READ_DISK_ID;
    case FaultTarget::Kind::AnyRead: return c.command == dvd::DI_CMD_RAW_READ;
    case FaultTarget::Kind::Read: return c.command == dvd::DI_CMD_RAW_READ && c.index == t.index;
    case FaultTarget::Kind::Iteration:
      // The sign test comes first because -1 cast to unsigned would become a huge, valid-looking
      // index.
      return c.command == dvd::DI_CMD_RAW_READ && c.iteration >= 0 &&
             static_cast<std::uint64_t>(c.iteration) == t.index;
    case FaultTarget::Kind::IterationChunk:
      return c.command == dvd::DI_CMD_RAW_READ && c.iteration >= 0 &&
             static_cast<std::uint64_t>(c.iteration) == t.index && c.chunk == t.chunk;
    case FaultTarget::Kind::Disc:
      // The zone's end is inclusive. A read of 2048 bytes at 2048 covers 2048 to 4095, so it meets
      // a zone starting at 4095 but not one at 4096. The length test keeps an empty read from
      // matching and the - 1 from going below the offset.
      return c.command == dvd::DI_CMD_RAW_READ && c.length > 0 && c.offset <= t.end &&
             c.offset + c.length - 1 >= t.index;
  }
  return false;
}

} // namespace

Drive::Drive(Disc& disc, DrivePlan plan) : disc_(disc) { setPlan(std::move(plan)); }

void Drive::setPlan(DrivePlan plan) {
  plan_ = std::move(plan);
  // ruleFired runs parallel to plan_.rules by index, so it is resized with every new plan. The
  // other counters keep running.
  stats_.ruleFired.assign(plan_.rules.size(), 0);
  random_.reset();
  if (plan_.random) random_.emplace(*plan_.random);
}

inline void Drive::decode(Memory& memory, Command& c, std::uint32_t command, Addr input, std::uint32_t inputLength,
                   std::uint32_t outputLength) {
  c.t.command = command;
  std::uint8_t block[kBlockBytes];
  const bool haveBlock = inputLength == kBlockBytes && memory.read(input, block, kBlockBytes);
  const bool big = memory.bigEndian();
  c.t.length = haveBlock ? loadWord(block + 8, big) : 0;
  // Widened before the multiplication: word offset 0x40000000 is byte 4 GiB, which 32 bits would
  // wrap to 0.
  c.t.offset = haveBlock ? std::uint64_t{loadWord(block + 12, big)} * 4 : 0;

  if (command == dvd::DI_CMD_RAW_READ) {
    // Numbered before the block is checked, so a rejected raw read still uses up an index and a
    // chunk number.
    c.t.index = stats_.rawReads++;
    c.t.iteration = currentIteration_;
    if (c.t.iteration != iteration_) {
      // A previous section exists only when iterations follow one another directly: going from 3
      // to 4 keeps the start of 3, while going from 3 to 5, or from -1 to 0, clears it.
      if (iteration_ >= 0 && c.t.iteration == iteration_ + 1) previousStart_ = sectionStart_;
      else previousStart_.reset();
      iteration_ = c.t.iteration;
      chunk_ = 0;
      sectionStart_ = c.t.offset;
    }
    c.t.chunk = chunk_++;
  }

  // The block must fit the control that carries it.
  bool rejected = !haveBlock || block[0] != command;
  if (!rejected) {
    switch (command) {
      case dvd::DI_CMD_SETUP:
        ++stats_.setups;
        break;
      case dvd::DI_CMD_READ_DISK_ID:
        ++stats_.discIdReads;
        rejected = outputLength < kDiscIdBytes;
        // from keeps its initial 0 here, so the ID comes from the disc's first bytes.
        c.want = kDiscIdBytes;
        break;
      case dvd::DI_CMD_RAW_READ:
        rejected = c.t.length > outputLength;
        c.want = c.t.length;
        c.from = c.t.offset;
        break;
      default:
        rejected = true;
        break;
    }
  }
  c.t.status = dvd::DI_STATUS_DONE;
  if (rejected) {
    ++stats_.rejected;
    c.t.rejected = true;
    c.t.status = dvd::DI_STATUS_ERROR;
    c.want = 0;
  }
}

// The result decides what counts as fired. A synchronous control has no completion to lose or
// fail, so those two actions report false for it, although match() still counts them as applied.
bool Drive::apply(const FaultRule& rule, Command& c, bool async, Completion& completion) {
  switch (rule.action) {
    case FaultRule::Action::Status:
      c.t.status = rule.value;
      c.injected = true;
      return true;
    case FaultRule::Action::ReceiveFail:
      completion.receiveFails = async;
      return async;
    case FaultRule::Action::Lost:
      completion.lost = async;
      return async;
    case FaultRule::Action::Latency:
      completion.latencyUs = rule.value;
      c.latencySet = true;
      return true;
    case FaultRule::Action::Slow:
      return rule.value > 1;  // on the transfer's time: time()
    case FaultRule::Action::Retry:
      c.retries = rule.value;
      c.retryEachUs = rule.eachUs;
      return true;
    case FaultRule::Action::Corrupt:
      return false;  // on the transferred bytes: corrupt()
    case FaultRule::Action::ZeroFill:
    case FaultRule::Action::FfFill:
    case FaultRule::Action::ShortTransfer:
    case FaultRule::Action::Shifted:
    case FaultRule::Action::WordOffsetAsBytes:
    case FaultRule::Action::Swap16:
    case FaultRule::Action::Swap32:
    case FaultRule::Action::PreviousSection:
      c.mechanism = rule;  // in transfer(); the last one applied is in effect
      return true;
  }
  return false;
}

bool Drive::redirect(Command& c) {
  const FaultRule& m = *c.mechanism;
  switch (m.action) {
    case FaultRule::Action::ShortTransfer:
      if (m.value >= c.want) return false;
      c.want = m.value;
      return true;
    case FaultRule::Action::Shifted: {
      // The shift is a signed number stored unsigned: 0xFFFFFFFC means -4, so a read at 4096
      // starts at 4092. A negative start becomes the largest offset, which the range check in
      // transfer() refuses.
      const std::int64_t from = static_cast<std::int64_t>(c.from) + static_cast<std::int32_t>(m.value);
      // Before the disc's first byte the read fails as one past its end does.
      c.from = from < 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(from);
      return m.value != 0;
    }
    case FaultRule::Action::WordOffsetAsBytes:
      // A read at byte 8192 has word offset 2048, and that number is now used as the byte
      // position.
      c.from = c.t.offset / 4;
      return c.from != c.t.offset;
    case FaultRule::Action::PreviousSection:
      if (!previousStart_ || c.t.command != dvd::DI_CMD_RAW_READ) return false;
      // Keeps the chunk's distance from its section start. With sections at 1000000 and then
      // 5000000, a chunk at 5032768 reads from 1032768. Unsigned wrap-around also gives the right
      // sum when the chunk lies before its section's start.
      c.from = *previousStart_ + (c.from - sectionStart_);
      return *previousStart_ != sectionStart_;
    default:
      return false;
  }
}

bool Drive::rewrite(Memory& memory, Command& c, Addr output) {
  const FaultRule::Action a = c.mechanism->action;
  // These four actions work on the bytes after they have arrived; the remaining transfer actions
  // were handled by redirect() beforehand.
  if (a != FaultRule::Action::ZeroFill && a != FaultRule::Action::FfFill && a != FaultRule::Action::Swap16 &&
      a != FaultRule::Action::Swap32) {
    return false;
  }
  scratch_.resize(c.want);
  if (a == FaultRule::Action::ZeroFill || a == FaultRule::Action::FfFill) {
    std::fill(scratch_.begin(), scratch_.end(), a == FaultRule::Action::ZeroFill ? 0x00 : 0xFF);
  } else {
    // Swapping starts from what transfer() has just put into the output, so it must run after it.
    if (!memory.read(output, scratch_.data(), c.want)) return false;
    const std::size_t unit = a == FaultRule::Action::Swap16 ? 2 : 4;
    // Bytes 11 22 33 44 become 22 11 44 33 with unit 2 and 44 33 22 11 with unit 4. An incomplete
    // last unit stays as it is: of 10 bytes with unit 4, the last two are untouched.
    for (std::size_t i = 0; i + unit <= scratch_.size(); i += unit) std::reverse(scratch_.begin() + i, scratch_.begin() + i + unit);
  }
  return memory.write(output, scratch_.data(), c.want);
}

inline void Drive::match(Command& c, bool async, Completion& completion) {
  // Of the rules of one action that apply, the last one is in effect (a later status or latency
  // replaces an earlier one): only it counts as fired on this command.
  constexpr std::size_t kNone = ~std::size_t{0};
  // One slot per action holds the index of the winning rule. If rules 2 and 5 both set a status,
  // both raise the applied counts, but only rule 5 is counted as fired.
  std::size_t inEffect[kFaultActions];
  for (std::size_t& i : inEffect) i = kNone;
  for (std::size_t i = 0; i < plan_.rules.size(); ++i) {
    const FaultRule& rule = plan_.rules[i];
    if (!matches(rule.target, c.t)) continue;
    // Slow zones each slow their own bytes: every one that applies counts.
    if (apply(rule, c, async, completion)) {
      if (rule.action == FaultRule::Action::Slow) ++stats_.ruleFired[i];
      else inEffect[slotOf(rule.action)] = i;
    }
    ++c.t.faults;
    ++stats_.faultsApplied;
  }
  if (random_ && c.t.command == dvd::DI_CMD_RAW_READ && c.t.iteration >= 0) {
    c.random = random_->at(static_cast<std::uint64_t>(c.t.iteration), c.t.chunk);
    if (c.random) {
      // The random mode's fault comes last: it replaces a rule's of the same action.
      if (apply(*c.random, c, async, completion)) {
        ++stats_.randomFired;
        // The overruled plan rule loses its slot, so it is not counted below. This is why the
        // slots are tallied only after the random fault.
        inEffect[slotOf(c.random->action)] = kNone;
      }
      ++c.t.faults;
      ++stats_.faultsApplied;
    }
  }
  for (const std::size_t i : inEffect) {
    if (i != kNone) ++stats_.ruleFired[i];
  }
  c.t.statusInjected = c.injected;
  if (c.injected) {
    c.want = 0;  // an injected status transfers nothing: the buffer keeps what it held
    c.mechanism.reset();
  }
}

inline void Drive::transfer(Memory& memory, Command& c, Addr output) {
  const std::uint64_t discSize = disc_.size();
  bool ok = c.from <= discSize && c.want <= discSize - c.from;
  if (ok) {
    // A view allows one direct copy; otherwise the bytes pass through scratch_, which rewrite()
    // may reuse once this step is done.
    if (const std::uint8_t* bytes = disc_.view(c.from, c.want)) {
      ok = memory.write(output, bytes, c.want);
    } else {
      scratch_.resize(c.want);
      ok = disc_.read(c.from, scratch_.data(), c.want) && memory.write(output, scratch_.data(), c.want);
    }
  }
  if (!ok) {
    c.t.status = dvd::DI_STATUS_ERROR;
    // Keeps rewrite() and corrupt() off a buffer that did not receive its bytes.
    c.want = 0;
  } else {
    stats_.bytesRead += c.want;
  }
}

bool Drive::corruptOne(Memory& memory, const FaultRule& rule, Command& c, Addr output) {
  // Iteration rules count the byte from the section's start, the others from the chunk's.
  std::uint64_t pos = rule.offset;
  // The target byte may lie in a later chunk. For offset 40000 and chunks of 32768 bytes, the
  // first chunk is too short and returns false; the second starts at 32768, so its byte 7232 is
  // changed.
  if (rule.target.kind == FaultTarget::Kind::Iteration) {
    const std::uint64_t abs = sectionStart_ + rule.offset;
    if (abs < c.from) return false;
    pos = abs - c.from;
  }
  if (pos >= c.want) return false;
  std::uint8_t byte = 0;
  if (!memory.read(output + pos, &byte, 1)) return false;
  byte ^= rule.mask;
  const bool written = memory.write(output + pos, &byte, 1);
  // Stays set once any rule has written, so corrupt() counts a read once however many rules hit
  // it.
  c.t.corrupted = written || c.t.corrupted;
  return written;
}

inline void Drive::corrupt(Memory& memory, Command& c, Addr output) {
  for (std::size_t i = 0; i < plan_.rules.size(); ++i) {
    const FaultRule& rule = plan_.rules[i];
    // Matching is repeated here because match() ran before the bytes arrived. It already counted
    // these rules as applied, so only the fired counts change.
    if (rule.action != FaultRule::Action::Corrupt || !matches(rule.target, c.t)) continue;
    if (corruptOne(memory, rule, c, output)) ++stats_.ruleFired[i];
  }
  if (c.random && c.random->action == FaultRule::Action::Corrupt && corruptOne(memory, *c.random, c, output)) {
    ++stats_.randomFired;
  }
  if (c.t.corrupted) ++stats_.corruptedReads;
}

std::uint64_t Drive::whole(double us) {
  // The total is rounded, not each step, so errors do not build up. Three times of 0.4 give totals
  // 0.4, 0.8 and 1.2, handed out as 0, 1 and 0.
  modelUs_ += us;
  const auto total = static_cast<std::uint64_t>(std::llround(modelUs_));
  const std::uint64_t step = total > wholeUs_ ? total - wholeUs_ : 0;
  wholeUs_ += step;
  return step;
}

void Drive::time(const Command& c, Completion& completion) {
  const std::uint64_t discSize = disc_.size();
  const bool reads = !c.t.rejected && (c.t.command == dvd::DI_CMD_RAW_READ || c.t.command == dvd::DI_CMD_READ_DISK_ID);
  // Position and length are those asked for, not c.from and c.want, so a redirected, shortened or
  // failed read costs as much as the plain one.
  const std::uint64_t from = c.t.command == dvd::DI_CMD_RAW_READ ? c.t.offset : 0;
  const std::uint64_t length = c.t.command == dvd::DI_CMD_RAW_READ ? c.t.length : kDiscIdBytes;
  if (!c.latencySet) {
    double us = timing_.commandUs;
    if (reads) {
      us += timing_.seekUs(from > head_ ? from - head_ : head_ - from, discSize);
      us += timing_.transferUs(from, length, discSize);
      // Each slow zone's bytes of this read take its factor times their transfer time.
      for (const FaultRule& rule : plan_.rules) {
        if (rule.action != FaultRule::Action::Slow || rule.value <= 1 || !matches(rule.target, c.t)) continue;
        std::uint64_t begin = from, end = from + length;
        if (rule.target.kind == FaultTarget::Kind::Disc) {
          // Only the overlap is slowed, and + 1 turns the inclusive zone end into an exclusive
          // one. matches() has already ensured that the two ranges meet.
          begin = std::max(begin, rule.target.index);
          end = std::min(end, rule.target.end + 1);
        }
        // The plain transfer is already in us, so factor 3 adds two more. Overlapping zones add
        // up: factors 2 and 3 on the same bytes make 1 + 1 + 2 = 4 times.
        us += (rule.value - 1) * timing_.transferUs(begin, end - begin, discSize);
      }
    }
    completion.latencyUs = whole(us);
  }
  // Moved even when a latency rule set the time, so the next seek is measured from the right
  // place.
  if (reads) head_ = from + length;
  completion.latencyUs += std::uint64_t{c.retries} * c.retryEachUs;
  // The tool digests a raw read's bytes once it has received the completion, whatever its status.
  if (c.t.command == dvd::DI_CMD_RAW_READ && !c.t.rejected) completion.cpuUs = whole(timing_.digestUs(c.t.length));
}

std::int32_t Drive::control(Memory& memory, const ControlContext&, std::uint32_t command, Addr input,
                            std::uint32_t inputLength, Addr output, std::uint32_t outputLength, bool async,
                            Completion& completion) {
  completion = Completion{};
  completion.latencyUs = kDefaultLatencyUs;

  Command c;
  decode(memory, c, command, input, inputLength, outputLength);
  if (!c.t.rejected) match(c, async, completion);
  // Must precede transfer(), which uses the changed from and want.
  const bool redirected = c.mechanism && c.want > 0 && redirect(c);
  time(c, completion);
  if (c.want > 0) transfer(memory, c, output);
  const bool rewritten = c.mechanism && c.want > 0 && c.t.status == dvd::DI_STATUS_DONE && rewrite(memory, c, output);
  // Recorded only if the action changed something: a short-transfer limit at or above the length
  // leaves this unset.
  if (c.mechanism && (redirected || rewritten)) c.t.transferFault = c.mechanism->action;
  // Runs last, so a corrupted byte shows even in a buffer that rewrite() has just filled.
  if (c.want > 0 && (!plan_.rules.empty() || c.random)) corrupt(memory, c, output);

  c.t.receiveFails = completion.receiveFails;
  if (keepLast_) last_ = c.t;
  if (keepTrace_ && command == dvd::DI_CMD_RAW_READ) trace_.push_back(c.t);

  completion.status = c.t.status;
  if (async) return 0;
  return c.t.status == dvd::DI_STATUS_DONE ? 0 : kErrFailed;
}

} // namespace sim
