// tests/report/mapfile_test.cpp - the disc map of a check: how overlapping areas combine, how a failed
// section's explanation places its bad bytes, and whole maps read back by GNU ddrescue's
// ddrescuelog (it accepts them, and lists exactly the sectors a brute-force map of the bytes gives).
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/mapfile.h"
#include "report/pattern_table.h"
#include "report/pattern_table_digest.h" // kBuiltPatternTableDigest
#include "sim/pattern.h"                 // kTestDiscSize
#include "tests/report/sim_logs.h"       // TempDir, readFile, splitLines
#include "tests/support/subprocess.h"

namespace {

using report::MapBlock;
using report_test::TempDir;

// Checks disc maps at three levels: how DiscMap settles overlapping marks, how checkMap turns a
// check's sections and explanation into marks, and how written map files read back. Small cases
// compare blocks as text. Whole runs are written to a file and listed by ddrescuelog, and its
// sectors must match those computed here by plain interval arithmetic that shares no code with the
// map. In the blocks '?' is not tried, '+' good, '*' failed without the bad bytes being placed,
// and '-' bad.
constexpr const char* kDdrescuelog = "/usr/bin/ddrescuelog";
// The ddrescuelog calls pass this size as text after -b, so both must change together or the two
// sector lists would count in different units.
constexpr std::uint64_t kSector = 2048;

// A block at 10 of 20 bytes with status '+' becomes "10+20+ ": the first plus separates position
// and size, the last is the status. Every block ends in a space, so the expected texts do too.
std::string blocksText(const std::vector<MapBlock>& blocks) {
  std::string s;
  for (const MapBlock& b : blocks) s += std::to_string(b.pos) + "+" + std::to_string(b.size) + b.status + " ";
  return s;
}

TEST(DiscMap, TheStrongerStatusHoldsWhereAreasOverlap) {
  struct Mark {
    std::uint64_t begin, end;
    char status;
  };
  struct Case {
    const char* name;
    std::uint64_t extent;
    std::vector<Mark> marks;
    std::string expected;
  };
  // The rank is '-' over '*' over '+' over '?', whatever the order of the marks. Ends are
  // exclusive, and the blocks fill the extent without gaps: marking [90, 200) in 100 bytes leaves
  // "0+90? 90+10- ".
  const Case cases[] = {
      {"nothing marked", 100, {}, "0+100? "},
      {"no extent", 0, {{0, 10, '+'}}, ""},
      {"one area inside", 100, {{10, 20, '+'}}, "0+10? 10+10+ 20+80? "},
      {"clipped at the end", 100, {{90, 200, '-'}}, "0+90? 90+10- "},
      {"past the end", 100, {{100, 200, '-'}}, "0+100? "},
      {"empty and reversed areas", 100, {{50, 50, '-'}, {60, 40, '*'}}, "0+100? "},
      {"neighbours of one status join", 100, {{0, 50, '+'}, {50, 100, '+'}}, "0+100+ "},
      {"overlapping good areas join", 100, {{0, 60, '+'}, {40, 100, '+'}}, "0+100+ "},
      {"a failed section over a good one", 100, {{0, 60, '+'}, {40, 80, '*'}}, "0+40+ 40+40* 80+20? "},
      {"good over failed does not hide it", 100, {{40, 80, '*'}, {0, 100, '+'}}, "0+40+ 40+40* 80+20+ "},
      {"bad bytes inside a failed section", 100, {{20, 80, '*'}, {30, 40, '-'}}, "0+20? 20+10* 30+10- 40+40* 80+20? "},
      {"bad bytes win over all", 100, {{0, 100, '+'}, {0, 100, '*'}, {10, 11, '-'}}, "0+10* 10+1- 11+89* "},
      {"areas sharing an end", 100, {{10, 20, '-'}, {20, 30, '-'}, {30, 40, '+'}}, "0+10? 10+20- 30+10+ 40+60? "},
  };
  for (const Case& c : cases) {
    report::DiscMap map(c.extent);
    for (const Mark& m : c.marks) map.mark(m.begin, m.end, m.status);
    EXPECT_EQ(blocksText(map.blocks()), c.expected) << c.name;
  }
}

// A check with a matched section [0x100000, 0x100800) and a failed one [0x100400, 0x101400) with
// this explanation.
report::Results failedCheck(const report::Explanation& explanation) {
  report::Results r;
  r.verdict = report::Verdict::Failed;
  r.failedIteration = 1;
  report::Section matched;
  matched.iteration = 0;
  // Section offsets count from kPatternBase, so taking it off here puts the section at disc byte
  // 0x100000.
  matched.offset = 0x100000 - sim::kPatternBase;
  matched.size = 0x800;
  matched.readErrors = 2;  // errors reported, yet the digest matched: good data
  report::Section failed;
  failed.iteration = 1;
  // Starts 0x400 bytes before the matched section ends, so every map built from this check also
  // tests which status holds in the overlap.
  failed.offset = 0x100400 - sim::kPatternBase;
  failed.size = 0x1000;
  failed.failed = true;
  r.sections = {matched, failed};
  report::Problem mismatch;
  mismatch.kind = report::ProblemKind::Mismatch;
  mismatch.iteration = 1;
  mismatch.discBegin = failed.discBegin();
  mismatch.discEnd = failed.discEnd();
  mismatch.explanation = explanation;
  r.problems = {mismatch};
  return r;
}

// Ranges are disc bytes with an exclusive end. An empty list leaves the marking of the section to
// the kind alone.
report::Explanation explained(report::ExplanationKind kind, std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  report::Explanation e;
  e.kind = kind;
  for (const auto& [begin, end] : ranges) {
    report::ExplainedRange range;
    range.discBegin = begin;
    range.discEnd = end;
    e.ranges.push_back(range);
  }
  return e;
}

TEST(CheckMap, AFailedSectionIsMarkedAsItsExplanationPlacesTheBadBytes) {
  using K = report::ExplanationKind;
  struct Case {
    const char* name;
    report::Explanation explanation;
    std::string expected;  // the blocks from 0x100000 on (all below is '?')
  };
  const std::string head = "0+1048576? 1048576+1024+ ";  // the matched section's bytes the failed one leaves
  // 1053696 is 0x101400, the failed section's end. The 0x2000000 must equal the image size given
  // to checkMap below.
  const std::string tail = "1053696+" + std::to_string(0x2000000 - 0x101400) + "? ";
  // With ranges, the kind decides what the rest of the section gets: '*' when unexplained, '+'
  // when the fault is known to lie in the chunks alone. With NoTransfer the good rest joins the
  // matched section, so [0x100000, 0x100800) is one block of 2048 and the usual head does not
  // apply. The FfFill range starts at 0x100000 but is cut to 0x100400, which leaves the matched
  // section's first 1024 bytes good.
  const Case cases[] = {
      {"not explained yet", {}, head + "1049600+4096* " + tail},
      {"a shift: a driver mechanism", explained(K::Shifted, {}), head + "1049600+4096* " + tail},
      {"a swap: a driver mechanism", explained(K::Swap16, {}), head + "1049600+4096* " + tail},
      {"the previous section", explained(K::PreviousSection, {}), head + "1049600+4096* " + tail},
      {"unexplained, not narrowed", explained(K::Unexplained, {}), head + "1049600+4096* " + tail},
      {"unexplained, narrowed to a chunk", explained(K::Unexplained, {{0x100800, 0x100C00}}),
       head + "1049600+1024* 1050624+1024- 1051648+2048* " + tail},
      {"a chunk that transferred nothing: the rest is proved good", explained(K::NoTransfer, {{0x100800, 0x100C00}}),
       "0+1048576? 1048576+2048+ 1050624+1024- 1051648+2048+ " + tail},
      {"two zero-filled chunks", explained(K::ZeroFill, {{0x100400, 0x100800}, {0x101000, 0x101400}}),
       head + "1049600+1024- 1050624+2048+ 1052672+1024- " + tail},
      {"a range reaching outside the section is cut to it", explained(K::FfFill, {{0x100000, 0x100800}}),
       head + "1049600+1024- 1050624+3072+ " + tail},
      {"a bad burn naming no chunks: the whole section", explained(K::BadBurn, {}), head + "1049600+4096- " + tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocksText(report::checkMap(failedCheck(c.explanation), 0x2000000)), c.expected) << c.name;
  }
}

TEST(CheckMap, SectionsPastTheImageEndAreCut) {
  report::Results r = failedCheck({});
  // The image ends 0x200 bytes into the failed section, hence its last block of 512.
  EXPECT_EQ(blocksText(report::checkMap(r, 0x100600)), "0+1048576? 1048576+1024+ 1049600+512* ");
  EXPECT_EQ(blocksText(report::checkMap(r, 0)), "");
}

// Runs ddrescuelog with these arguments on the map: its status and output.
test_support::Result ddrescuelog(std::vector<std::string> args, const std::string& map) {
  args.insert(args.begin(), kDdrescuelog);
  args.push_back(map);
  return test_support::run(args, test_support::timeLimit(60));
}

// The sector numbers ddrescuelog lists, one a line.
std::vector<std::uint64_t> listed(const std::string& out) {
  // std::stoull throws on a line that does not start with a number, so such output ends the test
  // and is never taken for a sector.
  std::vector<std::uint64_t> sectors;
  for (const std::string& line : report_test::splitLines(out)) sectors.push_back(std::stoull(line));
  return sectors;
}

using Intervals = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The union of byte ranges [begin, end), as sorted disjoint ranges.
Intervals unionOf(Intervals ranges) {
  // Once sorted by their begin, a range can only touch the last one merged, so one pass is enough.
  std::sort(ranges.begin(), ranges.end());
  Intervals out;
  for (const auto& r : ranges) {
    if (r.first >= r.second) continue;
    // Ranges that merely touch are joined too: [0, 10) and [10, 20) give [0, 20).
    if (!out.empty() && r.first <= out.back().second) {
      // The larger end is kept because a range may lie wholly inside the one before it.
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// The bytes of [0, extent) outside the sorted disjoint ranges.
Intervals complementOf(const Intervals& ranges, std::uint64_t extent) {
  Intervals out;
  // The first byte not yet passed. For [10, 20) and [30, 40) in an extent of 50 the gaps are [0,
  // 10), [20, 30) and [40, 50).
  std::uint64_t at = 0;
  for (const auto& r : ranges) {
    if (r.first > at) out.push_back({at, r.first});
    at = r.second;
  }
  if (at < extent) out.push_back({at, extent});
  return out;
}

// The 2048-byte sectors holding at least one byte of the ranges.
std::vector<std::uint64_t> sectorsOf(const Intervals& ranges) {
  // A set, since two ranges may share a sector and the result must list it once, in rising order.
  std::set<std::uint64_t> sectors;
  for (const auto& r : ranges) {
    // The end is exclusive, so the last byte is one before it: [2047, 2049) touches sectors 0 and
    // 1, [2048, 4096) only sector 1. A range must not be empty, as an end of 0 would wrap around.
    for (std::uint64_t s = r.first / kSector; s <= (r.second - 1) / kSector; ++s) sectors.insert(s);
  }
  return {sectors.begin(), sectors.end()};
}

report::MapHeader header() {
  report::MapHeader h;
  h.program = "varn-log test";
  h.commandLine = "varn-log check run.log --mapfile run.map";
  h.startTime = report::mapTime(0);
  // Fixed times keep the heading exact: 365 days after the epoch is 1971-01-01, which the heading
  // test expects.
  h.currentTime = report::mapTime(86400 * 365);
  h.operation = "varn-log check: passed";
  return h;
}

// Every section of a passed run (from the build's pattern table), and the same run failing at the
// last iteration with a chunk that transferred nothing: ddrescuelog accepts both maps, and lists as
// finished, never tried and bad exactly the sectors a byte-by-byte picture of the sections gives.
TEST(CheckMap, WholeRunsAsDdrescuelogReadsThem) {
  report::PatternTable table;
  std::string error;
  ASSERT_TRUE(table.load(VARN_PATTERN_TABLE, report::kBuiltPatternTableDigest, error)) << error;
  report::Results passed;
  passed.verdict = report::Verdict::Passed;
  Intervals read;
  for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) {
    const sim::Section s = table.section(i);
    report::Section section;
    // Copies only the sim::Section part from the table. The report's own fields keep their
    // defaults, and none of these sections is marked failed.
    static_cast<sim::Section&>(section) = s;
    passed.sections.push_back(section);
    read.push_back({s.discBegin(), s.discEnd()});
  }
  const Intervals covered = unionOf(read);
  TempDir dir;
  const std::string path = dir.file("passed.map");
  {
    // The inner block closes the stream, so the whole map is in the file before ddrescuelog opens
    // it.
    std::ofstream out(path);
    report::writeCheckMapfile(passed, sim::kTestDiscSize, header(), out);
  }
  ASSERT_EQ(ddrescuelog({"-t"}, path).status, 0) << ddrescuelog({"-t"}, path).err;
  EXPECT_EQ(listed(ddrescuelog({"-l+", "-b", "2048"}, path).out), sectorsOf(covered));
  // A sector that is partly read belongs to both this list and the finished one, because sectorsOf
  // counts any sector a range touches.
  EXPECT_EQ(listed(ddrescuelog({"-l?", "-b", "2048"}, path).out), sectorsOf(complementOf(covered, sim::kTestDiscSize)));
  EXPECT_EQ(ddrescuelog({"-l-*", "-b", "2048"}, path).out, "");

  // The last iteration fails: its chunk 3 transferred nothing.
  report::Results failed = passed;
  failed.verdict = report::Verdict::Failed;
  // Refers into the copy, so the passed results stay as they were.
  report::Section& last = failed.sections.back();
  last.failed = true;
  failed.failedIteration = last.iteration;
  const std::uint64_t badBegin = last.discBegin() + 3 * sim::kLoopChunk, badEnd = badBegin + sim::kLoopChunk;
  // A chunk reaching past the section would be cut in the map, and the sectors expected below
  // would then be wrong.
  ASSERT_LE(badEnd, last.discEnd());
  report::Problem mismatch;
  mismatch.kind = report::ProblemKind::Mismatch;
  mismatch.iteration = last.iteration;
  mismatch.explanation = explained(report::ExplanationKind::NoTransfer, {{badBegin, badEnd}});
  failed.problems = {mismatch};
  const std::string failedPath = dir.file("failed.map");
  {
    std::ofstream out(failedPath);
    report::writeCheckMapfile(failed, sim::kTestDiscSize, header(), out);
  }
  ASSERT_EQ(ddrescuelog({"-t"}, failedPath).status, 0);
  // The bad chunk must be listed in full even where an earlier, matched section covers the same
  // bytes.
  EXPECT_EQ(listed(ddrescuelog({"-l-", "-b", "2048"}, failedPath).out), sectorsOf({{badBegin, badEnd}}));
  // No '*' is left, since an explanation of NoTransfer makes the rest of the failed section good.
  EXPECT_EQ(ddrescuelog({"-l*", "-b", "2048"}, failedPath).out, "");
}

// The command line is a comment of the map: words with quotes, spaces, '#' or line ends must keep
// the map readable and read back (in bash) as the words given.
TEST(CheckMap, TheCommandLineStaysOneCommentAndReadsBackAsGiven) {
  const std::vector<std::string> words = {"varn-log", "check", "my log.txt", "it's", "#not-a-comment", "a\nb\r\tc",
                                          "back\\slash", "", "--mapfile", "m.map"};
  // The pointers lead into words, which must stay unchanged while argv is in use.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  report::MapHeader h = header();
  h.commandLine = report::mapCommandLine(static_cast<int>(argv.size()), argv.data());
  // A raw line end would finish the comment early and leave the rest of the command line to be
  // read as map data.
  EXPECT_EQ(h.commandLine.find('\n'), std::string::npos);
  EXPECT_EQ(h.commandLine.find('\r'), std::string::npos);

  TempDir dir;
  const std::string path = dir.file("c.map");
  {
    std::ofstream out(path);
    report::writeMapfile(h, 0, '+', {{0, 0x1000, '+'}}, out);
  }
  EXPECT_EQ(ddrescuelog({"-t"}, path).status, 0);
  EXPECT_THAT(report_test::readFile(path), ::testing::HasSubstr("# Command line: varn-log check 'my log.txt'"));

  // Everything up to the first space, the program's name, is dropped, and bash splits the rest
  // into words by its own quoting rules. Each word is printed with a NUL after it, so words
  // holding line ends stay apart.
  const test_support::Result echoed =
      test_support::run({"/bin/bash", "-c", "for w in " + h.commandLine.substr(h.commandLine.find(' ') + 1) +
                                                "; do printf '%s\\0' \"$w\"; done"},
                        test_support::timeLimit(30));
  ASSERT_EQ(echoed.status, 0) << echoed.err;
  std::string expected;
  // Starts at 1 to match the dropped program name. The empty word adds a lone NUL, so losing it
  // would show.
  for (std::size_t i = 1; i < words.size(); ++i) expected += words[i] + '\0';
  EXPECT_EQ(echoed.out, expected);
}

TEST(CheckMap, TheHeadingAndStatusLineAsDdrescueWritesThem) {
  std::ostringstream out;
  // Positions are padded to eight hex digits, so 0x3D544C4 appears as 0x03D544C4.
  report::writeMapfile(header(), 0x3D544C4, '+', {{0, 0x40000, '?'}, {0x40000, 0x10, '-'}}, out);
  EXPECT_EQ(out.str(),
            "# Mapfile. Created by varn-log test\n"
            "# Command line: varn-log check run.log --mapfile run.map\n"
            "# Start time:   1970-01-01 00:00:00 UTC\n"
            "# Current time: 1971-01-01 00:00:00 UTC\n"
            "# varn-log check: passed\n"
            "# current_pos  current_status  current_pass\n"
            "0x03D544C4     +               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00040000  ?\n"
            "0x00040000  0x00000010  -\n");
}

} // namespace
