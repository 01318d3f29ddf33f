// tools/number_option.cpp - the command-line number syntax shared by the front-end programs.
#include "tools/number_option.h"

namespace tools {

std::optional<std::uint64_t> parseUnsigned(const std::string& text) {
  std::uint64_t base = 10;
  std::size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    std::uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

CLI::Validator unsignedNumber() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const std::optional<std::uint64_t> number = parseUnsigned(value);
        if (!number) return value + " is not an unsigned number (decimal, or hex with 0x)";
        value = std::to_string(*number);
        return {};
      },
      "");
}

} // namespace tools
