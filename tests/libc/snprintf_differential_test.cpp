// tests/libc/snprintf_differential_test.cpp - dvd::snprintf against the host C library's snprintf.
//
// Formats are generated from the subset where the C standard defines the result and the engine must
// agree with it: flags '-', '0', '+', '#' in any order and repetition ('#' only with 'x' and 'X', '0'
// only with 'd', 'u', 'x', 'X'), widths, the conversions 'd', 'u', 'x', 'X', 'c' and 's' (non-null),
// literal text and "%%", several conversions per format, no 'l', no precision, no space flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "libc/stdio/stdio.h"

namespace {

constexpr std::size_t kMaxConversions = 4;
constexpr std::size_t kBufferSize = 256;
constexpr std::uint32_t kSeed = 20261222;
constexpr int kFormats = 20000;

using Arg = std::variant<int, unsigned, const char*>;

struct Outcome {
  int length;
  std::vector<char> bytes;
};

#pragma GCC diagnostic push
// The formats are generated at run time; each call passes exactly the arguments its format takes.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... A>
void runBoth(const char* format, std::size_t size, Outcome& ours, Outcome& theirs, A... args) {
  ours.bytes.assign(kBufferSize, '#');
  theirs.bytes.assign(kBufferSize, '#');
  ours.length = dvd::snprintf(ours.bytes.data(), size, format, args...);
  theirs.length = std::snprintf(theirs.bytes.data(), size, format, args...);
}
#pragma GCC diagnostic pop

// Turns the run-time list of arguments into a call with arguments of their own types.
template <class... A>
void callWith(const char* format, std::size_t size, const std::vector<Arg>& args, Outcome& ours, Outcome& theirs,
              A... taken) {
  if constexpr (sizeof...(A) == kMaxConversions) {
    runBoth(format, size, ours, theirs, taken...);
  } else {
    if (args.size() == sizeof...(A)) {
      runBoth(format, size, ours, theirs, taken...);
      return;
    }
    std::visit([&](auto next) { callWith(format, size, args, ours, theirs, taken..., next); }, args[sizeof...(A)]);
  }
}

class FormatGenerator {
 public:
  explicit FormatGenerator(std::uint32_t seed) : rng_(seed) {}

  // Fills format and args; strings point into storage, which must outlive the call.
  void next(std::string& format, std::vector<Arg>& args, std::vector<std::string>& storage) {
    format.clear();
    args.clear();
    storage.clear();
    storage.reserve(kMaxConversions);
    const std::size_t pieces = pick(1, 6);
    for (std::size_t i = 0; i < pieces; ++i) {
      const unsigned kind = pick(0, 9);
      if (kind < 3) {
        literal(format);
      } else if (kind == 3) {
        format += "%%";
      } else if (args.size() < kMaxConversions) {
        conversion(format, args, storage);
      }
    }
  }

  std::size_t size() {
    switch (pick(0, 5)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return pick(2, 12);
      default: return kBufferSize - 1;
    }
  }

 private:
  std::size_t pick(std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_); }

  void literal(std::string& format) {
    static const char kText[] = "abcXYZ 019:-+#.,()[]\n\t";
    for (std::size_t n = pick(1, 8); n != 0; --n) format += kText[pick(0, sizeof kText - 2)];
  }

  void conversion(std::string& format, std::vector<Arg>& args, std::vector<std::string>& storage) {
    static const char kConversions[] = "duxXcs";
    const char conv = kConversions[pick(0, 5)];
    const bool integer = conv != 'c' && conv != 's';
    const bool hex = conv == 'x' || conv == 'X';
    format += '%';
    for (std::size_t n = pick(0, 5); n != 0; --n) {
      const char flag = "-+0#"[pick(0, 3)];
      if ((flag == '0' && !integer) || (flag == '#' && !hex)) continue;
      format += flag;
    }
    if (pick(0, 2) != 0) format += std::to_string(pick(1, 40));
    format += conv;

    switch (conv) {
      case 'd': args.emplace_back(static_cast<int>(value())); break;
      case 'u':
      case 'x':
      case 'X': args.emplace_back(static_cast<unsigned>(value())); break;
      case 'c': args.emplace_back(static_cast<int>(pick(0, 255))); break;
      case 's': {
        std::string s;
        for (std::size_t n = pick(0, 20); n != 0; --n) s += static_cast<char>(pick(0x20, 0x7E));
        storage.push_back(s);
        args.emplace_back(storage.back().c_str());
        break;
      }
    }
  }

  // Mostly small numbers, with the edges of the 32-bit ranges well represented.
  std::uint32_t value() {
    static const std::uint32_t kEdges[] = {0, 1, 9, 10, 15, 16, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                           0xFFFFFFFE, 4294967286u};
    switch (pick(0, 3)) {
      case 0: return kEdges[pick(0, sizeof kEdges / sizeof kEdges[0] - 1)];
      case 1: return static_cast<std::uint32_t>(pick(0, 1000));
      default: return static_cast<std::uint32_t>(rng_());
    }
  }

  std::mt19937 rng_;
};

TEST(SnprintfDifferential, AgreesWithTheHostLibraryOnTheStandardSubset) {
  FormatGenerator gen(kSeed);
  std::string format;
  std::vector<Arg> args;
  std::vector<std::string> storage;
  int failures = 0;
  for (int i = 0; i < kFormats && failures < 10; ++i) {
    gen.next(format, args, storage);
    const std::size_t size = gen.size();
    Outcome ours, theirs;
    callWith(format.c_str(), size, args, ours, theirs);
    if (ours.length != theirs.length || ours.bytes != theirs.bytes) {
      ++failures;
      const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(std::max(theirs.length, 0)) + 1, size);
      ADD_FAILURE() << "case " << i << " (seed " << kSeed << "): format \"" << format << "\" size " << size
                    << "\n  ours:   " << ours.length << " \"" << std::string(ours.bytes.data(), shown) << "\""
                    << "\n  theirs: " << theirs.length << " \"" << std::string(theirs.bytes.data(), shown) << "\"";
    }
  }
}

} // namespace
