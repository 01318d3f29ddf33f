// sim/loop.h - the stress loop as the host side knows it: the masks, the chunk size, the iteration
// count, and how iteration i's section is derived from the pattern. The one statement of these on
// the host side; the simulated run, the fault plan's fit checks, the log checker and the front ends
// all take them from here (a test pins them to the tool's own constants).
#ifndef SIM_LOOP_H
#define SIM_LOOP_H

#include <cstdint>

#include "sim/pattern.h" // kPatternBase, PatternStream

namespace sim {

// Iteration i reads a section of (pattern word 2i AND kLoopSizeMask) bytes from pattern offset
// (pattern word 2i + 1 AND kLoopOffsetMask), in raw reads of at most kLoopChunk bytes each.
constexpr std::uint32_t kLoopSizeMask = 0x7FFE0;
constexpr std::uint32_t kLoopOffsetMask = 0x3FFFFFC;
constexpr std::uint32_t kLoopChunk = 1024;
constexpr std::uint32_t kLoopIterations = 100000; // the product's iterations 0 to 99999

// One iteration's section of the test disc.
struct Section {
  std::uint32_t iteration = 0;
  std::uint32_t offset = 0; // pattern offset as the tool prints it (a multiple of 4)
  std::uint32_t size = 0;   // bytes (a multiple of 32, possibly 0)

  std::uint32_t chunks() const { return (size + kLoopChunk - 1) / kLoopChunk; }
  // The disc bytes it covers: [discBegin(), discEnd()).
  std::uint64_t discBegin() const { return kPatternBase + offset; }
  std::uint64_t discEnd() const { return kPatternBase + offset + size; }
  friend bool operator==(const Section&, const Section&) = default;
};

// The section from the iteration's two pattern words (size word first), as both derivations use.
constexpr Section sectionFromWords(std::uint32_t iteration, std::uint32_t sizeWord, std::uint32_t offsetWord) {
  return Section{iteration, offsetWord & kLoopOffsetMask, sizeWord & kLoopSizeMask};
}

// Iteration i's section, at once: its pattern words read from the generated test disc.
Section sectionOf(std::uint32_t iteration);

// The sections of iterations 0, 1, 2, ... in turn, drawn from the simulator's own pattern
// generator (no copy of the disc needed; what a run follows as it goes).
class LoopSections {
 public:
  Section next();

 private:
  PatternStream pattern_;
  std::uint32_t iteration_ = 0;
};

} // namespace sim

#endif // SIM_LOOP_H
