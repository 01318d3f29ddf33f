// libc/stdio/engine.cpp - __printf: reads the format, parses each conversion and takes its argument.
#include <cstdarg> // va_list, va_arg
#include <cstdint> // int32_t, uint32_t, uint64_t, uintptr_t

#include "libc/stdio/conversion.h"
#include "libc/stdio/output.h"

namespace dvd {

// Arguments are taken as the types callers pass: int and unsigned for 32 bits, unsigned long long
// for the 64-bit ("ll") forms.
static_assert(sizeof(int) == 4 && sizeof(unsigned) == 4 && sizeof(unsigned long long) == 8,
              "the conversions take 32-bit and 64-bit arguments");

namespace {

// Reads flags, width and 'l' characters after a '%'. Returns the position of the conversion
// character, which is the format's NUL when the conversion is cut short.
const char* parseConversion(const char* p, __conversion& conv) {
  conv = __conversion{};
  for (;; ++p) {
    if (*p == '#') {
      conv.alt = true;
    } else if (*p == '+') {
      conv.plus = true;
    } else if (*p == '-') {
      conv.left = true;
    } else if (*p == '0') {
      conv.zero = true;
    } else {
      break;
    }
  }
  // Accumulated modulo 2^32, so an overlong width wraps as the target's arithmetic does instead of
  // overflowing; a width that wraps negative pads nothing.
  std::uint32_t width = 0;
  for (; *p >= '0' && *p <= '9'; ++p) width = width * 10u + static_cast<std::uint32_t>(*p - '0');
  conv.width = static_cast<std::int32_t>(width);
  for (; *p == 'l'; ++p) ++conv.longs;
  conv.conversion = *p;
  return p;
}

} // namespace

void __printf(__output* stream, const char* format, va_list args) {
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      stream->writec(stream, *p++);
      continue;
    }
    __conversion conv;
    p = parseConversion(p + 1, conv);
    // A conversion cut short by the end of the format prints nothing and reads no further.
    if (*p == '\0') break;
    ++p;
    // The flags are normalised once: '-' overrides '0' for every conversion.
    if (conv.left) conv.zero = false;
    const bool wide = conv.longs == 2;
    switch (conv.conversion) {
      case 'c':
        __convertChar(stream, conv, static_cast<char>(va_arg(args, int)));
        break;
      case 's':
        __convertString(stream, conv, va_arg(args, const char*));
        break;
      case 'd':
        __convertSigned(stream, conv, static_cast<std::int32_t>(va_arg(args, int)));
        break;
      case 'u':
        __convertUnsigned(stream, conv, static_cast<std::uint32_t>(va_arg(args, unsigned)));
        break;
      case 'x':
      case 'X':
        if (wide) {
          const std::uint64_t value = static_cast<std::uint64_t>(va_arg(args, unsigned long long));
          __convertHex(stream, conv, static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value));
        } else {
          __convertHex(stream, conv, 0, static_cast<std::uint32_t>(va_arg(args, unsigned)));
        }
        break;
      case 'p': {
        std::uint64_t value;
        if (wide) {
          value = static_cast<std::uint64_t>(va_arg(args, unsigned long long));
        } else {
          value = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
        }
        if (value == 0) {
          __convertString(stream, conv, "(nil)");
        } else {
          conv.alt = true;
          conv.conversion = 'x';
          __convertHex(stream, conv, static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value));
        }
        break;
      }
      default:
        // '%' and every character without a conversion: written alone, no argument taken.
        stream->writec(stream, conv.conversion);
        break;
    }
  }
  stream->flush(stream);
}

} // namespace dvd
