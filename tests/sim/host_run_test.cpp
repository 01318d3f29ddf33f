// tests/sim/host_run_test.cpp - a tiny fake tool run through runOnHost: the VARN_* seam, the end of
// the run wherever the tool stands, exit's halt, and the console and kernel restored afterwards.
#include "sim/host_run.h"

#include <gtest/gtest.h>

#include <string_view>
#include <type_traits>

#include "libc/stdio/stdio.h"   // __sys_write0
#include "libc/stdlib/stdlib.h" // __sys_halt
#include "sim/drive.h"
#include "sim/services.h" // kServices: every service of the list
#include "sys/varn.h"

namespace {

using sim::RunEnd;

// The fake tool's static storage and progress marks. Its functions are plain C-like code, as the
// tool's are: nothing with a destructor is alive at any service call.
VARNMessage replySlots[8];
VARNMessage sleepSlots[2];
alignas(32) std::uint8_t block[32];
alignas(32) std::uint8_t buffer[1024];
int reached = 0;
std::uint32_t status = 0;

void resetTool() {
  reached = 0;
  status = 0;
  for (auto& b : block) b = 0;
  for (auto& b : buffer) b = 0;
}

std::uint32_t statusOf(VARNMessage reply) {
  return reinterpret_cast<const std::uint32_t*>(static_cast<std::uintptr_t>(reply))[1];
}

// Set-up, a pause, the drive's disc ID and one raw read; returns 5.
std::int32_t setupTool() {
  const std::int32_t reply = VARN_CreateMessageQueue(replySlots, 8);
  const std::int32_t sleep = VARN_CreateMessageQueue(sleepSlots, 2);
  __sys_write0("hello\n");
  const std::int32_t timer = VARN_CreateTimer(10000000, 0, sleep, 0xDEADDEAD);
  VARNMessage m = 0;
  VARN_ReceiveMessage(sleep, &m, 0);
  VARN_DestroyTimer(timer);
  const std::int32_t fd = VARN_Open("/dev/di", 0);
  block[0] = 0x86;
  VARN_Ioctl(fd, 0x86, block, 32, nullptr, 0);
  block[0] = 0xA8;
  const std::uint32_t length = 64, wordOffset = 0x10000;
  __builtin_memcpy(block + 8, &length, 4);
  __builtin_memcpy(block + 12, &wordOffset, 4);
  VARN_IoctlAsync(fd, 0xA8, block, 32, buffer, 64, reply, 0);
  if (VARN_ReceiveMessage(reply, &m, 0) == 0) status = statusOf(m);
  reached = 1;
  return 5;
}

std::int32_t destroyingTool() {
  VARN_DestroyThread(0, 0);
  reached = 1;  // only when the destroy returns
  return 0;
}

std::int32_t exitingTool() {
  __sys_write0("before exit\n");
  __sys_halt(-2);
}

std::int32_t deadlockingTool() {
  const std::int32_t q = VARN_CreateMessageQueue(replySlots, 8);
  VARNMessage m = 0;
  VARN_ReceiveMessage(q, &m, 0);
  reached = 1;
  return 0;
}


struct HostRunTest : ::testing::Test {
  sim::HostMemory memory;
  sim::Console console;
  void SetUp() override {
    resetTool();
    console.setSink({});
  }
};

TEST_F(HostRunTest, ToolRunsAgainstTheKernelAndTheDriveUntilMainReturns) {
  sim::Kernel kernel(memory);
  sim::PatternDisc disc;
  sim::Drive drive(disc);
  kernel.registerDevice(sim::Drive::kPath, &drive);
  EXPECT_EQ(sim::runOnHost(kernel, console, setupTool), RunEnd::Returned);
  EXPECT_EQ(kernel.mainResult(), 5);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(buffer[0], 0x18);  // pattern byte 0 at disc byte 0x40000
  EXPECT_EQ(buffer[3], 0xF3);
  EXPECT_EQ(kernel.nowUs(), 10000000u + 2 * sim::Drive::kDefaultLatencyUs);
  EXPECT_EQ(console.text(), "hello\n");
  EXPECT_EQ(drive.stats().setups, 1u);
  EXPECT_EQ(drive.stats().rawReads, 1u);
}

TEST_F(HostRunTest, DestroyThreadEndsTheToolWhereItStandsOrReturnsWhenTold) {
  {
    sim::Kernel kernel(memory);
    EXPECT_EQ(sim::runOnHost(kernel, console, destroyingTool), RunEnd::DestroyedThread);
    EXPECT_EQ(reached, 0);
  }
  {
    sim::KernelConfig config;
    config.faults.destroyReturns = true;
    sim::Kernel kernel(memory, config);
    EXPECT_EQ(sim::runOnHost(kernel, console, destroyingTool), RunEnd::Returned);
    EXPECT_EQ(reached, 1);
  }
}

TEST_F(HostRunTest, ExitHaltsTheRunWithItsStatus) {
  sim::Kernel kernel(memory);
  EXPECT_EQ(sim::runOnHost(kernel, console, exitingTool), RunEnd::Exited);
  EXPECT_EQ(kernel.exitStatus(), -2);
  EXPECT_EQ(console.text(), "before exit\n");
}

TEST_F(HostRunTest, DeadlockEndsTheRunInsteadOfHanging) {
  sim::Kernel kernel(memory);
  EXPECT_EQ(sim::runOnHost(kernel, console, deadlockingTool), RunEnd::Deadlock);
  EXPECT_EQ(reached, 0);
  EXPECT_NE(kernel.endMessage().find("queue 0 waits for a message that can never arrive"), std::string::npos);
}

// A call whose observer ends the run (as a run's stop after N iterations does) leaves the tool at
// once: nothing after it reaches the kernel or the drive.
struct StopAtFirstDestroy : sim::CallObserver {
  sim::Kernel* kernel = nullptr;
  std::optional<std::int32_t> beforeCall(int, const std::array<std::uint64_t, 8>&) override { return std::nullopt; }
  void afterCall(int service, const std::array<std::uint64_t, 8>&, std::int32_t) override {
    if (service == varn::kDestroyTimer) kernel->stop(RunEnd::Stopped, "stopped");
  }
};

TEST_F(HostRunTest, StopAtTheNthDestroyEndsTheRun) {
  sim::Kernel kernel(memory);
  StopAtFirstDestroy stop;
  stop.kernel = &kernel;
  kernel.setObserver(&stop);
  sim::PatternDisc disc;
  sim::Drive drive(disc);
  kernel.registerDevice(sim::Drive::kPath, &drive);
  EXPECT_EQ(sim::runOnHost(kernel, console, setupTool), RunEnd::Stopped);
  EXPECT_EQ(drive.stats().setups, 0u);
  EXPECT_EQ(reached, 0);
}

sim::Console* seenInside = nullptr;
std::int32_t nestedCallTool() {
  seenInside = &sim::currentConsole();
  return 0;
}

TEST_F(HostRunTest, ConsoleAndKernelAreRestoredAfterTheRun) {
  sim::Console* before = &sim::currentConsole();
  sim::Kernel kernel(memory);
  sim::runOnHost(kernel, console, nestedCallTool);
  EXPECT_EQ(seenInside, &console);
  EXPECT_EQ(&sim::currentConsole(), before);
  // Outside a run the services have no kernel and fail; the ended kernel is not reached.
  EXPECT_EQ(VARN_DestroyThread(0, 0), -1);
  EXPECT_EQ(VARN_CreateMessageQueue(replySlots, 8), -1);
  EXPECT_EQ(kernel.end(), RunEnd::Returned);
}

TEST_F(HostRunTest, AnEndedKernelDoesNotRunTheToolAgain) {
  sim::Kernel kernel(memory);
  kernel.stop(RunEnd::Stopped, "before the start");
  EXPECT_EQ(sim::runOnHost(kernel, console, destroyingTool), RunEnd::Stopped);
  EXPECT_EQ(reached, 0);
}

// Every service of the list, called through the seam and by number (the emulated target's trap
// words) with the same argument words: each argument is a word made from its name, so the record
// shows whether it arrived in its place. An observer faults every call, so no handler acts on them.
std::uint32_t wordFor(std::string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a: a distinct word per name, about half with the sign bit
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}
template <typename T>
T argumentFrom(std::uint32_t word) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<std::uintptr_t>(word));
  } else {
    return static_cast<T>(word);
  }
}

