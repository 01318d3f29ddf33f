// tools/number_option.h - the command-line number syntax shared by the front-end programs.
#ifndef TOOLS_NUMBER_OPTION_H
#define TOOLS_NUMBER_OPTION_H

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp> // CLI::Validator

namespace tools {

// An unsigned number in sim::readUnsigned's syntax (decimal, or hexadecimal with 0x; no sign, no
// octal reading of a leading zero, nothing after the digits), nothing beyond 64 bits.
std::optional<std::uint64_t> parseUnsigned(const std::string& text);

// A CLI11 transformer applying parseUnsigned: rewrites the value in decimal for the conversion that
// follows, or rejects it ("-1", "1e3", "99999999999999999999"), so no value is wrapped or saturated.
CLI::Validator unsignedNumber();

} // namespace tools

#endif // TOOLS_NUMBER_OPTION_H
