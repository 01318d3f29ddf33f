// tests/emu/unicorn_habits_test.cpp - what the runner relies on in Unicorn 2.0 (the CPU emulator
// itself, with no runner around it), and the two habits of that series it is built to avoid.
//
// The runner never writes the pc inside a hook: on this series a stop requested by a hook that has
// written the pc is lost, and emulation goes on at the new pc. And it never counts on the invalid-
// instruction hook's result to resume the image: it asks for a stop and restarts at the next word
// itself. These tests pin the behaviour that design needs; the runner's own tests (machine_test.cpp)
// show that neither habit reaches the image.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <vector>

#include "tests/emu/arm_code.h"

namespace arm = emu_test::arm;

namespace {

constexpr std::uint32_t kBase = 0x10000;
constexpr std::uint32_t kData = 0x20000;

// A bare big-endian ARM926 with `code` at kBase and a writable page at kData.
struct Bare {
  explicit Bare(const std::vector<std::uint32_t>& code) {
    EXPECT_EQ(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc), UC_ERR_OK);
    EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926), UC_ERR_OK);
    EXPECT_EQ(uc_mem_map(uc, kBase, 0x1000, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
    EXPECT_EQ(uc_mem_map(uc, kData, 0x1000, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
    emu_test::Code c(kBase);
    for (std::uint32_t w : code) c.op(w);
    const std::vector<std::uint8_t> bytes = c.bytes();
    EXPECT_EQ(uc_mem_write(uc, kBase, bytes.data(), bytes.size()), UC_ERR_OK);
  }
  ~Bare() { uc_close(uc); }
  std::uint32_t reg(int id) {
    std::uint32_t v = 0;
    EXPECT_EQ(uc_reg_read(uc, id, &v), UC_ERR_OK);
    return v;
  }
  uc_err start() { return uc_emu_start(uc, kBase, 0, 100000 /* us: a lost stop ends here */, 0); }

  uc_engine* uc = nullptr;
  int hits = 0;
};

// mov r1, #1 / mov r2, #2 / mov r3, #3 / b .
const std::vector<std::uint32_t> kMoves = {arm::mov(1, 1), arm::mov(2, 2), arm::mov(3, 3), arm::kSpin};

TEST(UnicornHabits, StopFromACodeHookThatLeftThePcAloneIsHonouredAtOnce) {
  Bare bare(kMoves);
  uc_hook h;
  auto stop = +[](uc_engine* uc, std::uint64_t, std::uint32_t, void* user) {
    ++static_cast<Bare*>(user)->hits;
    uc_emu_stop(uc);
  };
  ASSERT_EQ(uc_hook_add(bare.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(stop), &bare, kBase + 4, kBase + 4),
            UC_ERR_OK);
  EXPECT_EQ(bare.start(), UC_ERR_OK);
  EXPECT_EQ(bare.hits, 1);
  EXPECT_EQ(bare.reg(UC_ARM_REG_PC), kBase + 4);
  EXPECT_EQ(bare.reg(UC_ARM_REG_R1), 1u);
  EXPECT_EQ(bare.reg(UC_ARM_REG_R2), 0u) << "the hooked instruction ran";
}

// The runner's trap path: the invalid-instruction hook (reached by a trap word) asks for a stop
// and returns true; uc_emu_start returns with nothing after the trap word executed, and the hook ran
// once. Where the pc is left does not matter: the runner restarts at the word after the trap.
TEST(UnicornHabits, InvalidInstructionHookWithAStopEndsTheEmulationAtTheTrapWord) {
  for (const bool trapFirst : {false, true}) {
    SCOPED_TRACE(trapFirst ? "trap word opens a block" : "trap word inside a block");
    std::vector<std::uint32_t> code = {arm::mov(1, 1), arm::trap(9), arm::mov(2, 2), arm::kSpin};
    if (trapFirst) code[0] = 0xEAFFFFFF;  // b to the next word: the trap starts a new block
    Bare bare(code);
    uc_hook h;
    auto onInvalid = +[](uc_engine* uc, void* user) -> bool {
      ++static_cast<Bare*>(user)->hits;
      uc_emu_stop(uc);
      return true;
    };
    ASSERT_EQ(uc_hook_add(bare.uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(onInvalid), &bare, 1, 0),
              UC_ERR_OK);
    EXPECT_EQ(bare.start(), UC_ERR_OK);
    EXPECT_EQ(bare.hits, 1);
    EXPECT_EQ(bare.reg(UC_ARM_REG_R2), 0u) << "ran past the trap word";
    const std::uint32_t pc = bare.reg(UC_ARM_REG_PC);
    EXPECT_TRUE(pc == kBase + 4 || pc == kBase + 8) << std::hex << pc;
  }
}

} // namespace