std::int32_t everyServiceTool() {
#define TEST_ARGUMENT(type, name) argumentFrom<type>(wordFor(#name))
#define TEST_CALL(Name, handler, number, ...) VARN_##Name(VARN_EACH(TEST_ARGUMENT, __VA_ARGS__));
  VARN_SERVICES(TEST_CALL)
#undef TEST_CALL
#undef TEST_ARGUMENT
  return 0;
}

struct FaultEveryCall final : sim::CallObserver {
  std::optional<std::int32_t> beforeCall(int, const std::array<std::uint64_t, 8>&) override { return 77; }
  void afterCall(int, const std::array<std::uint64_t, 8>&, std::int32_t) override {}
};

TEST_F(HostRunTest, SeamAndDispatchByNumberPassEveryServicesArgumentsInOrder) {
  FaultEveryCall faulting;
  sim::KernelConfig config;
  config.record = true;
  sim::Kernel seam(memory, config);
  seam.setObserver(&faulting);
  EXPECT_EQ(sim::runOnHost(seam, console, everyServiceTool), RunEnd::Returned) << seam.endMessage();
  ASSERT_EQ(seam.calls().size(), std::size(sim::kServices));

  sim::Kernel byNumber(memory, config);
  byNumber.setObserver(&faulting);
  for (std::size_t k = 0; k < std::size(sim::kServices); ++k) {
    const sim::ServiceInfo& service = sim::kServices[k];
    std::array<std::uint64_t, 8> words{};
    for (std::size_t i = 0; i < service.arguments; ++i) words[i] = wordFor(service.argumentNames[i]);
    EXPECT_EQ(byNumber.call(service.number, words), 77) << service.name;
    const sim::CallRecord& called = byNumber.calls().back();
    EXPECT_EQ(called.service, service.number) << service.name;
    for (std::size_t i = 0; i < words.size(); ++i)
      EXPECT_EQ(static_cast<std::uint32_t>(called.args[i]), words[i]) << service.name << " argument " << i;
    const sim::CallRecord& seen = seam.calls()[k];
    EXPECT_EQ(seen.service, service.number) << service.name;
    EXPECT_EQ(seen.args, called.args) << service.name;  // signed ones sign-extended alike
    EXPECT_EQ(seen.result, 77) << service.name;
  }
}

} // namespace
