// tests/report/read_timing_test.cpp - the read timing against known answers: line stamps made from a
// drive model (constant linear or angular velocity, command, seek and digest costs, slow zones,
// jitter and late stamps) over the loop's real sections, fed through the collector and through
// the checker with a real varn-sim log; and the timing's summary, JSON and CSV.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/check_summary.h"
#include "report/checker.h"
#include "report/json.h"
#include "report/read_timing.h"
#include "report/read_timing_report.h"
#include "sim/loop.h"
#include "sim/pattern.h" // kTestDiscSize: the simulated disc's extent
#include "tests/report/sim_logs.h"
#include "tests/report/timing_fixture.h"
#include "tests/support/subprocess.h" // varn-log as users run it

namespace {

using report::ToolLine;
using namespace timing_test;

std::string zonesText(const std::vector<report::SlowZone>& zones) {
  std::ostringstream s;
  for (const report::SlowZone& z : zones) s << std::hex << "[0x" << z.begin << ", 0x" << z.end << ") x" << std::dec << z.factor << " ";
  return s.str();
}

struct ZoneCase {
  const char* name;
  bool cav;
  std::vector<Zone> zones;
  double jitter = 0.02;
};

class KnownZones : public ::testing::TestWithParam<ZoneCase> {};

// Every zone found, its range within 128 KiB and its factor within 20 %, no other zone.
TEST_P(KnownZones, FoundWithRangeAndFactor) {
  DriveModel m;
  m.cav = GetParam().cav;
  m.zones = GetParam().zones;
  m.jitter = GetParam().jitter;
  const report::ReadTiming t = analyse(stampedRun(m, 2000, 20));
  ASSERT_TRUE(t.solved);
  EXPECT_EQ(t.iterationsTimed, 2000u);
  EXPECT_DOUBLE_EQ(t.resolution, 1e-3);
  EXPECT_FALSE(t.coarse);
  EXPECT_EQ(t.parts, 1024u);
  EXPECT_EQ(t.profileRising, m.cav) << "inner " << t.innerRate << " outer " << t.outerRate;
  std::vector<report::SlowZone> wanted;
  for (const Zone& z : m.zones) wanted.push_back({z.begin, z.end, z.factor});
  ASSERT_EQ(t.slowZones.size(), m.zones.size()) << "found " << zonesText(t.slowZones) << "made " << zonesText(wanted);
  for (std::size_t k = 0; k < m.zones.size(); ++k) {
    const Zone& want = m.zones[k];
    const report::SlowZone& got = t.slowZones[k];
    EXPECT_NEAR(static_cast<double>(got.begin), static_cast<double>(want.begin), 128.0 * kKiB) << zonesText(t.slowZones);
    EXPECT_NEAR(static_cast<double>(got.end), static_cast<double>(want.end), 128.0 * kKiB) << zonesText(t.slowZones);
    EXPECT_NEAR(got.factor, want.factor, 0.2 * want.factor) << zonesText(t.slowZones);
  }
  // The profile's level as the model has it (commands included in the rate).
  const double perByte = 1 / m.rate + m.commandSeconds / sim::kLoopChunk;
  EXPECT_NEAR(t.outerRate, 1 / perByte, 0.1 / perByte);
  EXPECT_NEAR(t.model.digestBytesPerSecond, m.digestRate, 0.1 * m.digestRate);
}

const std::vector<Zone> kOneZone = {{at(0.40), at(0.40) + kMiB, 3.0}};
const std::vector<Zone> kThreeZones = {
    {at(0.10), at(0.10) + kMiB, 2.0},
    {at(0.55), at(0.55) + 2 * kMiB, 10.0},
    {at(0.80), at(0.80) + kMiB + kMiB / 2, 5.0},
};

INSTANTIATE_TEST_SUITE_P(Drives, KnownZones,
                         ::testing::Values(ZoneCase{"clv_clean", false, {}}, ZoneCase{"cav_clean", true, {}},
                                           ZoneCase{"clv_one", false, kOneZone}, ZoneCase{"cav_one", true, kOneZone},
                                           ZoneCase{"clv_three", false, kThreeZones}, ZoneCase{"cav_three", true, kThreeZones},
                                           ZoneCase{"clv_clean_5_percent", false, {}, 0.05},
                                           ZoneCase{"cav_three_5_percent", true, kThreeZones, 0.05}),
                         [](const ::testing::TestParamInfo<ZoneCase>& c) { return std::string(c.param.name); });

} // namespace

