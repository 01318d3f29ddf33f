// tests/libc/stdio_test.cpp - the format engine's conversions and its two streams.
#include "libc/stdio/stdio.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "sim/console.h"

namespace {

// Captures the host's __sys_write0 for the test's duration.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.setSink({});
    sim::setCurrentConsole(&console);
  }
  void TearDown() override { sim::setCurrentConsole(nullptr); }

  std::vector<std::size_t> batchSizes() const {
    std::vector<std::size_t> sizes;
    for (const std::string& b : console.batches()) sizes.push_back(b.size());
    return sizes;
  }

  sim::Console console;
};

struct None {};
using Arg = std::variant<None, int, unsigned, unsigned long long, const void*, const char*>;

struct Conversion {
  const char* format;
  Arg arg;
  const char* output;
};

// Runs one conversion through both public entry points.
template <class F>
void withArg(const Arg& arg, F&& call) {
  std::visit(
      [&](auto v) {
        if constexpr (std::is_same_v<decltype(v), None>) {
          call();
        } else {
          call(v);
        }
      },
      arg);
}

// The formats below are data: some deliberately break the host's format rules, and the calls pass
// them as variables.
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

const Conversion kConversions[] = {
    {"%d", 2147483647, "2147483647"},
    {"%d", static_cast<int>(-2147483647 - 1), "-2147483648"},
    {"%u", 4294967295u, "4294967295"},
    {"%+u", 5u, "5"},
    {"%+d", 0, "+0"},
    {"%5d", -42, "  -42"},
    {"%05d", -42, "-0042"},
    {"%-5d", -42, "-42  "},
    {"%-05d", -42, "-42  "},
    {"%0-5d", -42, "-42  "},
    {"%+05d", 42, "+0042"},
    {"%2d", 12345, "12345"},
    {"%#d", 7, "7"},
    {"%x", 0u, "0"},
    {"%#x", 0u, "0"},
    {"%#5x", 0u, "    0"},
    {"%#x", 31u, "0x1f"},
    {"%#X", 31u, "0X1F"},
    {"%+x", 31u, "1f"},
    {"%08x", 0u, "00000000"},
    {"%#08x", 31u, "0x00001f"},
    {"%#8x", 31u, "    0x1f"},
    {"%-#8x", 31u, "0x1f    "},
    {"%02x", 5u, "05"},
    {"%02x", 171u, "ab"},
    {"%02x", 427u, "1ab"},
    {"%x", 4294967295u, "ffffffff"},
    {"%X", 0xABCDEF01u, "ABCDEF01"},
    {"%lx", 0x12345678u, "12345678"},
    {"%lllx", 0x12345678u, "12345678"},
    // On this host every variadic argument has a 64-bit slot and a 32-bit read takes its low half,
    // so a 64-bit argument shows how wide the engine read: only exactly two 'l' read 64 bits.
    {"%lx", 0x1122334455667788ull, "55667788"},
    {"%lllx", 0x1122334455667788ull, "55667788"},
    {"%llx", 0x1122334455667788ull, "1122334455667788"},
    {"%lllp", 0x1122334455667788ull, "0x1122334455667788"},
    {"%llx", 1ull << 32, "100000000"},
    {"%#llx", 1ull << 32, "0x100000000"},
    {"%llX", 0xFEDCBA9876543210ull, "FEDCBA9876543210"},
    {"%llx", 0ull, "0"},
    {"%#llx", 0ull, "0"},
    {"%018llx", 1ull, "000000000000000001"},
    {"%llp", 0x123456789ull, "0x123456789"},
    {"%llp", 0ull, "(nil)"},
    {"%p", static_cast<const void*>(nullptr), "(nil)"},
    {"%10p", static_cast<const void*>(nullptr), "     (nil)"},
    {"%-10p", static_cast<const void*>(nullptr), "(nil)     "},
    {"%010p", static_cast<const void*>(nullptr), "     (nil)"},
    {"%p", reinterpret_cast<const void*>(0x1234), "0x1234"},
    {"%010p", reinterpret_cast<const void*>(0x1234), "0x00001234"},
    {"%-10p", reinterpret_cast<const void*>(0x1234), "0x1234    "},
    {"%s", static_cast<const char*>(nullptr), "(null)"},
    {"%8s", static_cast<const char*>(nullptr), "  (null)"},
    {"%8s", "abc", "     abc"},
    {"%-8s", "abc", "abc     "},
    {"%08s", "abc", "     abc"},
    {"%2s", "abc", "abc"},
    {"%s", "", ""},
    {"%3c", 65, "  A"},
    {"%-3c", 65, "A  "},
    {"%03c", 65, "  A"},
    {"%c", 321, "A"},
    {"%%", None{}, "%"},
    {"%5%", None{}, "%"},
    {"%-05l%", None{}, "%"},
    {"%i %d", 3, "i 3"},
    {"%.2x", None{}, ".2x"},
    {"% d", None{}, " d"},
    {"%ld", 3, "3"},
    {"%llld", -3, "-3"},
    {"%lu", 3u, "3"},
    {"%llc", 66, "B"},
    {"%ls", "xy", "xy"},
    {"100%% %d", 1, "100% 1"},
    // Width digits: '0' is a digit once the width has begun; an overlong width wraps modulo 2^32
    // (4294967300 is 4), and one that wraps negative pads nothing.
    {"%10d", 7, "         7"},
    {"%4294967300d", 5, "   5"},
    {"%2147483648d", 5, "5"},
    {"%-2147483649d", 5, "5"},
};

