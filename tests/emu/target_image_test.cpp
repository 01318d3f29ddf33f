// tests/emu/target_image_test.cpp - the tool's own ARM image in the emulated CPU: its entry points,
// start-up, static storage and console output, against the host build of the same sources.
#include <gtest/gtest.h>

#include <array>
#include <cstdio> // std::printf: the measured figures
#include <memory>
#include <string>
#include <vector>

#include "app/dvd_command.h"
#include "sim/loop.h" // sectionOf: the fast-forwards' lengths
#include "sys/varn.h"
#include "tests/app/fresh_process.h"
#include "tests/app/world.h"
#include "tests/emu/target_world.h"

using emu_test::kToolImage;
using emu_test::TargetWorld;

namespace {

std::vector<sim::CallRecord> callsOf(const sim::Kernel& kernel, int service) {
  std::vector<sim::CallRecord> out;
  for (const auto& c : kernel.calls())
    if (c.service == service) out.push_back(c);
  return out;
}

// Each of the 76 entry points, by the name the image gives it (sim::serviceName).
TEST(ToolImage, EveryEntryPointIsItsTrapWordThenAReturn) {
  TargetWorld world(kToolImage);
  ASSERT_TRUE(world.loaded());
  for (int n = 0; n < varn::kServiceCount; ++n) {
    const std::string name = sim::serviceName(n);
    const auto sym = world.machine->symbol(name);
    ASSERT_TRUE(sym.has_value()) << name;
    EXPECT_EQ(sym->size, 8u) << name;
    std::uint32_t trap = 0, ret = 0;
    ASSERT_TRUE(world.machine->memory().read32(sym->address, trap)) << name;
    ASSERT_TRUE(world.machine->memory().read32(sym->address + 4, ret)) << name;
    EXPECT_EQ(trap, 0xE6000010u | (static_cast<std::uint32_t>(n) << 5)) << name;
    EXPECT_EQ(ret, 0xE12FFF1Eu) << name << ": bx lr";
  }
  EXPECT_FALSE(world.machine->symbol("VARN_Service76").has_value());
}

TEST(ToolImage, StartUpObjectsAndMain) {
  TargetWorld world(kToolImage);
  ASSERT_TRUE(world.loaded());
  const auto stack = world.machine->symbol("_initStack");
  ASSERT_TRUE(stack.has_value());
  EXPECT_EQ(stack->size, 0x20000u);
  std::uint32_t size = 0, priority = 0;
  ASSERT_TRUE(world.machine->memory().read32(world.address("_initStackSize"), size));
  ASSERT_TRUE(world.machine->memory().read32(world.address("_initPriority"), priority));
  EXPECT_EQ(size, 0x20000u);
  EXPECT_EQ(priority, 11u);
  // The constants are read-only: the kernel's side cannot write them either.
  EXPECT_FALSE(world.machine->memory().write32(world.address("_initPriority"), 3));
  EXPECT_EQ(world.address("main"), world.address("_ZN3dvd4mainEv"));
  // Static storage, the stack included, lies in the word-store region.
  for (const char* name : {"_initStack", "_ZN3dvd12_GLOBAL__N_13bufE", "_ZN3dvd12_GLOBAL__N_19diCommandE"})
    EXPECT_LE(world.address(name) + world.machine->symbol(name)->size, emu::Machine::kWordStoreLimit + 1) << name;
}

// main returns only when the open is refused; it returns to the thread's return address with its
// result, on _initStack's top, not on the stack the thread was entered with.
TEST(ToolImage, MainReturnsToTheEntryReturnAddressOnTheTopOfInitStack) {
  sim::KernelConfig config;
  config.faults.openRefuse = varn::kErrNoSuchPath;
  TargetWorld world(kToolImage, config);
  ASSERT_TRUE(world.loaded());
  emu::Options options;
  options.entryValue = 0x5EED1234;  // main's 0 cannot be the entry value passed through
  EXPECT_EQ(world.run(options), sim::RunEnd::Returned) << world.kernel->endMessage();
  EXPECT_EQ(world.kernel->mainResult(), 0);
  EXPECT_EQ(world.console.text(), testing_support::kSetupLines + "() Error: pathname does not exist\n");
  const emu::Registers& r = world.machine->registers();
  EXPECT_EQ(r.pc, emu::Machine::kReturnAddress);
  EXPECT_EQ(r.r0, 0u);
  EXPECT_EQ(r.sp, world.address("_initStack") + 0x20000u);
  // Start-up's one kernel call comes first: the calling thread at priority 11.
  ASSERT_FALSE(world.kernel->calls().empty());
  const sim::CallRecord& first = world.kernel->calls().front();
  EXPECT_EQ(first.service, varn::kSetThreadPriority);
  EXPECT_EQ(first.args[0], 0u);
  EXPECT_EQ(first.args[1], 11u);
}

// The loader zero-fills the static storage: the set-up command goes out with 0x86 and 31 zero
// bytes, the disc-ID command with only its code and address, both in big-endian words.
TEST(ToolImage, StaticStorageStartsZeroFilled) {
  TargetWorld world(kToolImage, {}, {}, 1);  // through iteration 0 and its pause
  ASSERT_TRUE(world.loaded());
  EXPECT_EQ(world.run(), sim::RunEnd::Stopped) << world.kernel->endMessage();

  // The path buffer on main's stack (still there: the run stopped inside main): the name and 25 zeros.
  const auto opens = callsOf(*world.kernel, varn::kOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].args[1], 0u);
  std::array<std::uint8_t, 32> path{};
  ASSERT_TRUE(world.machine->memory().read(opens[0].args[0], path.data(), path.size()));
  std::array<std::uint8_t, 32> expectedPath{'/', 'd', 'e', 'v', '/', 'd', 'i'};
  EXPECT_EQ(path, expectedPath);

