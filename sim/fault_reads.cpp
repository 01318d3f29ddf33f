// sim/fault_reads.cpp - the loop's raw reads from its sections, and the reads and bytes a rule names.
#include "sim/fault_reads.h"

#include <algorithm> // std::upper_bound

namespace sim {

LoopReads::LoopReads(std::uint32_t iterations) {
  sections_.reserve(iterations);
  firstRead_.reserve(std::size_t{iterations} + 1);
  LoopSections walk;
  std::uint64_t reads = 0;
  firstRead_.push_back(0);
  for (std::uint32_t i = 0; i < iterations; ++i) {
    sections_.push_back(walk.next());
    reads += sections_.back().chunks();
    firstRead_.push_back(reads);
  }
}

const LoopReads& LoopReads::product() {
  static const LoopReads loop(kLoopIterations);
  return loop;
}

std::optional<ReadPlace> LoopReads::placeOf(std::uint64_t index) const {
  if (index >= firstRead_.back()) return std::nullopt;
  // The last iteration whose first read is at or before `index` (iterations of no reads share
  // their first read with the next one, and upper_bound steps past them).
  const auto after = std::upper_bound(firstRead_.begin(), firstRead_.end(), index);
  const std::size_t iteration = static_cast<std::size_t>(after - firstRead_.begin()) - 1;
  return ReadPlace{static_cast<std::uint32_t>(iteration), static_cast<std::uint32_t>(index - firstRead_[iteration])};
}

std::uint32_t LoopReads::length(const ReadPlace& p) const {
  const std::uint32_t left = section(p.iteration).size - p.chunk * kLoopChunk;
  return left < kLoopChunk ? left : kLoopChunk;
}

RuleReads readsOf(const FaultTarget& t, const LoopReads& loop) {
  using Kind = FaultTarget::Kind;
  auto one = [](std::uint32_t iteration, std::uint32_t chunk) {
    return RuleReads{RuleReads::Kind::One, ReadPlace{iteration, chunk}};
  };
  switch (t.kind) {
    case Kind::Setup:
    case Kind::DiscId: return RuleReads{RuleReads::Kind::NotRaw, {}};
    case Kind::AnyRead: return RuleReads{RuleReads::Kind::All, {}};
    case Kind::Disc: return RuleReads{RuleReads::Kind::Range, {}};
    case Kind::Read: {
      const std::optional<ReadPlace> p = loop.placeOf(t.index);
      return p ? one(p->iteration, p->chunk) : RuleReads{};
    }
    case Kind::Iteration: {
      if (t.index >= loop.iterations()) return RuleReads{};
      const std::uint32_t i = static_cast<std::uint32_t>(t.index);
      const std::uint32_t chunks = loop.section(i).chunks();
      if (chunks == 0) return RuleReads{};
      return chunks == 1 ? one(i, 0) : RuleReads{RuleReads::Kind::Iteration, ReadPlace{i, 0}};
    }
    case Kind::IterationChunk: {
      if (t.index >= loop.iterations()) return RuleReads{};
      const std::uint32_t i = static_cast<std::uint32_t>(t.index);
      return t.chunk < loop.section(i).chunks() ? one(i, t.chunk) : RuleReads{};
    }
  }
  return RuleReads{};
}

std::optional<CorruptByte> corruptByteOf(const FaultRule& rule, const LoopReads& loop) {
  const RuleReads reads = readsOf(rule.target, loop);
  switch (reads.kind) {
    case RuleReads::Kind::NotRaw:
    case RuleReads::Kind::None:
    case RuleReads::Kind::Range:  // a byte of the chunk, in whichever reads touch the range
      return std::nullopt;
    case RuleReads::Kind::All:
      if (rule.offset >= kLoopChunk) return std::nullopt;
      return CorruptByte{true, {}, static_cast<std::uint32_t>(rule.offset)};
    case RuleReads::Kind::Iteration:
    case RuleReads::Kind::One:
      break;
  }
  // An iteration's offset counts from its section's start, a read's from the read's.
  ReadPlace place = reads.place;
  std::uint64_t pos = rule.offset;
  if (rule.target.kind == FaultTarget::Kind::Iteration) {
    if (rule.offset >= loop.section(place.iteration).size) return std::nullopt;
    place.chunk = static_cast<std::uint32_t>(rule.offset / kLoopChunk);
    pos = rule.offset % kLoopChunk;
  }
  if (pos >= loop.length(place)) return std::nullopt;
  return CorruptByte{false, place, static_cast<std::uint32_t>(pos)};
}

std::optional<CorruptByte> sameByte(const FaultRule& a, const FaultRule& b, const LoopReads& loop) {
  const std::optional<CorruptByte> x = corruptByteOf(a, loop);
  const std::optional<CorruptByte> y = corruptByteOf(b, loop);
  if (!x || !y || x->pos != y->pos) return std::nullopt;
  if (x->anyRead && y->anyRead) return std::nullopt;  // every read: no one read to name
  if (x->anyRead) return y;
  if (y->anyRead || x->place == y->place) return x;
  return std::nullopt;
}

} // namespace sim
