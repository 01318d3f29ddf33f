// report/line_reader.cpp - a console log's bytes as numbered lines.
#include "report/line_reader.h"

#include <cstdio> // snprintf

namespace report {

// Turns log bytes into numbered lines and into text fit to show. The sequence check returns a
// length of 2 to 4 for well-formed UTF-8 and 0 for ASCII, stray continuation bytes, overlong forms
// and sequences cut off by the end of the text. shownText() uses it to keep whole characters and
// escape the rest.
std::size_t utf8Sequence(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF; // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F; // no UTF-16 surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = static_cast<unsigned char>(text[at + k]);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return length;
}

std::string shownText(std::string_view text) {
  // The cut counts bytes and may split a character; its leftover bytes then fail the UTF-8 check
  // and are shown as escapes.
  text = text.substr(0, kShownText);
  std::string s;
  s.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      if (const std::size_t length = utf8Sequence(text, at)) {
        s.append(text.substr(at, length));
        at += length;
        continue;
      }
    } else if ((c >= 0x20 && c != 0x7f) || c == '\t') {
      s += static_cast<char>(c);
      ++at;
      continue;
    }
    char escaped[8];
    // A line end arrives here too and becomes \x0a, so the result stays on one line.
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    s += escaped;
    ++at;
  }
  return s;
}

// The assembled line, handed on; its line end is not part of it.
RawLine LineReader::line(bool last) {
  RawLine l;
  l.number = ++lines_;
  // Either way the text is a view, not a copy: it holds only while the viewed bytes or partial_
  // stay unchanged.
  l.text = viewed_ ? view_ : std::string_view(partial_);
  l.cut = partialCut_;
  l.last = last;
  l.endByte = endBytes_;
  return l;
}

} // namespace report
