// sim/fault_random.cpp - the random mode's draw: SplitMix64 from the seed, one draw per raw read of
// the loop's sections in order, and a second and third for a fault's kind and byte.
#include "sim/fault_random.h"

namespace sim {

namespace {

using Action = FaultRule::Action;

// SplitMix64: the random mode's generator.
std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Uniform in [0, 1), from the top 53 bits.
double unitOf(std::uint64_t v) { return static_cast<double>(v >> 11) * (1.0 / 9007199254740992.0); }

} // namespace

RandomFaults::RandomFaults(const RandomMode& mode) : mode_(mode) { restart(); }

void RandomFaults::restart() {
  rng_ = mode_.seed;
  sections_ = LoopSections();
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
    section_ = sections_.next();
    chunks_ = section_.chunks();
    entered_ = true;
  }
  return true;
}

std::optional<FaultRule> RandomFaults::draw() {
  static constexpr std::uint32_t kStatuses[] = {2, 16, 3, 0, 0xFFFFFFFFu};
  const std::uint32_t c = chunk_++;
  if (!(unitOf(splitMix(rng_)) < mode_.rate)) return std::nullopt;
  FaultRule rule;
  rule.target.kind = FaultTarget::Kind::IterationChunk;
  rule.target.index = iteration_;
  rule.target.chunk = c;
  const std::uint32_t length = c + 1 < chunks_ ? kLoopChunk : section_.size - c * kLoopChunk;
  const std::uint64_t kind = splitMix(rng_) % (mode_.transfers ? 15 : 7);
  if (kind >= 7) return transferFault(rule, kind - 7, length);
  if (kind < 5) {
    rule.action = Action::Status;
    rule.value = kStatuses[kind];
  } else if (kind == 5) {
    rule.action = Action::ReceiveFail;
  } else {
    rule.action = Action::Corrupt;
    rule.offset = splitMix(rng_) % length;
    rule.mask = static_cast<std::uint8_t>(1 + splitMix(rng_) % 255);
  }
  return rule;
}

FaultRule RandomFaults::transferFault(FaultRule rule, std::uint64_t kind, std::uint32_t length) {
  static constexpr Action kActions[] = {Action::ZeroFill, Action::FfFill,  Action::ShortTransfer, Action::Shifted,
                                        Action::WordOffsetAsBytes, Action::Swap16, Action::Swap32, Action::PreviousSection};
  rule.action = kActions[kind];
  if (rule.action == Action::ShortTransfer) {
    // Half the time a whole half of the chunk, else any whole number of words short of all of it.
    const std::uint32_t words = length / 4;
    rule.value = splitMix(rng_) % 2 == 0 && length > 512 ? 512 : words > 1 ? 4 * (1 + static_cast<std::uint32_t>(splitMix(rng_) % (words - 1))) : 0;
  } else if (rule.action == Action::Shifted) {
    // Whole sectors of 2048 bytes either way (a sector address off by one to four).
    const std::uint64_t r = splitMix(rng_);
    const std::int32_t sectors = static_cast<std::int32_t>(1 + (r >> 1) % 4);
    rule.value = static_cast<std::uint32_t>((r & 1) != 0 ? -2048 * sectors : 2048 * sectors);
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

} // namespace sim
