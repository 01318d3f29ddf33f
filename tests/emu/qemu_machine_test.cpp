// tests/emu/qemu_machine_test.cpp - the fast engine (qemu-armeb) against the Unicorn engine: the
// same hand-assembled images and test images, the same run ends, messages, kernel calls and console
// batches; the tool's image with the same transcript and calls; the quiet time; what it says it
// does not check.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "emu/qemu_machine.h"
#include "sim/console.h"
#include "sim/hex.h"
#include "sim/kernel.h"
#include "sim/run.h"
#include "sys/varn.h"
#include "tests/emu/arm_code.h"
#include "tests/emu/images/probe.h"
#include "tests/emu/target_world.h"

using emu_test::Code;
using emu_test::imageOf;
using emu_test::kCodeBase;
using emu_test::kDataBase;
namespace arm = emu_test::arm;

namespace {

// How a run ended, as far as both engines must agree.
struct Outcome {
  sim::RunEnd end = sim::RunEnd::Running;
  std::string message;
  std::vector<std::string> batches;
  std::vector<sim::CallRecord> calls;
  std::int32_t exitStatus = 0, mainResult = 0;
  std::string haltPlace;
  std::vector<std::string> warnings;
  std::vector<std::uint32_t> words;  // the data page's first words after the run
};

struct RunSetup {
  std::uint32_t entryValue = 0;
  double quietSeconds = 20;                                   // qemu: a missed end fails in time
  std::vector<std::pair<std::uint32_t, std::uint32_t>> poke;  // words written before the run
  emu::WatchMode watch = emu::WatchMode::Off;                 // the hand-made images are not the tool
  std::uint32_t peek = kDataBase;                             // where Outcome::words are read
};

template <typename MachineT, typename OptionsT>
Outcome runMachine(MachineT& machine, OptionsT options, const RunSetup& setup) {
  Outcome out;
  sim::KernelConfig config;
  config.record = true;
  sim::Kernel kernel(machine.memory(), config);
  sim::Console console;
  console.setSink({});
  for (const auto& [address, value] : setup.poke) EXPECT_TRUE(machine.memory().write32(address, value));
  options.entryValue = setup.entryValue;
  options.warn = [&](const std::string& w) { out.warnings.push_back(w); };
  out.end = machine.run(kernel, console, options);
  out.message = kernel.endMessage();
  out.batches = console.batches();
  out.calls = kernel.calls();
  out.exitStatus = kernel.exitStatus();
  out.mainResult = kernel.mainResult();
  out.haltPlace = kernel.haltPlace();
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint32_t w = 0;
    if (!machine.memory().read32(setup.peek + 4 * i, w)) break;
    out.words.push_back(w);
  }
  return out;
}

Outcome onUnicorn(const emu::Image& image, const RunSetup& setup = {}) {
  std::string error;
  auto machine = emu::Machine::create(image, error);
  EXPECT_TRUE(machine) << error;
  if (!machine) return {};
  emu::Options options;
  options.watch = setup.watch;
  options.instructionBudget = 10000000;
  return runMachine(*machine, options, setup);
}

Outcome onQemu(const emu::Image& image, const RunSetup& setup = {}) {
  std::string error;
  auto machine = emu::QemuMachine::create(image, error);
  EXPECT_TRUE(machine) << error;
  if (!machine) return {};
  emu::QemuOptions options;
  options.quietSeconds = setup.quietSeconds;
  options.watch = setup.watch;
  return runMachine(*machine, options, setup);
}

bool sameCalls(const std::vector<sim::CallRecord>& a, const std::vector<sim::CallRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].service != b[i].service || a[i].args != b[i].args || a[i].result != b[i].result ||
        a[i].timeUs != b[i].timeUs || a[i].note != b[i].note)
      return false;
  }
  return true;
}

