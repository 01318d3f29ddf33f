// tests/app/transcript_test.cpp - the console transcript of the first few hundred iterations (sizes,
// offsets and both sums) against the simulator's own pattern generator and OpenSSL's MD5.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/fresh_process.h"
#include "tests/app/world.h"

using testing_support::inFreshProcess;
using testing_support::kOpenOk;
using testing_support::kSetupLines;
using testing_support::matchedIteration;
using testing_support::World;

namespace {

constexpr int kIterations = 300;

// The text of iteration i within a transcript: from its "Iteration i:" line to the next one.
std::string iterationIn(const std::string& text, int i) {
  const std::size_t from = text.find("Iteration " + std::to_string(i) + ": ");
  if (from == std::string::npos) return {};
  const std::size_t to = text.find("Iteration " + std::to_string(i + 1) + ": ", from);
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(Transcript, FirstHundredsOfIterationsMatchTheIndependentGenerator) {
  inFreshProcess([] {
    World world({}, {}, kIterations);
    EXPECT_EQ(world.run(), sim::RunEnd::Stopped) << world.kernel->endMessage();
    const std::string& text = world.console.text();
    const std::string head = kSetupLines + kOpenOk;
    ASSERT_EQ(text.substr(0, head.size()), head);
    std::string expected = head;
    for (int i = 0; i < kIterations; ++i) {
      const std::string want = matchedIteration(i);
      expected += want;
      // The first iteration that differs, by itself, rather than a diff of the whole transcript.
      ASSERT_EQ(iterationIn(text, i), want) << "iteration " << i;
    }
    EXPECT_EQ(text, expected);
  });
}

} // namespace
