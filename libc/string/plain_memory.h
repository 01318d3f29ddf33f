// libc/string/plain_memory.h - the memory-access policy of the product: the process's own memory.
#ifndef LIBC_STRING_PLAIN_MEMORY_H
#define LIBC_STRING_PLAIN_MEMORY_H

#include <cstdint> // uint8_t, uint32_t, uintptr_t

namespace dvd {
namespace store_core {

// A 32-bit word that may alias any object, so the word path can read and write bytes of any type.
typedef std::uint32_t __attribute__((__may_alias__)) alias_u32;

// Each call is exactly one access of its size: volatile keeps the compiler from merging the
// read-modify-writes of one word, narrowing them to byte stores, or turning a copy loop back into
// a library call.
struct PlainMemory {
  static constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

  std::uint8_t load8(std::uintptr_t addr) const { return *reinterpret_cast<const volatile std::uint8_t*>(addr); }
  std::uint32_t load32(std::uintptr_t addr) const { return *reinterpret_cast<const volatile alias_u32*>(addr); }
  void store8(std::uintptr_t addr, std::uint8_t byte) const { *reinterpret_cast<volatile std::uint8_t*>(addr) = byte; }
  void store32(std::uintptr_t addr, std::uint32_t word) const {
    *reinterpret_cast<volatile alias_u32*>(addr) = word;
  }
};

static_assert(__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word-store lanes assume a big- or little-endian memory");

} // namespace store_core
} // namespace dvd

#endif // LIBC_STRING_PLAIN_MEMORY_H
