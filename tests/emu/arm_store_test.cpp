// tests/emu/arm_store_test.cpp - the sub-word store decoder of the word-store watch, on encodings
// taken from the ARM assembler (arm-none-eabi-as -mcpu=arm926ej-s).
#include <gtest/gtest.h>

#include <array>

#include "emu/arm_store.h"

namespace {

constexpr std::uint32_t kAt = 0x1000;  // the instruction's address: pc reads as kAt + 8

// Registers for the address cases: r1 = 0x2000, r2 = 0x10, r3 = 0x80000001, r4 = 0x3000.
std::array<std::uint32_t, 16> regs() {
  std::array<std::uint32_t, 16> r{};
  r[1] = 0x2000;
  r[2] = 0x10;
  r[3] = 0x80000001;
  r[4] = 0x3000;
  r[12] = 0x4000;
  r[15] = kAt + 8;
  return r;
}

TEST(ArmStore, SubWordStoresAndWhereTheyStore) {
  struct Case {
    const char* text;
    std::uint32_t word;
    unsigned bits;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"strb r1, [r4, r3]", 0xE7C41003, 8, 0x80003001},
      {"strb ip, [r3], #1", 0xE4C3C001, 8, 0x80000001},
      {"strb r0, [r1, #-5]", 0xE5410005, 8, 0x1FFB},
      {"strb r0, [r1, #7]!", 0xE5E10007, 8, 0x2007},
      {"strb r0, [r1, -r2, lsl #2]", 0xE7410102, 8, 0x1FC0},
      {"strb r0, [r1, r2, lsr #1]", 0xE7C100A2, 8, 0x2008},
      {"strb r0, [r1, r3, asr #3] (negative offset)", 0xE7C101C3, 8, 0x2000u + 0xF0000000u},
      {"strb r0, [r1, r2, ror #8]", 0xE7C10462, 8, 0x2000u + 0x10000000u},
      {"strb r0, [r1, r2, rrx] (carry clear)", 0xE7C10062, 8, 0x2008},
      {"strbt r0, [r1], #3", 0xE4E10003, 8, 0x2000},
      {"strh r0, [r1]", 0xE1C100B0, 16, 0x2000},
      {"strh r0, [r1, #-6]", 0xE14100B6, 16, 0x1FFA},
      {"strh r0, [r1, r2]", 0xE18100B2, 16, 0x2010},
      {"strh r0, [r1], -r2", 0xE00100B2, 16, 0x2000},
      {"swpb r0, r2, [r1]", 0xE1410092, 8, 0x2000},
      {"strb r0, [pc, #4]", 0xE5CF0004, 8, kAt + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto store = emu::decodeSubWordStore(c.word);
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(store->bits, c.bits);
    EXPECT_EQ(store->condition, 14u);
    EXPECT_EQ(emu::storeAddress(*store, regs(), 0), c.address);
  }
}

TEST(ArmStore, RrxShiftsTheCarryIn) {
  const auto store = emu::decodeSubWordStore(0xE7C10062);  // strb r0, [r1, r2, rrx]
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(emu::storeAddress(*store, regs(), 1u << 29), 0x2000u + 0x80000008u);
}

TEST(ArmStore, OtherInstructionsAreNoSubWordStores) {
  for (const std::uint32_t word : {
           0xE5810000u,  // str r0, [r1]
           0xE5D10000u,  // ldrb r0, [r1]
           0xE1D100B0u,  // ldrh r0, [r1]
           0xE1C200F0u,  // strd r0, [r2]
           0xE0000291u,  // mul r0, r1, r2
           0xE8800006u,  // stm r0, {r1, r2}
           0xE6000050u,  // a trap word (media space)
           0xE7C10012u,  // register-offset encoding with bit 4 set (media space)
           0xF5C10000u,  // condition 0xF
           0xE12FFF1Eu,  // bx lr
       }) {
    EXPECT_FALSE(emu::decodeSubWordStore(word).has_value()) << std::hex << word;
  }
}

TEST(ArmStore, Conditions) {
  struct Case {
    const char* text;
    std::uint32_t word;
  };
  const auto strhne = emu::decodeSubWordStore(0x11C100B2);  // strhne r0, [r1, #2]
  const auto strbeq = emu::decodeSubWordStore(0x05C10000);  // strbeq r0, [r1]
  ASSERT_TRUE(strhne && strbeq);
  EXPECT_EQ(strhne->condition, 1u);
  EXPECT_EQ(strbeq->condition, 0u);
  constexpr std::uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
  // {condition, flags, passes}
  const std::array<std::array<std::uint32_t, 3>, 20> cases = {{
      {0x0, Z, 1}, {0x0, 0, 0}, {0x1, 0, 1}, {0x1, Z, 0}, {0x2, C, 1}, {0x3, C, 0}, {0x4, N, 1}, {0x5, N, 0},
      {0x6, V, 1}, {0x7, V, 0}, {0x8, C, 1}, {0x8, C | Z, 0}, {0x9, Z, 1}, {0xA, N | V, 1}, {0xB, N, 1},
      {0xC, 0, 1}, {0xC, Z, 0}, {0xD, V, 1}, {0xE, 0, 1}, {0xE, N | Z | C | V, 1},
  }};
  for (const auto& c : cases)
    EXPECT_EQ(emu::conditionPasses(c[0], c[1]), c[2] != 0) << "condition " << c[0] << " flags " << std::hex << c[1];
}

// How instructions move the pc, as the store scan classifies them (encodings from the assembler;
// each at kAt, so a branch's target is relative to kAt + 8).
TEST(ArmPcWrite, ReturnsDirectAndIndirectBranches) {
  struct Case {
    const char* text;
    std::uint32_t word;
    emu::PcWrite kind;
    std::uint32_t target;  // for the branches with a fixed target
  };
  using emu::PcWrite;
  const Case cases[] = {
      {"bx lr", 0xE12FFF1E, PcWrite::Return, 0},
      {"blx r3", 0xE12FFF33, PcWrite::Indirect, 0},
      {"bx r3", 0xE12FFF13, PcWrite::Indirect, 0},
      {"pop {r4, pc}", 0xE8BD8010, PcWrite::Return, 0},
      {"ldm r4, {r0, pc}", 0xE8948001, PcWrite::Indirect, 0},
      {"pop {pc} (ldr pc, [sp], #4)", 0xE49DF004, PcWrite::Return, 0},
      {"ldr pc, [r3]", 0xE593F000, PcWrite::Indirect, 0},
      {"mov pc, lr", 0xE1A0F00E, PcWrite::Return, 0},
      {"mov pc, r3", 0xE1A0F003, PcWrite::Indirect, 0},
      {"add pc, pc, r3", 0xE08FF003, PcWrite::Indirect, 0},
      {"bl .+0x100", 0xEB00003E, PcWrite::Direct, kAt + 0x100},
      {"bne .", 0x1AFFFFFE, PcWrite::Direct, kAt},
      {"b .-0x1000", 0xEAFFFBFE, PcWrite::Direct, kAt - 0x1000},
      {"blx .+8 (to Thumb)", 0xFA000000, PcWrite::ToThumb, kAt + 8},
      {"blx .+10 (to Thumb, H set)", 0xFB000000, PcWrite::ToThumb, kAt + 10},
      {"msr cpsr_c, r0 (Rd field all ones)", 0xE121F000, PcWrite::None, 0},
      {"mrs r0, cpsr", 0xE10F0000, PcWrite::None, 0},
      {"ldr r0, [pc, #4]", 0xE59F0004, PcWrite::None, 0},
      {"svc 0", 0xEF000000, PcWrite::None, 0},
      {"smull r0, r1, r2, r3", 0xE0C10392, PcWrite::None, 0},
      {"ldrh r0, [r1]", 0xE1D100B0, PcWrite::None, 0},
      {"strb r0, [r1]", 0xE5C10000, PcWrite::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t target = 0;
    EXPECT_EQ(emu::pcWrite(c.word, kAt, target), c.kind);
    if (c.kind == PcWrite::Direct || c.kind == PcWrite::ToThumb) {
      EXPECT_EQ(target, c.target);
    }
  }
}

TEST(ArmPcWrite, BranchesToThemselves) {
  EXPECT_TRUE(emu::isArmBranchToSelf(0xEAFFFFFE));   // b .
  EXPECT_TRUE(emu::isArmBranchToSelf(0x1AFFFFFE));   // bne .
  EXPECT_FALSE(emu::isArmBranchToSelf(0xFAFFFFFE));  // blx: the unconditional space
  EXPECT_FALSE(emu::isArmBranchToSelf(0xEBFFFFFE));  // bl . sets lr: not the same loop
  EXPECT_FALSE(emu::isArmBranchToSelf(0xEAFFFFFD));  // b .-4
  EXPECT_TRUE(emu::isThumbBranchToSelf(0xE7FE));     // b .
  EXPECT_TRUE(emu::isThumbBranchToSelf(0xD0FE));     // beq .
  EXPECT_FALSE(emu::isThumbBranchToSelf(0xDEFE));    // udf
  EXPECT_FALSE(emu::isThumbBranchToSelf(0xDFFE));    // svc
  EXPECT_FALSE(emu::isThumbBranchToSelf(0xE7FD));    // b .-2
}

} // namespace
