// tests/emu/target_transcript_test.cpp - the tool's ARM image prints the first dozen iterations (sizes,
// offsets and both sums) as the simulator's own pattern generator and OpenSSL's MD5 say it must.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/world.h"
#include "tests/emu/target_world.h"

namespace {

#ifdef DVD_SANITIZED_BUILD
constexpr int kIterations = 4;  // the sanitizers slow the emulated CPU's hooks tenfold
#else
constexpr int kIterations = 12;
#endif

TEST(TargetTranscript, FirstDozenIterationsMatchTheIndependentGenerator) {
  emu_test::TargetWorld world(emu_test::kToolImage, {}, {}, kIterations);
  ASSERT_TRUE(world.loaded());
  EXPECT_EQ(world.run(), sim::RunEnd::Stopped) << world.kernel->endMessage();
  std::string expected = testing_support::kSetupLines + testing_support::kOpenOk;
  for (int i = 0; i < kIterations; ++i) expected += testing_support::matchedIteration(i);
  EXPECT_EQ(world.console.text(), expected);
}

} // namespace
