// tests/emu/front_end_test.cpp - varn-sim --target on images that halt, run away, break the
// word-store rule or cannot be loaded: each ends within its time limit with its status and line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "sim/hex.h"
#include "tests/emu/target_world.h"
#include "tests/support/subprocess.h"

namespace {

std::string imageOf(const char* name) { return emu_test::imagePath((std::string("tests/emu/images/") + name).c_str()); }

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t get32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 | std::uint32_t{f[at + 2]} << 8 | f[at + 3];
}

// The tool's image with its second load segment moved onto the first one's bytes.
std::string overlappingImage() {
  std::vector<std::uint8_t> f = readFile(emu_test::kToolImage);
  EXPECT_GT(f.size(), 52u) << emu_test::kToolImage;
  if (f.size() <= 52) return {};
  const std::uint32_t phoff = get32(f, 28);
  const std::uint32_t phnum = static_cast<std::uint32_t>(f[44] << 8 | f[45]);
  std::vector<std::size_t> loads;
  for (std::uint32_t i = 0; i < phnum; ++i)
    if (get32(f, phoff + 32 * i) == 1) loads.push_back(phoff + 32 * i);
  EXPECT_GE(loads.size(), 2u);
  if (loads.size() < 2) return {};
  const std::uint32_t onto = get32(f, loads[0] + 8) + 0x10;
  for (int b = 0; b < 4; ++b) f[loads[1] + 8 + b] = static_cast<std::uint8_t>(onto >> (24 - 8 * b));
  const std::string path = testing::TempDir() + "overlap_" + std::to_string(::getpid()) + ".elf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  return path;
}

TEST(TargetFrontEnd, ImagesEndWithTheirStatusAndLine) {
  struct Case {
    const char* name;
    std::string image;
    std::vector<std::string> args;
    int status;
    const char* err;      // on standard error
    const char* outTail;  // standard output ends with it; "": no check
  };
  const std::string overlap = overlappingImage();
  ASSERT_FALSE(overlap.empty());
  const Case cases[] = {
      {"overlapping load segments", overlap, {}, 2, "the load segments at 0x00010000 and 0x00010010 overlap", ""},
      {"a loop without a kernel call", imageOf("runaway_busy.elf"), {}, 6,
       "instructions without a kernel call or console output (pc 0x000102", ""},
      {"main's own branch to itself", imageOf("runaway_spin.elf"), {}, 4, ", outside exit, without a verdict", ""},
      // The verdict is printed, the thread is not destroyed, exit's spin is found without symbols.
      {"stripped tool image, failing", imageOf("stress_raw_read_stripped.elf"),
       {"--fault", "destroy-returns,corrupt=0@iter#0"}, 1, "the word-store rule goes unchecked",
       "do_read_stress failed\nexit(0) called\n"},
      {"Thumb memcpy storing bytes", imageOf("bad_copy_thumb.elf"), {}, 6, "an 8-bit store to ", ""},
      {"memcpy handing bytes to a helper", imageOf("bad_copy_helper.elf"), {}, 6, "an 8-bit store to ", ""},
      {"stripped image breaking the rule", imageOf("bad_copy_stripped.elf"), {}, 4, "the word-store rule goes unchecked",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {VARN_SIM, "--target", c.image};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test_support::Result r = test_support::run(argv, test_support::timeLimit(120));
    EXPECT_FALSE(r.timedOut) << test_support::shellLine(argv);
    EXPECT_EQ(r.status, c.status) << test_support::shellLine(argv) << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    const std::string tail = c.outTail;
    EXPECT_TRUE(r.out.size() >= tail.size() && r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
        << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  }
  std::remove(overlap.c_str());
}

// The report of a run is checked against the iteration range the run's image was built with, read
// from its symbols: the short image's iterations 44372 to 44374 pass, the product's begin at 0, and
// an image without symbols is taken for the product.
TEST(TargetFrontEnd, ReportsAreCheckedAgainstTheImagesOwnRange) {
  struct Case {
    std::string image;
    std::vector<std::string> args;
    int status;
    const char* verdict;
    const char* last;
  };
  const Case cases[] = {
      {emu_test::imagePath("sys/stress_raw_read_short.elf"), {}, 0, "\"verdict\": \"passed\"", "\"lastIteration\": 44374,"},
      {emu_test::kToolImage, {"--stop-after", "1"}, 3, "\"verdict\": \"incomplete\"", "\"lastIteration\": 0,"},
      {imageOf("stress_raw_read_stripped.elf"), {"--stop-after", "1"}, 3, "\"verdict\": \"incomplete\"",
       "\"lastIteration\": 0,"},
  };
  const std::string json = testing::TempDir() + "range_" + std::to_string(::getpid()) + ".json";
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VARN_SIM, "--target", c.image, "--quiet", "--json", json};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test_support::Result r = test_support::run(argv, test_support::timeLimit(120));
    EXPECT_EQ(r.status, c.status) << test_support::shellLine(argv) << "\n" << r.err;
    const std::vector<std::uint8_t> bytes = readFile(json);
    const std::string report(bytes.begin(), bytes.end());
    EXPECT_NE(report.find(c.verdict), std::string::npos) << c.image << "\n" << report;
    EXPECT_NE(report.find(c.last), std::string::npos) << c.image << "\n" << report;
    std::remove(json.c_str());
  }
}

// A halt outside exit is reported with the address of the branch to itself: here main's own.
TEST(TargetFrontEnd, HaltOutsideExitSaysWhere) {
  const std::string image = imageOf("runaway_spin.elf");
  emu::Image elf;
  std::string error;
  ASSERT_TRUE(emu::readElf(image, elf, error)) << error;
  const std::optional<emu::Symbol> main = elf.symbol("_ZN3dvd4mainEv");
  ASSERT_TRUE(main.has_value());
  std::optional<std::uint32_t> spin;
  for (std::uint32_t at = main->address; at < main->address + main->size && !spin; at += 4) {
    std::uint32_t word = 0;
    if (elf.read(at, 4, word) && word == 0xEAFFFFFE) spin = at;  // b .
  }
  ASSERT_TRUE(spin.has_value());
  const std::vector<std::string> argv = {VARN_SIM, "--target", image};
  test_support::Result r = test_support::run(argv, test_support::timeLimit(120));
  ASSERT_FALSE(r.timedOut) << test_support::shellLine(argv);
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(test_support::takeSummary(r.err), "");
  EXPECT_EQ(r.err, "varn-sim: the tool halted in a branch to itself at " + sim::hex32(*spin) +
                       ", outside exit, without a verdict\n");
}

} // namespace
