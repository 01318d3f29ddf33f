// libc/string/strncpy.cpp - strncpy: exactly n bytes stored, by the word-store rule in low memory.
#include "libc/string/plain_memory.h"
#include "libc/string/store_core.h"
#include "libc/string/string.h"

namespace dvd {

char* strncpy(char* dst, const char* src, std::size_t n) {
  store_core::PlainMemory mem;
  store_core::strncpy(mem, reinterpret_cast<std::uintptr_t>(dst), reinterpret_cast<std::uintptr_t>(src), n);
  return dst;
}

} // namespace dvd
