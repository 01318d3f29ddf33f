// sim/drive.cpp - the simulated "/dev/di" driver: command blocks, transfers and the fault plan.
#include "sim/drive.h"

#include "app/dvd_command.h" // command codes, statuses (freestanding; fine on the host)

namespace sim {

namespace {

constexpr std::uint32_t kBlockBytes = 32;
constexpr std::uint32_t kDiscIdBytes = 32;

std::uint32_t word(const std::uint8_t* p, bool bigEndian) {
  if (bigEndian) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Where a command stands, for matching the plan's targets.
struct Position {
  std::uint32_t command = 0;
  std::uint64_t index = 0;
  std::int64_t iteration = -1;
  std::uint32_t chunk = 0;
};

bool matches(const FaultTarget& t, const Position& p) {
  switch (t.kind) {
    case FaultTarget::Kind::Setup: return p.command == dvd::DI_CMD_SETUP;
    case FaultTarget::Kind::DiscId: return p.command == dvd::DI_CMD_READ_DISK_ID;
    case FaultTarget::Kind::AnyRead: return p.command == dvd::DI_CMD_RAW_READ;
    case FaultTarget::Kind::Read: return p.command == dvd::DI_CMD_RAW_READ && p.index == t.index;
    case FaultTarget::Kind::Iteration:
      return p.command == dvd::DI_CMD_RAW_READ && p.iteration >= 0 &&
             static_cast<std::uint64_t>(p.iteration) == t.index;
    case FaultTarget::Kind::IterationChunk:
      return p.command == dvd::DI_CMD_RAW_READ && p.iteration >= 0 &&
             static_cast<std::uint64_t>(p.iteration) == t.index && p.chunk == t.chunk;
  }
  return false;
}

} // namespace

Drive::Drive(Disc& disc, FaultPlan plan) : disc_(disc), plan_(std::move(plan)) {}

void Drive::setPlan(FaultPlan plan) { plan_ = std::move(plan); }

std::int32_t Drive::control(Memory& memory, const ControlContext& context, std::uint32_t command, Addr input,
                            std::uint32_t inputLength, Addr output, std::uint32_t outputLength, bool async,
                            Completion& completion) {
  completion = Completion{};
  completion.latencyUs = kDefaultLatencyUs;

  std::uint8_t block[kBlockBytes];
  const bool haveBlock = inputLength == kBlockBytes && memory.read(input, block, kBlockBytes);
  const bool big = memory.bigEndian();
  const std::uint32_t length = haveBlock ? word(block + 8, big) : 0;
  const std::uint64_t offset = haveBlock ? std::uint64_t{word(block + 12, big)} * 4 : 0;

  Position at;
  at.command = command;
  if (command == dvd::DI_CMD_RAW_READ) {
    at.index = stats_.rawReads++;
    at.iteration = static_cast<std::int64_t>(context.timersCreated) - 1;
    if (at.iteration != iteration_) {
      iteration_ = at.iteration;
      chunk_ = 0;
      sectionStart_ = offset;
    }
    at.chunk = chunk_++;
  }

  // The block must fit the control that carries it.
  bool rejected = !haveBlock || block[0] != command;
  std::uint32_t want = 0;  // bytes the command transfers into the output
  std::uint64_t from = 0;
  if (!rejected) {
    switch (command) {
      case dvd::DI_CMD_SETUP:
        ++stats_.setups;
        break;
      case dvd::DI_CMD_READ_DISK_ID:
        ++stats_.discIdReads;
        rejected = outputLength < kDiscIdBytes;
        want = kDiscIdBytes;
        break;
      case dvd::DI_CMD_RAW_READ:
        rejected = length > outputLength;
        want = length;
        from = offset;
        break;
      default:
        rejected = true;
        break;
    }
  }

  std::uint32_t status = dvd::DI_STATUS_DONE;
  bool injected = false;
  bool corrupted = false;
  if (rejected) {
    ++stats_.rejected;
    status = dvd::DI_STATUS_ERROR;
    want = 0;
  } else {
    for (const FaultRule& rule : plan_.rules) {
      if (!matches(rule.target, at)) continue;
      switch (rule.action) {
        case FaultRule::Action::Status:
          status = rule.value;
          injected = true;
          break;
        case FaultRule::Action::ReceiveFail:
          completion.receiveFails = async;
          break;
        case FaultRule::Action::Lost:
          completion.lost = async;
          break;
        case FaultRule::Action::Latency:
          completion.latencyUs = rule.value;
          break;
        case FaultRule::Action::Corrupt:
          break;  // after the transfer, below
      }
      ++stats_.faultsApplied;
    }
    if (injected) want = 0;  // an injected status transfers nothing: the buffer keeps what it held
  }

  if (want > 0) {
    const std::uint64_t discSize = disc_.size();
    bool ok = from <= discSize && want <= discSize - from;
    if (ok) {
      if (const std::uint8_t* bytes = disc_.view(from, want)) {
        ok = memory.write(output, bytes, want);
      } else {
        scratch_.resize(want);
        ok = disc_.read(from, scratch_.data(), want) && memory.write(output, scratch_.data(), want);
      }
    }
    if (!ok) {
      status = dvd::DI_STATUS_ERROR;
      want = 0;
    } else {
      stats_.bytesRead += want;
    }
  }

  if (want > 0 && !plan_.rules.empty()) {
    for (const FaultRule& rule : plan_.rules) {
      if (rule.action != FaultRule::Action::Corrupt || !matches(rule.target, at)) continue;
      // Iteration rules count the byte from the section's start, the others from the chunk's.
      std::uint64_t pos = rule.offset;
      if (rule.target.kind == FaultTarget::Kind::Iteration) {
        const std::uint64_t abs = sectionStart_ + rule.offset;
        if (abs < from) continue;
        pos = abs - from;
      }
      if (pos >= want) continue;
      std::uint8_t byte = 0;
      if (memory.read(output + pos, &byte, 1)) {
        byte ^= rule.mask;
        corrupted = memory.write(output + pos, &byte, 1) || corrupted;
      }
    }
    if (corrupted) ++stats_.corruptedReads;
  }

  if (command == dvd::DI_CMD_RAW_READ && keepTrace_) {
    ReadTrace t;
    t.index = at.index;
    t.iteration = at.iteration;
    t.chunk = at.chunk;
    t.offset = offset;
    t.length = length;
    t.status = status;
    t.corrupted = corrupted;
    t.receiveFails = completion.receiveFails;
    trace_.push_back(t);
  }

  completion.status = status;
  if (async) return 0;
  return status == dvd::DI_STATUS_DONE ? 0 : kErrFailed;
}

} // namespace sim
