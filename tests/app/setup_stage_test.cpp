// tests/app/setup_stage_test.cpp - the tool's set-up stage against the simulated kernel and drive:
// queue creation, the start delay, the open, the set-up command and the disc-ID read, and every way
// each of them can fail.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "app/dvd_command.h"
#include "tests/app/fresh_process.h"
#include "tests/app/world.h"

using testing_support::inFreshProcess;
using testing_support::kOpenOk;
using testing_support::kSetupLines;
using testing_support::World;

namespace {

std::array<std::uint8_t, 32> blockOf(std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
  std::array<std::uint8_t, 32> b{};
  for (auto [i, v] : bytes) b[static_cast<std::size_t>(i)] = v;
  return b;
}

// The address field as the tool writes it: 32 bits in the host's byte order.
void putAddress(std::array<std::uint8_t, 32>& block, const void* p) {
  const auto a = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
  std::memcpy(&block[4], &a, 4);
}

TEST(SetupStage, HappyPathCallsAndBlocks) {
  inFreshProcess([] {
    World world({}, {}, 1);  // through iteration 0 and its pause
    EXPECT_EQ(world.run(), sim::RunEnd::Stopped);

    const std::string& text = world.console.text();
    EXPECT_EQ(text.substr(0, kSetupLines.size() + kOpenOk.size()), kSetupLines + kOpenOk);

    const auto queues = world.callsOf(varn::kCreateMessageQueue);
    ASSERT_EQ(queues.size(), 2u);
    EXPECT_EQ(queues[0].args[1], 8u);
    EXPECT_EQ(queues[1].args[1], 2u);
    EXPECT_NE(queues[0].args[0], queues[1].args[0]);

    const auto timers = world.callsOf(varn::kCreateTimer);
    ASSERT_GE(timers.size(), 2u);
    EXPECT_EQ(timers[0].args[0], 10000000u);
    EXPECT_EQ(timers[0].args[1], 0u);
    EXPECT_EQ(static_cast<std::int32_t>(timers[0].args[2]), queues[1].result);  // on sleepQueue
    EXPECT_EQ(timers[0].args[3], 0xDEADDEADu);
    EXPECT_EQ(timers[1].args[0], 2000000u);

    const auto opens = world.callsOf(varn::kOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[1], 0u);
    EXPECT_NE(opens[0].note.find("\"/dev/di\""), std::string::npos) << opens[0].note;

    const auto sync = world.callsOf(varn::kIoctl);
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync[0].args[1], dvd::DI_CMD_SETUP);
    EXPECT_EQ(sync[0].args[3], 32u);
    EXPECT_EQ(sync[0].args[4], 0u);
    EXPECT_EQ(sync[0].args[5], 0u);
    EXPECT_EQ(sync[0].block, blockOf({{0, 0x86}}));

    const auto async = world.callsOf(varn::kIoctlAsync);
    ASSERT_GE(async.size(), 2u);
    auto discId = blockOf({{0, 0x70}});
    putAddress(discId, dvd::diskID);
    EXPECT_EQ(async[0].args[1], dvd::DI_CMD_READ_DISK_ID);
    EXPECT_EQ(async[0].block, discId);
    EXPECT_EQ(async[0].args[4], sim::toAddr(dvd::diskID));
    EXPECT_EQ(async[0].args[5], 32u);
    EXPECT_EQ(static_cast<std::int32_t>(async[0].args[6]), queues[0].result);  // on replyQueue

    // Every device control carries a block whose first byte is its own command number.
    for (const auto& call : world.kernel->calls()) {
      if (call.hasBlock) {
        EXPECT_EQ(call.block[0], call.args[1]);
      }
    }
    // The disc ID is the disc's first 32 bytes; the pattern disc is zero there.
    for (std::uint8_t b : dvd::diskID) EXPECT_EQ(b, 0);
  });
}

struct SetupCase {
  const char* name;
  std::vector<const char*> faults;
  std::string text;       // the whole console output
  sim::RunEnd end;
};
// Cases are named by their name (not by their bytes, whose padding nothing initialised).
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

// Runs that end in the set-up stage (or show how it goes on), each with its exact console text.
const SetupCase kSetupCases[] = {
    {"OpenNoSuchPath", {"open=-6"}, kSetupLines + "() Error: pathname does not exist\n", sim::RunEnd::Returned},
    {"OpenConnectionLimit", {"open=-5"}, kSetupLines + "(main) Error: connection limit has been reached\n",
     sim::RunEnd::Returned},
    {"OpenPermission", {"open=-1"}, kSetupLines + "(main) Error: calling thread lacks permission\n",
     sim::RunEnd::Returned},
    {"ReplyQueueFails", {"queue#0=-3"}, "Can't create reply queue - exit\n", sim::RunEnd::DestroyedThread},
    {"SleepQueueFails", {"queue#1=-3"}, "Can't create reply queue - exit\n", sim::RunEnd::DestroyedThread},
    {"DiscIdError", {"status=2@disc-id"},
     kSetupLines + kOpenOk + "ERROR - Command had an error\nRead Disk ID FAILED - exiting!!!",
     sim::RunEnd::DestroyedThread},
    {"DiscIdTimeout", {"status=16@disc-id"},
     kSetupLines + kOpenOk + "ERROR - Command timed out\nRead Disk ID FAILED - exiting!!!",
     sim::RunEnd::DestroyedThread},
    {"DiscIdUnknown3", {"status=3@disc-id"},
     kSetupLines + kOpenOk + "ERROR - Unknown callback value 0x3\nRead Disk ID FAILED - exiting!!!",
     sim::RunEnd::DestroyedThread},
    {"DiscIdUnknown0", {"status=0@disc-id"},
     kSetupLines + kOpenOk + "ERROR - Unknown callback value 0x0\nRead Disk ID FAILED - exiting!!!",
     sim::RunEnd::DestroyedThread},
    {"DiscIdUnknownAllOnes", {"status=0xFFFFFFFF@disc-id"},
     kSetupLines + kOpenOk + "ERROR - Unknown callback value 0xffffffff\nRead Disk ID FAILED - exiting!!!",
     sim::RunEnd::DestroyedThread},
    {"DiscIdReceiveFails", {"recv-fail@disc-id"},
     kSetupLines + kOpenOk + "Receive error on replyQueue\nRead Disk ID FAILED - exiting!!!",
     sim::RunEnd::DestroyedThread},
};

