// libc/stdio/field.cpp - the stream primitives __writes and PAD, and the padded field of a conversion.
#include "libc/stdio/conversion.h"
#include "libc/stdio/output.h"

namespace dvd {

void __writes(__output* stream, const char* s) {
  for (; *s != '\0'; ++s) stream->writec(stream, *s);
}

void PAD(__output* stream, std::uint32_t count, char ch) {
  for (; count != 0; --count) stream->writec(stream, ch);
}

void __writeField(__output* stream, const __conversion& conv, const char* prefix, std::uint32_t prefixLength,
                  const char* body, std::uint32_t bodyLength, bool zeroPad) {
  const std::uint32_t length = prefixLength + bodyLength;
  // A negative width never pads; an item longer than the width is never cut.
  const std::uint32_t padding =
      conv.width > 0 && static_cast<std::uint32_t>(conv.width) > length ? static_cast<std::uint32_t>(conv.width) - length
                                                                          : 0;
  // One order for every item: spaces, sign or prefix, zeros, body, spaces. The parser has already
  // let '-' cancel '0', so at most one of the three paddings applies.
  if (!conv.left && !zeroPad) PAD(stream, padding, ' ');
  __writes(stream, prefix);
  if (zeroPad) PAD(stream, padding, '0');
  __writes(stream, body);
  if (conv.left) PAD(stream, padding, ' ');
}

} // namespace dvd
