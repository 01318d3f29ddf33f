// tests/emu/machine_test.cpp - the runner on small hand-assembled images: trap words and their
// arguments, the ends of a run (kernel, return, exit's spin, faults, budget), semihosting, the
// word-store watch and the kernel's view of the memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "sim/console.h"
#include "sim/hex.h"
#include "sim/kernel.h"
#include "sys/varn.h"
#include "tests/emu/arm_code.h"

using emu_test::Code;
using emu_test::imageOf;
using emu_test::kCodeBase;
using emu_test::kDataBase;
namespace arm = emu_test::arm;

namespace {

struct HandRun {
  explicit HandRun(const emu::Image& image) {
    std::string error;
    machine = emu::Machine::create(image, error);
    EXPECT_TRUE(machine) << error;
    if (!machine) return;
    sim::KernelConfig config;
    config.record = true;
    kernel = std::make_unique<sim::Kernel>(machine->memory(), config);
    console.setSink({});
  }
  // Options for the images here, which are not the tool: no word-store watch unless a test asks.
  static emu::Options options() {
    emu::Options o;
    o.watch = emu::WatchMode::Off;
    return o;
  }
  sim::RunEnd go(const emu::Options& options = HandRun::options()) { return machine->run(*kernel, console, options); }
  std::uint32_t word(std::uint32_t address) {
    std::uint32_t value = 0;
    EXPECT_TRUE(machine->memory().read32(address, value));
    return value;
  }

