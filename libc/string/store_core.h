// libc/string/store_core.h - the memory and string routines over a memory-access policy.
//
// The routines are written once, against a policy that performs each memory access. The product
// instantiates them with plain accesses to the process's own memory (plain_memory.h); a test can
// instantiate them over a recording fake memory and see every access a routine makes.
//
// A policy `Mem` provides, on uintptr_t addresses:
//   std::uint8_t load8(addr);   std::uint32_t load32(addr);      // addr of load32 is a multiple of 4
//   void store8(addr, byte);    void store32(addr, word);        // addr of store32 is a multiple of 4
//   static constexpr bool kBigEndian;  // byte order of the memory's 32-bit words
#ifndef LIBC_STRING_STORE_CORE_H
#define LIBC_STRING_STORE_CORE_H

#include <cstddef> // size_t
#include <cstdint> // uint8_t, uint32_t, uintptr_t

#include "libc/string/string.h" // WORD_STORE_LIMIT

namespace dvd {
namespace store_core {

// The shift of the byte at `addr` within its aligned 32-bit word: the lane that holds that address
// in the memory's byte order (bits 31..24 for a multiple of 4 in big-endian memory).
template <class Mem>
constexpr unsigned laneShift(std::uintptr_t addr) {
  const unsigned index = static_cast<unsigned>(addr & 3u);
  return Mem::kBigEndian ? 24u - 8u * index : 8u * index;
}

// Stores one byte without an 8-bit write: reads the aligned word that holds it, replaces the byte's
// lane and writes the word back. Every byte gets its own read and write, so a device behind the word
// sees exactly one 32-bit read and one 32-bit write per byte.
template <class Mem>
inline void storeByteInWord(Mem& mem, std::uintptr_t addr, std::uint8_t byte) {
  const std::uintptr_t wordAddr = addr & ~static_cast<std::uintptr_t>(3);
  const unsigned shift = laneShift<Mem>(addr);
  std::uint32_t word = mem.load32(wordAddr);
  word &= ~(static_cast<std::uint32_t>(0xFF) << shift);
  word |= static_cast<std::uint32_t>(byte) << shift;
  mem.store32(wordAddr, word);
}

// The byte store of one copying call. The region is chosen once, on the destination's start
// address, and then holds for every byte of the call, also for bytes past the limit.
template <class Mem>
class ByteStore {
 public:
  ByteStore(Mem& mem, std::uintptr_t dstStart) : mem_(mem), wordStores_(dstStart <= WORD_STORE_LIMIT) {}

  void operator()(std::uintptr_t addr, std::uint8_t byte) const {
    if (wordStores_) {
      storeByteInWord(mem_, addr, byte);
    } else {
      mem_.store8(addr, byte);
    }
  }

 private:
  Mem& mem_;
  const bool wordStores_;
};

// Forward copy of n bytes; overlapping ranges get no special treatment.
template <class Mem>
inline void memcpy(Mem& mem, std::uintptr_t dst, std::uintptr_t src, std::size_t n) {
  const ByteStore<Mem> store(mem, dst);
  // Aligned word path, in both regions: plain 32-bit reads and writes.
  if (n > 3 && ((dst | src) & 3u) == 0) {
    while (n > 3) {
      mem.store32(dst, mem.load32(src));
      dst += 4;
      src += 4;
      n -= 4;
    }
  }
  while (n != 0) {
    store(dst, mem.load8(src));
    ++dst;
    ++src;
    --n;
  }
}

// Stores exactly n bytes: the source up to and including its NUL, then zeros. A source of n or more
// characters leaves the destination unterminated.
template <class Mem>
inline void strncpy(Mem& mem, std::uintptr_t dst, std::uintptr_t src, std::size_t n) {
  const ByteStore<Mem> store(mem, dst);
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = mem.load8(src + i);
    store(dst + i, c);
    ++i;
    if (c == 0) break;
  }
  for (; i < n; ++i) store(dst + i, 0);
}

// The difference of the first differing bytes as unsigned values (-255 to 255), 0 when all n agree.
// Reads nothing for n = 0 and nothing past index n - 1.
template <class Mem>
inline int memcmp(Mem& mem, std::uintptr_t a, std::uintptr_t b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int x = mem.load8(a + i);
    const int y = mem.load8(b + i);
    if (x != y) return x - y;
  }
  return 0;
}

// Examines no byte at or beyond s + max.
template <class Mem>
inline std::size_t strnlen(Mem& mem, std::uintptr_t s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && mem.load8(s + n) != 0) ++n;
  return n;
}

} // namespace store_core
} // namespace dvd

#endif // LIBC_STRING_STORE_CORE_H
