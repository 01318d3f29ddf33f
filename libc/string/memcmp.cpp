// libc/string/memcmp.cpp - memcmp: the difference of the first differing bytes, compared unsigned.
#include "libc/string/plain_memory.h"
#include "libc/string/store_core.h"
#include "libc/string/string.h"

namespace dvd {

int memcmp(const void* a, const void* b, std::size_t n) {
  store_core::PlainMemory mem;
  return store_core::memcmp(mem, reinterpret_cast<std::uintptr_t>(a), reinterpret_cast<std::uintptr_t>(b), n);
}

} // namespace dvd