  std::unique_ptr<emu::Machine> machine;
  std::unique_ptr<sim::Kernel> kernel;
  sim::Console console;
};

// Eight arguments in r0-r3 and on the stack, results back in r0, the run resumed after each trap,
// and a trap that ends the run ends it there: nothing after it runs.
TEST(Machine, TrapWordsTakeTheirArgumentsAndResumeWithTheResult) {
  Code code(kCodeBase);
  code.load(4, 5).load(5, 6).load(6, 7).load(7, 8).op(arm::kPushR4R7);
  code.op(arm::mov(0, 1)).op(arm::mov(1, 2)).op(arm::mov(2, 3)).op(arm::mov(3, 4));
  code.op(arm::trap(varn::kIoctlAsync));  // descriptor 1 is bound to nothing: refused
  code.load(5, kDataBase).op(arm::str(0, 5, 0));
  code.op(arm::trap(75));  // a service the kernel does not provide
  code.op(arm::str(0, 5, 4));
  code.op(arm::mov(0, 0)).op(arm::mov(1, 0)).op(arm::trap(varn::kDestroyThread));
  code.op(arm::mov(6, 0xBA)).op(arm::str(6, 5, 8)).op(arm::trap(varn::kSetThreadPriority)).op(arm::kSpin);
  HandRun run(imageOf(code));
  ASSERT_TRUE(run.machine);
  EXPECT_EQ(run.go(), sim::RunEnd::DestroyedThread) << run.kernel->endMessage();

  const auto& calls = run.kernel->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].service, varn::kIoctlAsync);
  EXPECT_EQ(calls[0].args, (std::array<std::uint64_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(calls[1].service, 75);
  EXPECT_EQ(calls[2].service, varn::kDestroyThread);
  EXPECT_EQ(run.word(kDataBase), static_cast<std::uint32_t>(calls[0].result));
  EXPECT_EQ(run.word(kDataBase + 4), static_cast<std::uint32_t>(calls[1].result));
  EXPECT_EQ(run.word(kDataBase + 8), 0u) << "the thread ran on after it was destroyed";
  EXPECT_EQ(run.machine->trapsServed(), 3u);
}

TEST(Machine, SysWrite0ReachesTheConsoleWhole) {
  Code code(kCodeBase);
  code.op(arm::mov(0, 4)).load(1, kDataBase).op(arm::kSemihosting);
  code.op(arm::mov(0, 4)).load(1, kDataBase + 8).op(arm::kSemihosting).op(arm::bx(arm::kLr));
  HandRun run(imageOf(code));
  ASSERT_TRUE(run.machine);
  const char hello[] = "hello\n\0\0abc";
  ASSERT_TRUE(run.machine->memory().write(kDataBase, hello, sizeof hello));
  EXPECT_EQ(run.go(), sim::RunEnd::Returned) << run.kernel->endMessage();
  EXPECT_EQ(run.console.batches(), (std::vector<std::string>{"hello\n", "abc"}));
  EXPECT_TRUE(run.kernel->calls().empty());
}

TEST(Machine, ReturnToTheEntryReturnAddressDeliversR0) {
  struct Case {
    std::vector<std::uint32_t> code;
    std::uint32_t entryValue, result;
  };
  const Case cases[] = {
      {{arm::mov(0, 7), arm::bx(arm::kLr)}, 0, 7},
      {{arm::bx(arm::kLr)}, 0xCAFEF00D, 0xCAFEF00D},  // the entry value arrives in r0
  };
  for (const Case& c : cases) {
    Code code(kCodeBase);
    for (std::uint32_t w : c.code) code.op(w);
    HandRun run(imageOf(code));
    ASSERT_TRUE(run.machine);
    emu::Options options = HandRun::options();
    options.entryValue = c.entryValue;
    EXPECT_EQ(run.go(options), sim::RunEnd::Returned);
    EXPECT_EQ(static_cast<std::uint32_t>(run.kernel->mainResult()), c.result);
    EXPECT_EQ(run.machine->registers().pc, emu::Machine::kReturnAddress);
    EXPECT_EQ(run.machine->registers().sp, emu::Machine::kEntryStackTop);
  }
}

// A spin in __sys_halt is exit's; one elsewhere in an image whose symbols say so is outside exit,
// and the kernel keeps where it was.
TEST(Machine, ExitsSpinEndsTheRunAsHaltedWithR0) {
  struct Case {
    const char* name;
    std::uint32_t haltSymbolOffset;  // from the spin
    const char* place;               // "": exit's halt
  };
  const Case cases[] = {
      {"in __sys_halt", 0, ""},
      {"outside __sys_halt", 8, "in a branch to itself at 0x0001000C, outside exit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    code.op(arm::mvn(0, 4));  // -5
    const std::uint32_t branch = code.here();
    code.branch(branch + 8).op(arm::kNop);
    const std::uint32_t halt = code.here();
    code.op(arm::kSpin);
    HandRun run(imageOf(code, {{"__sys_halt", {halt + c.haltSymbolOffset, 4}}}));
    ASSERT_TRUE(run.machine);
    emu::Options options = HandRun::options();
    options.spinLimit = 3;
    options.instructionBudget = 1000000;  // a missed spin would end as a fault
    EXPECT_EQ(run.go(options), sim::RunEnd::Exited) << run.kernel->endMessage();
    EXPECT_EQ(run.kernel->exitStatus(), -5);
    EXPECT_EQ(run.kernel->haltPlace(), c.place);
    EXPECT_EQ(run.machine->registers().pc, halt);
    EXPECT_LT(run.machine->instructions(), 10u);
  }
}

// Landmark symbols come from the file: a copy routine's that starts past the image and runs to the
// top of the address space is scanned only where words are loaded (here: not at all), never round
// past 4 GiB to the return page; the scan says so, and the run goes on as usual.
TEST(Machine, LandmarkSymbolsReachingTheTopOfMemory) {
  Code code(kCodeBase);
  code.op(arm::mov(0, 7)).op(arm::bx(arm::kLr));
  const emu::Symbol toTheTop{0x03801000u, 0xFFFFFFFFu - 0x03801000u};
  HandRun run(imageOf(code, {{"__sys_halt", toTheTop}, {"memcpy", toTheTop}}));
  ASSERT_TRUE(run.machine);
  emu::Options options = HandRun::options();
  options.watch = emu::WatchMode::Scan;
  std::vector<std::string> warnings;
  options.warn = [&warnings](const std::string& w) { warnings.push_back(w); };
  EXPECT_EQ(run.go(options), sim::RunEnd::Returned) << run.kernel->endMessage();
  EXPECT_EQ(run.kernel->mainResult(), 7);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("the code of memcpy at 0x03801000 is not in the image"), std::string::npos)
      << warnings[0];
}

// A loop that is no branch to itself ends when a budget runs out: the total one, or the quiet one
// (no kernel call, no console output), with a line naming the pc. Loops that call the kernel or
// write to the console on every pass run on past the quiet budget.
TEST(Machine, BudgetsEndRunawayLoops) {
  struct Case {
    const char* name;
    std::uint32_t passWork;  // what each pass does besides counting down: a word, or a no-op
    std::uint64_t total, quiet;
    sim::RunEnd end;
    const char* message;
  };
  const Case cases[] = {
      {"total budget", arm::kNop, 1000, 0, sim::RunEnd::Fault, "instruction budget of 1000 ran out (pc 0x00010008)"},
      {"quiet budget", arm::kNop, 0, 100, sim::RunEnd::Fault,
       "ran more than 100 instructions without a kernel call or console output (pc 0x00010008)"},
      {"a kernel call on every pass", arm::trap(75), 0, 100, sim::RunEnd::Returned, ""},
      {"console output on every pass", arm::kSemihosting, 0, 100, sim::RunEnd::Returned, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    code.op(arm::mov(5, 200)).load(6, kDataBase);  // 200 passes; r6: an empty string
    const std::uint32_t loop = code.here();
    code.op(arm::mov(0, 4)).op(arm::mov(1, 0)).op(0xE1A01006 /* mov r1, r6 */).op(c.passWork);
    code.op(0xE2555001);  // subs r5, r5, #1
    code.op(0x1A000000u | (((loop - (code.here() + 8)) / 4) & 0xFFFFFFu));  // bne loop
    code.op(arm::bx(arm::kLr));
    HandRun run(imageOf(code));
    ASSERT_TRUE(run.machine);
    emu::Options options = HandRun::options();
    options.instructionBudget = c.total;
    options.quietBudget = c.quiet;
    EXPECT_EQ(run.go(options), c.end) << run.kernel->endMessage();
    EXPECT_NE(run.kernel->endMessage().find(c.message), std::string::npos) << run.kernel->endMessage();
    if (c.total != 0) {
      EXPECT_GT(run.machine->instructions(), 1000u);
      EXPECT_LE(run.machine->instructions(), 1006u) << "more than one pass past the budget";
    }
  }
}

// A branch to itself anywhere in the code, found without symbols, is the thread halting there with
// its status in r0: in ARM or Thumb code, under a condition that holds. One whose condition fails
// falls through.
TEST(Machine, BranchToItselfAnywhereHalts) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;  // after mov r0, #3 and cmp r0, r0 (Z set)
    sim::RunEnd end;
    bool thumb;
  };
  constexpr std::uint32_t kBlxR3 = 0xE12FFF33;
  const Case cases[] = {
      {"b .", {arm::kSpin}, sim::RunEnd::Exited, false},
      {"beq . with Z set", {0x0AFFFFFE}, sim::RunEnd::Exited, false},
      {"bne . with Z set falls through", {0x1AFFFFFE, arm::bx(arm::kLr)}, sim::RunEnd::Returned, false},
      // ldr r3, =thumb | 1 / blx r3 / then Thumb: b . (0xE7FE), nop (0x46C0).
      {"Thumb b .", {kBlxR3, 0xE7FE46C0}, sim::RunEnd::Exited, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    code.op(arm::mov(0, 3)).op(0xE1500000 /* cmp r0, r0 */);
    if (c.thumb) code.load(3, code.here() + 8 + 1);  // the Thumb code follows the ldr and the blx
    for (std::uint32_t w : c.code) code.op(w);
    HandRun run(imageOf(code));
    ASSERT_TRUE(run.machine);
    emu::Options options = HandRun::options();
    options.instructionBudget = 100000;  // a missed spin would end as a fault
    EXPECT_EQ(run.go(options), c.end) << run.kernel->endMessage();
    if (c.end == sim::RunEnd::Exited) {
      EXPECT_EQ(run.kernel->exitStatus(), 3);
      EXPECT_LT(run.machine->instructions(), 100u);
      // Without symbols nothing tells whether the spin is exit's: its address is named.
      EXPECT_EQ(run.kernel->haltPlace(), "in a branch to itself at " + sim::hex32(run.machine->registers().pc) +
                                             " (the image has no symbols to tell whether it is exit's)");
    }
  }
}

// Every way an image can misbehave ends the run as a fault that says what and where.
TEST(Machine, MisbehavingImagesEndAsFaults) {
  struct Case {
    const char* name;
    void (*build)(Code&);
    const char* message;
  };
  const Case cases[] = {
      {"undefined instruction", [](Code& c) { c.op(arm::kUdf); }, "undefined instruction 0xE7F000F0 at 0x00010000"},
      {"trap word beyond the 76 services", [](Code& c) { c.op(arm::trap(100)); }, "names no kernel service"},
      {"null read", [](Code& c) { c.op(arm::mov(0, 0)).op(arm::ldr(1, 0)); },
       "a read of unmapped memory at 0x00000000"},
      {"write to code", [](Code& c) { c.load(0, kCodeBase).op(arm::str(0, 0)); },
       "a write to read-only memory at 0x00010000"},
      {"jump into data", [](Code& c) { c.load(0, kDataBase).op(arm::bx(0)); },
       "an instruction fetch from non-executable memory at 0x00020000"},
      {"other svc", [](Code& c) { c.op(0xEF000010); }, "svc 0xEF000010 at 0x00010000 is no semihosting call"},
      {"other semihosting operation", [](Code& c) { c.op(arm::mov(0, 5)).op(arm::kSemihosting); },
       "semihosting operation 0x00000005 is not served"},
      {"unreadable SYS_WRITE0 string", [](Code& c) { c.op(arm::mov(0, 4)).op(arm::mov(1, 0)).op(arm::kSemihosting); },
       "SYS_WRITE0 of an unreadable or unterminated string at 0x00000000"},
      {"stack arguments off the stack",
       [](Code& c) { c.load(13, emu::Machine::kEntryStackTop).op(arm::trap(varn::kIoctlAsync)); },
       "the stack arguments of kernel service 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    c.build(code);
    code.op(arm::kSpin);
    HandRun run(imageOf(code));
    ASSERT_TRUE(run.machine);
    emu::Options options = HandRun::options();
    options.instructionBudget = 100000;
    EXPECT_EQ(run.go(options), sim::RunEnd::Fault);
    EXPECT_NE(run.kernel->endMessage().find(c.message), std::string::npos) << run.kernel->endMessage();
  }
}

// Stores into the word-store region by the copy routines must be whole words; other code, and
// the copy routines above the region, may store bytes. The routine runs with r0 = 0x5A, r1 and r2
// as the case gives them and the Z flag set. Both watch modes must see the same faults; the scan
// stops the store before it is made.
TEST(Machine, WordStoreWatchOnTheCopyRoutines) {
  struct Case {
    const char* name;
    const char* routine;  // the symbol over the storing code
    std::uint32_t store;
    std::uint32_t r1, r2;
    std::uint32_t target;  // where the store writes; 0: the run must not fault
  };
  constexpr std::uint32_t kHigh = emu::Machine::kEntryStackTop - 0x100;  // mapped, above the region
  const char* const memcpySym = "_ZN3dvd6memcpyEPvPKvj";
  const Case cases[] = {
      {"byte store by memcpy", memcpySym, arm::strb(0, 1, 1), kDataBase, 0, kDataBase + 1},
      {"register offset, subtracted", memcpySym, 0xE7410002 /* strb r0, [r1, -r2] */, kDataBase + 0x100, 4,
       kDataBase + 0xFC},
      {"post-indexed: the base itself", memcpySym, 0xE4C10005 /* strb r0, [r1], #5 */, kDataBase + 8, 0, kDataBase + 8},
      {"halfword store by strncpy", "_ZN3dvd7strncpyEPcPKcj", arm::strh(0, 1), kDataBase + 2, 0, kDataBase + 2},
      {"byte store by the C memcpy", "memcpy", arm::strb(0, 1), kDataBase, 0, kDataBase},
      {"byte store by the store core", "_ZN3dvd10store_core6memcpyINS0_11PlainMemoryEEEvRT_jjj", arm::strb(0, 1),
       kDataBase, 0, kDataBase},
      {"condition passes", memcpySym, 0x05C10000 /* strbeq r0, [r1] */, kDataBase, 0, kDataBase},
      {"condition fails: nothing stored", memcpySym, 0x15C10000 /* strbne r0, [r1] */, kDataBase, 0, 0},
      {"word store by memcpy", memcpySym, arm::str(0, 1), kDataBase, 0, 0},
      {"byte store by other code", "_ZN3dvd17fillBufWithRandomEPNS_10IsaacStateEPhm", arm::strb(0, 1), kDataBase, 0, 0},
      {"byte store by memcpy above the region", memcpySym, arm::strb(0, 1), kHigh, 0, 0},
      {"register offset lands above the region", memcpySym, 0xE7C10002 /* strb r0, [r1, r2] */, kDataBase,
       emu::Machine::kEntryStackTop - 0x200 - kDataBase, 0},
  };
  for (const emu::WatchMode mode : {emu::WatchMode::Scan, emu::WatchMode::Exact}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == emu::WatchMode::Scan ? " (scan)" : " (exact)"));
      Code code(kCodeBase);
      code.op(arm::mov(0, 0x5A)).load(1, c.r1).load(2, c.r2).op(0xE1500000 /* cmp r0, r0 */);
      const std::uint32_t routine = code.here() + 4;
      code.branch(routine);
      code.op(c.store).op(arm::bx(arm::kLr));
      // Every image names a copy routine, so the watch has something to hold to the rule.
      const std::uint32_t spare = code.here();
      code.op(arm::bx(arm::kLr));
      HandRun run(imageOf(code, {{c.routine, {routine, 8}}, {"strncpy", {spare, 4}}}));
      ASSERT_TRUE(run.machine);
      emu::Options options = HandRun::options();
      options.watch = mode;
      const sim::RunEnd end = run.go(options);
      if (c.target != 0) {
        EXPECT_EQ(end, sim::RunEnd::Fault);
        const std::string& message = run.kernel->endMessage();
        EXPECT_NE(message.find("store to " + sim::hex32(c.target)), std::string::npos) << message;
        EXPECT_NE(message.find("(pc " + sim::hex32(routine) + ")"), std::string::npos) << message;
        std::uint8_t byte = 0;
        ASSERT_TRUE(run.machine->memory().read(c.target, &byte, 1));
        if (mode == emu::WatchMode::Scan) {
          EXPECT_EQ(byte, 0) << "the store was made";
        }
      } else {
        EXPECT_EQ(end, sim::RunEnd::Returned) << run.kernel->endMessage();
      }
    }
  }
}