TEST_F(ConsoleTest, ConversionTable) {
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(::testing::Message() << "format \"" << c.format << '"');
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    std::int32_t length = -1;
    withArg(c.arg, [&](auto... v) { length = dvd::snprintf(buf, sizeof buf, c.format, v...); });
    EXPECT_STREQ(buf, c.output);
    EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(c.output)));

    console.clear();
    std::int32_t printed = -1;
    withArg(c.arg, [&](auto... v) { printed = dvd::printf(c.format, v...); });
    EXPECT_EQ(console.text(), c.output);
    EXPECT_EQ(printed, length);
  }
}

#pragma GCC diagnostic push
// These formats deliberately use the engine's own rules: '%5%', an unknown conversion, "%lx" with a
// 32-bit argument, a null string.
#pragma GCC diagnostic ignored "-Wformat"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif
// Flags, width and 'l' count are reset at every '%'; only the argument-taking conversions take one,
// in order, with the width of their own 'l' count.
TEST(Format, EachConversionStartsAfresh) {
  char buf[64];
  EXPECT_EQ(dvd::snprintf(buf, sizeof buf, "%-5d|%5d", 1, 2), 11);
  EXPECT_STREQ(buf, "1    |    2");
  dvd::snprintf(buf, sizeof buf, "%05d|%d|%+d|%d", 1, 2, 3, 4);
  EXPECT_STREQ(buf, "00001|2|+3|4");
  dvd::snprintf(buf, sizeof buf, "%#x %x %llx %x", 31u, 31u, 31ull, 31u);
  EXPECT_STREQ(buf, "0x1f 1f 1f 1f");
  // '%5%' and an unknown conversion take no argument; the next conversion gets the first one.
  dvd::snprintf(buf, sizeof buf, "%5%%q%d|%s", 7, "s");
  EXPECT_STREQ(buf, "%q7|s");
  // A 64-bit argument between 32-bit ones keeps the rest in place.
  dvd::snprintf(buf, sizeof buf, "%d %llx %d %lx", 1, 0x1122334455667788ull, 2, 0xAu);
  EXPECT_STREQ(buf, "1 1122334455667788 2 a");
  dvd::snprintf(buf, sizeof buf, "%s%c%s", "ab", 'c', static_cast<const char*>(nullptr));
  EXPECT_STREQ(buf, "abc(null)");
}
#pragma GCC diagnostic pop

