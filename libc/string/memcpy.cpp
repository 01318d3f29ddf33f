// libc/string/memcpy.cpp - memcpy: forward copy with the aligned word path and the word-store rule.
#include "libc/string/plain_memory.h"
#include "libc/string/store_core.h"
#include "libc/string/string.h"

namespace dvd {

void* memcpy(void* dst, const void* src, std::size_t n) {
  store_core::PlainMemory mem;
  store_core::memcpy(mem, reinterpret_cast<std::uintptr_t>(dst), reinterpret_cast<std::uintptr_t>(src), n);
  return dst;
}

} // namespace dvd
