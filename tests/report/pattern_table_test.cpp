// tests/report/pattern_table_test.cpp - the build's pattern table against the sections re-derived
// from the pattern, and the checks that refuse a damaged or foreign table.
#include "report/pattern_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "report/pattern_table_digest.h" // kBuiltPatternTableDigest
#include "sim/byte_order.h"
#include "sim/pattern.h"

namespace {

using report::PatternTable;
using report::PatternTableFormat;

// Checks the build's pattern table in three ways: two known entries, a comparison of the whole
// table with sections and digests worked out here, and damaged copies that must be refused with a
// given reason. The first two tests share one table, loaded once from the built file. The refusal
// test alters the file's bytes in memory and hands them to take(), so the built file itself stays
// as it was.
std::vector<std::uint8_t> builtTableBytes() {
  std::ifstream in(VARN_PATTERN_TABLE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The load is checked with an EXPECT, so a failed load still returns a table; the tests that use
// it assert loaded() before they read entries.
const PatternTable& builtTable() {
  static const PatternTable table = [] {
    PatternTable t;
    std::string error;
    EXPECT_TRUE(t.load(VARN_PATTERN_TABLE, report::kBuiltPatternTableDigest, error)) << error;
    return t;
  }();
  return table;
}

std::string hex(const std::array<std::uint8_t, 16>& d) {
  char out[33];
  // Each call writes two digits and a NUL that the next call overwrites; the last byte fills
  // out[30] and out[31], and its NUL takes out[32], the end of the 33.
  for (std::size_t i = 0; i < d.size(); ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

TEST(PatternTable, HoldsTheKnownDigestOfIterationZero) {
  ASSERT_TRUE(builtTable().loaded());
  EXPECT_EQ(hex(builtTable().digest(0)), "b8a95499f3f09d6b19ade058b64c5db0");
  EXPECT_EQ(builtTable().section(0), sim::sectionOf(0));
  EXPECT_EQ(builtTable().section(21505).size, 0u); // the empty section's digest is MD5 of nothing
  EXPECT_EQ(hex(builtTable().digest(21505)), "d41d8cd98f00b204e9800998ecf8427e");
}

// Every entry against the loop's sequential draw and OpenSSL's MD5 of the generated disc, digested
// here on every core (the table's maker draws each section at once and digests it itself).
TEST(PatternTable, EqualsTheRederivedSectionsOfTheWholeRun) {
  const PatternTable& table = builtTable();
  ASSERT_TRUE(table.loaded());
  std::vector<sim::Section> sections;
  sim::LoopSections draws;
  for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) sections.push_back(draws.next());
  const std::uint8_t* disc = sim::testDisc();
  std::atomic<std::uint32_t> next{0}, wrong{0}, firstWrong{sim::kLoopIterations};
  auto work = [&] {
    // Each fetch of next claims one iteration for one thread, so none is digested twice; a thread
    // stops at its first number past the end.
    for (std::uint32_t i = next++; i < sim::kLoopIterations; i = next++) {
      std::array<std::uint8_t, 16> d{};
      unsigned n = 0;
      EVP_Digest(disc + sections[i].discBegin(), sections[i].size, d.data(), &n, EVP_md5(), nullptr);
      if (d != table.digest(i) || !(sections[i] == table.section(i))) {
        ++wrong;
        std::uint32_t seen = firstWrong.load();
        // A failed exchange reloads seen, so the loop ends once i is stored or a smaller iteration
        // is already there: the lowest wrong entry is reported whatever order the threads meet
        // them in.
        while (i < seen && !firstWrong.compare_exchange_weak(seen, i)) {}
      }
    }
  };
  std::vector<std::thread> pool;
  // Counting starts at 1 because this thread works too; a hardware_concurrency() of 0, meaning
  // unknown, adds no thread.
  for (unsigned t = 1; t < std::max(1u, std::thread::hardware_concurrency()); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(wrong.load(), 0u) << "first wrong entry: iteration " << firstWrong.load();
}

// Each damage with the reason the load gives.
TEST(PatternTable, RefusesADamagedOrForeignTable) {
  const std::vector<std::uint8_t> good = builtTableBytes();
  ASSERT_EQ(good.size(), PatternTableFormat::kFileBytes);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    bool redigest; // the damaged bytes' own SHA-256 given as the expected one
    const char* reason;
  };
  const std::size_t entry7 = PatternTableFormat::kHeaderBytes + 7 * PatternTableFormat::kEntryBytes;
  // Cases with redigest set carry a matching digest, so only the content checks can refuse them.
  // The size and mark cases keep the build's digest, which their bytes no longer match, and still
  // expect their own reason rather than the digest's.
  const Case cases[] = {
      {"one digest changed", [&](auto& b) { b[entry7 + 8 + 5] ^= 0x01; }, false, "its SHA-256 is "},
      {"cut short", [](auto& b) { b.resize(b.size() - 24); }, false, "it holds 2400040 bytes, not 2400064"},
      {"longer", [](auto& b) { b.push_back(0); }, false, "it holds 2400065 bytes, not 2400064"},
      {"not a table", [](auto& b) { b[0] = 'X'; }, false, "it does not start with the table's mark"},
      {"another size mask", [](auto& b) { sim::storeWord(b.data() + 8 + 4 * 5, 0xFFFE0, true); }, true,
       "its size mask is 0x000FFFE0, this build's is 0x0007FFE0"},
      {"another pattern", [](auto& b) { sim::storeWord(b.data() + 8 + 4 * 8, 0x12345678, true); }, true,
       "its pattern's first word is 0x12345678"},
      {"a section not the loop's", [&](auto& b) { sim::storeWord(b.data() + entry7 + 4, 64, true); }, true,
       "iteration 7's section is not the loop's"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    const report::TableDigest expected =
        c.redigest ? report::tableDigest(bytes.data(), bytes.size()) : report::kBuiltPatternTableDigest;
    PatternTable table;
    std::string error;
    EXPECT_FALSE(table.take(bytes, expected, error)) << c.name;
    EXPECT_FALSE(table.loaded()) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
  PatternTable missing;
  std::string error;
  EXPECT_FALSE(missing.load("/nonexistent/pattern_table.bin", report::kBuiltPatternTableDigest, error));
  EXPECT_EQ(error, "cannot open it: No such file or directory");
}

} // namespace
