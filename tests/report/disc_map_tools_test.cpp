// tests/report/disc_map_tools_test.cpp - disc maps as users make and use them: varn-disc check and
// varn-log check write GNU ddrescue mapfiles that Debian's ddrescuelog reads back as expected, and a
// map's bad area given to varn-sim --defects fails the run where a section first reads it, and comes
// back from varn-log check --mapfile of that run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/defect_disc.h" // parseDefectMap: the maps written, read back byte-exactly
#include "sim/loop.h"        // LoopSections, kLoopChunk
#include "sim/pattern.h"     // kTestDiscSize
#include "tests/report/sim_logs.h"
#include "tests/support/subprocess.h"

namespace {

using report_test::readFile;
using report_test::splitLines;
using report_test::TempDir;
using report_test::writeFile;
using test_support::Result;
using ::testing::HasSubstr;

constexpr std::uint64_t kSector = 2048;

Result program(const char* path, std::vector<std::string> args, double seconds = 120) {
  args.insert(args.begin(), path);
  return test_support::run(args, test_support::timeLimit(seconds));
}

Result ddrescuelog(std::vector<std::string> args, const std::string& map) {
  args.insert(args.begin(), "/usr/bin/ddrescuelog");
  args.push_back(map);
  return test_support::run(args, test_support::timeLimit(60));
}

// The 2048-byte sectors ddrescuelog lists for these statuses.
std::set<std::uint64_t> listed(const std::string& statuses, const std::string& map) {
  const Result r = ddrescuelog({"-l" + statuses, "-b", "2048"}, map);
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::uint64_t> sectors;
  for (const std::string& line : splitLines(r.out)) sectors.insert(std::stoull(line));
  return sectors;
}

std::set<std::uint64_t> sectorsOf(std::uint64_t begin, std::uint64_t end) {
  std::set<std::uint64_t> sectors;
  for (std::uint64_t s = begin / kSector; s * kSector < end; ++s) sectors.insert(s);
  return sectors;
}

// The blocks of a map this program wrote, read back with the simulator's strict reader.
std::vector<sim::MapArea> blocksOf(const std::string& map) {
  sim::DefectMap read;
  std::string error;
  EXPECT_TRUE(sim::parseDefectMap(readFile(map), read, error)) << error;
  return read.blocks;
}

void expectAccepted(const std::string& map) {
  const Result r = ddrescuelog({"-t"}, map);
  EXPECT_EQ(r.status, 0) << map << ": " << r.err;
}

// A damaged image: every differing sector is '-', all of them (more than the eight ranges the
// summary lists), the rest '+'; a short image leaves what it lacks '?'.
TEST(VarnDiscMapfile, EveryDifferingSectorAndNothingElseIsBad) {
  TempDir dir;
  const std::string image = dir.file("disc.img"), map = dir.file("disc.map");
  ASSERT_EQ(program(VARN_DISC, {"make", image}).status, 0);
  std::string bytes = readFile(image);
  // Sector 0 (below the pattern), two bytes in one sector, two neighbouring sectors, the last byte
  // of one sector and the first of the next, ten spread sectors, the disc's last (partial) sector.
  std::vector<std::uint64_t> damaged = {5, 0x100000, 0x100010, 0x200000, 0x200800, 0x3007FF, 0x300800,
                                        sim::kTestDiscSize - 1};
  for (std::uint64_t i = 0; i < 10; ++i) damaged.push_back(0x1000000 + i * 0x123457);
  std::set<std::uint64_t> expected;
  for (const std::uint64_t at : damaged) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    expected.insert(at / kSector);
  }
  writeFile(image, bytes);

  const Result r = program(VARN_DISC, {"check", image, "--mapfile", map});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("and 9 more ranges"));
  expectAccepted(map);
  EXPECT_EQ(listed("-", map), expected);
  EXPECT_EQ(listed("*?/", map), std::set<std::uint64_t>{});
  const std::set<std::uint64_t> good = listed("+", map);
  EXPECT_EQ(good.size() + expected.size(), (sim::kTestDiscSize + kSector - 1) / kSector);
  for (const std::uint64_t s : expected) EXPECT_EQ(good.count(s), 0u) << s;
  const std::vector<sim::MapArea> blocks = blocksOf(map);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().end, sim::kTestDiscSize);
  EXPECT_THAT(readFile(map), HasSubstr("# Command line: " VARN_DISC " check "));

  // A clean image: one '+' block. An image cut short: the bytes it lacks are '?' (never read).
  const std::string clean = dir.file("clean.img");
  ASSERT_EQ(program(VARN_DISC, {"make", clean}).status, 0);
  ASSERT_EQ(program(VARN_DISC, {"check", clean, "--mapfile", map}).status, 0);
  ASSERT_EQ(blocksOf(map).size(), 1u);
  EXPECT_EQ(blocksOf(map)[0].status, '+');
  ASSERT_EQ(::truncate(clean.c_str(), 0x3000000), 0);
  EXPECT_EQ(program(VARN_DISC, {"check", clean, "--mapfile", map}).status, 1);
  expectAccepted(map);
  EXPECT_EQ(*listed("?", map).begin(), 0x3000000 / kSector);
  EXPECT_EQ(*listed("+", map).rbegin(), 0x3000000 / kSector - 1);
}