// A loop calls the routine three times and stores a byte itself after each return. Blocks that
// branch to each other directly run chained after their first pass: the caller's byte store is
// not the routine's, and the routine's own is seen on every pass (a word store on the first two,
// a byte store on the third).
TEST(Machine, WordStoreWatchAcrossChainedBlocks) {
  for (const emu::WatchMode mode : {emu::WatchMode::Scan, emu::WatchMode::Exact}) {
    for (const bool routineStoresBytes : {false, true}) {
      SCOPED_TRACE(std::string(routineStoresBytes ? "the routine stores a byte" : "only the caller stores bytes") +
                   (mode == emu::WatchMode::Scan ? " (scan)" : " (exact)"));
      Code code(kCodeBase);
      code.op(arm::kPushR4R7).op(arm::mov(0, 0x5A)).load(1, kDataBase).op(arm::mov(2, 3)).op(0xE1A0400E /* mov r4, lr */);
      const std::uint32_t loop = code.here();
      const std::uint32_t routine = loop + 28;
      code.op(0xEB000000u | (((routine - (code.here() + 8)) / 4) & 0xFFFFFFu));  // bl routine
      code.op(arm::strb(0, 1, 1));
      code.op(0xE2522001);  // subs r2, r2, #1
      code.op(0x1A000000u | (((loop - (code.here() + 8)) / 4) & 0xFFFFFFu));  // bne loop
      code.op(0xE1A0E004 /* mov lr, r4 */).op(0xE8BD00F0 /* pop {r4-r7} */).op(arm::bx(arm::kLr));
      // The routine: a word store, or on the third pass (r2 = 1) a byte store when the case asks.
      code.op(arm::str(0, 1)).op(0xE3520001 /* cmp r2, #1 */);
      code.op(routineStoresBytes ? 0x05C10002 /* strbeq r0, [r1, #2] */ : arm::kNop).op(arm::bx(arm::kLr));
      emu::Options options = HandRun::options();
      options.instructionBudget = 1000;
      options.watch = mode;
      HandRun run(imageOf(code, {{"_ZN3dvd6memcpyEPvPKvj", {routine, 16}}}));
      ASSERT_TRUE(run.machine);
      if (routineStoresBytes) {
        EXPECT_EQ(run.go(options), sim::RunEnd::Fault);
        EXPECT_NE(run.kernel->endMessage().find("store to " + sim::hex32(kDataBase + 2)), std::string::npos)
            << run.kernel->endMessage();
      } else {
        EXPECT_EQ(run.go(options), sim::RunEnd::Returned) << run.kernel->endMessage();
        EXPECT_EQ(run.word(kDataBase), 0x005A005Au);
      }
    }
  }
}

