// emu/arm_store.cpp - decoding of the ARM-state sub-word stores, their conditions and addresses.
#include "emu/arm_store.h"

namespace emu {

namespace {
std::uint32_t bits(std::uint32_t word, unsigned high, unsigned low) {
  return (word >> low) & ((1u << (high - low + 1)) - 1);
}
bool bit(std::uint32_t word, unsigned n) { return ((word >> n) & 1u) != 0; }
} // namespace

std::optional<SubWordStore> decodeSubWordStore(std::uint32_t word) {
  SubWordStore s;
  s.condition = bits(word, 31, 28);
  if (s.condition == 0xF) return std::nullopt;
  s.rn = bits(word, 19, 16);
  s.preIndexed = bit(word, 24);
  s.up = bit(word, 23);

  // SWPB: cond 0001 0100 Rn Rt 0000 1001 Rt2.
  if ((word & 0x0FF00FF0u) == 0x01400090u) {
    s.preIndexed = true;
    s.immediate = 0;
    return s;
  }
  // STRB/STRBT: cond 01 I P U 1 W 0 Rn Rt offset; with I set, bit 4 must be clear.
  if ((word & 0x0C500000u) == 0x04400000u) {
    s.registerOffset = bit(word, 25);
    if (s.registerOffset && bit(word, 4)) return std::nullopt;  // media instructions
    if (s.registerOffset) {
      s.rm = bits(word, 3, 0);
      s.shiftType = bits(word, 6, 5);
      s.shiftAmount = bits(word, 11, 7);
    } else {
      s.immediate = bits(word, 11, 0);
    }
    return s;
  }
  // STRH: cond 000 P U I W 0 Rn Rt imm4H 1011 imm4L (I set) or 0000 1011 Rm (I clear).
  if ((word & 0x0E1000F0u) == 0x000000B0u) {
    s.bits = 16;
    s.registerOffset = !bit(word, 22);
    if (s.registerOffset) {
      s.rm = bits(word, 3, 0);
    } else {
      s.immediate = bits(word, 11, 8) << 4 | bits(word, 3, 0);
    }
    return s;
  }
  return std::nullopt;
}

bool conditionPasses(std::uint32_t condition, std::uint32_t cpsr) {
  const bool n = bit(cpsr, 31), z = bit(cpsr, 30), c = bit(cpsr, 29), v = bit(cpsr, 28);
  switch (condition) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    default: return true;
  }
}

std::uint32_t storeAddress(const SubWordStore& s, const std::array<std::uint32_t, 16>& regs, std::uint32_t cpsr) {
  const std::uint32_t base = regs[s.rn];
  if (!s.preIndexed) return base;
  std::uint32_t offset = s.immediate;
  if (s.registerOffset) {
    const std::uint32_t m = regs[s.rm];
    const unsigned a = s.shiftAmount;
    switch (s.shiftType) {
      case 0: offset = m << a; break;
      case 1: offset = a == 0 ? 0 : m >> a; break;
      case 2: offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(m) >> (a == 0 ? 31 : a)); break;
      default: offset = a == 0 ? (bit(cpsr, 29) ? 0x80000000u : 0) | m >> 1 : (m >> a | m << (32 - a)); break;
    }
  }
  return s.up ? base + offset : base - offset;
}

PcWrite pcWrite(std::uint32_t word, std::uint32_t address, std::uint32_t& branchTarget) {
  const std::uint32_t condition = bits(word, 31, 28);
  if (condition == 0xF) {
    // The unconditional space: of it only blx <label> (1111 101H imm24) writes the pc.
    if (bits(word, 27, 25) != 0b101) return PcWrite::None;
    branchTarget = address + 8 + (static_cast<std::uint32_t>(static_cast<std::int32_t>(word << 8) >> 6)) +
                   (bit(word, 24) ? 2u : 0u);
    return PcWrite::ToThumb;
  }
  // b / bl: cond 101 L imm24.
  if (bits(word, 27, 25) == 0b101) {
    branchTarget = address + 8 + static_cast<std::uint32_t>(static_cast<std::int32_t>(word << 8) >> 6);
    return PcWrite::Direct;
  }
  // bx / blx register: cond 0001 0010 1111 1111 1111 00L1 Rm.
  if ((word & 0x0FFFFFD0u) == 0x012FFF10u)
    return !bit(word, 5) && bits(word, 3, 0) == 14 ? PcWrite::Return : PcWrite::Indirect;
  const unsigned rd = bits(word, 15, 12);
  // ldm / pop with the pc in the list: cond 100 P U S W 1 Rn list.
  if (bits(word, 27, 25) == 0b100 && bit(word, 20) && bit(word, 15))
    return bits(word, 19, 16) == 13 ? PcWrite::Return : PcWrite::Indirect;
  // ldr pc: cond 01 I P U B W 1 Rn Rt offset; pop {pc} (ldr pc, [sp], #4) is a return.
  if (bits(word, 27, 26) == 0b01 && bit(word, 20) && rd == 15) {
    if (bit(word, 25) && bit(word, 4)) return PcWrite::None;  // media space
    return (word & 0x0FFFFFFFu) == 0x049DF004u ? PcWrite::Return : PcWrite::Indirect;
  }
  // Data processing with the pc as destination (not the compares, whose Rd field is unused, and
  // not the multiplies and extra loads and stores that share the space); mov pc, lr is a return.
  if (bits(word, 27, 26) == 0b00 && rd == 15) {
    const bool extraSpace = !bit(word, 25) && bit(word, 7) && bit(word, 4);
    const unsigned opcode = bits(word, 24, 21);
    if (extraSpace || (opcode >= 8 && opcode <= 11)) return PcWrite::None;
    return (word & 0x0FFFFFFFu) == 0x01A0F00Eu ? PcWrite::Return : PcWrite::Indirect;
  }
  return PcWrite::None;
}

} // namespace emu