class SetupFailure : public testing::TestWithParam<SetupCase> {};

TEST_P(SetupFailure, PrintsExactlyItsTextAndEnds) {
  inFreshProcess([&] {
    const SetupCase& c = GetParam();
    sim::FaultPlan plan;
    for (const char* rule : c.faults) {
      std::string error;
      ASSERT_TRUE(sim::parseFaultRule(rule, plan, error)) << error;
    }
    sim::KernelConfig config;
    config.faults = plan.kernel;
    World world(config, plan);
    EXPECT_EQ(world.run(), c.end) << world.kernel->endMessage();
    EXPECT_EQ(world.console.text(), c.text);
    if (c.end == sim::RunEnd::Returned) {
      EXPECT_EQ(world.kernel->mainResult(), 0);
      EXPECT_TRUE(world.callsOf(varn::kIoctl).empty());  // a refused open sends no command
      EXPECT_TRUE(world.callsOf(varn::kIoctlAsync).empty());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupFailure, testing::ValuesIn(kSetupCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Descriptors outside the three refusal codes are taken as descriptors, 0 and negative ones too.
class OddDescriptor : public testing::TestWithParam<std::int32_t> {};

TEST_P(OddDescriptor, IsUsedForEveryCommand) {
  inFreshProcess([&] {
    sim::KernelConfig config;
    config.faults.openDescriptor = GetParam();
    World world(config, {}, 1);
    EXPECT_EQ(world.run(), sim::RunEnd::Stopped) << world.kernel->endMessage();
    EXPECT_EQ(world.console.text().substr(0, kSetupLines.size() + kOpenOk.size()), kSetupLines + kOpenOk);
    EXPECT_NE(world.console.text().find("Strings matched\n"), std::string::npos);
    for (const auto& call : world.kernel->calls()) {
      if (call.service == varn::kIoctl || call.service == varn::kIoctlAsync) {
        EXPECT_EQ(static_cast<std::int32_t>(call.args[0]), GetParam());
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Values, OddDescriptor, testing::Values(0, -2, -4, -7, 12345));

// A refused open with a code the tool does not know: it goes on with a descriptor bound to nothing,
// the drive never answers, and the run ends as a deadlock instead of hanging.
TEST(SetupStage, UnboundDescriptorEndsAsDeadlock) {
  inFreshProcess([&] {
    sim::KernelConfig config;
    config.faults.openRefuse = -7;
    World world(config);
    EXPECT_EQ(world.run(), sim::RunEnd::Deadlock);
    EXPECT_EQ(world.console.text(), kSetupLines + kOpenOk);
    EXPECT_NE(world.kernel->endMessage().find("-7"), std::string::npos) << world.kernel->endMessage();
  });
}

TEST(SetupStage, LostStartTimerEndsAsDeadlock) {
  inFreshProcess([&] {
    sim::KernelConfig config;
    config.faults.lostTimers.insert(0);
    World world(config);
    EXPECT_EQ(world.run(), sim::RunEnd::Deadlock);
    EXPECT_EQ(world.console.text(), "Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n");
    EXPECT_FALSE(world.kernel->endMessage().empty());
  });
}

// When destroy-thread returns, each failing step goes on with the next one.
TEST(SetupStage, BothQueuesFailingAndDestroyReturning) {
  inFreshProcess([&] {
    sim::FaultPlan plan;
    std::string error;
    for (const char* rule : {"queue#0=-3", "queue#1=-9", "destroy-returns"})
      ASSERT_TRUE(sim::parseFaultRule(rule, plan, error)) << error;
    sim::KernelConfig config;
    config.faults = plan.kernel;
    World world(config, plan);
    world.run();
    const std::string& text = world.console.text();
    const std::string start = "Can't create reply queue - exit\nCan't create reply queue - exit\n"
                              "Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n";
    EXPECT_EQ(text.substr(0, start.size()), start) << text;
    // Two failed creations ask twice for the thread's end.
    EXPECT_GE(world.callsOf(varn::kDestroyThread).size(), 2u);
  });
}

TEST(SetupStage, DiscIdFailureWithDestroyReturningEntersStressStage) {
  inFreshProcess([&] {
    sim::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(sim::parseFaultRule("status=2@disc-id", plan, error)) << error;
    ASSERT_TRUE(sim::parseFaultRule("destroy-returns", plan, error)) << error;
    sim::KernelConfig config;
    config.faults = plan.kernel;
    World world(config, plan, 1);
    EXPECT_EQ(world.run(), sim::RunEnd::Stopped) << world.kernel->endMessage();
    // The failure line has no line end: the stress stage's first line continues it.
    const std::string expected = kSetupLines + kOpenOk + "ERROR - Command had an error\nRead Disk ID FAILED - exiting!!!" +
                                 testing_support::matchedIteration(0);
    EXPECT_EQ(world.console.text(), expected);
    EXPECT_EQ(world.callsOf(varn::kDestroyThread).size(), 1u);
  });
}

} // namespace
