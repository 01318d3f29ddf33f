// libc/stdio/conversion.h - one parsed conversion and the converters that print it.
#ifndef LIBC_STDIO_CONVERSION_H
#define LIBC_STDIO_CONVERSION_H

#include <cstdint> // int32_t, uint32_t

#include "libc/stdio/output.h" // __output

namespace dvd {

// A conversion as the parser leaves it: flags, width, the count of 'l' characters.
struct __conversion {
  bool left;  // '-': padding after the item; cancels zero
  bool zero;  // '0': zeros between sign or prefix and digits, for the integer conversions only
  bool plus;  // '+': a plus sign for non-negative 'd'
  bool alt;   // '#': the hexadecimal prefix
  std::int32_t width;
  std::uint32_t longs; // 'l' characters; exactly two make 'x', 'X' and 'p' 64-bit
  char conversion;
};

// Writes prefix, then body, within the field: spaces before (or after, with '-'), or zeros between
// prefix and body when `zeroPad`, which the caller passes only without '-'. bodyLength is the body's
// measured length, which may be shorter than the body itself: the whole body is written.
void __writeField(__output* stream, const __conversion& conv, const char* prefix, std::uint32_t prefixLength,
                  const char* body, std::uint32_t bodyLength, bool zeroPad);

void __convertChar(__output* stream, const __conversion& conv, char ch);
// A null string prints as "(null)".
void __convertString(__output* stream, const __conversion& conv, const char* s);
void __convertSigned(__output* stream, const __conversion& conv, std::int32_t value);
void __convertUnsigned(__output* stream, const __conversion& conv, std::uint32_t value);
// A hexadecimal value of 32 bits (high = 0) or 64 bits as two halves, so that no 64-bit
// arithmetic is needed. 'p' arrives here with alt set; its null case is handled by the caller.
void __convertHex(__output* stream, const __conversion& conv, std::uint32_t high, std::uint32_t low);

} // namespace dvd

#endif // LIBC_STDIO_CONVERSION_H
