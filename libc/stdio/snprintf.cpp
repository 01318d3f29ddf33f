// libc/stdio/snprintf.cpp - snprintf and vsnprintf: formatted output into a bounded character array.
#include "libc/stdio/output.h"
#include "libc/stdio/stdio.h"

namespace dvd {

std::int32_t vsnprintf(char* dst, std::size_t size, const char* format, va_list args) {
  __strOutput str;
  str.writec = __strWritec;
  str.flush = __strFlush;
  str.dst = dst;
  str.idx = 0;
  str.size = size;
  __printf(&str, format, args);
  // The length of the whole output, whether it fitted or not.
  return static_cast<std::int32_t>(str.idx);
}

std::int32_t snprintf(char* dst, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::int32_t result = vsnprintf(dst, size, format, args);
  va_end(args);
  return result;
}

} // namespace dvd
