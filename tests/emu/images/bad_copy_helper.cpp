// tests/emu/images/bad_copy_helper.cpp - an image whose memcpy hands each byte to a helper that
// stores it with an 8-bit store into low memory, against the word-store rule: the byte stores are
// not in memcpy's own code.
#include <cstddef> // size_t
#include <cstdint> // uint8_t, int32_t

#include "libc/string/string.h" // dvd::memcpy's declaration

namespace dvd {

namespace {
// Out of line, so the store stays in the helper's code.
[[gnu::noinline]] void putByte(volatile std::uint8_t* at, std::uint8_t byte) { *at = byte; }
} // namespace

[[gnu::noinline]] void* memcpy(void* dst, const void* src, std::size_t n) {
  volatile std::uint8_t* d = static_cast<volatile std::uint8_t*>(dst);
  const std::uint8_t* s = static_cast<const std::uint8_t*>(src);
  for (std::size_t i = 0; i < n; ++i) putByte(d + i, s[i]);
  return dst;
}

namespace {
alignas(4) std::uint8_t target[8];
const std::uint8_t source[3] = {1, 2, 3};
} // namespace

std::int32_t main() {
  memcpy(target, source, sizeof source);
  return target[0];
}

} // namespace dvd
