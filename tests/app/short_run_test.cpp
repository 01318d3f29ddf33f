// tests/app/short_run_test.cpp - the end of a whole run, through the short build of the tool
// (iterations 44372 to 44374, the middle one of size 0): the last pause, the verdict, the end of
// the thread, exit when that returns, the stop after N iterations up to the whole run, and
// varn-sim's exit statuses for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dvd_command.h"
#include "sim/fault_plan.h"
#include "tests/app/fresh_process.h"
#include "tests/app/world.h"
#include "tests/app/short_build.h"
#include "tests/support/subprocess.h"

using testing_support::inFreshProcess;
using testing_support::iterationText;
using testing_support::kOpenOk;
using testing_support::kSetupLines;
using testing_support::matchedIteration;
using testing_support::sectionOf;
using testing_support::World;

using namespace short_build;

namespace {

TEST(ShortBuild, RunsTheIterationsItWasBuiltFor) {
  EXPECT_EQ(dvd::firstIteration, kFirst);
  EXPECT_EQ(dvd::iterationCount, kLast + 1);
  // The loop's draws there, by the simulator's own generator: the size-0 section sits in the middle.
  EXPECT_EQ(sectionOf(kEmpty).size, 0u);
  EXPECT_EQ(sectionOf(kEmpty).offset, 12435076u);
  EXPECT_NE(sectionOf(kFirst).size, 0u);
  EXPECT_NE(sectionOf(kLast).size, 0u);
}

// All iterations match: the last one's pause, then the verdict, then the thread's end through
// VARN_DestroyThread(0, 0), the run's last call.
TEST(ShortBuild, PassedEndingAfterTheLastPause) {
  inFreshProcess([] {
    World world;
    EXPECT_EQ(world.run(), sim::RunEnd::DestroyedThread) << world.kernel->endMessage();
    EXPECT_EQ(world.console.text(), kSetupLines + kOpenOk + shortIterations() + kPassed);

    const auto& calls = world.kernel->calls();
    ASSERT_GE(calls.size(), 4u);
    // The last pause: its timer of 2 s on sleepQueue, the receive of its message, its destroy.
    const auto queues = world.callsOf(varn::kCreateMessageQueue);
    ASSERT_EQ(queues.size(), 2u);
    const sim::CallRecord& timer = calls[calls.size() - 4];
    EXPECT_EQ(timer.service, varn::kCreateTimer);
    EXPECT_EQ(timer.args[0], 2000000u);
    EXPECT_EQ(static_cast<std::int32_t>(timer.args[2]), queues[1].result);
    const sim::CallRecord& receive = calls[calls.size() - 3];
    EXPECT_EQ(receive.service, varn::kReceiveMessage);
    EXPECT_EQ(static_cast<std::int32_t>(receive.args[0]), queues[1].result);
    const sim::CallRecord& destroyTimer = calls[calls.size() - 2];
    EXPECT_EQ(destroyTimer.service, varn::kDestroyTimer);
    EXPECT_EQ(static_cast<std::int32_t>(destroyTimer.args[0]), timer.result);
    const sim::CallRecord& destroy = calls.back();
    EXPECT_EQ(destroy.service, varn::kDestroyThread);
    EXPECT_EQ(destroy.args[0], 0u);
    EXPECT_EQ(destroy.args[1], 0u);
    EXPECT_EQ(world.callsOf(varn::kDestroyThread).size(), 1u);
    // The start delay and one pause per iteration.
    EXPECT_EQ(world.callsOf(varn::kCreateTimer).size(), 4u);
    EXPECT_EQ(world.kernel->nowUs() / 1000000u, 10u + 3u * 2u);
  });
}

// The size-0 iteration inside the loop: reported as 0 bytes, no raw read, both digests of empty
// input, a match and its pause; the next iteration follows as usual.
TEST(ShortBuild, SizeZeroIterationReadsNothingAndMatches) {
  inFreshProcess([] {
    World world;
    world.run();
    const std::string text = world.console.text();
    const std::string empty = iterationText(kEmpty, 0, 12435076, kEmptyDigest, kEmptyDigest);
    EXPECT_NE(text.find(matchedIteration(kFirst) + empty + "Iteration 44374: "), std::string::npos) << text;
    // Reads only for the first and the last section, none while the size-0 iteration runs.
    std::vector<int> readsPerIteration(3, 0);
    for (const auto& t : world.drive.trace()) {
      ASSERT_GE(t.iteration, 0);
      ASSERT_LT(t.iteration, 3);
      ++readsPerIteration[static_cast<std::size_t>(t.iteration)];
    }
    const auto chunks = [](std::uint32_t size) { return static_cast<int>((size + 1023) / 1024); };
    EXPECT_EQ(readsPerIteration, (std::vector<int>{chunks(sectionOf(kFirst).size), 0, chunks(sectionOf(kLast).size)}));
  });
}


class ShortEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ShortEnd, HostBuild) {
  inFreshProcess([&] {
    const EndCase& c = GetParam();
    const sim::FaultPlan plan = planOf(c.faults);
    sim::KernelConfig config;
    config.faults = plan.kernel;
    World world(config, plan);
    EXPECT_EQ(world.run(), c.end) << world.kernel->endMessage();
    EXPECT_EQ(world.console.text(), kSetupLines + kOpenOk + c.tail);
    if (c.end == sim::RunEnd::Exited) {
      EXPECT_EQ(world.kernel->exitStatus(), c.exitStatus);
    }
    EXPECT_EQ(world.callsOf(varn::kDestroyThread).size(), 1u);
  });
}

// varn-sim built on the short tool: the same text on standard output, and the status of the verdict.
TEST_P(ShortEnd, VarnSimStatus) {
  const EndCase& c = GetParam();
  expectVarnSim({VARN_SIM_SHORT}, c.faults, c.tail, c.varnSimStatus, 120);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortEnd, testing::ValuesIn(endCases()),
                         [](const auto& p) { return std::string(p.param.name); });

class ShortStop : public testing::TestWithParam<StopCase> {};

// The stop withholds the stopping iteration's text and never hands the drive its first read; a stop
// past the last iteration leaves the tool's own verdict and end.
TEST_P(ShortStop, HostBuild) {
  inFreshProcess([&] {
    const StopCase& c = GetParam();
    const sim::FaultPlan plan = planOf(c.faults);
    sim::KernelConfig config;
    config.faults = plan.kernel;
    World world(config, plan, c.stopAfter);
    EXPECT_EQ(world.run(), c.end) << world.kernel->endMessage();
    EXPECT_EQ(world.console.text(), kSetupLines + kOpenOk + c.tail);
    EXPECT_EQ(world.drive.stats().rawReads, readsOfIterations(c.stopAfter));
  });
}

TEST_P(ShortStop, VarnSimStatus) {
  const StopCase& c = GetParam();
  expectVarnSim({VARN_SIM_SHORT, "--stop-after", std::to_string(c.stopAfter)}, c.faults, c.tail, c.varnSimStatus, 120);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortStop, testing::ValuesIn(stopCases()),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
