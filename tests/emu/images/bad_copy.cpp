// tests/emu/images/bad_copy.cpp - an image whose memcpy stores bytes one at a time into low memory,
// against the word-store rule; the emulated runner must stop it. Built three times: as ARM code;
// with BAD_COPY_THUMB set, its memcpy as Thumb code, whose stores a scan of ARM words cannot see;
// with BAD_COPY_HELPER set, its memcpy handing each byte to a helper, so the stores are not in
// memcpy's own code.
#include <cstddef> // size_t
#include <cstdint> // uint8_t, int32_t

#include "libc/string/string.h" // dvd::memcpy's declaration

namespace dvd {

namespace {
// Where memcpy's byte stores are made: in memcpy itself, or in a helper of their own.
#if BAD_COPY_HELPER
[[gnu::noinline]]
#else
[[gnu::always_inline]] inline
#endif
void putByte(volatile std::uint8_t* at, std::uint8_t byte) {
  *at = byte;
}
} // namespace

// Kept out of line: the stores must be made from within memcpy's code (or its helper's). As Thumb
// code, the ARM caller reaches it by an interworking call.
#if BAD_COPY_THUMB
#define BAD_COPY_ATTRIBUTES gnu::noinline, gnu::target("thumb")
#else
#define BAD_COPY_ATTRIBUTES gnu::noinline
#endif
[[BAD_COPY_ATTRIBUTES]] void* memcpy(void* dst, const void* src, std::size_t n) {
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
