// tests/tools/varn_sim_timing_test.cpp - varn-sim's stamped console text: every form parses back
// (with a small reader of each form, here) to the run's virtual times, takes nothing from and adds
// nothing to the console text but the stamps, rolls over at midnight, and is the same on the
// emulated target; the speed options' bad values are usage errors.
#include <unistd.h> // access

#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/subprocess.h"
#include "tests/tools/transcript.h"
#include "tests/tools/varn_sim_run.h"

namespace {

using test_support::Result;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using tools_test::varnSim;

constexpr std::int64_t kDayUs = std::int64_t{86400} * 1000000;

// One stamped line read back: the time since the run began and the text after the stamp.
struct Stamped {
  std::int64_t us = -1;
  std::string text;
};

// Days from 1970-01-01 of a date (months from March, so the leap day comes last).
std::int64_t days(int y, int m, int d) {
  y -= m <= 2;
  const int era = y / 400, yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return std::int64_t{era} * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

int monthNamed(const char* name) {
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::size_t at = months.find(name);
  return at == std::string::npos || at % 3 != 0 ? 0 : static_cast<int>(at / 3) + 1;
}

// Reads each line of a stamped text in `form`, the run having begun at `startUs` (since 1970;
// `startYear` for the form without a year). Forms with a time of day only roll over at midnight:
// a time below the line before's is the next day.
std::vector<Stamped> readStamps(const std::string& form, const std::string& text, std::int64_t startUs, int startYear) {
  std::vector<Stamped> out;
  std::int64_t lastTod = -1, dayOffset = 0;
  const std::int64_t startTod = startUs % kDayUs;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(from, end - from);
    from = end;
    int n = -1, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, frac = 0;
    long long es = 0, ef = 0, ds = 0, df = 0;
    char mon[4] = {};
    Stamped st;
    std::int64_t tod = -1;
    if (form == "tio" && std::sscanf(line.c_str(), "[%2d:%2d:%2d.%3d] %n", &h, &mi, &s, &frac, &n) == 4 && n == 15) {
      tod = ((h * 60 + mi) * 60 + s) * std::int64_t{1000000} + frac * 1000;
    } else if (form == "minicom" &&
               std::sscanf(line.c_str(), "[%4d-%2d-%2d %2d:%2d:%2d.%3d] %n", &y, &mo, &d, &h, &mi, &s, &frac, &n) == 7 &&
               n == 26) {
      st.us = (days(y, mo, d) * 86400 + (h * 60 + mi) * 60 + s) * 1000000 + frac * 1000 - startUs;
    } else if (form == "iso" &&
               std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6d+00:00 %n", &y, &mo, &d, &h, &mi, &s, &frac, &n) ==
                   7 &&
               n == 33) {
      st.us = (days(y, mo, d) * 86400 + (h * 60 + mi) * 60 + s) * 1000000 + frac - startUs;
    } else if (form == "ts" && std::sscanf(line.c_str(), "%3s %2d %2d:%2d:%2d %n", mon, &d, &h, &mi, &s, &n) == 5 &&
               n == 16 && monthNamed(mon) > 0) {
      st.us = (days(startYear, monthNamed(mon), d) * 86400 + (h * 60 + mi) * 60 + s) * 1000000 - startUs;
    } else if (form == "ts-s" && std::sscanf(line.c_str(), "%2d:%2d:%2d %n", &h, &mi, &s, &n) == 3 && n == 9) {
      tod = ((h * 60 + mi) * 60 + s) * std::int64_t{1000000} + startTod;  // since the start, as a time of day
    } else if (form == "grabserial" &&
               std::sscanf(line.c_str(), "[%lld.%6lld %lld.%6lld] %n", &es, &ef, &ds, &df, &n) == 4 && n > 0) {
      st.us = es * 1000000 + ef;
      const std::int64_t previous = out.empty() ? 0 : out.back().us;
      EXPECT_EQ(ds * 1000000 + df, st.us - previous) << line;
    } else {
      ADD_FAILURE() << form << ": not a stamped line: \"" << line << "\"";
      continue;
    }
    if (tod >= 0) {
      tod %= kDayUs;
      if (lastTod >= 0 && tod < lastTod) dayOffset += kDayUs;
      lastTod = tod;
      st.us = tod - startTod + dayOffset;
    }
    st.text = line.substr(static_cast<std::size_t>(n));
    out.push_back(st);
  }
  return out;
}

std::string textOf(const std::vector<Stamped>& lines) {
  std::string out;
  for (const Stamped& s : lines) out += s.text;
  return out;
}

const char* const kForms[] = {"tio", "minicom", "iso", "ts", "ts-s", "grabserial"};
// What each form keeps of a time: the digits it shows.
std::int64_t resolutionOf(const std::string& form) {
  if (form == "tio" || form == "minicom") return 1000;
  if (form == "ts" || form == "ts-s") return 1000000;
  return 1;
}

constexpr std::int64_t kDefaultStartUs = (std::int64_t{20811} * 86400 + 10 * 3600) * 1000000;  // 2026-12-24T10:00

TEST(VarnSimTimestamps, EachFormReadsBackToTheRunsVirtualTimesAroundTheSameText) {
  ASSERT_EQ(days(2026, 12, 24), 20811);
  // The default model: the start delay of 10 s, the set-up command and the disc-ID read of
  // 200 us each, iteration 0's 385 reads of 200 us, then its pause of 2 s.
  const std::vector<std::pair<std::string, std::int64_t>> known = {
      {"Stress tests starting in 10 seconds\n", 0},
      {"(doSleep) Done sleeping.\n", 10000000},
      {"Iteration 0: Reading 393440 bytes from offset 739980\n", 10000400},
      {"Running RNG forward.\n", 10000400 + 385 * 200},
      {"Iteration 1: Reading 222752 bytes from offset 9096480\n", 12000400 + 385 * 200},
  };
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    const Result r = varnSim({"--stop-after", "2", "--timestamps", form});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    const std::vector<Stamped> lines = readStamps(form, r.out, kDefaultStartUs, 2026);
    EXPECT_EQ(textOf(lines), tools_test::transcript(2));
    for (const auto& [text, us] : known) {
      bool found = false;
      for (const Stamped& s : lines) {
        if (s.text != text) continue;
        EXPECT_EQ(s.us, us / resolutionOf(form) * resolutionOf(form)) << text;
        found = true;
        break;
      }
      EXPECT_TRUE(found) << text;
    }
  }
}

