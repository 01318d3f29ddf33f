// libc/string/strnlen.cpp - strnlen: the length of a string, bounded by max.
#include "libc/string/plain_memory.h"
#include "libc/string/store_core.h"
#include "libc/string/string.h"

namespace dvd {

std::size_t strnlen(const char* s, std::size_t max) {
  store_core::PlainMemory mem;
  return store_core::strnlen(mem, reinterpret_cast<std::uintptr_t>(s), max);
}

} // namespace dvd
