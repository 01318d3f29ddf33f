// tests/emu/arm_code.h - hand-assembled ARM code for the runner's own tests: a few instruction
// encodings, a literal pool, and an image around the code.
#ifndef TESTS_EMU_ARM_CODE_H
#define TESTS_EMU_ARM_CODE_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/elf_image.h"

namespace emu_test {

// ARM state, condition always.
namespace arm {
inline std::uint32_t mov(int rd, std::uint32_t imm8) { return 0xE3A00000u | rd << 12 | imm8; }
inline std::uint32_t mvn(int rd, std::uint32_t imm8) { return 0xE3E00000u | rd << 12 | imm8; }
inline std::uint32_t str(int rd, int rn, std::uint32_t off = 0) { return 0xE5800000u | rn << 16 | rd << 12 | off; }
inline std::uint32_t strb(int rd, int rn, std::uint32_t off = 0) { return 0xE5C00000u | rn << 16 | rd << 12 | off; }
inline std::uint32_t strh(int rd, int rn) { return 0xE1C000B0u | rn << 16 | rd << 12; }
inline std::uint32_t ldr(int rd, int rn, std::uint32_t off = 0) { return 0xE5900000u | rn << 16 | rd << 12 | off; }
inline std::uint32_t bx(int rm) { return 0xE12FFF10u | rm; }
inline std::uint32_t trap(std::uint32_t service) { return 0xE6000010u | service << 5; }
constexpr std::uint32_t kPushR4R7 = 0xE92D00F0;  // push {r4-r7}
constexpr std::uint32_t kSpin = 0xEAFFFFFE;      // b .
constexpr std::uint32_t kSemihosting = 0xEF123456;
constexpr std::uint32_t kUdf = 0xE7F000F0;
constexpr std::uint32_t kNop = 0xE1A00000;  // mov r0, r0
constexpr std::uint32_t kLr = 14;
} // namespace arm

// Code at `base`, with `ldr rd, =value` served from a pool placed after the code.
class Code {
 public:
  explicit Code(std::uint32_t base) : base_(base) {}

  std::uint32_t here() const { return base_ + 4 * static_cast<std::uint32_t>(words_.size()); }
  Code& op(std::uint32_t word) {
    words_.push_back(word);
    return *this;
  }
  Code& load(int rd, std::uint32_t value) {
    literals_.push_back({words_.size(), rd, value});
    words_.push_back(0);
    return *this;
  }
  Code& branch(std::uint32_t target) {
    const std::int32_t offset = static_cast<std::int32_t>(target - (here() + 8)) / 4;
    return op(0xEA000000u | (static_cast<std::uint32_t>(offset) & 0xFFFFFFu));
  }

  // The code followed by its literal pool, as big-endian bytes.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint32_t> words = words_;
    for (const Literal& l : literals_) {
      const std::uint32_t at = base_ + 4 * static_cast<std::uint32_t>(l.index);
      const std::uint32_t pool = base_ + 4 * static_cast<std::uint32_t>(words.size());
      const std::uint32_t offset = pool - (at + 8);
      if (offset >= 4096) throw std::runtime_error("literal out of ldr's reach");
      words[l.index] = 0xE59F0000u | static_cast<std::uint32_t>(l.rd) << 12 | offset;
      words.push_back(l.value);
    }
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words)
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(w >> shift));
    return out;
  }

 private:
  struct Literal {
    std::size_t index;
    int rd;
    std::uint32_t value;
  };
  std::uint32_t base_;
  std::vector<std::uint32_t> words_;
  std::vector<Literal> literals_;
};

constexpr std::uint32_t kCodeBase = 0x10000;
constexpr std::uint32_t kDataBase = 0x20000;  // one writable page of zeros

// An image whose entry is the start of `code`, with a writable data page and the given symbols.
inline emu::Image imageOf(const Code& code, std::map<std::string, emu::Symbol> symbols = {}) {
  emu::Image image;
  image.entry = kCodeBase;
  emu::Segment text;
  text.address = kCodeBase;
  text.bytes = code.bytes();
  text.memorySize = static_cast<std::uint32_t>(text.bytes.size());
  text.flags = emu::kSegmentRead | emu::kSegmentExecute;
  emu::Segment data;
  data.address = kDataBase;
  data.memorySize = 0x1000;
  data.flags = emu::kSegmentRead | emu::kSegmentWrite;
  image.segments = {text, data};
  image.symbols = std::move(symbols);
  return image;
}

} // namespace emu_test

#endif // TESTS_EMU_ARM_CODE_H