namespace {

// A varn-sim log whose lines carry the stamps the drive model gives them, fed to the checker as a
// capture reader hands it lines: the loop's lines take the model's stamps in turn, the set-up's and
// the verdict's the nearest earlier one.
struct StampedLog {
  report::Results results;
  std::vector<StampedLine> stamps;
};

StampedLog checkStamped(const std::string& log, const DriveModel& m, std::uint32_t iterations) {
  StampedLog out;
  out.stamps = stampedRun(m, iterations, 7);
  report::Checker checker("stamped.log");
  std::size_t next = 0;
  std::uint64_t number = 0, bytes = 0;
  double last = out.stamps.front().seconds - 10;
  for (const std::string& text : report_test::splitLines(log)) {
    report::RawLine line;
    line.number = ++number;
    line.text = text;
    bytes += text.size() + 1;
    line.endByte = bytes;
    const report::ToolLineRow* row = report::toolLineOf(text);
    if (row != nullptr && next < out.stamps.size() && row->id == out.stamps[next].id) last = out.stamps[next++].seconds;
    line.timed = true;
    line.seconds = last;
    checker.feedLine(line);
  }
  checker.finish();
  EXPECT_EQ(next, out.stamps.size()) << "the log's loop lines and the model's stamps do not pair up";
  out.results = checker.results();
  return out;
}

constexpr std::uint32_t kLogIterations = 300;

const std::string& stopLog() { return report_test::simLog({"--stop-after", std::to_string(kLogIterations)}); }

// The checker hands every accepted line's stamp on: its timing is the collector's on the same
// stamps, and the check itself is the same as without stamps.
TEST(ReadTimingThroughChecker, SameAsTheCollectorAndTheCheckUnchanged) {
  const std::string& log = stopLog();
  ASSERT_FALSE(log.empty());
  DriveModel m;
  m.zones = {{at(0.30), at(0.30) + 4 * kMiB, 6.0}};
  const StampedLog stamped = checkStamped(log, m, kLogIterations);
  const report::Results plain = report::checkText(log, "stamped.log");
  const report::Results& r = stamped.results;
  EXPECT_EQ(r.verdict, plain.verdict);
  EXPECT_EQ(r.iterationsChecked, plain.iterationsChecked);
  EXPECT_FALSE(plain.timing.timed);

  const report::ReadTiming direct = analyse(stamped.stamps);
  ASSERT_TRUE(r.timing.timed);
  EXPECT_EQ(r.timing.iterationsTimed, kLogIterations);
  EXPECT_EQ(r.timing.iterations.size(), direct.iterations.size());
  EXPECT_EQ(r.timing.resolution, direct.resolution);
  EXPECT_EQ(r.timing.parts, direct.parts);
  EXPECT_EQ(r.timing.partRate, direct.partRate);
  ASSERT_EQ(r.timing.slowZones.size(), direct.slowZones.size());
  for (std::size_t k = 0; k < direct.slowZones.size(); ++k) {
    EXPECT_EQ(r.timing.slowZones[k].begin, direct.slowZones[k].begin);
    EXPECT_EQ(r.timing.slowZones[k].end, direct.slowZones[k].end);
  }
  // The rows are the loop's sections in order, each with its four gaps.
  for (std::size_t i = 0; i < r.timing.iterations.size(); ++i) {
    const report::IterationTiming& row = r.timing.iterations[i];
    EXPECT_EQ(row.section.iteration, i);
    EXPECT_EQ(row.section.offset, sim::sectionOf(static_cast<std::uint32_t>(i)).offset);
    EXPECT_TRUE(std::isfinite(row.readSeconds) && std::isfinite(row.fastForwardSeconds) && std::isfinite(row.patternSeconds) &&
                std::isfinite(row.pauseSeconds))
        << "iteration " << i;
  }
}

// What the reports carry: the summary's zone line in its fixed form, summary.timing with the zone
// and the per-part rates, the CSV's header and one row per iteration; none of it without stamps.
TEST(ReadTimingReports, SummaryJsonAndCsv) {
  const std::string& log = stopLog();
  ASSERT_FALSE(log.empty());
  DriveModel m;
  m.zones = {{at(0.30), at(0.30) + 4 * kMiB, 6.0}};
  const report::Results r = checkStamped(log, m, kLogIterations).results;
  ASSERT_EQ(r.timing.slowZones.size(), 1u);
  const report::SlowZone& z = r.timing.slowZones[0];
  char line[160];
  std::snprintf(line, sizeof line, "slow zone: disc bytes 0x%llX to 0x%llX, reads %.1f times slower than expected\n",
                static_cast<unsigned long long>(z.begin), static_cast<unsigned long long>(z.end - 1), z.factor);
  const std::string summary = report::checkSummaryText(r);
  EXPECT_THAT(summary, ::testing::HasSubstr(line));
  EXPECT_THAT(summary, ::testing::HasSubstr("timing: 300 iterations timed, stamps to 0.001 s\n"));

  std::ostringstream json;
  report::writeJson(r, json);
  const nlohmann::json doc = nlohmann::json::parse(json.str());
  const nlohmann::json& timing = doc.at("summary").at("timing");
  EXPECT_EQ(timing.at("iterationsTimed"), kLogIterations);
  EXPECT_EQ(timing.at("stampResolution"), 1e-3);
  ASSERT_EQ(timing.at("slowZones").size(), 1u);
  EXPECT_EQ(timing.at("slowZones")[0].at("discBegin"), z.begin);
  EXPECT_EQ(timing.at("slowZones")[0].at("discEnd"), z.end);
  EXPECT_EQ(timing.at("partRates").size(), timing.at("parts").at("count"));
  EXPECT_EQ(timing.at("profile").at("kind"), "constant");

  std::ostringstream csv;
  report::writeTimingsCsv(r, csv);
  const std::vector<std::string> rows = report_test::splitLines(csv.str());
  ASSERT_EQ(rows.size(), kLogIterations + 1);
  EXPECT_EQ(rows[0], "iteration,disc begin,disc end,read seconds,fast-forward seconds,pattern seconds,pause seconds");
  const sim::Section s0 = sim::sectionOf(0);
  EXPECT_THAT(rows[1], ::testing::StartsWith("0," + std::to_string(s0.discBegin()) + "," + std::to_string(s0.discEnd()) + ","));
  EXPECT_THAT(rows[1], ::testing::MatchesRegex("0,[0-9]+,[0-9]+,[0-9]+\\.[0-9]{6},[0-9]+\\.[0-9]{6},[0-9]+\\.[0-9]{6},[0-9]+\\.[0-9]{6}"));

  const report::Results plain = report::checkText(log);
  std::ostringstream plainJson;
  report::writeJson(plain, plainJson);
  EXPECT_TRUE(nlohmann::json::parse(plainJson.str()).at("summary").at("timing").is_null());
  EXPECT_THAT(report::checkSummaryText(plain), ::testing::Not(::testing::HasSubstr("timing")));
}

} // namespace