// A string counts at most 1024 characters for the padding, but is always written whole.
TEST(Format, LongStringsAreMeasuredUpTo1024AndWrittenWhole) {
  struct Case {
    const char* format;
    std::size_t length;
    std::string output;
  };
  const std::string s1025(1025, 's'), s2000(2000, 'z'), s1023(1023, 'q');
  const Case cases[] = {
      {"%1030s", 1025, std::string(6, ' ') + s1025},
      {"%-1030s", 1025, s1025 + std::string(6, ' ')},
      {"%1024s", 2000, s2000},
      {"%1025s", 1023, "  " + s1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string arg = c.length == 1025 ? s1025 : c.length == 2000 ? s2000 : s1023;
    std::vector<char> buf(4096, '#');
    const std::int32_t length = dvd::snprintf(buf.data(), buf.size(), c.format, arg.c_str());
    EXPECT_EQ(length, static_cast<std::int32_t>(c.output.size()));
    EXPECT_EQ(std::string(buf.data()), c.output);
  }
}

// A format that ends inside a conversion stops at its NUL: the cut conversion prints
// nothing and takes no argument, and nothing past the NUL is read.
TEST_F(ConsoleTest, FormatEndingInsideAConversionStopsAtItsNul) {
  const char* const formats[] = {"ab%", "ab%-", "ab%#+-0", "ab%12", "ab%05", "ab%5l", "ab%ll", "ab%-7ll"};
  for (const char* f : formats) {
    SCOPED_TRACE(f);
    // After the NUL: a conversion that would show if the engine read on.
    const std::size_t n = std::strlen(f);
    std::vector<char> format(f, f + n + 1);
    format.insert(format.end(), {'d', 'X', '\0'});
    char buf[32];
    EXPECT_EQ(dvd::snprintf(buf, sizeof buf, format.data(), 99), 2);
    EXPECT_STREQ(buf, "ab");

    // An exact-size copy: the sanitizer build sees any read past the NUL.
    std::unique_ptr<char[]> exact(new char[n + 1]);
    std::memcpy(exact.get(), f, n + 1);
    console.clear();
    EXPECT_EQ(dvd::printf(exact.get(), 99), 2);
    EXPECT_EQ(console.text(), "ab");
  }
  std::unique_ptr<char[]> lone(new char[2]{'%', '\0'});
  char buf[4] = "###";
  EXPECT_EQ(dvd::snprintf(buf, sizeof buf, lone.get()), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(ConsoleTest, OutputReachesTheConsoleInBatchesOfAtMost15) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> batches;
  };
  const Case cases[] = {
      {40, {15, 15, 10}}, {15, {15}}, {16, {15, 1}}, {14, {14}}, {30, {15, 15}}, {1, {1}}, {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " characters");
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    console.clear();
    EXPECT_EQ(dvd::printf("%s", text.c_str()), static_cast<std::int32_t>(c.length));
    EXPECT_EQ(batchSizes(), c.batches);
    EXPECT_EQ(console.requests(), c.batches.size());
    EXPECT_EQ(console.text(), text);
  }
  // Batches follow the output, not the conversions: literal text, padding and digits fill them alike.
  console.clear();
  EXPECT_EQ(dvd::printf("(main) %08x %-6d|%s\n", 0xBEEFu, -12, "tail"), 28);
  EXPECT_EQ(console.batches(), (std::vector<std::string>{"(main) 0000beef", " -12   |tail\n"}));
}

// The console shows a batch up to its first NUL; the NUL still counts.
TEST_F(ConsoleTest, ANulCharacterEndsTheVisibleTextOfItsBatch) {
  EXPECT_EQ(dvd::printf("ab%cde", 0), 5);
  EXPECT_EQ(console.batches(), std::vector<std::string>{"ab"});

  console.clear();
  EXPECT_EQ(dvd::printf("%s%cxyz%s", "0123456789abcd", 0, "tail"), 22);
  EXPECT_EQ(console.batches(), (std::vector<std::string>{"0123456789abcd", "xyztail"}));
}

std::int32_t callVsnprintf(char* dst, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::int32_t length = dvd::vsnprintf(dst, size, format, args);
  va_end(args);
  return length;
}

TEST(StringStream, StoresWhatFitsAndATerminatorAndCountsEverything) {
  struct Case {
    std::size_t size;
    const char* stored;  // NUL included; bytes from index `size` on stay untouched
  };
  const Case cases[] = {{0, ""}, {1, ""}, {4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {8, "abcdef"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size);
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(callVsnprintf(buf, c.size, "%s", "abcdef"), 6);
    if (c.size == 0) {
      for (const char b : buf) EXPECT_EQ(b, '#');  // no terminator either
      continue;
    }
    EXPECT_STREQ(buf, c.stored);
    for (std::size_t i = std::strlen(c.stored) + 1; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << i;
  }
  EXPECT_EQ(dvd::snprintf(nullptr, 0, "%d", 12345), 5);

  // Padding and a NUL character are stored like any other character.
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(dvd::snprintf(buf, 4, "%10d", 5), 10);
  EXPECT_STREQ(buf, "   ");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(dvd::snprintf(buf, sizeof buf, "a%cb", 0), 3);
  EXPECT_EQ(0, std::memcmp(buf, "a\0b\0####", 8));
}

} // namespace