TEST(VarnSimTimestamps, FormsAgreeWithEachOtherUnderASpeedModelAndTheTargetStampsAsTheHost) {
  const std::vector<std::string> model = {"--stop-after", "3", "--drive-speed", "cav:5.5M,13.2M", "--seek", "100,120000",
                                          "--command-time", "80", "--digest-rate", "25M", "--draw-rate", "40M", "--fault",
                                          "slow=4@disc#0x900000-0x90FFFF,retry=2:700@iter#2.9"};
  auto with = [&model](std::vector<std::string> more) {
    std::vector<std::string> args = model;
    args.insert(args.end(), more.begin(), more.end());
    return varnSim(args);
  };
  const Result plain = with({});
  ASSERT_EQ(plain.status, 3) << plain.err;
  const Result iso = with({"--timestamps", "iso"});
  const std::vector<Stamped> exact = readStamps("iso", iso.out, kDefaultStartUs, 2026);
  EXPECT_EQ(textOf(exact), plain.out);
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    const Result r = with({"--timestamps", form});
    const std::vector<Stamped> lines = readStamps(form, r.out, kDefaultStartUs, 2026);
    ASSERT_EQ(lines.size(), exact.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].us, exact[i].us / resolutionOf(form) * resolutionOf(form)) << lines[i].text;
    }
  }
  if (::access(VARN_TARGET_IMAGE, R_OK) != 0) GTEST_SKIP() << "no target image at " VARN_TARGET_IMAGE;
  const Result target = with({"--timestamps", "iso", "--target", VARN_TARGET_IMAGE});
  EXPECT_EQ(target.out, iso.out);
  EXPECT_EQ(target.status, iso.status);
}