namespace {

// Whole-second stamps (`ts`'s default) against reads of a few hundredths of a second: the step is
// found and said to be coarse, the grid widens, the profile's level still comes out of the many
// iterations, and a clean run shows no zone.
TEST(ReadTimingCoarse, WholeSecondStamps) {
  DriveModel m;
  m.step = 1.0;
  m.lateShare = 0;
  const report::ReadTiming t = analyse(stampedRun(m, 2000, 5));
  EXPECT_DOUBLE_EQ(t.resolution, 1.0);
  EXPECT_TRUE(t.coarse);
  ASSERT_TRUE(t.solved);
  EXPECT_LT(t.parts, 1024u);
  EXPECT_TRUE(t.slowZones.empty()) << zonesText(t.slowZones);
  const double perByte = 1 / m.rate + m.commandSeconds / sim::kLoopChunk;
  EXPECT_NEAR(t.innerRate, 1 / perByte, 0.25 / perByte);
}

// Lines without a stamp (a capture that lost some) leave their gaps untimed and time nothing else:
// an iteration whose own iteration line has none gives no read time, not one from the line before.
TEST(ReadTimingCollector, LinesWithoutStampsTimeNothing) {
  DriveModel m;
  m.lateShare = 0;
  std::vector<StampedLine> lines = stampedRun(m, 200, 4);
  auto drop = [&](std::uint32_t iteration, ToolLine id) {
    lines.erase(std::find_if(lines.begin(), lines.end(),
                             [&](const StampedLine& l) { return l.section.iteration == iteration && l.id == id; }));
  };
  drop(5, ToolLine::Iteration);
  drop(7, ToolLine::DoneSleeping);
  drop(7, ToolLine::Generating);
  drop(9, ToolLine::DoneSleeping); // iteration 9 still open when iteration 10's lines come
  drop(10, ToolLine::Iteration);
  const report::ReadTiming t = analyse(lines);
  ASSERT_EQ(t.iterations.size(), 198u); // iterations 5 and 10 never opened
  for (const report::IterationTiming& row : t.iterations) {
    const std::uint32_t i = row.section.iteration;
    EXPECT_NE(i, 5u);
    EXPECT_NE(i, 10u);
    EXPECT_TRUE(std::isfinite(row.readSeconds)) << i;
    EXPECT_LT(row.readSeconds, 1.0) << i;
    EXPECT_EQ(std::isfinite(row.pauseSeconds), i != 7 && i != 9) << i;
    EXPECT_EQ(std::isfinite(row.fastForwardSeconds), i != 7) << i;
    EXPECT_EQ(std::isfinite(row.patternSeconds), i != 7) << i;
  }
}

// Along the run: a drive that slows by half over the run shows in the trend, a device whose
// fast-forward slows shows in its probe; pauses off their own typical value are named, the value
// itself need not be 2 s.
TEST(ReadTimingAlongTheRun, TrendAndPauses) {
  DriveModel m;
  m.lateShare = 0;
  m.pauseSeconds = 2.0123;
  m.laterSlowdown = 1.5;
  m.pausesOff = {99, 1499};
  const report::ReadTiming t = analyse(stampedRun(m, 2000, 9));
  ASSERT_GE(t.trend.size(), 10u);
  const double slowedBy = t.trend.front().relativeSpeed / t.trend.back().relativeSpeed;
  EXPECT_GT(slowedBy, 1.3);
  EXPECT_LT(slowedBy, 1.6);
  EXPECT_NEAR(t.trend.back().fastForwardSeconds / t.trend.front().fastForwardSeconds, 1.5, 0.1);
  EXPECT_NEAR(t.typicalPauseSeconds, 2.012, 0.002);
  ASSERT_EQ(t.pausesOff, 2u) << t.pauseOffSamples[0].iteration << " " << t.pauseOffSamples[0].seconds << " " << t.pauseOffSamples[1].seconds << " tol " << t.pauseToleranceSeconds;
  EXPECT_EQ(t.pauseOffSamples[0].iteration, 99u);
  EXPECT_EQ(t.pauseOffSamples[1].iteration, 1499u);
  EXPECT_NEAR(t.pauseOffSamples[0].seconds, 2.112, 0.003);
}

} // namespace

