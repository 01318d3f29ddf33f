// tests/tools/console_stamps_test.cpp - the capture forms' stamps against the host C library's
// calendar (gmtime_r and strftime), the start time's reading, and stamps placed at line starts
// whatever the pieces the text comes in.
#include "tools/console_stamps.h"

#include <gtest/gtest.h>

#include <time.h> // gmtime_r, strftime, timegm

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using tools::StampForm;

// The C library's rendering of a moment with `format`, and its fraction cut to `digits`.
std::string libc(std::int64_t unixUs, const char* format) {
  const time_t seconds = static_cast<time_t>(unixUs / 1000000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char out[64];
  std::strftime(out, sizeof out, format, &parts);
  return out;
}
std::string fraction(std::int64_t unixUs, int digits) {
  char out[16];
  int divisor = 1;
  for (int i = digits; i < 6; ++i) divisor *= 10;
  std::snprintf(out, sizeof out, ".%0*d", digits, static_cast<int>(unixUs % 1000000) / divisor);
  return out;
}

// The pieces one after the other (GCC 12 warns falsely about a literal + std::string under -O3).
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

std::int64_t unixOf(int y, int mo, int d, int h, int mi, int s) {
  tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = mo - 1;
  parts.tm_mday = d;
  parts.tm_hour = h;
  parts.tm_min = mi;
  parts.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&parts)) * 1000000;
}

TEST(ConsoleStamps, AbsoluteFormsAgreeWithTheCLibrarysCalendar) {
  // Starts and offsets across midnight, month and year ends, a leap day, a century not a leap year.
  const std::vector<std::int64_t> starts = {unixOf(2026, 12, 24, 10, 0, 0), unixOf(2026, 12, 31, 23, 59, 50),
                                            unixOf(2028, 2, 28, 23, 59, 59), unixOf(2100, 2, 28, 12, 0, 0),
                                            unixOf(1999, 12, 31, 23, 59, 59), unixOf(1970, 1, 1, 0, 0, 0)};
  const std::vector<std::uint64_t> offsets = {0, 1, 999, 1000, 999999, 10000000, 12345678, 86399999999,
                                              86400000000, 200123456789};
  for (const std::int64_t start : starts) {
    for (const std::uint64_t offset : offsets) {
      const std::int64_t t = start + static_cast<std::int64_t>(offset);
      SCOPED_TRACE(join({libc(t, "%F %T"), fraction(t, 6)}));
      EXPECT_EQ(tools::stampText(StampForm::Tio, start, offset, 0), join({"[", libc(t, "%T"), fraction(t, 3), "] "}));
      EXPECT_EQ(tools::stampText(StampForm::Minicom, start, offset, 0),
                join({"[", libc(t, "%F %T"), fraction(t, 3), "] "}));
      EXPECT_EQ(tools::stampText(StampForm::Iso, start, offset, 0), join({libc(t, "%FT%T"), fraction(t, 6), "+00:00 "}));
      EXPECT_EQ(tools::stampText(StampForm::Ts, start, offset, 0), join({libc(t, "%b %d %T"), " "}));
      // ts -s formats the time since its start as a time of day.
      EXPECT_EQ(tools::stampText(StampForm::TsSince, start, offset, 0),
                join({libc(static_cast<std::int64_t>(offset), "%T"), " "}));
    }
  }
}

TEST(ConsoleStamps, GrabserialGivesElapsedAndDeltaWithSixDecimals) {
  struct Case {
    std::uint64_t since, previous;
    const char* stamp;
  };
  const Case cases[] = {
      {0, 0, "[0.000000 0.000000] "},
      {250000, 0, "[0.250000 0.250000] "},
      {10000406, 10000000, "[10.000406 0.000406] "},
      {200012000001, 200010000000, "[200012.000001 2.000001] "},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::stampText(StampForm::Grabserial, 12345, c.since, c.previous), c.stamp);
}

TEST(ConsoleStamps, EveryLineIsStampedAtTheTimeItsFirstByteCame) {
  // One line split over pieces, a piece with several line ends, a piece that ends at a line end.
  tools::ConsoleStamps stamps(StampForm::Grabserial, 0);
  std::string out;
  out += stamps.apply("Itera", 1000000);
  out += stamps.apply("tion 0\nDisk", 2000000);
  out += stamps.apply(" MD5\nA\nB\n", 3000000);
  out += stamps.apply("C", 4500000);
  EXPECT_EQ(out,
            "[1.000000 1.000000] Iteration 0\n"
            "[2.000000 1.000000] Disk MD5\n"
            "[3.000000 1.000000] A\n"
            "[3.000000 0.000000] B\n"
            "[4.500000 1.500000] C");
  EXPECT_EQ(stamps.apply("", 5000000), "");
}

TEST(ConsoleStamps, FormsAndStartTimesAreReadOrRefused) {
  for (const char* name : {"tio", "minicom", "iso", "ts", "ts-s", "grabserial"}) {
    EXPECT_TRUE(tools::stampFormNamed(name).has_value()) << name;
    EXPECT_NE(std::string(tools::stampFormNames()).find(name), std::string::npos) << name;
  }
  for (const char* name : {"", "TIO", "ts -s", "iso8601"}) EXPECT_FALSE(tools::stampFormNamed(name).has_value()) << name;

  struct Case {
    const char* text;
    bool ok;
    std::int64_t unixUs;
  };
  const Case cases[] = {
      {"2026-12-24T10:00:00", true, unixOf(2026, 12, 24, 10, 0, 0)},
      {"2026-12-24T23:59:50.5", true, unixOf(2026, 12, 24, 23, 59, 50) + 500000},
      {"2026-12-24T23:59:50.000001", true, unixOf(2026, 12, 24, 23, 59, 50) + 1},
      {"2028-02-29T00:00:00", true, unixOf(2028, 2, 29, 0, 0, 0)},
      {"1970-01-01T00:00:00", true, 0},
      {tools::kDefaultStartTime, true, unixOf(2026, 12, 24, 10, 0, 0)},
      {"2026-02-29T00:00:00", false, 0},
      {"2100-02-29T00:00:00", false, 0},
      {"2026-04-31T00:00:00", false, 0},
      {"2026-13-01T00:00:00", false, 0},
      {"2026-12-24T24:00:00", false, 0},
      {"2026-12-24T10:60:00", false, 0},
      {"2026-12-24T10:00:60", false, 0},
      {"2026-12-24 10:00:00", false, 0},
      {"2026-12-24T10:00:00Z", false, 0},
      {"2026-12-24T10:00:00.", false, 0},
      {"2026-12-24T10:00:00.1234567", false, 0},
      {"2026-12-24T10:00", false, 0},
      {"+026-12-24T10:00:00", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t us = -1;
    std::string error;
    EXPECT_EQ(tools::parseStartTime(c.text, us, error), c.ok) << c.text << ": " << error;
    if (c.ok) EXPECT_EQ(us, c.unixUs) << c.text;
    else EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
}

} // namespace