// The store scan takes only code it can follow to its end; for anything else it says why and the
// run is watched store by store instead. The routines here never run: the entry returns at once.
TEST(Machine, StoreScanTakesOnlyCodeItCanFollow) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> routine;  // memcpy's words; strncpy (a bx lr) follows them
    bool thumb;
    const char* why;  // "": scanned, no warning
  };
  const Case cases[] = {
      {"returns by bx lr", {arm::strb(0, 1), arm::bx(arm::kLr)}, false, ""},
      {"returns by pop", {0xE92D4010 /* push {r4, lr} */, 0xE8BD8010 /* pop {r4, pc} */}, false, ""},
      {"branches within itself", {0x1AFFFFFE /* bne . */, arm::bx(arm::kLr)}, false, ""},
      {"tail-branches to another copy routine", {0xEAFFFFFF /* b strncpy */}, false, ""},
      {"calls a helper", {0xEB000010 /* bl .+0x48 */, arm::bx(arm::kLr)}, false, "branches out of the copy routines"},
      {"calls through a register", {0xE12FFF33 /* blx r3 */, arm::bx(arm::kLr)}, false, "through a register or memory"},
      {"calls Thumb code", {0xFA000010 /* blx .+0x48 */, arm::bx(arm::kLr)}, false, "calls Thumb code"},
      {"is Thumb code", {0x70084770 /* strb r0, [r1]; bx lr */}, true, "is Thumb code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    code.op(arm::bx(arm::kLr));
    const std::uint32_t routine = code.here();
    for (std::uint32_t w : c.routine) code.op(w);
    const std::uint32_t other = code.here();
    code.op(arm::bx(arm::kLr));
    const std::uint32_t size = other - routine;
    HandRun run(imageOf(code, {{"_ZN3dvd6memcpyEPvPKvj", {routine | (c.thumb ? 1u : 0u), size}},
                               {"_ZN3dvd7strncpyEPcPKcj", {other, 4}}}));
    ASSERT_TRUE(run.machine);
    emu::Options options = HandRun::options();
    options.watch = emu::WatchMode::Scan;
    std::vector<std::string> warnings;
    options.warn = [&warnings](const std::string& w) { warnings.push_back(w); };
    EXPECT_EQ(run.go(options), sim::RunEnd::Returned) << run.kernel->endMessage();
    if (*c.why == '\0') {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.why), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("watched instead"), std::string::npos) << warnings[0];
    }
  }
}

