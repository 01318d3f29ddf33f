// tests/sim/drive_timing_test.cpp - the drive's speed model in whole runs: the console lines' times
// against the model's own sum (worked out here from the disc's geometry, not from the drive's
// formulas), slow zones and retries on exactly the reads they name, the default left as it was,
// and the option values and fault rules that set it up.
#include "sim/drive_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/stress_raw_read.h" // dvd::main
#include "sim/fault_plan.h"
#include "sim/loop.h"    // LoopSections
#include "sim/pattern.h" // kTestDiscSize, kPatternBase
#include "sim/run.h"
#include "tests/app/fresh_process.h"

namespace {

using sim::DriveTiming;
using testing_support::inFreshProcess;

constexpr double kDiscSize = static_cast<double>(sim::kTestDiscSize);

// The model as a drive's data sheet states it, worked out from the geometry: at constant angular
// velocity the rate is proportional to the radius, the outer rate at the outer radius, and a spiral
// of constant pitch puts byte b at the radius whose disc area inside it is in proportion to b.
struct Sheet {
  bool cav = false;
  double inner = 0, outer = 0;  // bytes/s
  double commandUs = 200, settleUs = 0, fullSeekUs = 0, digestRate = 0;

  double rate(double b) const {
    if (!cav) return inner;
    const double rInner = inner / outer;  // the outer radius is 1
    const double r = std::sqrt(rInner * rInner + (1 - rInner * rInner) * b / kDiscSize);
    return outer * r;
  }
  // Simpson's rule over the bytes: 1 / rate is smooth, so a few panels are exact far below 1 us.
  double transferUs(double from, double length) const {
    if (length <= 0) return 0;
    constexpr int kPanels = 16;
    const double h = length / kPanels;
    double sum = 1 / rate(from) + 1 / rate(from + length);
    for (int i = 1; i < kPanels; ++i) sum += (i % 2 == 1 ? 4 : 2) / rate(from + i * h);
    return sum * h / 3 * 1e6;
  }
  double seekUs(double distance) const {
    if (distance == 0) return 0;
    const double full = fullSeekUs > settleUs ? fullSeekUs : settleUs;
    return settleUs + (full - settleUs) * std::sqrt(std::min(distance / kDiscSize, 1.0));
  }
  double digestUs(double length) const { return digestRate > 0 ? length / digestRate * 1e6 : 0; }

  DriveTiming timing() const {
    DriveTiming t;
    t.speed = cav ? DriveTiming::Speed::Cav : DriveTiming::Speed::Clv;
    t.innerRate = inner;
    t.outerRate = cav ? outer : inner;
    t.commandUs = commandUs;
    t.settleUs = settleUs;
    t.fullSeekUs = fullSeekUs;
    t.digestRate = digestRate;
    return t;
  }
};

// The console's lines with the virtual time their first byte was written at, and every drive
// command as the drive served it.
struct Timed final : sim::RunObserver {
  const sim::Run* run = nullptr;
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  std::vector<sim::DriveEvent> commands;
  bool open = false;
  void console(const std::string& text) override {
    for (const char c : text) {
      if (!open) lines.emplace_back(run->consoleTimeUs(), std::string());
      open = c != '\n';
      if (open) lines.back().second += c;
    }
  }
  void driveCommand(const sim::DriveEvent& e) override { commands.push_back(e); }

