// sim/number.h - the unsigned-number syntax of the simulator's front ends (fault rules, options).
#ifndef SIM_NUMBER_H
#define SIM_NUMBER_H

#include <cstdint>
#include <string_view>

namespace sim {

enum class NumberRead {
  Ok,
  Bad,     // empty, a sign, a stray character, "0x" alone
  TooBig,  // the digits are good but the value does not fit in 64 bits
};

// An unsigned number written in decimal or, with a 0x (0X) prefix, in hexadecimal. No sign, no
// octal reading of a leading zero, nothing after the digits; `value` is set only on Ok.
constexpr NumberRead readUnsigned(std::string_view text, std::uint64_t& value) {
  std::uint64_t base = 10;
  std::size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == text.size()) return NumberRead::Bad;
  std::uint64_t v = 0;
  bool over = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return NumberRead::Bad;
    }
    if (v > (~std::uint64_t{0} - digit) / base) over = true;
    v = v * base + digit;
  }
  if (over) return NumberRead::TooBig;
  value = v;
  return NumberRead::Ok;
}

} // namespace sim

#endif // SIM_NUMBER_H
