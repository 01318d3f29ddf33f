// tests/sim/defect_disc_test.cpp - the mapfile reader (its refusals, and its verdicts against GNU
// ddrescue's own reader, ddrescuelog) and the disc that serves a map's defects.
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/defect_disc.h"
#include "sim/pattern.h" // testDisc, kTestDiscSize
#include "tests/support/subprocess.h"

namespace {

using sim::DefectDisc;
using sim::DefectKinds;
using sim::DefectMap;

// Whether ddrescuelog accepts the map text (its test mode, -t).
bool ddrescueAccepts(const std::string& text) {
  // mkstemp() replaces the X's in place, so the name has to be a writable array. The same array
  // then names the file for ddrescuelog and for unlink().
  char name[] = "/tmp/defect_disc_test.XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  // A short write or a -1 both differ from the text's size. The comparison is signed, so -1 cannot
  // pass for a huge count.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  EXPECT_TRUE(written);
  const test_support::Result r = test_support::run({"/usr/bin/ddrescuelog", "-t", name}, test_support::timeLimit(30));
  ::unlink(name);
  // Status 0 means the map was accepted and 2 that it was refused. Another status, such as from a
  // tool that could not run, fails the test instead of passing for a refusal.
  EXPECT_TRUE(r.status == 0 || r.status == 2) << r.err;
  return r.status == 0;
}

TEST(DefectMapReader, RefusesWhatIsNotAStrictMapWithItsLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // "" when the map is read
  };
  // Accepted maps have blocks that join exactly. In the mixed-base case 010 is octal 8, giving [0,
  // 8), then [8, 16), then a block from 0x10. The largest-position case ends exactly at 2^63 - 1,
  // while 0x7FFFFFFFFFFFFFF0 + 0x20 runs past it.
  const Case cases[] = {
      {"ddrescue's own form", "# Mapfile\n# current_pos  current_status  current_pass\n0x00120000     ?               1\n"
                              "#      pos        size  status\n0x00000000  0x00117000  +\n0x00117000  0x00000200  -\n"
                              "0x00117200  0x00001000  /\n0x00118200  0x00007E00  *\n0x00120000  0x00048000  ?\n", ""},
      {"an old status line without its pass", "0 +\n0 16 +\n", ""},
      {"decimal, octal and hex, any case", "0 + 1\n0 010 +\n8 0X8 -\n0x10 16 +\n", ""},
      {"comments, blank lines, tabs and CRLF", "# a\n\n0 + 1 # now\r\n0\t16\t+\r\n  # b\n16 1 ? # end\n", ""},
      {"no block at all", "0 + 1\n", ""},
      {"a map starting past 0", "0 + 1\n0x10 0x10 -\n", ""},
      {"the largest position", "0 + 1\n0 0x7FFFFFFFFFFFFFFF +\n", ""},
      {"empty", "", "no status line: not a mapfile"},
      {"comments only", "# x\n\n", "no status line: not a mapfile"},
      {"a block where the status line belongs", "# x\n0 16 +\n", "line 2: not a status line (position, status ?*/-FG+, pass)"},
      {"pass 0", "0 + 0\n0 16 +\n", "line 1: not a status line (position, status ?*/-FG+, pass)"},
      {"an unknown status", "0 + 1\n0 16 F\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a word too many", "0 + 1\n0 16 + extra\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a word short", "0 + 1\n0 16\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a negative position", "0 + 1\n-1 16 +\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a size with a suffix", "0 + 1\n0 16k +\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a bad octal digit", "0 + 1\n0 09 +\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a bare 0x", "0 + 1\n0 0x +\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a comment glued to the status", "0 + 1\n0 16 +#c\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a number past 2^63 - 1", "0 + 1\n0 0x8000000000000000 +\n", "line 2: not a block line (position, size, status ?*/-+)"},
      {"a block ending past 2^63 - 1", "0 + 1\n0x7FFFFFFFFFFFFFF0 0x20 +\n",
       "line 2: the block ends past the largest position, 2^63 - 1"},
      {"a block of size 0", "0 + 1\n0 16 +\n16 0 -\n", "line 3: a block of size 0"},
      {"a gap", "0 + 1\n0 16 +\n# hole\n17 16 -\n",
       "line 4: a gap before the block: it starts at 0x11, the block before it ends at 0x10"},
      {"an overlap", "0 + 1\n0 16 +\n8 16 -\n", "line 3: the block overlaps the one before it: it starts at 0x8, that one ends at 0x10"},
  };
  for (const Case& c : cases) {
    DefectMap map;
    std::string error;
    const bool read = sim::parseDefectMap(c.text, map, error);
    // A map that is read counts as the empty error, so this one comparison catches both a wrong
    // message and a wrong verdict. Whatever the parser leaves in the error string on success is
    // ignored.
    EXPECT_EQ(read ? std::string() : error, c.error) << c.name;
    if (!read) {
      EXPECT_TRUE(map.blocks.empty()) << c.name << ": a refused map leaves no blocks";
    }
    // Never more lenient than ddrescue's own reader: what it refuses is refused here too.
    if (read) {
      EXPECT_TRUE(ddrescueAccepts(c.text)) << c.name << ": read here, refused by ddrescuelog";
    }
  }
}

