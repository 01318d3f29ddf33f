// report/html_text.cpp - escaping of log text for the page, and its words and number formats.
#include "report/html_text.h"

#include <cmath>
#include <cstdio>

#include "report/line_reader.h" // utf8Sequence: valid UTF-8

namespace report::html {

namespace {

// Length of the valid UTF-8 sequence at text[i] for a code point from U+00A0 on, or 0 when the bytes
// there are not one (stray continuation, overlong form, surrogate, past U+10FFFF, cut off) or are a
// C1 control (U+0080 to U+009F: C2 80 to C2 9F).
std::size_t utf8Sequence(std::string_view text, std::size_t i) {
  const std::size_t length = report::utf8Sequence(text, i);
  if (length == 2 && static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return 0;
  return length;
}

void appendByte(std::string& out, unsigned char b) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "\\x%02X", b);
  out += digits;
}

} // namespace

std::string escape(std::string_view text, std::size_t maxBytes) {
  std::string out;
  out.reserve(text.size() < maxBytes ? text.size() + 16 : maxBytes + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : utf8Sequence(text, i);
    if (i + (length ? length : 1) > maxBytes) break;
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += '\t'; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          appendByte(out, c);
        }
    }
    ++i;
  }
  if (i < text.size()) out += "\u2026";
  return out;
}

const char* verdictLabel(Verdict v) {
  switch (v) {
    case Verdict::Passed: return "PASSED";
    case Verdict::Failed: return "FAILED";
    case Verdict::Incomplete: return "INCOMPLETE";
    case Verdict::Inconsistent: return "INCONSISTENT";
    case Verdict::InputError: return "INPUT ERROR";
  }
  return "";
}

std::string hex(std::uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "0x%llX", static_cast<unsigned long long>(value));
  return digits;
}

std::string coord(double value) {
  double rounded = std::round(value * 100.0) / 100.0;
  if (rounded == 0.0) rounded = 0.0; // no "-0"
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", rounded);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

} // namespace report::html
