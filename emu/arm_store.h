// emu/arm_store.h - the ARM-state instructions that store less than a whole word, decoded far enough
// to know where they store, and the ones that move the pc out of straight-line code.
#ifndef EMU_ARM_STORE_H
#define EMU_ARM_STORE_H

#include <array>
#include <cstdint>
#include <optional>

namespace emu {

// One sub-word store: STRB/STRBT (immediate or scaled register offset), STRH (immediate or
// register offset) or SWPB.
struct SubWordStore {
  unsigned bits = 8;          // 8 or 16
  unsigned rn = 0;            // base register
  bool preIndexed = true;     // the offset applies to the address (else only to the written-back base)
  bool up = true;             // offset added, else subtracted
  bool registerOffset = false;
  std::uint32_t immediate = 0;
  unsigned rm = 0;            // register offset: Rm, shifted by shift type / amount
  unsigned shiftType = 0;     // 0 LSL, 1 LSR, 2 ASR, 3 ROR (amount 0: RRX)
  unsigned shiftAmount = 0;
  std::uint32_t condition = 14;
};

// The store `word` encodes, or nothing when it is no sub-word store (including the
// unconditional-space encodings, condition 0xF).
std::optional<SubWordStore> decodeSubWordStore(std::uint32_t word);

// Whether an instruction with this condition executes under the CPSR's N, Z, C and V flags.
bool conditionPasses(std::uint32_t condition, std::uint32_t cpsr);

// The first address the store writes, with r0-r15 as they are before it executes (r15 read as the
// instruction's address + 8) and the CPSR (its C flag for RRX).
std::uint32_t storeAddress(const SubWordStore& store, const std::array<std::uint32_t, 16>& regs, std::uint32_t cpsr);

// How an ARM-state instruction may move the pc, as far as a scan of a routine's code needs to know.
enum class PcWrite {
  None,      // no write of the pc (or one the scan need not follow: an svc, an undefined word)
  Direct,    // b or bl to a fixed target (branchTarget)
  Return,    // bx lr, mov pc, lr, or a pop that loads the pc from the stack
  Indirect,  // any other write of the pc: a call or jump through a register or memory
  ToThumb,   // blx to a fixed target, which is Thumb code
};

// What `word` at `address` does to the pc; for a direct branch also where it goes.
PcWrite pcWrite(std::uint32_t word, std::uint32_t address, std::uint32_t& branchTarget);

// Whether `word` is a branch to itself (b ., under any condition but the unconditional space).
constexpr bool isArmBranchToSelf(std::uint32_t word) {
  return (word & 0x0FFFFFFFu) == 0x0AFFFFFEu && (word >> 28) != 0xF;
}
// Whether the Thumb halfword `half` is a branch to itself (b ., or a conditional b . but for the
// svc and undefined encodings).
constexpr bool isThumbBranchToSelf(std::uint16_t half) {
  return half == 0xE7FE || ((half & 0xF0FF) == 0xD0FE && ((half >> 8) & 0xF) < 0xE);
}

} // namespace emu

#endif // EMU_ARM_STORE_H
