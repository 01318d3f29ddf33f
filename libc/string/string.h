// libc/string/string.h - the tool's own memory and string routines.
#ifndef LIBC_STRING_STRING_H
#define LIBC_STRING_STRING_H

#include <cstddef> // size_t
#include <cstdint> // uintptr_t

namespace dvd {

// Copies whose destination starts at or below this address store every byte as a read-modify-write
// of its aligned 32-bit word; no 8-bit store ever reaches that region.
constexpr std::uintptr_t WORD_STORE_LIMIT = 0x017FFFFF;

void* memcpy(void* dst, const void* src, std::size_t n);
char* strncpy(char* dst, const char* src, std::size_t n);
int memcmp(const void* a, const void* b, std::size_t n);
std::size_t strnlen(const char* s, std::size_t max);

} // namespace dvd

#endif // LIBC_STRING_STRING_H