  const auto setup = callsOf(*world.kernel, varn::kIoctl);
  ASSERT_EQ(setup.size(), 1u);
  std::array<std::uint8_t, 32> expected{};
  expected[0] = 0x86;
  ASSERT_TRUE(setup[0].hasBlock);
  EXPECT_EQ(setup[0].block, expected);
  EXPECT_EQ(setup[0].args[2], world.address("_ZN3dvd12_GLOBAL__N_19diCommandE"));

  const auto async = callsOf(*world.kernel, varn::kIoctlAsync);
  ASSERT_GE(async.size(), 2u);
  const std::uint32_t diskId = world.address("_ZN3dvd6diskIDE");
  expected[0] = 0x70;
  for (int i = 0; i < 4; ++i) expected[4 + i] = static_cast<std::uint8_t>(diskId >> (24 - 8 * i));
  EXPECT_EQ(async[0].block, expected);
  EXPECT_EQ(async[0].args[4], diskId);
  EXPECT_EQ(async[0].args[5], 32u);

  // The first raw read: code, buf's address, length and word offset, all big-endian.
  const std::uint32_t buf = world.address("_ZN3dvd12_GLOBAL__N_13bufE");
  const testing_support::Section s = testing_support::sectionOf(0);
  const std::uint32_t length = s.size < 1024 ? s.size : 1024;
  const std::uint32_t wordOffset = (s.offset + 0x40000u) >> 2;
  std::array<std::uint8_t, 32> read{};
  read[0] = 0xA8;
  for (int i = 0; i < 4; ++i) {
    read[4 + i] = static_cast<std::uint8_t>(buf >> (24 - 8 * i));
    read[8 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    read[12 + i] = static_cast<std::uint8_t>(wordOffset >> (24 - 8 * i));
  }
  EXPECT_EQ(async[1].block, read);
  EXPECT_EQ(async[1].args[4], buf);
  // Arguments seven and eight come from the stack: the reply queue and the message.
  EXPECT_EQ(static_cast<std::int32_t>(async[1].args[6]), callsOf(*world.kernel, varn::kCreateMessageQueue)[0].result);
}

// Two stress iterations: the emulated image prints exactly what the host build prints, in the same
// SYS_WRITE0 batches, and that is the text the tool is meant to print.
TEST(ToolImage, ConsoleMatchesTheHostBuildByteForByte) {
  const sim::KernelConfig config;
  TargetWorld target(kToolImage, config, {}, 2);
  ASSERT_TRUE(target.loaded());
  EXPECT_EQ(target.run(), sim::RunEnd::Stopped) << target.kernel->endMessage();

  const std::string expected = testing_support::kSetupLines + testing_support::kOpenOk +
                               testing_support::matchedIteration(0) + testing_support::matchedIteration(1);
  EXPECT_EQ(target.console.text(), expected);
  for (const std::string& batch : target.console.batches()) EXPECT_LE(batch.size(), 15u) << batch;

  // The same kernel calls too, after the target's start-up call (the host build enters main
  // directly).
  const std::vector<std::string> targetBatches = target.console.batches();
  std::vector<int> targetServices;
  for (const auto& c : target.kernel->calls()) targetServices.push_back(c.service);
  ASSERT_FALSE(targetServices.empty());
  EXPECT_EQ(targetServices.front(), varn::kSetThreadPriority);
  targetServices.erase(targetServices.begin());
  testing_support::inFreshProcess([&] {
    testing_support::World host(config, {}, 2);
    EXPECT_EQ(host.run(), sim::RunEnd::Stopped) << host.kernel->endMessage();
    EXPECT_EQ(host.console.batches(), targetBatches);
    std::vector<int> hostServices;
    for (const auto& c : host.kernel->calls()) hostServices.push_back(c.service);
    EXPECT_EQ(hostServices, targetServices);
  });
}

// The exact watch on the tool's own image: every 1- or 2-byte store the CPU makes into the region
// is seen, and none comes from a copy routine's call. The console is the scan's, byte for byte.
TEST(ToolImage, ExactWordStoreWatchFindsNoByteStoreByTheCopyRoutines) {
  std::string consoles[2];
  const emu::WatchMode modes[2] = {emu::WatchMode::Scan, emu::WatchMode::Exact};
  for (int i = 0; i < 2; ++i) {
    TargetWorld world(kToolImage, {}, {}, 1);  // through iteration 0 and its pause
    ASSERT_TRUE(world.loaded());
    emu::Options options;
    options.watch = modes[i];
    EXPECT_EQ(world.run(options), sim::RunEnd::Stopped) << world.kernel->endMessage();
    consoles[i] = world.console.text();
  }
  EXPECT_EQ(consoles[1], consoles[0]);
  EXPECT_NE(consoles[0].find("Strings matched"), std::string::npos);
}

// The tool's longest stretch without a kernel call or console output is the fast-forward of the
// pattern generator between "Running RNG forward." and "Generating random sequence", counted here
// by the emulator itself (its quiet-budget count, the instructions of each block run) over the first
// three iterations' fast-forwards. Its cost per word, times the longest fast-forward (16777215
// words, the offset mask's), must stay under a quarter of the default quiet budget, as emu/machine.h says.
TEST(ToolImage, LongestQuietStretchIsAFastForwardWellUnderTheQuietBudget) {
  constexpr std::uint32_t kIterations = 3;
  struct Stretches final : sim::RunObserver {
    explicit Stretches(const emu::Machine& m) : machine(m) {}
    void call(const sim::CallEvent&) override { lastQuiet = machine.instructions(); }
    void console(const std::string& text) override {
      const std::uint64_t now = machine.instructions();
      if (text.rfind("Generating", 0) == 0) fastForwards.push_back(now - lastQuiet);
      lastQuiet = now;
    }
    const emu::Machine& machine;
    std::uint64_t lastQuiet = 0;
    std::vector<std::uint64_t> fastForwards;  // instructions, by iteration
  };
  std::string error;
  std::unique_ptr<emu::Machine> machine = emu::Machine::load(kToolImage, error);
  ASSERT_NE(machine, nullptr) << error;
  emu_test::MachineRunner runner(machine.get());
  Stretches stretches(*machine);
  sim::RunSpec spec;
  spec.disc = &TargetWorld::disc();
  spec.stopAfter = kIterations;
  spec.image = &runner;
  spec.observers.push_back(&stretches);
  sim::Run run(spec);
  EXPECT_EQ(run.run().end, sim::RunEnd::Stopped);
  ASSERT_EQ(stretches.fastForwards.size(), kIterations);

  // Instructions per word over the longest of the three (the few instructions around it vanish in
  // its millions of words), and the stretch of the longest fast-forward the loop can draw.
  std::uint32_t longest = 0;
  for (std::uint32_t i = 1; i < kIterations; ++i)
    if (sim::sectionOf(i).offset > sim::sectionOf(longest).offset) longest = i;
  const double words = sim::sectionOf(longest).offset / 4.0;
  ASSERT_GT(words, 1e6);
  const double perWord = static_cast<double>(stretches.fastForwards[longest]) / words;
  const double longestStretch = perWord * (sim::kLoopOffsetMask / 4);
  std::printf("fast-forward of %.0f words: %.3f instructions a word; of %u words: %.1f million instructions\n", words,
              perWord, sim::kLoopOffsetMask / 4, longestStretch / 1e6);
  EXPECT_GT(perWord, 12.0);
  EXPECT_LT(perWord, 13.5);
  EXPECT_LT(longestStretch * 4, static_cast<double>(emu::kDefaultQuietBudget));
}

} // namespace
