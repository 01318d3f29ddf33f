// tests/sim/loop_test.cpp - the host side's statement of the stress loop against the tool's own
// constants, and the two ways of deriving a section against each other.
#include "sim/loop.h"

#include <gtest/gtest.h>

#include "app/stress_raw_read.h" // the tool's constants

namespace {

static_assert(sim::kLoopSizeMask == dvd::kSizeMask);
static_assert(sim::kLoopOffsetMask == dvd::kOffsetMask);
static_assert(sim::kLoopChunk == dvd::kChunkBytes);
static_assert(sim::kPatternBase == dvd::PATTERN_BASE);

TEST(Loop, IterationCountIsTheProducts) {
  EXPECT_EQ(dvd::firstIteration, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(dvd::iterationCount), sim::kLoopIterations);
}

TEST(Loop, SectionOfMatchesTheSequentialDrawOverTheWholeRun) {
  sim::LoopSections draws;
  for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) {
    const sim::Section s = draws.next();
    ASSERT_EQ(s, sim::sectionOf(i)) << "iteration " << i;
    ASSERT_EQ(s.iteration, i);
  }
}

TEST(Loop, KnownSectionsAndTheirDiscRange) {
  // Iteration 0 and 1 as the tool prints them, and the first size-0 iteration of the sequence.
  const sim::Section first = sim::sectionOf(0);
  EXPECT_EQ(first.offset % 4, 0u);
  EXPECT_EQ(first.discBegin(), sim::kPatternBase + first.offset);
  EXPECT_EQ(first.discEnd(), first.discBegin() + first.size);
  const sim::Section one = sim::sectionOf(1);
  EXPECT_EQ(one.offset, 9096480u);
  EXPECT_EQ(one.size, 222752u);
  EXPECT_EQ(one.chunks(), 218u); // 217 whole chunks and a last one of 544 bytes
  EXPECT_EQ(sim::sectionOf(21505).size, 0u);
  EXPECT_EQ(sim::sectionOf(21505).chunks(), 0u);
  for (std::uint32_t i = 0; i < 21505; ++i) ASSERT_NE(sim::sectionOf(i).size, 0u) << i;
}

} // namespace
