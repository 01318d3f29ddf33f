// report/console_lines.cpp - which row of the tool's console lines a line is, and the parsing of its
// fields.
#include "report/console_lines.h"

#include <algorithm> // all_of, any_of

namespace report {

namespace {

using S = LineShape;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1; // upper case is not what "%02x" and "%x" print
}

// A decimal number as "%u" (or "%d" with allowNegative) prints it: no sign unless negative, no
// leading zeros. Consumes it from s.
bool takeNumber(std::string_view& s, std::int64_t& value, bool allowNegative) {
  bool negative = false;
  if (allowNegative && !s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  if (n == 0 || n > 10 || (n > 1 && s[0] == '0') || (negative && s[0] == '0')) return false;
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  if (negative ? v > 2147483648LL : v > (allowNegative ? 2147483647LL : 4294967295LL)) return false;
  value = negative ? -v : v;
  s.remove_prefix(n);
  return true;
}

bool takeLiteral(std::string_view& s, std::string_view literal) {
  if (!startsWith(s, literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

bool parseDigest(std::string_view s, Digest& out) {
  if (s.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hexValue(s[2 * i]), lo = hexValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool isHex(std::string_view s) {
  if (s.empty() || s.size() > 8 || (s.size() > 1 && s[0] == '0')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return hexValue(c) >= 0; });
}

// After "Iteration " and "exit(" the tool prints a signed number: a digit or a minus sign follows.
bool numberFollows(std::string_view line, std::string_view marker) {
  return line.size() > marker.size() && (isDigit(line[marker.size()]) || line[marker.size()] == '-');
}

} // namespace

const ToolLineRow* toolLineOf(std::string_view line) {
  // Rows may share a marker (the pause's lines): a whole literal line is its own row, anything else
  // the first row whose marker starts it.
  const ToolLineRow* marked = nullptr;
  for (const ToolLineRow& r : kToolLines) {
    if (r.shape == S::Literal && line == r.text) return &r;
    if (marked != nullptr || !startsWith(line, r.marker)) continue;
    if ((r.shape == S::Iteration || r.shape == S::Exit) && !numberFollows(line, r.marker)) continue;
    marked = &r;
  }
  return marked;
}

bool startsAToolLine(std::string_view line) {
  if (line.empty()) return false;
  return std::any_of(kToolLines.begin(), kToolLines.end(),
                     [&](const ToolLineRow& r) { return line.size() <= r.marker.size() && startsWith(r.marker, line); });
}

bool mayBeCut(std::string_view line) {
  for (const ToolLineRow& r : kToolLines) {
    if (r.shape == S::Literal && line == r.text) return false;
    if (r.shape == S::Sum && startsWith(line, r.text) && line.size() >= r.text.size() + 32) return false;
  }
  return true;
}

bool isFailureReport(std::string_view line) {
  const ToolLineRow* r = toolLineOf(line);
  if (r == nullptr || !r->failureReport) return false;
  ToolLineFields fields;
  return parseFields(*r, line, fields) || (!r->endsLine && startsWith(line, r->text));
}

bool parseFields(const ToolLineRow& r, std::string_view s, ToolLineFields& f) {
  switch (r.shape) {
    case S::Literal:
      return s == r.text;
    case S::Sum:
      return takeLiteral(s, r.text) && parseDigest(s, f.digest);
    case S::Hex:
      return takeLiteral(s, r.text) && isHex(s);
    case S::Iteration:
      return takeLiteral(s, r.text) && takeNumber(s, f.number, true) && takeLiteral(s, ": Reading ") &&
             takeNumber(s, f.size, false) && takeLiteral(s, " bytes from offset ") && takeNumber(s, f.offset, false) &&
             s.empty();
    case S::Exit:
      return takeLiteral(s, r.text) && takeNumber(s, f.number, true) && takeLiteral(s, ") called") && s.empty();
  }
  return false;
}

} // namespace report
