// tests/tools/varn_disc_test.cpp - varn-disc make and check, run as users run them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/pattern.h"
#include "tests/support/folder.h" // folderEntries: no temporary file left
#include "tests/support/subprocess.h"

namespace {

using test_support::folderEntries;
using test_support::Result;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Result varnDisc(std::vector<std::string> args, const test_support::RunOptions& options = {}) {
  args.insert(args.begin(), VARN_DISC);
  return test_support::run(args, options);
}

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

void writeByte(const std::string& path, std::uint64_t offset, std::uint8_t value) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(offset)), 1);
  ::close(fd);
}

// One image made once for the suite; tests that change it put it back.
class VarnDisc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = ::testing::TempDir() + "varn_disc_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    image_ = folder_ + "/disc.img";
    made_ = new Result(varnDisc({"make", image_}));
  }
  static void TearDownTestSuite() {
    delete made_;
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  static std::string folder_, image_;
  static Result* made_;
};
std::string VarnDisc::folder_, VarnDisc::image_;
Result* VarnDisc::made_ = nullptr;

TEST_F(VarnDisc, MakeWritesExactlyTheTestDisc) {
  ASSERT_EQ(made_->status, 0) << made_->err;
  EXPECT_EQ(made_->err, "");
  EXPECT_EQ(folderEntries(folder_), std::set<std::string>{"disc.img"});  // no temporary left

  struct stat info {};
  ASSERT_EQ(::stat(image_.c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), sim::kTestDiscSize);
  // Byte for byte against the simulator's own copy of the disc.
  const int fd = ::open(image_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::uint64_t at = 0; at < sim::kTestDiscSize;) {
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
    ASSERT_GT(n, 0);
    ASSERT_EQ(std::memcmp(chunk.data(), sim::testDisc() + at, static_cast<std::size_t>(n)), 0) << "chunk at " << at;
    at += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
}

TEST_F(VarnDisc, CheckAcceptsTheImage) {
  ASSERT_EQ(made_->status, 0);
  const Result r = varnDisc({"check", image_});
  EXPECT_EQ(r.out, "ok: " + std::to_string(sim::kTestDiscSize) + " bytes match the test disc\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(VarnDisc, CheckFindsAFlippedByteAtItsOffset) {
  ASSERT_EQ(made_->status, 0);
  // The zero area, both sides of the pattern base, inside a word, a chunk boundary, the last byte.
  for (const std::uint64_t offset : std::vector<std::uint64_t>{0, 0x3FFFF, 0x40000, 0x40001, 0x100000, 0x123457,
                                                                sim::kTestDiscSize - 1}) {
    std::uint8_t original = 0;
    sim::testDiscBytes(offset, &original, 1);
    const std::uint8_t flipped = original ^ 0x5A;
    writeByte(image_, offset, flipped);
    const Result r = varnDisc({"check", image_});
    writeByte(image_, offset, original);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "first difference at disc byte 0x%" PRIX64 " (expected %s, found %s)\n"
                  "1 differing byte in 1 range:\n  disc byte 0x%" PRIX64 " (1 byte)\n",
                  offset, hexByte(original).c_str(), hexByte(flipped).c_str(), offset);
    EXPECT_EQ(r.out, expected) << offset;
    EXPECT_EQ(r.status, 1) << offset;
  }
}

// Every differing byte is counted; runs of consecutive ones are ranges, the first eight listed.
TEST_F(VarnDisc, CheckCountsDifferingBytesAndListsTheFirstRanges) {
  ASSERT_EQ(made_->status, 0);
  struct Case {
    std::vector<std::uint64_t> offsets;  // flipped bytes, in order
    std::string out;
  };
  std::vector<std::uint64_t> ten;
  for (std::uint64_t i = 0; i < 10; ++i) ten.push_back(0x50000 + 2 * i);
  const std::vector<Case> cases = {
      // Two adjacent bytes and one apart; a range across the 1 MiB read chunk stays one range.
      {{0x40000, 0x40001, 0x40003},
       "3 differing bytes in 2 ranges:\n  disc bytes 0x40000 to 0x40001 (2 bytes)\n  disc byte 0x40003 (1 byte)\n"},
      {{0xFFFFE, 0xFFFFF, 0x100000, 0x100001},
       "4 differing bytes in 1 range:\n  disc bytes 0xFFFFE to 0x100001 (4 bytes)\n"},
      // More ranges than are listed: the rest counted.
      {ten,
       "10 differing bytes in 10 ranges, the first ones:\n  disc byte 0x50000 (1 byte)\n  disc byte 0x50002 (1 byte)\n"
       "  disc byte 0x50004 (1 byte)\n  disc byte 0x50006 (1 byte)\n  disc byte 0x50008 (1 byte)\n"
       "  disc byte 0x5000A (1 byte)\n  disc byte 0x5000C (1 byte)\n  disc byte 0x5000E (1 byte)\n"
       "  and 2 more ranges\n"},
      // The zero area and the last byte of the disc.
      {{0x10, sim::kTestDiscSize - 1},
       "2 differing bytes in 2 ranges:\n  disc byte 0x10 (1 byte)\n  disc byte 0x40BFFDB (1 byte)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> original(c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      sim::testDiscBytes(c.offsets[i], &original[i], 1);
      writeByte(image_, c.offsets[i], static_cast<std::uint8_t>(original[i] ^ 0xFF));
    }
    const Result r = varnDisc({"check", image_});
    for (std::size_t i = 0; i < c.offsets.size(); ++i) writeByte(image_, c.offsets[i], original[i]);
    char line[128];
    std::snprintf(line, sizeof line, "first difference at disc byte 0x%" PRIX64 " (expected %s, found %s)\n",
                  c.offsets[0], hexByte(original[0]).c_str(), hexByte(original[0] ^ 0xFFu).c_str());
    EXPECT_EQ(r.out, line + c.out) << c.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

// Against GNU cmp, which lists every differing byte of two files: the same count and the same
// first ranges, for seeded clusters of flipped bytes anywhere on the disc.
TEST_F(VarnDisc, DifferencesAgreeWithCmp) {
  ASSERT_EQ(made_->status, 0);
  if (::access("/usr/bin/cmp", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/cmp";
  const std::string copy = folder_ + "/damaged.img";
  ASSERT_EQ(std::system(("cp '" + image_ + "' '" + copy + "'").c_str()), 0);
  std::uint64_t state = 0x243F6A8885A308D3ull;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int round = 0; round < 3; ++round) {
    // A few clusters of 1 to 40 bytes; a flipped value may equal the original only if the mask is 0.
    for (int cluster = 0; cluster < 4 + round * 5; ++cluster) {
      const std::uint64_t at = next() % (sim::kTestDiscSize - 64);
      const std::uint64_t length = 1 + next() % 40;
      for (std::uint64_t i = 0; i < length; ++i) {
        std::uint8_t byte = 0;
        sim::testDiscBytes(at + i, &byte, 1);
        writeByte(copy, at + i, static_cast<std::uint8_t>(byte ^ (1 + next() % 255)));
      }
    }
    const Result ours = varnDisc({"check", copy});
    const Result peer = test_support::run({"/usr/bin/cmp", "-l", image_, copy}, test_support::timeLimit(120));
    ASSERT_EQ(peer.status, 1) << peer.err;
    // cmp: "OFFSET OLD NEW" per differing byte, offsets from 1.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint64_t count = 0;
    std::istringstream lines(peer.out);
    std::string line;
    while (std::getline(lines, line)) {
      const std::uint64_t offset = std::stoull(line) - 1;
      ++count;
      if (!ranges.empty() && ranges.back().second + 1 == offset) {
        ranges.back().second = offset;
      } else {
        ranges.push_back({offset, offset});
      }
    }
    char head[96];
    std::snprintf(head, sizeof head, "%" PRIu64 " differing byte%s in %zu range%s", count, count == 1 ? "" : "s",
                  ranges.size(), ranges.size() == 1 ? "" : "s");
    EXPECT_THAT(ours.out, HasSubstr(std::string("\n") + head)) << ours.out;
    for (std::size_t i = 0; i < ranges.size() && i < 8; ++i) {
      char text[96];
      const std::uint64_t n = ranges[i].second - ranges[i].first + 1;
      if (n == 1) {
        std::snprintf(text, sizeof text, "\n  disc byte 0x%" PRIX64 " (1 byte)\n", ranges[i].first);
      } else {
        std::snprintf(text, sizeof text, "\n  disc bytes 0x%" PRIX64 " to 0x%" PRIX64 " (%" PRIu64 " bytes)\n", ranges[i].first,
                      ranges[i].second, n);
      }
      EXPECT_THAT(ours.out, HasSubstr(text)) << "range " << i;
    }
    EXPECT_EQ(ours.status, 1);
  }
  ::unlink(copy.c_str());
}

TEST_F(VarnDisc, CheckReportsAShortFile) {
  ASSERT_EQ(made_->status, 0);
  const std::string shortImage = folder_ + "/short.img";
  for (const std::uint64_t length : std::vector<std::uint64_t>{0, 1000, 0x40003, sim::kTestDiscSize - 1}) {
    ASSERT_EQ(std::system(("head -c " + std::to_string(length) + " '" + image_ + "' > '" + shortImage + "'").c_str()), 0);
    const Result r = varnDisc({"check", shortImage});
    EXPECT_EQ(r.out, "too short: " + std::to_string(length) + " bytes, " + std::to_string(sim::kTestDiscSize) +
                         " expected\n")
        << length;
    EXPECT_EQ(r.status, 1) << length;
  }
  // A difference before the end is reported as the difference, and the short end after it.
  writeByte(shortImage, 7, 1);
  const Result r = varnDisc({"check", shortImage});
  EXPECT_THAT(r.out, StartsWith("first difference at disc byte 0x7 "));
  EXPECT_THAT(r.out, ::testing::EndsWith("\ntoo short: " + std::to_string(sim::kTestDiscSize - 1) + " bytes, " +
                                         std::to_string(sim::kTestDiscSize) + " expected\n"));
  EXPECT_EQ(r.status, 1);
  ::unlink(shortImage.c_str());
}

TEST_F(VarnDisc, CheckWithSizeComparesThatMany) {
  ASSERT_EQ(made_->status, 0);
  const Result prefix = varnDisc({"check", image_, "--size", "0x40004"});
  EXPECT_EQ(prefix.out, "ok: 262148 bytes match the test disc\n");
  EXPECT_EQ(prefix.status, 0);
  const Result beyond = varnDisc({"check", image_, "--size", std::to_string(sim::kTestDiscSize + 1)});
  EXPECT_THAT(beyond.out, StartsWith("too short: "));
  EXPECT_EQ(beyond.status, 1);
}

TEST(VarnDiscMake, LongerImageContinuesThePattern) {
  std::string pattern = ::testing::TempDir() + "varn_disc_long.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string image = pattern + "/long.img";
  const std::uint64_t size = sim::kTestDiscSize + (1 << 20) + 3;  // ends inside a pattern word
  const Result made = varnDisc({"make", image, "--size", std::to_string(size)});
  ASSERT_EQ(made.status, 0) << made.err;
  const int fd = ::open(image.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> tail(size - sim::kTestDiscSize + 16), expected(tail.size());
  const std::uint64_t from = sim::kTestDiscSize - 16;
  ASSERT_EQ(::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from)), static_cast<ssize_t>(tail.size()));
  ::close(fd);
  sim::testDiscBytes(from, expected.data(), expected.size());
  EXPECT_EQ(tail, expected);
  const Result checked = varnDisc({"check", image, "--size", std::to_string(size)});
  EXPECT_EQ(checked.status, 0) << checked.out;
  std::system(("rm -rf '" + pattern + "'").c_str());
}

// A failed make leaves nothing behind: no image under the final name, no temporary beside it.
TEST(VarnDiscMake, FailureLeavesNoFile) {
  std::string pattern = ::testing::TempDir() + "varn_disc_fail.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string image = pattern + "/disc.img";

  // The write fails part way: a file size limit of 1 MiB.
  test_support::RunOptions limited;
  limited.fileSizeLimit = 1 << 20;
  const Result full = varnDisc({"make", image}, limited);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, "");
  EXPECT_THAT(full.err, StartsWith("varn-disc: " + image + ": write failed"));
  EXPECT_EQ(folderEntries(pattern), std::set<std::string>{});

  // An existing image is not touched by a failed make.
  ASSERT_EQ(std::system(("printf old > '" + image + "'").c_str()), 0);
  const Result again = varnDisc({"make", image}, limited);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(folderEntries(pattern), std::set<std::string>{"disc.img"});
  struct stat info {};
  ASSERT_EQ(::stat(image.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 3);
  ::unlink(image.c_str());

  // Too small a size is refused before anything is created.
  const Result small = varnDisc({"make", image, "--size", std::to_string(sim::kTestDiscSize - 1)});
  EXPECT_EQ(small.status, 2);
  EXPECT_THAT(small.err, HasSubstr("--size"));
  EXPECT_EQ(folderEntries(pattern), std::set<std::string>{});

  // A folder that does not exist.
  const Result nowhere = varnDisc({"make", pattern + "/no/such/disc.img"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(folderEntries(pattern), std::set<std::string>{});
  std::system(("rm -rf '" + pattern + "'").c_str());
}

// Any legal name can be made (the temporary name beside it stays legal too), and a link given as the
// name is followed, also one whose target does not exist yet: the link stays, its target is the image.
TEST(VarnDiscMake, LongNamesAndLinks) {
  std::string pattern = ::testing::TempDir() + "varn_disc_names.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string longest = std::string(255, 'd');
  const Result made = varnDisc({"make", pattern + "/" + longest});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "wrote " + pattern + "/" + longest + ": 67895260 bytes of the test disc\n");
  EXPECT_EQ(folderEntries(pattern), std::set<std::string>{longest});
  ::unlink((pattern + "/" + longest).c_str());

  ASSERT_EQ(::symlink("real.img", (pattern + "/dangling.img").c_str()), 0);
  ASSERT_EQ(::symlink((pattern + "/real.img").c_str(), (pattern + "/absolute.img").c_str()), 0);
  for (const char* name : {"dangling.img", "absolute.img"}) {
    const Result r = varnDisc({"make", pattern + "/" + name, "--size", std::to_string(sim::kTestDiscSize + 1)});
    EXPECT_EQ(r.status, 0) << name << r.err;
    struct stat info {};
    ASSERT_EQ(::lstat((pattern + "/" + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
    ASSERT_EQ(::stat((pattern + "/real.img").c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), sim::kTestDiscSize + 1) << name;
    EXPECT_EQ(folderEntries(pattern), (std::set<std::string>{"absolute.img", "dangling.img", "real.img"})) << name;
    ::unlink((pattern + "/real.img").c_str());
  }
  std::system(("rm -rf '" + pattern + "'").c_str());
}

// On a terminal, make and check draw a progress line with the rate and the time left, and clear it.
TEST(VarnDiscMake, ProgressLineOnATerminal) {
  std::string pattern = ::testing::TempDir() + "varn_disc_progress.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string image = pattern + "/disc.img";
  test_support::RunOptions terminal = test_support::timeLimit(120);
  terminal.stderrTerminal = true;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"make", image}, {"check", image}}) {
    const Result r = varnDisc(args, terminal);
    const std::string what = ::testing::PrintToString(args);
    ASSERT_EQ(r.status, 0) << what << r.err;
    const std::string verb = args[0] == "make" ? "writing" : "checking";
    EXPECT_THAT(r.err, StartsWith("\rvarn-disc: " + verb + " 1 of 64 MB (1%), ")) << what;
    const std::string first = r.err.substr(1, r.err.find('\r', 1) - 1);
    EXPECT_THAT(first, ::testing::MatchesRegex(".* MB/s, [0-9]+(s|m[0-9]+s) left *")) << what;
    // Cleared at the end: nothing of it is left on the line.
    const std::size_t last = r.err.rfind('\r', r.err.size() - 2);
    ASSERT_NE(last, std::string::npos);
    const std::string clearing = r.err.substr(last + 1);
    EXPECT_EQ(clearing, std::string(clearing.size() - 1, ' ') + "\r") << what;
  }
  std::system(("rm -rf '" + pattern + "'").c_str());
}

TEST(VarnDiscUsage, HelpSaysHowToSizeAnImageForABlockDevice) {
  const Result r = varnDisc({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("multiple of 512 bytes, for example --size 0x40C0000"));
  EXPECT_THAT(r.out, HasSubstr("stops at the last whole sector, 0x40BFE00"));
  EXPECT_THAT(r.out, HasSubstr("7 the result line could not be written"));
}

TEST(VarnDiscUsage, BadUsageIsOneLineAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"make"},
      {"check"},
      {"check", "/no/such/file"},
      {"check", "/"},
      {"check", "/dev/null", "--size", "-1"},
      {"check", "/dev/null", "--size", "1e3"},
      {"check", "/dev/null", "--size", "99999999999999999999"},
      {"check", "/dev/null", "--size", "0"},
      {"make", "/tmp/x.img", "--bogus"},
  };
  for (const auto& args : cases) {
    const Result r = varnDisc(args);
    const std::string what = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_THAT(r.err, StartsWith("varn-disc: ")) << what;
  }
}

} // namespace
