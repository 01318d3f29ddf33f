// report/line_reader.cpp - a console log's bytes as numbered lines.
#include "report/line_reader.h"

namespace report {

std::string shownText(std::string_view text) {
  std::string s(text.substr(0, kShownText));
  for (char& c : s) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
  }
  return s;
}

// The assembled line, handed on; the CR of a CR LF line end is not part of it (unless the line was
// cut, when the CR kept is not the one before the LF).
RawLine LineReader::line(bool last) {
  RawLine l;
  l.number = ++lines_;
  l.text = partial_;
  if (!l.text.empty() && l.text.back() == '\r' && !partialCut_) l.text.remove_suffix(1);
  l.cut = partialCut_;
  l.last = last;
  l.endByte = bytes_;
  return l;
}

} // namespace report