// The mapfile of a failed run and of a run with read errors: ddrescuelog accepts them; the matched
// sections are '+', the failed one '-' or '*' (nothing outside it), the rest '?'; with --disc the
// map reaches the image's end.
TEST(VarnLogMapfile, FailedRunsAndADiscImage) {
  TempDir dir;
  sim::LoopSections draw;
  std::vector<sim::Section> sections;
  for (int i = 0; i < 4; ++i) sections.push_back(draw.next());
  const sim::Section& failed = sections[3];  // disc bytes 0x3CD9C24 to 0x3D544C3
  struct Case {
    const char* name;
    std::vector<std::string> run;
  };
  const Case cases[] = {
      {"a corrupted byte", {"--fault", "corrupt=5@iter#3"}},
      {"a read error", {"--fault", "status=2@iter#3.7"}},
  };
  for (const Case& c : cases) {
    const std::string log = dir.file("run.log"), map = dir.file("run.map");
    writeFile(log, report_test::simLog(c.run));
    const Result r = program(VARN_LOG, {"check", log, "--mapfile", map});
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    expectAccepted(map);
    std::set<std::uint64_t> good;
    for (int i = 0; i < 3; ++i) {
      const std::set<std::uint64_t> s = sectorsOf(sections[i].discBegin(), sections[i].discEnd());
      good.insert(s.begin(), s.end());
    }
    const std::set<std::uint64_t> bad = listed("-*", map);
    EXPECT_EQ(listed("+", map).size() >= good.size(), true) << c.name;
    for (const std::uint64_t s : good) EXPECT_EQ(bad.count(s), 0u) << c.name << ": sector " << s;
    EXPECT_FALSE(bad.empty()) << c.name;
    for (const sim::MapArea& b : blocksOf(map)) {
      if (b.status != '-' && b.status != '*') continue;
      EXPECT_GE(b.begin, failed.discBegin()) << c.name;
      EXPECT_LE(b.end, failed.discEnd()) << c.name;
    }
    EXPECT_EQ(blocksOf(map).back().end, sim::kTestDiscSize) << c.name;
    EXPECT_EQ(*listed("?", map).begin(), 0u) << c.name << ": below the pattern";
  }

  // With a disc image larger than the test disc, the map covers the whole image.
  const std::string image = dir.file("big.img"), log = dir.file("run.log"), map = dir.file("big.map");
  ASSERT_EQ(program(VARN_DISC, {"make", image, "--size", "0x40C0000"}).status, 0);
  writeFile(log, report_test::simLog({"--fault", "corrupt=5@iter#3"}));
  EXPECT_EQ(program(VARN_LOG, {"check", log, "--disc", image, "--mapfile", map}).status, 1);
  expectAccepted(map);
  EXPECT_EQ(blocksOf(map).back().end, 0x40C0000u);
  // The map may not replace the log or the image.
  EXPECT_EQ(program(VARN_LOG, {"check", log, "--disc", image, "--mapfile", image}).status, 2);
  EXPECT_EQ(program(VARN_LOG, {"check", log, "--mapfile", log}).status, 2);
  EXPECT_EQ(program(VARN_DISC, {"check", image, "--mapfile", image}).status, 2);
  EXPECT_EQ(readFile(log), report_test::simLog({"--fault", "corrupt=5@iter#3"}));
}

// A map with one bad area that iteration 3's section is the first to read (its chunks 5 and 6):
// varn-sim --defects fails those two reads and iteration 3, nothing before it; varn-log check
// --mapfile of that run marks the area's bytes '-' or '*', and no byte outside it '-'.
class VarnSimDefects : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::LoopSections draw;
    for (int i = 0; i < 7; ++i) sections_.push_back(draw.next());
    begin_ = sections_[3].discBegin() + 5 * sim::kLoopChunk;
    end_ = begin_ + 2 * sim::kLoopChunk;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(sections_[i].discEnd() <= begin_ || sections_[i].discBegin() >= end_) << "iteration " << i;
    }
    map_ = dir_.file("defect.map");
    char text[256];
    std::snprintf(text, sizeof text,
                  "# one bad area\n0 + 1\n0 0x%llX +\n0x%llX 0x%llX -\n0x%llX 0x%llX +\n",
                  static_cast<unsigned long long>(begin_), static_cast<unsigned long long>(begin_),
                  static_cast<unsigned long long>(end_ - begin_), static_cast<unsigned long long>(end_),
                  static_cast<unsigned long long>(sim::kTestDiscSize - end_));
    writeFile(map_, text);
    expectAccepted(map_);
  }

  // The read-error lines of each iteration in a log.
  static std::vector<int> errorsPerIteration(const std::string& log) {
    std::vector<int> errors;
    for (const std::string& line : splitLines(log)) {
      if (line.rfind("Iteration ", 0) == 0) errors.push_back(0);
      if (line == "ERROR - Read command had an error" && !errors.empty()) ++errors.back();
    }
    return errors;
  }

  TempDir dir_;
  std::vector<sim::Section> sections_;
  std::uint64_t begin_ = 0, end_ = 0;
  std::string map_;
};