// Five adjoining blocks, one for each status, show that ends are exclusive and that only some
// statuses count as defects.
TEST(DefectMapReader, BlocksAndDefectsAsWritten) {
  DefectMap map;
  std::string error;
  ASSERT_TRUE(sim::parseDefectMap("0 - 1\n0 0x10 +\n0x10 010 -\n0x18 8 *\n0x20 8 /\n0x28 8 ?\n", map, error)) << error;
  ASSERT_EQ(map.blocks.size(), 5u);
  // The size 010 is octal, so the block is [0x10, 0x18) and meets the next one at 0x18. Read as
  // decimal 10 it would overlap that block.
  EXPECT_EQ(map.blocks[1].begin, 0x10u);
  EXPECT_EQ(map.blocks[1].end, 0x18u);
  const std::vector<sim::MapArea> defects = map.defects();
  ASSERT_EQ(defects.size(), 3u);
  // Only '-', '*' and '/' are defects, and they keep the map's order. The finished '+' block and
  // the untried '?' block are left out.
  EXPECT_EQ(std::string({defects[0].status, defects[1].status, defects[2].status}), "-*/");
  EXPECT_EQ(defects[2].begin, 0x20u);
  EXPECT_EQ(defects[2].end, 0x28u);
}

// A spec without a status prefix sets the kind for all three defect statuses, and a prefix such as
// "*=" sets just that one. With "*=wrong", '-' therefore keeps its default, a read error.
TEST(DefectKind, SpecsAndTheirRefusals) {
  struct Case {
    const char* spec;
    bool ok;
    sim::DefectKind bad, nonTrimmed;  // the kinds of '-' and '*' after it
    double probability;               // of '-'
  };
  using K = sim::DefectKind;
  const Case cases[] = {
      {"error", true, K::Error, K::Error, 1.0},
      {"wrong", true, K::WrongData, K::WrongData, 1.0},
      {"*=wrong", true, K::Error, K::WrongData, 1.0},
      {"-=flaky:0.25", true, K::Flaky, K::Error, 0.25},
      {"flaky:1:7", true, K::Flaky, K::Flaky, 1.0},
      {"flaky:.5", true, K::Flaky, K::Flaky, 0.5},
      {"flaky:0", false, K::Error, K::Error, 1.0},
      {"flaky:1.5", false, K::Error, K::Error, 1.0},
      {"flaky:-0.5", false, K::Error, K::Error, 1.0},
      {"flaky:nan", false, K::Error, K::Error, 1.0},
      {"flaky:0.5x", false, K::Error, K::Error, 1.0},
      {"flaky:", false, K::Error, K::Error, 1.0},
      {"flaky:0.5:seed", false, K::Error, K::Error, 1.0},
      {"?=error", false, K::Error, K::Error, 1.0},
      {"+=wrong", false, K::Error, K::Error, 1.0},
      {"", false, K::Error, K::Error, 1.0},
      {"broken", false, K::Error, K::Error, 1.0},
  };
  for (const Case& c : cases) {
    DefectKinds kinds;
    std::string error;
    EXPECT_EQ(sim::parseDefectKind(c.spec, kinds, error), c.ok) << c.spec;
    if (!c.ok) {
      // The message has to quote the refused spec, so for the empty spec it must contain a pair of
      // quotes with nothing between them.
      EXPECT_NE(error.find(std::string("\"") + c.spec + "\""), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(kinds.bad.kind, c.bad) << c.spec;
    EXPECT_EQ(kinds.nonTrimmed.kind, c.nonTrimmed) << c.spec;
    // Exact comparison works here because 0.25, 0.5 and 1 have exact binary forms.
    EXPECT_EQ(kinds.bad.probability, c.probability) << c.spec;
  }
  DefectKinds kinds;
  std::string error;
  // The third field is the seed. Without a prefix it reaches the non-scraped areas too, which the
  // table above does not look at.
  ASSERT_TRUE(sim::parseDefectKind("flaky:0.5:12", kinds, error));
  EXPECT_EQ(kinds.nonScraped.seed, 12u);
}

// A map of the test disc with a bad area [0x50000, 0x50800) and a non-trimmed one [0x60000, 0x60100).
DefectMap twoDefects() {
  DefectMap map;
  std::string error;
  // Each block must start where the last one ended or the parser refuses the map: 0x50000 + 0x800
  // = 0x50800, and 0x50800 + 0xF800 = 0x60000. The map stops at 0x60200, well before the end of
  // the disc.
  EXPECT_TRUE(sim::parseDefectMap("0 + 1\n0 0x50000 +\n0x50000 0x800 -\n0x50800 0xF800 +\n0x60000 0x100 *\n"
                                  "0x60100 0x100 ?\n",
                                  map, error))
      << error;
  return map;
}

// Default kinds make both areas plain read errors. A read fails as a whole as soon as one of its
// bytes lies in a defect, and ranges are half-open at both ends.
TEST(DefectDisc, EveryReadTouchingAnErrorAreaFailsAndNoOther) {
  DefectDisc disc(std::make_unique<sim::PatternDisc>(), twoDefects(), DefectKinds{});
  EXPECT_EQ(disc.size(), sim::kTestDiscSize);
  struct Case {
    std::uint64_t offset;
    std::size_t n;
    bool fails;
  };
  const Case cases[] = {
      {0x4F000, 0x1000, false},  // ends just before the bad area
      {0x4F001, 0x1000, true},   // its last byte is the area's first
      {0x507FF, 1, true},        // the area's last byte
      {0x50800, 0x400, false},   // starts just after it
      {0x4F000, 0x20000, true},  // across both
      {0x600FF, 2, true},        // the non-trimmed area's last byte
      {0x60100, 0x100, false},   // never tried: not a defect
      {0x50000, 0, false},       // nothing read
  };
  // As large as the longest case, the one read across both areas.
  std::vector<std::uint8_t> buffer(0x20000);
  for (const Case& c : cases) {
    const bool read = disc.read(c.offset, buffer.data(), c.n);
    EXPECT_EQ(!read, c.fails) << std::hex << c.offset << "+" << c.n;
    // A range with a defect has no in-memory view, so the drive reads it (and fails) through read().
    EXPECT_EQ(disc.view(c.offset, c.n) == nullptr, c.fails) << std::hex << c.offset;
    if (read) {
      EXPECT_EQ(std::memcmp(buffer.data(), sim::testDisc() + c.offset, c.n), 0);
    }
  }
  // Four cases fail. The read across both areas counts once, and the view() calls add nothing.
  EXPECT_EQ(disc.stats().failedReads, 4u);
  EXPECT_FALSE(disc.read(sim::kTestDiscSize - 4, buffer.data(), 8)) << "past the end, as the inner disc";
}

// Only '-' is switched to wrong data, so the same disc serves inverted bytes in one area and still
// refuses reads in the other.
TEST(DefectDisc, WrongDataInvertsExactlyTheAreaBytesRead) {
  DefectKinds kinds;
  std::string error;
  ASSERT_TRUE(sim::parseDefectKind("-=wrong", kinds, error));
  DefectDisc disc(std::make_unique<sim::PatternDisc>(), twoDefects(), kinds);
  std::vector<std::uint8_t> buffer(0x1000);
  // The read covers [0x4FC00, 0x50C00): 0x400 good bytes, the 0x800 bytes of the area, then 0x400
  // good bytes. Both edges of the inversion are thus checked.
  ASSERT_TRUE(disc.read(0x4FC00, buffer.data(), buffer.size()));
  for (std::uint64_t i = 0; i < buffer.size(); ++i) {
    const std::uint64_t at = 0x4FC00 + i;
    const std::uint8_t expected = at >= 0x50000 && at < 0x50800 ? sim::testDisc()[at] ^ 0xFF : sim::testDisc()[at];
    ASSERT_EQ(buffer[i], expected) << std::hex << at;
  }
  // Counted per read, not per byte: 0x800 inverted bytes make one wrong read.
  EXPECT_EQ(disc.stats().wrongReads, 1u);
  EXPECT_FALSE(disc.read(0x60000, buffer.data(), 16)) << "'*' stays a read error";
}

TEST(DefectDisc, FlakyAreasFailAtTheirRateTheSameWayForOneSeed) {
  // Every call builds a new disc, so the draws start again from the seed and two runs can be
  // compared read by read.
  const auto failures = [](const char* spec) {
    DefectKinds kinds;
    std::string error;
    EXPECT_TRUE(sim::parseDefectKind(spec, kinds, error)) << error;
    DefectDisc disc(std::make_unique<sim::PatternDisc>(), twoDefects(), kinds);
    std::uint8_t byte = 0;
    std::string pattern;
    for (int i = 0; i < 4000; ++i) pattern += disc.read(0x50000, &byte, 1) ? '.' : 'x';
    // Each read of the area lands in exactly one of the two counters, so together they equal the
    // number of reads.
    EXPECT_EQ(disc.stats().failedReads + disc.stats().flakyPassed, 4000u);
    return pattern;
  };
  const std::string a = failures("flaky:0.25:1"), again = failures("flaky:0.25:1"), other = failures("flaky:0.25:2");
  EXPECT_EQ(a, again);
  EXPECT_NE(a, other);
  const auto count = std::count(a.begin(), a.end(), 'x');
  // With 4000 draws at 0.25 the standard deviation is about 27, so the bounds lie more than five
  // deviations from 1000.
  EXPECT_GT(count, 850);  // 1000 expected; far outside these bounds only for a broken draw
  EXPECT_LT(count, 1150);
  // At probability 1 no draw may let a read pass.
  const std::string always = failures("flaky:1");
  EXPECT_EQ(std::count(always.begin(), always.end(), 'x'), 4000);
}

} // namespace
