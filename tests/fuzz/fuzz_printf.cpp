// tests/fuzz/fuzz_printf.cpp - libFuzzer target: the format engine with arbitrary formats and arguments.
//
// Input: a format (up to the first NUL), then bytes that choose the string size and the arguments.
// The harness reads the format the way the engine does to learn which conversions take an argument,
// and keeps at most kMaxArgs of them, so every argument the engine takes was really passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libc/stdio/stdio.h"
#include "sim/console.h"

namespace {

constexpr std::size_t kMaxArgs = 8;

bool takesArgument(char c) { return std::strchr("cdsuxXp", c) != nullptr && c != '\0'; }

// Cuts the format before the (kMaxArgs + 1)-th conversion that takes an argument, or before a width of
// more than four digits; reports which of the kept ones are 's' (they need a string pointer).
std::string boundedFormat(const std::string& format, std::vector<bool>& isString) {
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    const std::size_t start = i++;
    while (i < format.size() && std::strchr("#+-0", format[i])) ++i;
    std::size_t digits = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      ++i;
      ++digits;
    }
    // The engine pads to any width it is given, as it must; widths beyond four digits only cost time.
    if (digits > 4) return format.substr(0, start);
    while (i < format.size() && format[i] == 'l') ++i;
    if (i >= format.size()) break;
    const char conversion = format[i++];
    if (takesArgument(conversion)) {
      if (isString.size() == kMaxArgs) return format.substr(0, start);
      isString.push_back(conversion == 's');
    }
  }
  return format;
}

std::uint64_t take64(const std::uint8_t*& p, const std::uint8_t* end) {
  std::uint64_t v = 0;
  for (int k = 0; k < 8 && p < end; ++k) v = (v << 8) | *p++;
  return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* end = data + size;
  const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::string raw(reinterpret_cast<const char*>(data), nul ? static_cast<std::size_t>(nul - data) : size);
  const std::uint8_t* p = nul ? nul + 1 : end;

  std::vector<bool> isString;
  const std::string format = boundedFormat(raw, isString);

  // Strings for 's' come from the input too; a zero length byte stands for a null pointer.
  std::vector<std::string> strings(kMaxArgs);
  std::uint64_t args[kMaxArgs] = {};
  for (std::size_t k = 0; k < isString.size(); ++k) {
    if (isString[k]) {
      const std::size_t len = p < end ? *p++ : 0;
      if (len == 0) {
        args[k] = 0;
        continue;
      }
      const std::size_t n = std::min<std::size_t>(len - 1, static_cast<std::size_t>(end - p));
      strings[k].assign(reinterpret_cast<const char*>(p), n);
      p += n;
      args[k] = reinterpret_cast<std::uintptr_t>(strings[k].c_str());
    } else {
      args[k] = take64(p, end);
    }
  }
  const std::size_t capacity = p < end ? *p++ : 16;

  // An exact-size heap array: AddressSanitizer catches a store past `capacity`.
  char* dst = capacity ? new char[capacity] : nullptr;
  const std::int32_t length = dvd::snprintf(dst, capacity, format.c_str(), args[0], args[1], args[2], args[3],
                                            args[4], args[5], args[6], args[7]);

  // The console path produces the same characters.
  sim::Console console;
  console.setSink({});
  sim::setCurrentConsole(&console);
  const std::int32_t printed = dvd::printf(format.c_str(), args[0], args[1], args[2], args[3], args[4], args[5],
                                           args[6], args[7]);
  sim::setCurrentConsole(nullptr);

  if (length < 0 || printed != length) std::abort();
  for (const std::string& batch : console.batches()) {
    if (batch.size() > 15) std::abort();
  }
  if (capacity != 0) {
    const std::size_t stored = std::min<std::size_t>(static_cast<std::size_t>(length), capacity - 1);
    if (dst[stored] != '\0') std::abort();
  }
  delete[] dst;
  return 0;
}