namespace {

// varn-log check --timings: the CSV written whole beside the other reports (a log without stamps
// gives the header alone), and a path that names another report refused before anything is read.
TEST(VarnLogTimings, WritesTheCsvAndRefusesAClash) {
  const std::string& log = stopLog();
  ASSERT_FALSE(log.empty());
  report_test::TempDir dir;
  report_test::writeFile(dir.file("a.log"), log);
  const test_support::Result ok =
      test_support::run({VARN_LOG, "check", dir.file("a.log"), "--timings", dir.file("t.csv"), "--json", dir.file("a.json")});
  EXPECT_EQ(ok.status, 3) << ok.err;
  EXPECT_EQ(report_test::readFile(dir.file("t.csv")),
            "iteration,disc begin,disc end,read seconds,fast-forward seconds,pattern seconds,pause seconds\n");
  EXPECT_TRUE(nlohmann::json::parse(report_test::readFile(dir.file("a.json"))).at("summary").at("timing").is_null());

  const test_support::Result clash =
      test_support::run({VARN_LOG, "check", dir.file("a.log"), "--timings", dir.file("b.json"), "--json", dir.file("b.json")});
  EXPECT_EQ(clash.status, 2);
  EXPECT_THAT(clash.err, ::testing::HasSubstr("--timings"));
}

// End to end: a simulated drive with known slow zones, its console text stamped as tio stamps a
// capture, checked by varn-log as a user runs it. A zone slows the transfer N times; a read's time
// there also holds its commands (200 us per 1 KiB command), so it reads (N t + 200 us) / (t + 200 us)
// times slower than expected, t the transfer time of 1 KiB at that place of the disc.
// 2000 simulated iterations take minutes under the sanitizers: the release build runs these.
#ifndef DVD_SANITIZED_BUILD
struct SimZone {
  std::uint64_t begin, end; // disc bytes [begin, end)
  unsigned factor;
};
struct SimCase {
  const char* name;
  const char* speed;  // --drive-speed
  double inner, outer; // its rates (equal for constant linear velocity)
  std::vector<SimZone> zones;
};

class SimulatedZones : public ::testing::TestWithParam<SimCase> {};

TEST_P(SimulatedZones, FoundFromTheStampedConsole) {
  const SimCase& c = GetParam();
  std::vector<std::string> args = {"--timestamps", "tio", "--drive-speed", c.speed, "--seek", "2000,80000", "--stop-after", "2000"};
  for (const SimZone& z : c.zones) {
    char rule[96];
    std::snprintf(rule, sizeof rule, "slow=%u@disc#0x%llX-0x%llX", z.factor, static_cast<unsigned long long>(z.begin),
                  static_cast<unsigned long long>(z.end - 1));
    args.insert(args.end(), {"--fault", rule});
  }
  const std::string& log = report_test::simLog(args);
  ASSERT_FALSE(log.empty());
  report_test::TempDir dir;
  report_test::writeFile(dir.file("stamped.log"), log);
  const test_support::Result r = test_support::run({VARN_LOG, "check", dir.file("stamped.log"), "--json", dir.file("s.json")});
  EXPECT_EQ(r.status, 3) << r.err;
  const nlohmann::json timing = nlohmann::json::parse(report_test::readFile(dir.file("s.json"))).at("summary").at("timing");
  ASSERT_TRUE(timing.is_object()) << r.out;
  ASSERT_EQ(timing.at("slowZones").size(), c.zones.size()) << r.out;
  for (std::size_t k = 0; k < c.zones.size(); ++k) {
    const SimZone& want = c.zones[k];
    const nlohmann::json& got = timing.at("slowZones")[k];
    EXPECT_NEAR(got.at("discBegin").get<double>(), static_cast<double>(want.begin), 128.0 * kKiB) << r.out;
    EXPECT_NEAR(got.at("discEnd").get<double>(), static_cast<double>(want.end), 128.0 * kKiB) << r.out;
    // The simulated disc's rate at the zone's middle: its square grows with the disc byte.
    const double middle = static_cast<double>(want.begin + want.end) / 2 / static_cast<double>(sim::kTestDiscSize);
    const double rate = std::sqrt(c.inner * c.inner + (c.outer * c.outer - c.inner * c.inner) * middle);
    const double transfer = 1024 / rate, command = 200e-6;
    const double expected = (want.factor * transfer + command) / (transfer + command);
    EXPECT_NEAR(got.at("factor").get<double>(), expected, 0.2 * expected) << r.out;
    if (c.zones.size() == 1) {
      EXPECT_THAT(r.out, ::testing::HasSubstr("slow zone: disc bytes 0x"));
    }
  }
  EXPECT_EQ(timing.at("profile").at("kind"), c.inner == c.outer ? "constant" : "rising") << r.out;
}

constexpr std::uint64_t kZoneMiB = 1 << 20;
INSTANTIATE_TEST_SUITE_P(
    Drives, SimulatedZones,
    ::testing::Values(SimCase{"clv_clean", "clv:8M", 8e6, 8e6, {}},
                      SimCase{"clv_one", "clv:8M", 8e6, 8e6, {{16 * kZoneMiB, 18 * kZoneMiB, 4}}},
                      SimCase{"cav_one", "cav:4M,10M", 4e6, 10e6, {{40 * kZoneMiB, 42 * kZoneMiB, 4}}},
                      SimCase{"clv_three",
                              "clv:8M",
                              8e6,
                              8e6,
                              {{8 * kZoneMiB, 10 * kZoneMiB, 3}, {32 * kZoneMiB, 34 * kZoneMiB, 5}, {52 * kZoneMiB, 54 * kZoneMiB, 8}}}),
    [](const ::testing::TestParamInfo<SimCase>& c) { return std::string(c.param.name); });
#endif // DVD_SANITIZED_BUILD

// Every stamp form varn-sim writes carries the same timing through varn-log: the same iterations
// with the same read, fast-forward, pattern and pause seconds, to the coarser form's resolution,
// across midnight for the forms that give a time of day.
TEST(VarnLogTimings, EveryStampFormCarriesTheSameTimes) {
  const auto csvOf = [](const std::string& form, std::string& out) {
    const std::string& log = report_test::simLog({"--timestamps", form, "--start-time", "2026-12-24T23:59:58", "--drive-speed",
                                                  "clv:8M", "--digest-rate", "20M", "--draw-rate", "100M", "--stop-after", "20"});
    report_test::TempDir dir;
    report_test::writeFile(dir.file("s.log"), log);
    const test_support::Result r = test_support::run({VARN_LOG, "check", dir.file("s.log"), "--timings", dir.file("t.csv")});
    EXPECT_EQ(r.status, 3) << form << ": " << r.err;
    out = r.out;
    std::vector<std::vector<double>> rows;
    std::istringstream csv(report_test::readFile(dir.file("t.csv")));
    std::string line;
    std::getline(csv, line); // the header
    while (std::getline(csv, line)) {
      std::vector<double> row;
      std::istringstream fields(line);
      std::string field;
      while (std::getline(fields, field, ',')) row.push_back(field.empty() ? -1 : std::stod(field));
      rows.push_back(row);
    }
    return rows;
  };
  std::string summary;
  const std::vector<std::vector<double>> exact = csvOf("iso", summary); // microseconds
  ASSERT_EQ(exact.size(), 20u) << summary;
  const struct {
    const char* form;
    double resolution;
    const char* named;
  } forms[] = {{"tio", 1e-3, "prefix tio"}, {"minicom", 1e-3, "prefix minicom"}, {"grabserial", 1e-6, "prefix grabserial"},
               {"ts", 1, "prefix moreutils ts"}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    const std::vector<std::vector<double>> rows = csvOf(f.form, summary);
    EXPECT_THAT(summary, ::testing::HasSubstr(f.named));
    ASSERT_EQ(rows.size(), exact.size()) << summary;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 7u);
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(rows[i][k], exact[i][k]) << "iteration " << i; // iteration, disc range
      for (std::size_t k = 3; k < 7; ++k) {
        if (exact[i][k] < 0) continue; // not timed in the exact form either (the last pause)
        EXPECT_NEAR(rows[i][k], exact[i][k], f.resolution + 1e-9) << "iteration " << i << ", column " << k;
      }
    }
  }
}

} // namespace
