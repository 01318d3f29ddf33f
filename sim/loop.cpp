// sim/loop.cpp - the stress loop's sections, drawn in turn or at once.
#include "sim/loop.h"

#include "sim/byte_order.h" // loadBigWord

namespace sim {

Section sectionOf(std::uint32_t iteration) {
  const std::uint8_t* words = testDisc() + kPatternBase + std::uint64_t{iteration} * 8;
  return sectionFromWords(iteration, loadBigWord(words), loadBigWord(words + 4));
}

Section LoopSections::next() {
  std::uint8_t words[8];
  pattern_.next(words, sizeof words);
  return sectionFromWords(iteration_++, loadBigWord(words), loadBigWord(words + 4));
}

} // namespace sim
