// tools/number_option.cpp - the command-line number syntax shared by the front-end programs.
#include "tools/number_option.h"

#include "sim/number.h" // the syntax itself, shared with the fault rules

namespace tools {

std::optional<std::uint64_t> parseUnsigned(const std::string& text) {
  std::uint64_t value = 0;
  if (sim::readUnsigned(text, value) != sim::NumberRead::Ok) return std::nullopt;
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
