// sys/c_symbols.cpp - the global C symbols the compiler itself may call in the target image.
#include <cstddef> // size_t

#include "libc/string/string.h" // dvd::memcpy

// A struct copy may compile to a call of memcpy; it gets the tool's own routine, word-store rule
// included. (No memset: the image's link map shows no call of it.)
extern "C" void* memcpy(void* dst, const void* src, std::size_t n) { return dvd::memcpy(dst, src, n); }
