// libc/stdio/output.h - the format engine's output records and the engine's entry points.
#ifndef LIBC_STDIO_OUTPUT_H
#define LIBC_STDIO_OUTPUT_H

#include <cstdarg> // va_list
#include <cstddef> // size_t
#include <cstdint> // int32_t, uint32_t

namespace dvd {

// The stream the engine writes through. The engine uses only these two operations; each kind of
// record puts its own fields after them.
struct __output {
  void (*writec)(__output* stream, char ch);
  void (*flush)(__output* stream);
};

// The console kind: batches of at most 15 characters, each handed to __sys_write0 with its NUL.
struct __ioOutput : __output {
  char text[16];
  std::int32_t len;   // characters now in text
  std::int32_t total; // characters passed to writec during this call: the call's result
};

// The string kind: the first size - 1 characters and a terminator go into dst; idx counts them all.
struct __strOutput : __output {
  char* dst;
  std::size_t idx;  // characters produced so far, the index of the next one
  std::size_t size; // capacity of dst in bytes, terminator included
};

void __ioWritec(__output* stream, char ch);
void __ioFlush(__output* stream);
void __strWritec(__output* stream, char ch);
void __strFlush(__output* stream);

// Writes the characters of a NUL-terminated string, without the NUL.
void __writes(__output* stream, const char* s);
// Writes ch count times.
void PAD(__output* stream, std::uint32_t count, char ch);

// Formats `format` with `args` into `stream`, then flushes it once.
void __printf(__output* stream, const char* format, va_list args);

} // namespace dvd

#endif // LIBC_STDIO_OUTPUT_H
