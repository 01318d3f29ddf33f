// libc/stdio/printf.cpp - printf and vprintf: formatted output onto the debug console.
#include "libc/stdio/output.h"
#include "libc/stdio/stdio.h"

namespace dvd {

std::int32_t vprintf(const char* format, va_list args) {
  __ioOutput io;
  io.writec = __ioWritec;
  io.flush = __ioFlush;
  io.len = 0;
  io.total = 0;
  __printf(&io, format, args);
  return io.total;
}

std::int32_t printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::int32_t result = vprintf(format, args);
  va_end(args);
  return result;
}

} // namespace dvd
