// libc/stdio/convert_int.cpp - the integer conversions 'd', 'u', 'x' and 'X' ('p' arrives as 'x').
//
// Digits are built in a 24-character scratch area. Decimal digits come from division by the
// constant 10 only and hexadecimal digits from shifts of 32-bit halves: the target has no divide
// instruction and no runtime helpers for division or 64-bit arithmetic.
#include "libc/stdio/conversion.h"
#include "libc/string/string.h" // strnlen

namespace dvd {

namespace {

constexpr std::size_t kScratchSize = 24; // at most 16 hexadecimal or 10 decimal digits and a NUL

// Writes the decimal digits of value, least significant first, backwards from the end of scratch.
// Returns the first digit.
char* decimalDigits(char (&scratch)[kScratchSize], std::uint32_t value) {
  char* p = scratch + kScratchSize;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  return p;
}

void writeDecimal(__output* stream, const __conversion& conv, const char* sign, std::uint32_t magnitude) {
  char scratch[kScratchSize];
  const char* digits = decimalDigits(scratch, magnitude);
  const std::uint32_t signLength = sign[0] != '\0' ? 1 : 0;
  __writeField(stream, conv, sign, signLength, digits, static_cast<std::uint32_t>(strnlen(digits, kScratchSize)),
               conv.zero);
}

} // namespace

void __convertSigned(__output* stream, const __conversion& conv, std::int32_t value) {
  // The magnitude in unsigned arithmetic, so the most negative value needs no negation of itself.
  const std::uint32_t bits = static_cast<std::uint32_t>(value);
  if (value < 0) {
    writeDecimal(stream, conv, "-", 0u - bits);
  } else {
    writeDecimal(stream, conv, conv.plus ? "+" : "", bits);
  }
}

void __convertUnsigned(__output* stream, const __conversion& conv, std::uint32_t value) {
  writeDecimal(stream, conv, "", value);
}

void __convertHex(__output* stream, const __conversion& conv, std::uint32_t high, std::uint32_t low) {
  const char* const alphabet = conv.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char scratch[kScratchSize];
  char* p = scratch;
  // Most significant nibble first, leading zero nibbles skipped; zero is the single digit 0.
  const std::uint32_t halves[2] = {high, low};
  for (const std::uint32_t half : halves) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      const std::uint32_t nibble = (half >> shift) & 0xFu;
      if (p != scratch || nibble != 0) *p++ = alphabet[nibble];
    }
  }
  if (p == scratch) *p++ = '0';
  *p = '\0';

  const bool zeroValue = high == 0 && low == 0;
  const char prefix[3] = {'0', conv.conversion, '\0'};
  const bool hasPrefix = conv.alt && !zeroValue;
  __writeField(stream, conv, hasPrefix ? prefix : "", hasPrefix ? 2 : 0, scratch,
               static_cast<std::uint32_t>(strnlen(scratch, kScratchSize)), conv.zero);
}

} // namespace dvd
