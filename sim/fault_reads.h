// sim/fault_reads.h - the raw reads a drive rule names, on the stress loop's own sections: the
// plan's checks compare rules by the reads they name, however the rules spell them.
#ifndef SIM_FAULT_READS_H
#define SIM_FAULT_READS_H

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/fault_rule.h" // FaultTarget, FaultRule
#include "sim/loop.h"       // Section, LoopSections, kLoopChunk, kLoopIterations

namespace sim {

// One raw read of the loop: raw read `chunk` (from 0) of stress iteration `iteration`.
struct ReadPlace {
  std::uint32_t iteration = 0;
  std::uint32_t chunk = 0;
  friend bool operator==(const ReadPlace&, const ReadPlace&) = default;
};

// The loop's raw reads in order: the tool makes every raw read of every section in turn (a failed
// read is digested as it is), so read N of the run is always the same iteration's same chunk.
class LoopReads {
 public:
  // Iterations 0 to kLoopIterations - 1, drawn once on first use and shared.
  static const LoopReads& product();

  std::uint32_t iterations() const { return static_cast<std::uint32_t>(sections_.size()); }
  const Section& section(std::uint32_t iteration) const { return sections_[iteration]; }
  // The raw reads of iterations 0 to `iteration` - 1 (`iteration` at most iterations()).
  std::uint64_t readsBefore(std::uint32_t iteration) const { return firstRead_[iteration]; }
  // Where read `index` of the run falls, or nullopt past the loop's last read.
  std::optional<ReadPlace> placeOf(std::uint64_t index) const;
  // The bytes a read transfers (at most kLoopChunk: a section's last read may be shorter).
  std::uint32_t length(const ReadPlace& p) const;

 private:
  explicit LoopReads(std::uint32_t iterations);

  std::vector<Section> sections_;
  std::vector<std::uint64_t> firstRead_;  // iterations() + 1 entries
};

// The raw reads a rule's target names, reduced to one spelling: an iteration of one read is that
// read, a target past the loop or its section names none.
struct RuleReads {
  enum class Kind {
    NotRaw,     // the set-up or the disc-ID read
    None,       // no read of the loop
    All,        // every raw read
    Iteration,  // every read of place.iteration (more than one)
    One,        // the read at `place`
    Range,      // the reads that touch a range of disc bytes (which ones depends on the sections)
  };
  Kind kind = Kind::None;
  ReadPlace place;
  friend bool operator==(const RuleReads&, const RuleReads&) = default;
};
RuleReads readsOf(const FaultTarget& target, const LoopReads& loop);

// The byte a corrupt rule flips, in the loop's terms: at `pos` of the read at `place`, or of every
// raw read (anyRead). Nullopt when the rule flips no byte of the loop's reads (past its read or
// section, or a target that names none).
struct CorruptByte {
  bool anyRead = false;
  ReadPlace place;
  std::uint32_t pos = 0;
};
std::optional<CorruptByte> corruptByteOf(const FaultRule& rule, const LoopReads& loop);

// The byte of one read that two corrupt rules both flip, if there is one.
std::optional<CorruptByte> sameByte(const FaultRule& a, const FaultRule& b, const LoopReads& loop);

} // namespace sim

#endif // SIM_FAULT_READS_H