TEST_F(VarnSimDefects, ReadErrorsAndAFailedIterationWhereASectionFirstTouchesTheArea) {
  const Result run = program(VARN_SIM, {"--defects", map_, "--stop-after", "6"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(errorsPerIteration(run.out), (std::vector<int>{0, 0, 0, 2}));
  EXPECT_THAT(run.err, HasSubstr("first failure in iteration 3"));
  EXPECT_THAT(run.err, HasSubstr("varn-sim: defects: 2 reads failed, 0 returned wrong bytes"));

  const std::string log = dir_.file("run.log"), back = dir_.file("back.map");
  writeFile(log, run.out);
  const Result check = program(VARN_LOG, {"check", log, "--mapfile", back});
  EXPECT_EQ(check.status, 1) << check.err;
  expectAccepted(back);
  std::uint64_t covered = 0;
  for (const sim::MapArea& b : blocksOf(back)) {
    if (b.status == '-') {
      EXPECT_GE(b.begin, begin_) << "a bad byte outside the defect";
      EXPECT_LE(b.end, end_) << "a bad byte outside the defect";
    }
    if (b.status == '-' || b.status == '*') covered += std::min(b.end, end_) - std::min(std::max(b.begin, begin_), end_);
  }
  EXPECT_EQ(covered, end_ - begin_) << "every byte of the defect the failed section read";

  // The fault plan still applies on top of the defects: a faulted read of the same iteration.
  const Result both = program(VARN_SIM, {"--defects", map_, "--fault", "status=2@iter#3.0", "--stop-after", "6"});
  EXPECT_EQ(both.status, 1) << both.err;
  EXPECT_EQ(errorsPerIteration(both.out), (std::vector<int>{0, 0, 0, 3}));

  // Wrong bytes instead of errors: the same iteration fails without an error line; a flaky area
  // that always fails is an error area.
  const Result wrong = program(VARN_SIM, {"--defects", map_, "--defect-kind", "wrong", "--stop-after", "6"});
  EXPECT_EQ(wrong.status, 1) << wrong.err;
  EXPECT_EQ(errorsPerIteration(wrong.out), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_THAT(wrong.err, HasSubstr("first failure in iteration 3"));
  const Result flaky = program(VARN_SIM, {"--defects", map_, "--defect-kind", "-=flaky:1", "--stop-after", "6"});
  EXPECT_EQ(flaky.out, run.out);
  // A kind for another status leaves '-' a persistent error.
  EXPECT_EQ(program(VARN_SIM, {"--defects", map_, "--defect-kind", "*=wrong", "--stop-after", "6"}).out, run.out);
}

TEST_F(VarnSimDefects, TheEmulatedTargetReadsTheSameDefects) {
  const std::string image = report_test::targetImage();
  if (image.empty()) GTEST_SKIP() << "no ARM image (the target build did not run)";
  const Result host = program(VARN_SIM, {"--defects", map_, "--stop-after", "4"});
  const Result target = program(VARN_SIM, {"--defects", map_, "--stop-after", "4", "--target", image}, 600);
  EXPECT_EQ(target.status, 1) << target.err;
  EXPECT_EQ(target.out, host.out);
}

TEST_F(VarnSimDefects, ABadMapOrKindIsRefusedBeforeTheRun) {
  const std::string bad = dir_.file("bad.map");
  writeFile(bad, "0 + 1\n0 0x100 +\n0x80 0x100 -\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--defects", bad},
       "varn-sim: --defects mapfile \"" + bad +
           "\": line 3: the block overlaps the one before it: it starts at 0x80, that one ends at 0x100\n"},
      {{"--defects", dir_.path()}, "varn-sim: --defects mapfile \"" + dir_.path() + "\": is a directory"},
      {{"--defects", ""}, "varn-sim: --defects: the file name is empty\n"},
      {{"--defect-kind", "wrong"}, "varn-sim: --defect-kind needs --defects MAPFILE; see --help\n"},
      {{"--defects", map_, "--defect-kind", "flaky:2"},
       "varn-sim: --defect-kind \"flaky:2\": the probability must be a number above 0 and at most 1; see --help\n"},
      {{"--defects", map_, "--enumerate-faults"},
       "varn-sim: --enumerate-faults makes its own faults on the built-in disc: no --defects; see --help\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--stop-after");
    args.push_back("1");
    const Result r = program(VARN_SIM, args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
  // A map that marks nothing bad runs the disc as it is, and says so.
  const std::string good = dir_.file("good.map");
  writeFile(good, "0 + 1\n0 0x40BFFDC +\n");
  const Result clean = program(VARN_SIM, {"--defects", good, "--stop-after", "2"});
  EXPECT_EQ(clean.status, 3) << clean.err;
  EXPECT_THAT(clean.err, HasSubstr("marks no area -, * or /"));
}

} // namespace