TEST(VarnSimTimestamps, AStartBeforeMidnightRollsTheStampsOverToTheNextDay) {
  // The start delay ends at midnight, and iteration 0 begins just after it.
  const std::int64_t start = (days(2026, 12, 31) * 86400 + 86390) * 1000000;
  struct Case {
    const char* form;
    const char* doneSleeping;  // the stamped line that ends the start delay
  };
  const Case cases[] = {
      {"tio", "[00:00:00.000] (doSleep) Done sleeping.\n"},
      {"minicom", "[2027-01-01 00:00:00.000] (doSleep) Done sleeping.\n"},
      {"iso", "2027-01-01T00:00:00.000000+00:00 (doSleep) Done sleeping.\n"},
      {"ts", "Jan 01 00:00:00 (doSleep) Done sleeping.\n"},
      {"ts-s", "00:00:10 (doSleep) Done sleeping.\n"},
      {"grabserial", "[10.000000 10.000000] (doSleep) Done sleeping.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const Result r = varnSim({"--stop-after", "1", "--timestamps", c.form, "--start-time", "2026-12-31T23:59:50"});
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.out, HasSubstr(c.doneSleeping));
    // The year of ts's form is the start's until the line's month says otherwise.
    const bool nextYear = std::string(c.form) == "ts";
    std::vector<Stamped> lines = readStamps(c.form, r.out, start, 2026);
    if (nextYear) {
      for (Stamped& s : lines) {
        if (s.us < 0) s.us += 365 * kDayUs;
      }
    }
    EXPECT_EQ(textOf(lines), tools_test::transcript(1));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.back().us / 1000000, 12);  // the pause after iteration 0 ends at 00:00:02
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GE(lines[i].us, lines[i - 1].us) << lines[i].text;
  }
}

// With --realtime the stamps are the host's clock at the time each line was written, also for the
// set-up's text that the stop after 0 holds until the start delay is over.
TEST(VarnSimTimestamps, RealTimeStampsAreWhenEachLineWasWritten) {
  const Result r = varnSim({"--realtime", "--stop-after", "0", "--timestamps", "grabserial"});
  EXPECT_EQ(r.status, 3);
  const std::vector<Stamped> lines = readStamps("grabserial", r.out, 0, 0);
  EXPECT_EQ(textOf(lines), tools_test::setupLines());
  ASSERT_EQ(lines.size(), 4u);
  // "Sleeping for 10 seconds." comes before the real pause of 10 s, "Done sleeping." after it.
  EXPECT_GE(lines[2].us - lines[1].us, 9500000) << r.out;
  EXPECT_GE(lines[2].us, 10000000) << r.out;
}

TEST(VarnSimTimestamps, BadTimingOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--timestamps", "syslog"},
       "varn-sim: --timestamps: unknown form \"syslog\" (tio, minicom, iso, ts, ts-s, grabserial); see --help\n"},
      {{"--start-time", "2026-12-24T10:00:00"}, "varn-sim: --start-time dates the stamps: give --timestamps too; see --help\n"},
      {{"--timestamps", "tio", "--start-time", "2026-12-24T10:00:00", "--realtime"},
       "varn-sim: --start-time dates the virtual clock: with --realtime the stamps are the real time; see --help\n"},
      {{"--timestamps", "tio", "--start-time", "2026-02-30T10:00:00"},
       "varn-sim: --start-time: bad start time \"2026-02-30T10:00:00\" (YYYY-MM-DDThh:mm:ss[.ffffff], UTC); see "
       "--help\n"},
      {{"--drive-speed", "cav:5M"}, "varn-sim: --drive-speed: cav needs two rates: cav:INNER,OUTER; see --help\n"},
      {{"--seek", "9,1"}, "varn-sim: --seek: the full seek \"1\" is shorter than the settle time; see --help\n"},
      {{"--digest-rate", "0"},
       "varn-sim: --digest-rate: bad rate \"0\" (per second, 1000 to 10^12, such as 11080000 or 11.08M); see --help\n"},
      {{"--command-time", "-1"},
       "varn-sim: --command-time: bad time \"-1\" (microseconds, 0 to 1000000000, such as 150 or 0.5); see "
       "--help\n"},
      {{"--fault", "slow=3@disc#0x100000-0x1FFFFF"},
       "varn-sim: fault rule \"slow=3@disc#0x100000-0x1FFFFF\": a slow zone slows the transfer, which takes no time "
       "without --drive-speed; see --help\n"},
      {{"--enumerate-faults", "--drive-speed", "clv:1M"},
       "varn-sim: --enumerate-faults prints rows, not console text, with the drive's default times: no "
       "--drive-speed, --seek, --command-time, --digest-rate, --draw-rate or --timestamps; see --help\n"},
  };
  for (const Case& c : cases) {
    const Result r = varnSim(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.message) << what;
  }
}

} // namespace
