// libc/stdio/convert_text.cpp - the 'c' and 's' conversions: space padding only.
#include "libc/stdio/conversion.h"
#include "libc/string/string.h" // strnlen

namespace dvd {

namespace {
// The longest length a string counts with for the padding; a longer one is still written whole.
constexpr std::size_t kStringMeasureBound = 1024;
} // namespace

void __convertChar(__output* stream, const __conversion& conv, char ch) {
  // Written by itself rather than as a one-character string, so that a NUL is written too.
  const std::uint32_t padding = conv.width > 1 ? static_cast<std::uint32_t>(conv.width) - 1 : 0;
  if (!conv.left) PAD(stream, padding, ' ');
  stream->writec(stream, ch);
  if (conv.left) PAD(stream, padding, ' ');
}

void __convertString(__output* stream, const __conversion& conv, const char* s) {
  if (s == nullptr) s = "(null)";
  const std::uint32_t length = static_cast<std::uint32_t>(strnlen(s, kStringMeasureBound));
  __writeField(stream, conv, "", 0, s, length, false);
}

} // namespace dvd