TEST(Machine, RunsOnce) {
  Code code(kCodeBase);
  code.op(arm::bx(arm::kLr));
  HandRun run(imageOf(code));
  ASSERT_TRUE(run.machine);
  EXPECT_EQ(run.go(), sim::RunEnd::Returned);
  sim::Kernel second(run.machine->memory());
  EXPECT_EQ(run.machine->run(second, run.console), sim::RunEnd::Fault);
  EXPECT_NE(second.endMessage().find("already run"), std::string::npos);
}

// The kernel's side reads anything mapped and writes only where the image may write.
TEST(Machine, KernelSideMemoryAccess) {
  Code code(kCodeBase);
  code.op(arm::bx(arm::kLr));
  HandRun run(imageOf(code));
  ASSERT_TRUE(run.machine);
  sim::Memory& memory = run.machine->memory();
  EXPECT_TRUE(memory.bigEndian());
  std::uint32_t word = 0;
  EXPECT_TRUE(memory.read32(kCodeBase, word));
  EXPECT_EQ(word, arm::bx(arm::kLr));
  EXPECT_FALSE(memory.write32(kCodeBase, 0));
  EXPECT_TRUE(memory.write32(kDataBase, 0x01020304));
  std::uint8_t bytes[4] = {};
  ASSERT_TRUE(memory.read(kDataBase, bytes, 4));
  EXPECT_EQ(bytes[0], 1);  // most significant byte first
  EXPECT_EQ(bytes[3], 4);
  EXPECT_FALSE(memory.write(kDataBase + 0xFFE, bytes, 4)) << "runs past the data page";
  EXPECT_FALSE(memory.read(0, bytes, 1));
  EXPECT_FALSE(memory.read(0xFFFFFFFF, bytes, 2));
  EXPECT_FALSE(memory.read(0x100000000ull, bytes, 1));
  // Bytes of a segment's page past its end hold the loader's poison, not zeros.
  ASSERT_TRUE(memory.read(kCodeBase + 0x100, bytes, 1));
  EXPECT_EQ(bytes[0], emu::Machine::kPoison);

  const sim::Addr area = memory.recordArea(64);
  EXPECT_GT(area, emu::Machine::kWordStoreLimit);
  EXPECT_LT(area, 0x100000000ull);
  EXPECT_TRUE(memory.write32(area + 60, 1));
  EXPECT_EQ(memory.recordArea(32), area) << "one area per memory";
  EXPECT_EQ(memory.recordArea(0x100000), 0u) << "larger than the area";
}

