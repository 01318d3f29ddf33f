// libc/stdio/stdio.h - the tool's formatted output: the console through printf, strings through snprintf.
#ifndef LIBC_STDIO_STDIO_H
#define LIBC_STDIO_STDIO_H

#include <cstdarg> // va_list
#include <cstddef> // size_t
#include <cstdint> // int32_t

// The debug console: writes a NUL-terminated string whole. Semihosting SYS_WRITE0 on the target, the
// simulated debug console on the host.
extern "C" std::int32_t __sys_write0(const char* text);

namespace dvd {

[[gnu::format(printf, 1, 2)]] std::int32_t printf(const char* format, ...);
std::int32_t vprintf(const char* format, va_list args);
[[gnu::format(printf, 3, 4)]] std::int32_t snprintf(char* dst, std::size_t size, const char* format, ...);
std::int32_t vsnprintf(char* dst, std::size_t size, const char* format, va_list args);

} // namespace dvd

#endif // LIBC_STDIO_STDIO_H