  // The time of the first line that starts with `prefix`, after line `from`.
  std::uint64_t at(const std::string& prefix, std::size_t& from) const {
    for (; from < lines.size(); ++from) {
      if (lines[from].second.rfind(prefix, 0) == 0) return lines[from].first;
    }
    ADD_FAILURE() << "no line \"" << prefix << "\"";
    return 0;
  }
  // Each iteration's read time: its iteration line to "Running RNG forward.".
  std::vector<std::int64_t> readGaps(int iterations) const {
    std::vector<std::int64_t> gaps;
    std::size_t from = 0;
    for (int i = 0; i < iterations; ++i) {
      const std::uint64_t begin = at("Iteration " + std::to_string(i) + ":", from);
      gaps.push_back(static_cast<std::int64_t>(at("Running RNG forward.", from) - begin));
    }
    return gaps;
  }
};

Timed runTimed(const DriveTiming& timing, const char* rules, std::uint32_t iterations) {
  sim::RunSpec spec;
  spec.timing = timing;
  spec.stopAfter = iterations;
  spec.entry = &dvd::main;
  if (rules != nullptr) {
    std::string error;
    EXPECT_TRUE(sim::parseFaultRule(rules, spec.plan, error)) << error;
  }
  Timed timed;
  spec.observers.push_back(&timed);
  sim::Run run(std::move(spec));
  timed.run = &run;
  run.run();
  return timed;
}

// Iteration i's read time by the sheet: for every raw read its command, the seek from where the
// last read ended, the transfer, and the device's digest of it. `head` is where the drive is.
double sheetReadUs(const Sheet& s, const sim::Section& section, double& head) {
  double us = 0;
  for (std::uint32_t done = 0; done < section.size; done += sim::kLoopChunk) {
    const double from = static_cast<double>(section.discBegin() + done);
    const double length = std::min<double>(sim::kLoopChunk, section.size - done);
    us += s.commandUs + s.seekUs(std::fabs(from - head)) + s.transferUs(from, length) + s.digestUs(length);
    head = from + length;
  }
  return us;
}

TEST(DriveTiming, EachIterationsReadTimeIsTheModelsSumToTheMicrosecond) {
  struct Case {
    const char* name;
    Sheet sheet;
  };
  const Case cases[] = {
      {"clv, transfer only", {false, 11.08e6, 0, 0, 0, 0, 0}},
      {"clv, every term", {false, 11.08e6, 0, 50, 150, 90000, 30e6}},
      {"cav, every term", {true, 5.5e6, 13.2e6, 80, 100, 120000, 25e6}},
      {"cav, fractions of a microsecond", {true, 3.3e6, 7.7e6, 33.3, 12.5, 70000.5, 17.1e6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inFreshProcess([&c] {
      constexpr int kIterations = 4;
      const Timed timed = runTimed(c.sheet.timing(), nullptr, kIterations);
      const std::vector<std::int64_t> gaps = timed.readGaps(kIterations);
      sim::LoopSections sections;
      double head = 32;  // the disc-ID read ends there
      for (int i = 0; i < kIterations; ++i) {
        const double expected = sheetReadUs(c.sheet, sections.next(), head);
        EXPECT_LE(std::fabs(static_cast<double>(gaps[i]) - expected), 1.0)
            << "iteration " << i << ": " << gaps[i] << " us against " << expected;
      }
    });
  }
}

TEST(DriveTiming, TheDevicesOwnWorkFillsTheGapsItsProgressLinesBracket) {
  struct Case {
    double drawRate, digestRate;
  };
  for (const Case& c : {Case{40e6, 30e6}, Case{0, 17.1e6}, Case{33.3e6, 0}}) {
    SCOPED_TRACE(std::to_string(c.drawRate) + " words/s, " + std::to_string(c.digestRate) + " bytes/s");
    inFreshProcess([&c] {
      DriveTiming t;
      t.drawRate = c.drawRate;
      t.digestRate = c.digestRate;
      constexpr int kIterations = 4;
      const Timed timed = runTimed(t, nullptr, kIterations);
      sim::LoopSections sections;
      std::size_t from = 0;
      for (int i = 0; i < kIterations; ++i) {
        const sim::Section s = sections.next();
        const std::uint64_t running = timed.at("Running RNG forward.", from);
        const std::uint64_t generating = timed.at("Generating random sequence", from);
        const std::uint64_t disk = timed.at("Disk MD5 Sum:", from);
        const double words = s.offset / 4, sectionWords = s.size / 4;
        const double fastForward = c.drawRate > 0 ? words / c.drawRate * 1e6 : 0;
        const double pattern = (c.drawRate > 0 ? sectionWords / c.drawRate * 1e6 : 0) +
                               (c.digestRate > 0 ? s.size / c.digestRate * 1e6 : 0);
        EXPECT_LE(std::fabs(static_cast<double>(generating - running) - fastForward), 1.0) << i;
        EXPECT_LE(std::fabs(static_cast<double>(disk - generating) - pattern), 1.0) << i;
      }
    });
  }
}

TEST(DriveTiming, CavReadsFasterTowardsTheOuterEdge) {
  const DriveTiming t = Sheet{true, 4e6, 12e6}.timing();
  const double size = kDiscSize;
  EXPECT_DOUBLE_EQ(t.rateAt(0, size), 4e6);
  EXPECT_DOUBLE_EQ(t.rateAt(size, size), 12e6);
  // Half the bytes lie inside the radius whose area is half way: rate^2 half way between.
  EXPECT_NEAR(t.rateAt(size / 2, size), std::sqrt((16e12 + 144e12) / 2), 1e-3);
  EXPECT_GT(t.transferUs(0, 1024, sim::kTestDiscSize), t.transferUs(sim::kTestDiscSize - 1024, 1024, sim::kTestDiscSize));
}

TEST(DriveTiming, WithoutOptionsEveryCommandTakesTheDefaultLatencyAndNoDigestTime) {
  inFreshProcess([] {
    const Timed timed = runTimed(DriveTiming{}, nullptr, 2);
    ASSERT_FALSE(timed.commands.empty());
    for (const sim::DriveEvent& e : timed.commands) {
      EXPECT_EQ(e.completion.latencyUs, sim::Drive::kDefaultLatencyUs);
      EXPECT_EQ(e.completion.cpuUs, 0u);
    }
    const std::vector<std::int64_t> gaps = timed.readGaps(2);
    sim::LoopSections sections;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(gaps[i], std::int64_t{sections.next().chunks()} * 200) << i;
  });
}

// Raw reads of two runs, command by command: the later run's time minus the earlier's.
std::vector<std::pair<sim::CommandTrace, std::int64_t>> readDifferences(const Timed& plain, const Timed& changed) {
  std::vector<std::pair<sim::CommandTrace, std::int64_t>> out;
  EXPECT_EQ(plain.commands.size(), changed.commands.size());
  for (std::size_t i = 0; i < plain.commands.size() && i < changed.commands.size(); ++i) {
    if (plain.commands[i].command.command != 0xA8) continue;
    out.emplace_back(plain.commands[i].command, static_cast<std::int64_t>(changed.commands[i].completion.latencyUs) -
                                                    static_cast<std::int64_t>(plain.commands[i].completion.latencyUs));
  }
  return out;
}

TEST(DriveTiming, SlowZoneMultipliesTheTransferOfExactlyTheBytesInItsRange) {
  // Iteration 1 reads disc bytes 0x8ECD20 to 0x92333F; the zone starts and ends inside reads.
  static constexpr std::uint64_t kBegin = 0x900000, kEnd = 0x90FFFF;
  struct Case {
    const char* name;
    Sheet sheet;
  };
  const Case cases[] = {{"clv", {false, 11.08e6, 0, 50, 150, 90000, 30e6}},
                        {"cav", {true, 5.5e6, 13.2e6, 80, 100, 120000, 25e6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inFreshProcess([&c] {
      const Timed plain = runTimed(c.sheet.timing(), nullptr, 3);
      const Timed slow = runTimed(c.sheet.timing(), "slow=5@disc#0x900000-0x90FFFF", 3);
      int slowed = 0, partly = 0;
      for (const auto& [read, diff] : readDifferences(plain, slow)) {
        const double from = static_cast<double>(std::max<std::uint64_t>(read.offset, kBegin));
        const double to = static_cast<double>(std::min<std::uint64_t>(read.offset + read.length, kEnd + 1));
        const double expected = to > from ? 4 * c.sheet.transferUs(from, to - from) : 0;
        // Each run's time of a read is within 1 us of its model: the two differ by 2 at most.
        EXPECT_LE(std::fabs(static_cast<double>(diff) - expected), 2.0)
            << "read at " << read.offset << ": " << diff << " us more, against " << expected;
        slowed += expected > 0 ? 1 : 0;
        partly += expected > 0 && (read.offset < kBegin || read.offset + read.length > kEnd + 1) ? 1 : 0;
      }
      EXPECT_EQ(slowed, 65);  // 64 KiB that starts 736 bytes into a read
      EXPECT_EQ(partly, 2);
      // The iterations that never touch the zone keep their read time.
      const std::vector<std::int64_t> a = plain.readGaps(3), b = slow.readGaps(3);
      EXPECT_LE(std::abs(a[0] - b[0]), 2);
      EXPECT_LE(std::abs(a[2] - b[2]), 2);
      EXPECT_GT(b[1] - a[1], 0);
    });
  }
}

TEST(DriveTiming, RetriesAddTheirCountTimesTheirTimeToTheReadsTheyName) {
  struct Case {
    const char* rules;
    std::vector<std::int64_t> extraPerIteration;  // iterations 0 to 2
    int reads;                                    // reads that took longer
  };
  // Iteration 1 makes 218 reads; read#400 is its 16th (iteration 0 makes 385).
  const Case cases[] = {
      {"retry=3:500@iter#1.5", {0, 1500, 0}, 1},
      {"retry=2:40@iter#1", {0, 218 * 80, 0}, 218},
      {"retry=1:7@read#400,latency=1000@read#400", {0, 1007 - 200, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    inFreshProcess([&c] {
      // The default model: every time is whole, so the differences are exact.
      const Timed plain = runTimed(DriveTiming{}, nullptr, 3);
      const Timed retried = runTimed(DriveTiming{}, c.rules, 3);
      int longer = 0;
      for (const auto& entry : readDifferences(plain, retried)) longer += entry.second != 0 ? 1 : 0;
      EXPECT_EQ(longer, c.reads);
      const std::vector<std::int64_t> a = plain.readGaps(3), b = retried.readGaps(3);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i] - a[i], c.extraPerIteration[i]) << i;
    });
  }
}

TEST(DriveTiming, OptionValuesAreReadOrRefusedWithTheirReason) {
  struct Case {
    const char* speed;
    bool ok;
    DriveTiming::Speed model;
    double inner, outer;
  };
  const Case speeds[] = {
      {"clv:11080000", true, DriveTiming::Speed::Clv, 11.08e6, 11.08e6},
      {"clv:11.08M", true, DriveTiming::Speed::Clv, 11.08e6, 11.08e6},
      {"cav:4.5M,1.2e7", false, {}, 0, 0},
      {"cav:4500k,12M", true, DriveTiming::Speed::Cav, 4.5e6, 12e6},
      {"cav:1G,2G", true, DriveTiming::Speed::Cav, 1e9, 2e9},
      {"cav:5M", false, {}, 0, 0},
      {"clv:0", false, {}, 0, 0},
      {"clv:-5M", false, {}, 0, 0},
      {"clv:", false, {}, 0, 0},
      {"clv:5m", false, {}, 0, 0},
      {"clv:M", false, {}, 0, 0},
      {"clv:999", false, {}, 0, 0},
      {"clv:1k", true, DriveTiming::Speed::Clv, 1e3, 1e3},
      {"clv:1000G", true, DriveTiming::Speed::Clv, 1e12, 1e12},
      {"clv:1001G", false, {}, 0, 0},
      {"zcav:1M", false, {}, 0, 0},
      {"clv", false, {}, 0, 0},
  };
  for (const Case& c : speeds) {
    DriveTiming t;
    std::string error;
    EXPECT_EQ(sim::parseDriveSpeed(c.speed, t, error), c.ok) << c.speed << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.speed;
      EXPECT_EQ(t, DriveTiming{}) << c.speed << " changed the model although refused";
      continue;
    }
    EXPECT_EQ(t.speed, c.model) << c.speed;
    EXPECT_DOUBLE_EQ(t.innerRate, c.inner) << c.speed;
    EXPECT_DOUBLE_EQ(t.outerRate, c.outer) << c.speed;
  }
  struct Seek {
    const char* text;
    bool ok;
    double settle, full;
  };
  const Seek seeks[] = {{"150", true, 150, 150},   {"150,90000", true, 150, 90000}, {"0.5,1.5", true, 0.5, 1.5},
                        {"90000,150", false, 0, 0}, {"150,", false, 0, 0},          {",5", false, 0, 0},
                        {"x", false, 0, 0},         {"1e3", false, 0, 0},
                        {"0,1000000000", true, 0, 1e9}, {"0,1000000000.5", false, 0, 0}};
  for (const Seek& s : seeks) {
    DriveTiming t;
    std::string error;
    EXPECT_EQ(sim::parseSeek(s.text, t, error), s.ok) << s.text << ": " << error;
    if (!s.ok) continue;
    EXPECT_DOUBLE_EQ(t.settleUs, s.settle) << s.text;
    EXPECT_DOUBLE_EQ(t.fullSeekUs, s.full) << s.text;
  }
}

TEST(DriveTiming, SlowAndRetryRulesParseWriteBackAndRefuseWhatCannotTakeEffect) {
  struct Case {
    const char* rules;
    const char* written;  // describe(), or the error's tail when refused
    bool ok;
  };
  const Case cases[] = {
      {"slow=4@disc#0x100000-0x1fffff", "slow=4@disc#0x100000-0x1FFFFF\n", true},
      {"slow=3@disc#1048576-1048576", "slow=3@disc#0x100000-0x100000\n", true},
      {"retry=3:500@read,slow=2@iter#7", "retry=3:500@read\nslow=2@iter#7\n", true},
      {"slow=2@disc#0x100000-0x1FFFFF,slow=3@disc#0x200000-0x2FFFFF",
       "slow=2@disc#0x100000-0x1FFFFF\nslow=3@disc#0x200000-0x2FFFFF\n", true},
      {"slow=2@disc#0x100000-0x1FFFFF,retry=2:9@disc#0x100000-0x1FFFFF",
       "slow=2@disc#0x100000-0x1FFFFF\nretry=2:9@disc#0x100000-0x1FFFFF\n", true},
      {"slow=2@disc#0x100000-0x1FFFFF,slow=3@disc#0x1FFFFF-0x2FFFFF",
       "overlaps the range of slow=2@disc#0x100000-0x1FFFFF: only one of them can take effect on the bytes they "
       "share",
       false},
      {"slow=0@read", "factor \"0\" is out of range (1 to 1000)", false},
      {"slow=1001@read", "factor \"1001\" is out of range (1 to 1000)", false},
      {"retry=65536:65536@read", "retries of 4294967296 microseconds in all are more than 4294967295", false},
      {"retry=65535:65537@read", "retry=65535:65537@read\n", true},
      {"slow=4@setup", "the set-up command transfers no data", false},
      {"retry=3@read", "retry needs a count and a time: retry=N:US", false},
      {"retry=3:@read", "bad number \"\"", false},
      {"slow=2@disc#0x200-0x100", "the range \"0x200-0x100\" ends before it begins", false},
      {"slow=2@disc#0x200", "disc needs a range of disc bytes: disc#BEGIN-END", false},
      {"status=2@disc#0x40000-0x40FFF", "status=2@disc#0x40000-0x40FFF\n", true},
  };
  for (const Case& c : cases) {
    sim::FaultPlan plan;
    std::string error;
    EXPECT_EQ(sim::parseFaultRule(c.rules, plan, error), c.ok) << c.rules << ": " << error;
    if (c.ok) {
      EXPECT_EQ(sim::describe(plan), c.written);
    } else {
      EXPECT_TRUE(error.size() >= std::string(c.written).size() &&
                  error.compare(error.size() - std::string(c.written).size(), std::string::npos, c.written) == 0)
          << c.rules << ": " << error;
    }
  }
  // Rules that parse but never take effect are warned about.
  struct Warning {
    const char* rules;
    std::vector<std::string> warnings;
  };
  const Warning warnings[] = {
      {"slow=1@read", {"slow=1@read never takes effect: a factor of 1 changes nothing"}},
      {"retry=0:50@read,retry=5:0@iter#1", {"retry=0:50@read never takes effect: it adds no time",
                                            "retry=5:0@iter#1 never takes effect: it adds no time"}},
      {"slow=2@disc#0x0-0x3FFFF",
       {"slow=2@disc#0x0-0x3FFFF never takes effect: the stress loop reads disc bytes 0x40000 to 0x40BFFDB only"}},
      {"slow=2@disc#0x40BFFDB-0x50000000", {}},
  };
  for (const Warning& w : warnings) {
    sim::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(sim::parseFaultRule(w.rules, plan, error)) << error;
    EXPECT_EQ(sim::unreachableRules(plan, std::nullopt), w.warnings) << w.rules;
  }
}

TEST(DriveTiming, ReadsOfADiscRangeAreTheOnesThatTouchIt) {
  inFreshProcess([] {
    // A range of one byte, the last of iteration 0's read 3: that read alone fails.
    const std::uint64_t byte = sim::kPatternBase + 739980 + 4 * 1024 - 1;
    const std::string rule = "status=2@disc#" + std::to_string(byte) + "-" + std::to_string(byte);
    const Timed timed = runTimed(DriveTiming{}, rule.c_str(), 1);
    int failed = 0;
    for (const sim::DriveEvent& e : timed.commands) {
      if (e.command.command != 0xA8 || e.command.status == 1) continue;
      ++failed;
      EXPECT_EQ(e.command.chunk, 3u);
    }
    EXPECT_EQ(failed, 1);
  });
}

} // namespace