void expectSame(const Outcome& unicorn, const Outcome& qemu) {
  EXPECT_EQ(qemu.end, unicorn.end) << "qemu: " << qemu.message << "\nunicorn: " << unicorn.message;
  EXPECT_EQ(qemu.message, unicorn.message);
  EXPECT_EQ(qemu.batches, unicorn.batches);
  EXPECT_TRUE(sameCalls(qemu.calls, unicorn.calls)) << qemu.calls.size() << " calls against " << unicorn.calls.size();
  EXPECT_EQ(qemu.exitStatus, unicorn.exitStatus);
  EXPECT_EQ(qemu.mainResult, unicorn.mainResult);
  EXPECT_EQ(qemu.haltPlace, unicorn.haltPlace);
  EXPECT_EQ(qemu.words, unicorn.words);
}

class QemuEngine : public testing::Test {
 protected:
  void SetUp() override {
    if (!emu::QemuMachine::available()) GTEST_SKIP() << "qemu-armeb is not installed (Debian package qemu-user)";
  }
};

// The ends of a run that need no fault: kernel calls with their arguments and results, a call that
// ends the run, console batches, main's return with the entry value, exit's spin and another.
TEST_F(QemuEngine, EndsRunsAsUnicornDoes) {
  struct Case {
    const char* name;
    void (*build)(Code&);
    std::map<std::string, emu::Symbol> (*symbols)(const Code&);
    RunSetup setup;
  };
  const auto noSymbols = [](const Code&) { return std::map<std::string, emu::Symbol>{}; };
  const Case cases[] = {
      {"trap words, eight arguments, a destroyed thread",
       [](Code& code) {
         code.load(4, 5).load(5, 6).load(6, 7).load(7, 8).op(arm::kPushR4R7);
         code.op(arm::mov(0, 1)).op(arm::mov(1, 2)).op(arm::mov(2, 3)).op(arm::mov(3, 4));
         code.op(arm::trap(varn::kIoctlAsync));
         code.load(5, kDataBase).op(arm::str(0, 5, 0));
         code.op(arm::trap(75)).op(arm::str(0, 5, 4));
         code.op(arm::mov(0, 0)).op(arm::mov(1, 0)).op(arm::trap(varn::kDestroyThread));
         code.op(arm::mov(6, 0xBA)).op(arm::str(6, 5, 8)).op(arm::trap(varn::kSetThreadPriority)).op(arm::kSpin);
       },
       noSymbols, {}},
      {"console batches",
       [](Code& code) {
         code.op(arm::mov(0, 4)).load(1, kDataBase).op(arm::kSemihosting);
         // SYS_WRITE0 defines no result: Unicorn leaves r0 as it was, qemu writes 0xdeadbeef there.
         code.op(arm::mov(0, 4)).load(1, kDataBase + 8).op(arm::kSemihosting).op(arm::mov(0, 1)).op(arm::bx(arm::kLr));
       },
       noSymbols, {0, 20, {{kDataBase, 0x68656C6C}, {kDataBase + 4, 0x6F0A0000}, {kDataBase + 8, 0x61626300}}}},
      {"main's result", [](Code& code) { code.op(arm::mov(0, 7)).op(arm::bx(arm::kLr)); }, noSymbols, {}},
      {"the entry value", [](Code& code) { code.op(arm::bx(arm::kLr)); }, noSymbols, {0xCAFEF00D, 20, {}}},
      {"exit's spin", [](Code& code) { code.op(arm::mvn(0, 4)).op(arm::kNop).op(arm::kSpin); },
       [](const Code&) { return std::map<std::string, emu::Symbol>{{"__sys_halt", {kCodeBase + 8, 4}}}; }, {}},
      {"a spin outside exit", [](Code& code) { code.op(arm::mvn(0, 4)).op(arm::kNop).op(arm::kSpin); },
       [](const Code&) { return std::map<std::string, emu::Symbol>{{"__sys_halt", {kCodeBase, 4}}}; }, {}},
      {"a spin without symbols", [](Code& code) { code.op(arm::mov(0, 3)).op(arm::kSpin); }, noSymbols, {}},
      {"beq . with Z set", [](Code& code) { code.op(arm::mov(0, 3)).op(0xE1500000).op(0x0AFFFFFE); }, noSymbols, {}},
      // ldr r3, =thumb | 1 / blx r3 / then Thumb: b . (0xE7FE), nop (0x46C0).
      {"Thumb b .",
       [](Code& code) { code.op(arm::mov(0, 3)).load(3, code.here() + 8 + 1).op(0xE12FFF33).op(0xE7FE46C0); },
       noSymbols, {}},
      {"bne . with Z set falls through",
       [](Code& code) { code.op(arm::mov(0, 3)).op(0xE1500000).op(0x1AFFFFFE).op(arm::bx(arm::kLr)); }, noSymbols, {}},
      {"a spin after a long quiet stretch",
       [](Code& code) {
         code.load(5, 3000000);  // several samples of a quiet image before the spin
         code.op(0xE2555001).op(0x1AFFFFFD);  // subs r5, r5, #1 / bne back to the subs
         code.op(arm::mov(0, 9)).op(arm::kSpin);
       },
       noSymbols, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    c.build(code);
    const emu::Image image = imageOf(code, c.symbols(code));
    const Outcome unicorn = onUnicorn(image, c.setup);
    const Outcome qemu = onQemu(image, c.setup);
    EXPECT_NE(unicorn.end, sim::RunEnd::Fault) << unicorn.message;
    expectSame(unicorn, qemu);
  }
}

// Every fault the engine checks ends the run with the Unicorn engine's message.
TEST_F(QemuEngine, FaultsOfTheImageEndAsUnicornsDo) {
  struct Case {
    const char* name;
    void (*build)(Code&);
    const char* message;
  };
  const Case cases[] = {
      {"undefined instruction", [](Code& c) { c.op(arm::kUdf); }, "undefined instruction 0xE7F000F0 at 0x00010000"},
      {"trap word beyond the 76 services", [](Code& c) { c.op(arm::trap(100)); }, "names no kernel service"},
      {"null read", [](Code& c) { c.op(arm::mov(0, 0)).op(arm::ldr(1, 0)); }, "a read of unmapped memory at 0x00000000"},
      {"null write", [](Code& c) { c.op(arm::mov(0, 0)).op(arm::strb(1, 0)); }, "a write to unmapped memory at 0x00000000"},
      {"write to code", [](Code& c) { c.load(0, kCodeBase).op(arm::str(0, 0)); }, "a write to read-only memory at 0x00010000"},
      {"jump into data", [](Code& c) { c.load(0, kDataBase).op(arm::bx(0)); },
       "an instruction fetch from non-executable memory at 0x00020000"},
      {"jump into nothing", [](Code& c) { c.load(0, 0x00400000).op(arm::bx(0)); },
       "an instruction fetch from unmapped memory at 0x00400000"},
      {"jump into the return page", [](Code& c) { c.load(0, emu::Machine::kReturnAddress + 8).op(arm::bx(0)); },
       "undefined instruction 0xE7F000F0 at 0x03800008"},
      {"stack arguments off the stack",
       [](Code& c) { c.load(13, emu::Machine::kEntryStackTop).op(arm::trap(varn::kIoctlAsync)); },
       "the stack arguments of kernel service 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    c.build(code);
    code.op(arm::kSpin);
    const emu::Image image = imageOf(code);
    const Outcome unicorn = onUnicorn(image);
    const Outcome qemu = onQemu(image);
    EXPECT_EQ(unicorn.end, sim::RunEnd::Fault);
    EXPECT_NE(unicorn.message.find(c.message), std::string::npos) << unicorn.message;
    EXPECT_EQ(qemu.end, sim::RunEnd::Fault);
    EXPECT_NE(qemu.message.find(c.message), std::string::npos) << qemu.message;
    // The pc is named the same way; after a memory fault Unicorn may name its block's start.
    EXPECT_EQ(qemu.message.substr(0, qemu.message.find(" (")), unicorn.message.substr(0, unicorn.message.find(" (")));
  }
}

// A loop that is no branch to itself ends when the quiet time runs out, naming a pc in the loop; a
// loop that calls the kernel or prints on every pass is never quiet.
TEST_F(QemuEngine, QuietTimeEndsARunawayLoop) {
  struct Case {
    const char* name;
    std::uint32_t passWork;
    std::uint32_t passes;
    sim::RunEnd end;
  };
  const Case cases[] = {
      {"a busy loop", arm::kNop, 0xFFFFFFFF, sim::RunEnd::Fault},
      {"a kernel call on every pass", arm::trap(75), 3000, sim::RunEnd::Returned},
      {"console output on every pass", arm::kSemihosting, 3000, sim::RunEnd::Returned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    code.load(5, c.passes).load(6, kDataBase);
    const std::uint32_t loop = code.here();
    code.op(arm::mov(0, 4)).op(0xE1A01006 /* mov r1, r6 */).op(c.passWork);
    code.op(0xE2555001);                                                      // subs r5, r5, #1
    code.op(0x1A000000u | (((loop - (code.here() + 8)) / 4) & 0xFFFFFFu));  // bne loop
    code.op(arm::bx(arm::kLr));
    RunSetup setup;
    setup.quietSeconds = 0.5;
    const Outcome qemu = onQemu(imageOf(code), setup);
    EXPECT_EQ(qemu.end, c.end) << qemu.message;
    if (c.end == sim::RunEnd::Fault) {
      const std::string start = "the image ran more than 0.5 s without a kernel call or console output (pc 0x000100";
      EXPECT_EQ(qemu.message.rfind(start, 0), 0u) << qemu.message;
    }
  }
}

// The probe image: exit's line and spin, main's return, a spin in main, a busy loop.
TEST_F(QemuEngine, ProbeImageEndsAsOnUnicorn) {
  struct Case {
    const char* name;
    std::uint32_t mode, value;
  };
  const Case cases[] = {
      {"exit(-5)", kProbeExit, static_cast<std::uint32_t>(-5)},
      {"exit(0)", kProbeExit, 0},
      {"main returns", kProbeReturn, 0x12345678},
      {"a spin in main", kProbeRunaway, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Image image;
    std::string error;
    ASSERT_TRUE(emu::readElf(emu_test::kProbeImage, image, error)) << error;
    RunSetup setup;
    setup.poke = {{image.symbol("probeMode")->address, c.mode}, {image.symbol("probeValue")->address, c.value}};
    std::string uError, qError;
    auto unicornMachine = emu::Machine::create(image, uError);
    auto qemuMachine = emu::QemuMachine::create(image, qError);
    ASSERT_TRUE(unicornMachine && qemuMachine) << uError << qError;
    emu::Options uOptions;
    uOptions.spinLimit = 1000;
    emu::QemuOptions qOptions;
    qOptions.quietSeconds = 20;
    const Outcome unicorn = runMachine(*unicornMachine, uOptions, setup);
    const Outcome qemu = runMachine(*qemuMachine, qOptions, setup);
    expectSame(unicorn, qemu);
  }
}

// The scan's stores of the copy routines, on both engines: a store into the word-store region is
// the same fault, stopped before it is made; one above it, or one whose condition fails, is made
// as the CPU would make it (bytes in big-endian order, the base's write-back, swpb's old byte).
// The routine runs with r0 = 0x5A, r1 and r2 as the case gives them, r3 = 0 and the Z flag set,
// and returns r1 + r3.
TEST_F(QemuEngine, WatchesTheCopyRoutinesStoresAsUnicornsScanDoes) {
  struct Case {
    const char* name;
    const char* routine;
    std::uint32_t store;
    std::uint32_t r1, r2;
    bool faults;
  };
  constexpr std::uint32_t kHigh = emu::Machine::kEntryStackTop - 0x100;  // mapped, above the region
  const char* const memcpySym = "_ZN3dvd6memcpyEPvPKvj";
  const Case cases[] = {
      {"byte store by memcpy", memcpySym, arm::strb(0, 1, 1), kDataBase, 0, true},
      {"register offset, subtracted", memcpySym, 0xE7410002 /* strb r0, [r1, -r2] */, kDataBase + 0x100, 4, true},
      {"post-indexed: the base itself", memcpySym, 0xE4C10005 /* strb r0, [r1], #5 */, kDataBase + 8, 0, true},
      {"halfword store by strncpy", "_ZN3dvd7strncpyEPcPKcj", arm::strh(0, 1), kDataBase + 2, 0, true},
      {"condition passes", memcpySym, 0x05C10000 /* strbeq r0, [r1] */, kDataBase, 0, true},
      {"condition fails: nothing stored", memcpySym, 0x15C10000 /* strbne r0, [r1] */, kDataBase, 0, false},
      {"word store by memcpy", memcpySym, arm::str(0, 1), kDataBase, 0, false},
      {"byte store above the region", memcpySym, arm::strb(0, 1, 1), kHigh, 0, false},
      {"halfword store above the region", memcpySym, arm::strh(0, 1), kHigh + 2, 0, false},
      {"post-indexed above the region", memcpySym, 0xE4C10005 /* strb r0, [r1], #5 */, kHigh, 0, false},
      {"pre-indexed write-back above the region", memcpySym, 0xE5E10003 /* strb r0, [r1, #3]! */, kHigh, 0, false},
      {"register offset lands above the region", memcpySym, 0xE7C10002 /* strb r0, [r1, r2] */, kDataBase,
       kHigh - kDataBase, false},
      {"swpb above the region", memcpySym, 0xE1413090 /* swpb r3, r0, [r1] */, kHigh + 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    code.op(arm::mov(0, 0x5A)).load(1, c.r1).load(2, c.r2).op(0xE1500000 /* cmp r0, r0 */);
    const std::uint32_t routine = code.here() + 4;
    code.branch(routine);
    code.op(c.store).op(0xE0810003 /* add r0, r1, r3 */).op(arm::bx(arm::kLr));
    const std::uint32_t spare = code.here();
    code.op(arm::bx(arm::kLr));
    const emu::Image image = imageOf(code, {{c.routine, {routine, 8}}, {"strncpy", {spare, 4}}});
    for (const std::uint32_t peek : {kDataBase, kHigh}) {
      RunSetup setup;
      setup.watch = emu::WatchMode::Scan;
      setup.peek = peek;
      setup.poke = {{kHigh, 0x11223344}};
      const Outcome unicorn = onUnicorn(image, setup);
      const Outcome qemu = onQemu(image, setup);
      EXPECT_EQ(unicorn.end, c.faults ? sim::RunEnd::Fault : sim::RunEnd::Returned) << unicorn.message;
      expectSame(unicorn, qemu);
      EXPECT_TRUE(qemu.warnings.empty());
    }
  }
}

// The test images whose copy routines break the rule: the plain one is caught as on Unicorn; where
// the scan cannot follow the routines (Unicorn watches every store there) or the image names none,
// the engine says before the run that the rule goes unchecked.
TEST_F(QemuEngine, SaysWhereTheWordStoreRuleGoesUnchecked) {
  struct Case {
    const char* image;
    const char* warning;  // "": none, and the fault is Unicorn's
  };
  const Case cases[] = {
      {"bad_copy", ""},
      {"bad_copy_helper", "the word-store rule goes unchecked on the qemu engine: _ZN3dvd6memcpyEPvPKvj branches out"},
      {"bad_copy_thumb", "the word-store rule goes unchecked on the qemu engine: _ZN3dvd6memcpyEPvPKvj is Thumb code"},
      {"bad_copy_stripped", "the word-store rule goes unchecked: the image names no copy routine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string path = emu_test::imagePath((std::string("tests/emu/images/") + c.image + ".elf").c_str());
    std::string error;
    auto qemuMachine = emu::QemuMachine::load(path, error);
    auto unicornMachine = emu::Machine::load(path, error);
    ASSERT_TRUE(qemuMachine && unicornMachine) << error;
    const Outcome qemu = runMachine(*qemuMachine, emu::QemuOptions{}, {});
    const Outcome unicorn = runMachine(*unicornMachine, emu::Options{}, {});
    if (*c.warning == '\0') {
      EXPECT_TRUE(qemu.warnings.empty());
      EXPECT_EQ(qemu.end, sim::RunEnd::Fault);
      EXPECT_EQ(qemu.message, unicorn.message);
      EXPECT_NE(qemu.message.find("8-bit store"), std::string::npos) << qemu.message;
    } else {
      ASSERT_EQ(qemu.warnings.size(), 1u);
      EXPECT_EQ(qemu.warnings[0].rfind(c.warning, 0), 0u) << qemu.warnings[0];
      EXPECT_NE(qemu.end, sim::RunEnd::Fault) << qemu.message;
    }
  }
  // The exact watch needs Unicorn: asked for here, the run is refused.
  std::string error;
  auto machine = emu::QemuMachine::load(emu_test::kBadCopyImage, error);
  ASSERT_TRUE(machine) << error;
  emu::QemuOptions exact;
  exact.watch = emu::WatchMode::Exact;
  const Outcome refused = runMachine(*machine, exact, {});
  EXPECT_EQ(refused.end, sim::RunEnd::Fault);
  EXPECT_NE(refused.message.find("no exact word-store watch"), std::string::npos) << refused.message;
}

// The tool's image through sim::Run on both engines: the same transcript, kernel calls (with their
// virtual times) and end, stopped after a few iterations.
TEST_F(QemuEngine, ToolImageRunsAsOnUnicorn) {
  struct Runner final : sim::ImageRunner {
    explicit Runner(emu::QemuMachine* m) : machine(m) {}
    sim::Memory& memory() override { return machine->memory(); }
    sim::RunEnd run(sim::Kernel& kernel, sim::Console& console) override {
      emu::QemuOptions options;
      options.warn = [this](const std::string& w) { warnings.push_back(w); };
      return machine->run(kernel, console, options);
    }
    emu::QemuMachine* machine;
    std::vector<std::string> warnings;
  };
#ifdef DVD_SANITIZED_BUILD
  constexpr std::uint32_t kIterations = 1;
#else
  constexpr std::uint32_t kIterations = 3;
#endif
  emu_test::TargetWorld unicorn(emu_test::kToolImage, {}, {}, kIterations);
  ASSERT_TRUE(unicorn.loaded());
  const sim::RunEnd unicornEnd = unicorn.run();

  std::string error;
  auto machine = emu::QemuMachine::load(emu_test::kToolImage, error);
  ASSERT_TRUE(machine) << error;
  Runner runner(machine.get());
  sim::RunSpec spec = emu_test::TargetWorld::specOf({}, {}, kIterations, unicorn.runner);
  spec.image = &runner;
  sim::Run run(std::move(spec));
  const sim::RunResult result = run.run();

  EXPECT_EQ(unicornEnd, sim::RunEnd::Stopped) << unicorn.kernel->endMessage();
  EXPECT_EQ(result.end, unicornEnd) << result.message;
  EXPECT_EQ(result.message, unicorn.kernel->endMessage());
  EXPECT_TRUE(run.console().text() == unicorn.console.text());
  EXPECT_EQ(run.console().batches(), unicorn.console.batches());
  EXPECT_TRUE(sameCalls(run.kernel().calls(), unicorn.kernel->calls()));
  EXPECT_EQ(machine->trapsServed(), unicorn.machine->trapsServed());
  EXPECT_TRUE(runner.warnings.empty()) << "the scan covers the tool's copy routines";
}

// A second run of one machine is refused, as on Unicorn.
TEST_F(QemuEngine, RunsOnce) {
  Code code(kCodeBase);
  code.op(arm::bx(arm::kLr));
  std::string error;
  auto machine = emu::QemuMachine::create(imageOf(code), error);
  ASSERT_TRUE(machine) << error;
  EXPECT_EQ(runMachine(*machine, emu::QemuOptions{}, {}).end, sim::RunEnd::Returned);
  const Outcome again = runMachine(*machine, emu::QemuOptions{}, {});
  EXPECT_EQ(again.end, sim::RunEnd::Fault);
  EXPECT_EQ(again.message, "the emulated machine has already run its image");
}

} // namespace