TEST(Machine, RefusesImagesOverTheRunnersAreas) {
  Code code(0x02000000);
  code.op(arm::bx(arm::kLr));
  emu::Image image = imageOf(code);
  image.segments[0].address = 0x02000000;
  std::string error;
  EXPECT_EQ(emu::Machine::create(image, error), nullptr);
  EXPECT_NE(error.find("runner's areas"), std::string::npos) << error;
}

// Segments whose bytes overlap are refused at load; segments that only share a page load, each
// with its own bytes and the page with both rights.
TEST(Machine, OverlappingSegmentsAreRefusedAtLoad) {
  struct Case {
    const char* name;
    std::uint32_t dataAddress, dataSize;
    const char* error;  // "": loads
  };
  const std::uint32_t codeEnd = kCodeBase + 8;  // bx lr and one spare word
  const Case cases[] = {
      {"data over the code", kCodeBase + 4, 0x100, "the load segments at 0x00010000 and 0x00010004 overlap"},
      {"data around the code", kCodeBase - 0x1000, 0x2000, "the load segments at 0x0000F000 and 0x00010000 overlap"},
      {"data right after the code, on its page", codeEnd, 0x100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code(kCodeBase);
    code.op(arm::bx(arm::kLr)).op(arm::kNop);
    emu::Image image = imageOf(code);
    image.segments[1].address = c.dataAddress;
    image.segments[1].memorySize = c.dataSize;
    image.segments[1].bytes = {1, 2, 3, 4};
    std::string error;
    auto machine = emu::Machine::create(image, error);
    if (*c.error != '\0') {
      EXPECT_EQ(machine, nullptr);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_NE(machine, nullptr) << error;
    std::uint32_t word = 0;
    EXPECT_TRUE(machine->memory().read32(kCodeBase, word));
    EXPECT_EQ(word, arm::bx(arm::kLr));
    EXPECT_TRUE(machine->memory().read32(c.dataAddress, word));
    EXPECT_EQ(word, 0x01020304u);
  }
}

} // namespace
