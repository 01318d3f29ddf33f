// tests/report/explain_test.cpp - a failed section's mechanism: every transfer fault of the simulated
// drive (host and emulated target) named with its chunk and disc bytes, random plans that never get
// a wrong cause, hand-made logs whose disc digest is OpenSSL's MD5 of a modified section, and the
// honest diagnoses of a damaged sum, a missed compare and a burned image.
#include "report/explain.h"

#include <openssl/md5.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dvd_command.h"  // DI_CMD_RAW_READ, DI_STATUS_DONE
#include "report/checker.h"
#include "report/check_summary.h"
#include "report/disc_check.h"
#include "report/html.h"
#include "report/json.h"
#include "sim/drive.h"
#include "sim/fault_plan.h"
#include "sim/pattern.h"
#include "tests/report/sim_logs.h"

namespace {

using report::ExplanationKind;
using Kind = report::ExplanationKind;
using report_test::simLog;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // OpenSSL's plain MD5 is the peer

std::string hexOf(const unsigned char* d) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", d[i]);
  return text;
}

std::string md5Hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char d[16];
  MD5(bytes.data(), bytes.size(), d);
  return hexOf(d);
}

// Iteration 1's section: 222752 bytes from disc byte 0x8ECD20, 218 chunks (the last of 544 bytes).
const sim::Section kIteration1 = sim::sectionOf(1);

const report::Problem* failedProblem(const report::Results& r) {
  for (const report::Problem& p : r.problems) {
    if (p.kind == report::ProblemKind::Mismatch) return &p;
  }
  return nullptr;
}

report::Results checked(const std::string& log) { return report::checkText(log); }

bool hasKind(const report::Explanation& e, Kind k) {
  return e.kind == k || std::find(e.alsoFits.begin(), e.alsoFits.end(), k) != e.alsoFits.end();
}

struct MechanismCase {
  std::string rule;
  Kind kind;
  std::int64_t firstChunk = -1; // -1: the whole section (no range)
  std::int64_t lastChunk = -1;
  std::int64_t shiftBytes = 0;
  std::uint32_t transferred = 0;
  const char* says = "";
};

std::string statusDoneRun(std::uint32_t first, std::uint32_t last) {
  std::string rules;
  for (std::uint32_t k = first; k <= last; ++k) rules += (rules.empty() ? "" : ",") + std::string("status=1@iter#1.") + std::to_string(k);
  return rules;
}

const std::vector<MechanismCase>& mechanismCases() {
  static const std::vector<MechanismCase> cases = {
      {"status=1@iter#1.5", Kind::NoTransfer, 5, 5, 0, 0, "reported done but transferred nothing"},
      {"status=1@iter#1.0", Kind::NoTransfer, 0, 0, 0, 0, "the previous section's last bytes"},
      {statusDoneRun(200, 217), Kind::NoTransfer, 200, 217, 0, 0, "stopped transferring at chunk 200"},
      {"status=2@iter#1.5", Kind::NoTransfer, 5, 5, 0, 0, "the reported read errors explain the mismatch"},
      {"zero-fill@iter#1.5", Kind::ZeroFill, 5, 5, 0, 0, "came back as zeros"},
      {"ff-fill@iter#1.217", Kind::FfFill, 217, 217, 0, 0, "0xFF"},
      {"short=512@iter#1.9", Kind::ShortTransfer, 9, 9, 0, 512, "first 512 of 1024 bytes"},
      {"shift=2048@iter#1", Kind::Shifted, -1, -1, 2048, 0, "a sector address off by one"},
      {"shift=-1024@iter#1", Kind::Shifted, -1, -1, -1024, 0, "1024 bytes before it"},
      {"word-as-bytes@iter#1", Kind::WordOffsetAsBytes, -1, -1, 0x8ECD20 / 4 - 0x8ECD20, 0, "word offset"},
      {"swap16@iter#1", Kind::Swap16, -1, -1, 0, 0, "16-bit"},
      {"swap32@iter#1", Kind::Swap32, -1, -1, 0, 0, "32-bit"},
      {"prev-section@iter#1", Kind::PreviousSection, -1, -1, 0xF4A8C - 0x8ECD20, 0, "iteration 0"},
      {"corrupt=5@iter#1", Kind::Unexplained},
      {"corrupt=1030^0x01@iter#1", Kind::Unexplained},
  };
  return cases;
}

void expectExplained(const report::Results& r, const MechanismCase& c) {
  const report::Problem* p = failedProblem(r);
  ASSERT_NE(p, nullptr) << r.verdictText;
  ASSERT_EQ(p->iteration, 1);
  const report::Explanation& e = p->explanation;
  EXPECT_EQ(e.kind, c.kind) << e.text;
  EXPECT_TRUE(e.searchComplete);
  EXPECT_THAT(e.text, HasSubstr(c.says));
  if (c.firstChunk >= 0) {
    ASSERT_EQ(e.ranges.size(), 1u);
    const report::ExplainedRange& range = e.ranges[0];
    EXPECT_EQ(range.firstChunk, c.firstChunk);
    EXPECT_EQ(range.lastChunk, c.lastChunk);
    const std::uint64_t begin = kIteration1.discBegin();
    EXPECT_EQ(range.discBegin, begin + 1024 * std::uint64_t(c.firstChunk));
    EXPECT_EQ(range.discEnd, std::min(kIteration1.discEnd(), begin + 1024 * std::uint64_t(c.lastChunk + 1)));
  } else {
    EXPECT_TRUE(e.ranges.empty());
  }
  EXPECT_EQ(e.shiftBytes, c.shiftBytes);
  EXPECT_EQ(e.transferredBytes, c.transferred);
  // The summary carries it, one line for the failed section.
  EXPECT_THAT(report::checkSummaryText(r), HasSubstr("explanation: iteration 1: " + std::string(report::explanationKindName(c.kind))));
}

TEST(Explain, EveryDriveMechanismOnTheHostIsNamedWithItsChunkAndDiscBytes) {
  for (const MechanismCase& c : mechanismCases()) {
    SCOPED_TRACE(c.rule);
    expectExplained(checked(simLog({"--fault", c.rule, "--stop-after", "3"})), c);
  }
}

TEST(Explain, MechanismsOnTheEmulatedTargetAreNamedAsOnTheHost) {
  const std::string image = report_test::targetImage();
  if (image.empty()) GTEST_SKIP() << "no target image built";
  const bool qemu = ::access("/usr/bin/qemu-armeb", X_OK) == 0;
  for (const char* rule : {"status=2@iter#1.5", "zero-fill@iter#1.5", "swap32@iter#1", "word-as-bytes@iter#1", "short=512@iter#1.9"}) {
    const auto found = std::find_if(mechanismCases().begin(), mechanismCases().end(), [&](const MechanismCase& c) { return c.rule == rule; });
    ASSERT_NE(found, mechanismCases().end());
    SCOPED_TRACE(rule);
    Args args = {"--target", image, "--fault", rule, "--stop-after", "2"};
    if (qemu) args.insert(args.end(), {"--engine", "qemu"});
    expectExplained(checked(simLog(args)), *found);
  }
}

// Below disc byte 0x40000 only an image knows the bytes: iteration 0's word offsets taken as bytes
// point there (its section starts at 0xF4A8C, a quarter of that is 0x3D2A3).
TEST(Explain, WordOffsetsBelowThePatternNeedTheImage) {
  const std::string log = simLog({"--fault", "word-as-bytes@iter#0", "--stop-after", "2"});
  report::Results r = checked(log);
  ASSERT_NE(failedProblem(r), nullptr);
  EXPECT_EQ(failedProblem(r)->explanation.kind, Kind::Unexplained);

  report_test::TempDir dir;
  const std::string burned = dir.file("burned.img");
  {
    std::ofstream out(burned, std::ios::binary);
    out.write(reinterpret_cast<const char*>(sim::testDisc()), static_cast<std::streamsize>(sim::kTestDiscSize));
  }
  report::checkDisc(r, burned);
  EXPECT_EQ(r.disc.diagnosis, report::DiscDiagnosis::CannotTell);
  const report::Explanation& e = failedProblem(r)->explanation;
  EXPECT_EQ(e.kind, Kind::WordOffsetAsBytes) << e.text;
  EXPECT_EQ(e.shiftBytes, std::int64_t{0xF4A8C / 4} - 0xF4A8C);
}

// The very same bytes from two mechanisms: both are listed. Iteration 0's first chunk keeps the
// zeros of a fresh buffer, which is what a zero fill gives.
TEST(Explain, MechanismsThatGiveTheSameBytesAreAllListed) {
  for (const char* rule : {"status=1@iter#0.0", "zero-fill@iter#0.0"}) {
    SCOPED_TRACE(rule);
    const report::Results r = checked(simLog({"--fault", rule, "--stop-after", "2"}));
    ASSERT_NE(failedProblem(r), nullptr);
    const report::Explanation& e = failedProblem(r)->explanation;
    EXPECT_EQ(e.kind, Kind::NoTransfer);
    EXPECT_EQ(e.alsoFits, std::vector<Kind>{Kind::ZeroFill});
    EXPECT_THAT(e.text, HasSubstr("zeros the buffer held before the first read"));
  }
}

TEST(Explain, TheJsonReportCarriesTheExplanation) {
  const report::Results r = checked(simLog({"--fault", "short=512@iter#1.9", "--stop-after", "3"}));
  std::ostringstream out;
  report::writeJson(r, out);
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  const nlohmann::json* mismatch = nullptr;
  for (const nlohmann::json& p : doc["problems"]) {
    if (p["kind"] == "mismatch") mismatch = &p;
  }
  ASSERT_NE(mismatch, nullptr);
  const nlohmann::json& e = (*mismatch)["explanation"];
  EXPECT_EQ(e["kind"], "short-transfer");
  EXPECT_EQ(e["alsoFits"], nlohmann::json::array());
  ASSERT_EQ(e["ranges"].size(), 1u);
  EXPECT_EQ(e["ranges"][0]["firstChunk"], 9);
  EXPECT_EQ(e["ranges"][0]["lastChunk"], 9);
  EXPECT_EQ(e["ranges"][0]["discBegin"], kIteration1.discBegin() + 9 * 1024);
  EXPECT_EQ(e["ranges"][0]["discEnd"], kIteration1.discBegin() + 10 * 1024);
  EXPECT_EQ(e["shiftBytes"], 0);
  EXPECT_EQ(e["transferredBytes"], 512);
  EXPECT_EQ(e["searchComplete"], true);
  EXPECT_TRUE(e["text"].is_string());
}

// The page marks the chunks on the disc and the strip, in one group per explained section.
TEST(Explain, ThePageMarksTheExplainedChunks) {
  const report::Results r = checked(simLog({"--fault", "zero-fill@iter#1.5", "--stop-after", "3"}));
  std::ostringstream out;
  report::writeHtml(r, out);
  const std::string page = out.str();
  const std::size_t group = page.find("<g class=\"explained\" id=\"explained-1\" data-kind=\"zero-fill\">");
  ASSERT_NE(group, std::string::npos);
  const std::string marks = page.substr(group, page.find("</g>", group) - group);
  EXPECT_THAT(marks, HasSubstr("chunk 5 (disc bytes 0x8EE120 to 0x8EE51F (1024 bytes))"));
  // The ring on the disc and the bar on the strip.
  EXPECT_THAT(marks, HasSubstr("<circle "));
  EXPECT_THAT(marks, HasSubstr("<rect "));

  // A whole-section mechanism has no chunks of its own to mark.
  std::ostringstream whole;
  report::writeHtml(checked(simLog({"--fault", "swap16@iter#1", "--stop-after", "3"})), whole);
  EXPECT_EQ(whole.str().find("class=\"explained\""), std::string::npos);
}

// A log made by hand: iteration 1's Disk sum replaced by OpenSSL's MD5 of its section modified as a
// mechanism would, built here byte by byte from the test disc.
TEST(Explain, AHandMadeDigestOfAModifiedSectionIsExplained) {
  const std::uint8_t* disc = sim::testDisc();
  const std::uint64_t b = kIteration1.discBegin();
  const std::size_t size = kIteration1.size;
  std::vector<std::uint8_t> pattern(disc + b, disc + b + size);

  struct HandMade {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Kind kind;
  };
  std::vector<HandMade> cases;
  {
    std::vector<std::uint8_t> x = pattern; // chunks 100 to the end keep chunk 99's bytes
    for (std::size_t k = 100; k * 1024 < size; ++k) std::memcpy(&x[k * 1024], &pattern[99 * 1024], std::min<std::size_t>(1024, size - k * 1024));
    cases.push_back({"stopped transferring", x, Kind::NoTransfer});
  }
  cases.push_back({"shifted three sectors back", std::vector<std::uint8_t>(disc + b - 6144, disc + b - 6144 + size), Kind::Shifted});
  {
    std::vector<std::uint8_t> x = pattern; // chunk 30: its second half what chunk 29 left there
    std::memcpy(&x[30 * 1024 + 512], &pattern[29 * 1024 + 512], 512);
    cases.push_back({"half a chunk", x, Kind::ShortTransfer});
  }
  {
    std::vector<std::uint8_t> x = pattern;
    x[4000] ^= 0x10;
    cases.push_back({"one bit", x, Kind::Unexplained});
  }
  const std::string base = simLog({"--fault", "corrupt=5@iter#1", "--stop-after", "3"});
  const std::uint64_t from = report_test::lineStarting(base, "Iteration 1:");
  for (const HandMade& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = report_test::replaceLine(base, "Disk MD5 Sum: ", "Disk MD5 Sum: " + md5Hex(c.bytes), from);
    const report::Results r = checked(log);
    ASSERT_NE(failedProblem(r), nullptr) << r.verdictText;
    EXPECT_EQ(failedProblem(r)->explanation.kind, c.kind) << failedProblem(r)->explanation.text;
  }
}

// The simulated drive driven as the tool drives it, in this process: each iteration's chunks read
// into one buffer and digested whatever the status, under a random plan that draws the transfer
// faults. Whatever explains a failed section must be a fault the drive's trace shows was injected
// there (or give the very same bytes as one), or nothing.
TEST(Explain, RandomPlansNeverGetAWrongCause) {
  sim::PatternDisc disc;
  sim::HostMemory memory;
  alignas(32) std::uint8_t block[32] = {};
  alignas(32) std::uint8_t buf[1024];
  int explained = 0, unexplained = 0, failures = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("random:" + std::to_string(seed) + ":0.004:3:transfers");
    sim::DrivePlan plan;
    plan.random = sim::RandomMode{seed, 0.004, 3, true};
    sim::Drive drive(disc, plan);
    drive.setTrace(true);
    std::memset(buf, 0, sizeof buf);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const sim::Section s = sim::sectionOf(i);
      drive.setIteration(i);
      MD5_CTX ctx;
      MD5_Init(&ctx);
      std::uint32_t errors = 0;
      for (std::uint32_t k = 0; k < s.chunks(); ++k) {
        const std::uint32_t length = std::min<std::uint32_t>(1024, s.size - k * 1024);
        block[0] = dvd::DI_CMD_RAW_READ;
        memory.write32(sim::toAddr(block + 4), static_cast<std::uint32_t>(sim::toAddr(buf)));
        memory.write32(sim::toAddr(block + 8), length);
        memory.write32(sim::toAddr(block + 12), static_cast<std::uint32_t>((s.discBegin() + k * 1024) >> 2));
        sim::Completion done;
        drive.control(memory, sim::ControlContext{0}, dvd::DI_CMD_RAW_READ, sim::toAddr(block), 32, sim::toAddr(buf), length, true,
                      done);
        errors += done.receiveFails || done.status != dvd::DI_STATUS_DONE ? 1 : 0;
        MD5_Update(&ctx, buf, length);
      }
      report::Digest disk{};
      MD5_Final(disk.data(), &ctx);
      if (disk == report::patternDigest(s.offset, s.size)) continue;
      ++failures;
      std::set<Kind> injected;
      for (const sim::CommandTrace& t : drive.trace()) {
        if (t.iteration != i) continue;
        if (t.statusInjected) injected.insert(Kind::NoTransfer);
        if (!t.transferFault) continue;
        switch (*t.transferFault) {
          case sim::FaultRule::Action::ZeroFill: injected.insert(Kind::ZeroFill); break;
          case sim::FaultRule::Action::FfFill: injected.insert(Kind::FfFill); break;
          case sim::FaultRule::Action::ShortTransfer: injected.insert(Kind::ShortTransfer); break;
          case sim::FaultRule::Action::Shifted: injected.insert(Kind::Shifted); break;
          case sim::FaultRule::Action::WordOffsetAsBytes:
            injected.insert(Kind::WordOffsetAsBytes);
            // Below disc byte 0x40000 the simulated disc holds zeros: such a read delivers a zero fill.
            if (t.offset / 4 + t.length <= sim::kPatternBase) injected.insert(Kind::ZeroFill);
            break;
          case sim::FaultRule::Action::Swap16: injected.insert(Kind::Swap16); break;
          case sim::FaultRule::Action::Swap32: injected.insert(Kind::Swap32); break;
          case sim::FaultRule::Action::PreviousSection: injected.insert(Kind::PreviousSection); break;
          default: ADD_FAILURE() << "not a transfer action"; break;
        }
      }
      report::ExplainRequest rq;
      rq.section = s;
      rq.diskSum = disk;
      rq.readErrors = errors;
      // A search cut short says unexplained, which the property allows: a short bound keeps the
      // test quick on a loaded machine (a fault that fits is found early in the order).
      rq.budgetSeconds = 0.6;
      const report::Explanation e = report::explainSection(rq);
      if (e.kind == Kind::Unexplained) {
        ++unexplained;
      } else {
        ++explained;
        bool named = injected.count(e.kind) > 0;
        for (const Kind k : e.alsoFits) named = named || injected.count(k) > 0;
        EXPECT_TRUE(named) << "iteration " << i << ": " << e.text;
      }
      break; // the tool's loop ends at the first mismatch
    }
  }
  // The plans must exercise both outcomes for the property to mean anything.
  EXPECT_GT(explained, 40) << failures << " failed sections";
  EXPECT_GT(unexplained, 10) << failures << " failed sections";
}

// A damaged serial line changes a digit or two of a printed sum; a wrong computation about all 32.
TEST(Explain, ARandSumADigitOffIsMostLikelyCaptureDamage) {
  const std::string base = simLog({"--stop-after", "3"});
  const std::uint64_t from = report_test::lineStarting(base, "Iteration 1:");
  const report::Results damaged = checked(report_test::flipLastDigit(base, "Rand MD5 Sum: ", from));
  EXPECT_EQ(damaged.verdict, report::Verdict::Inconsistent);
  EXPECT_EQ(damaged.contradiction, report::Contradiction::RandSum);
  EXPECT_THAT(damaged.verdictText, HasSubstr("differ in only 1 digit, so the line was most likely damaged in the capture"));
  EXPECT_THAT(damaged.verdictText, ::testing::Not(HasSubstr("processor or memory fault")));

  const report::Results wrong = checked(report_test::replaceLine(base, "Rand MD5 Sum: ", "Rand MD5 Sum: 0123456789abcdef0123456789abcdef", from));
  EXPECT_EQ(wrong.verdict, report::Verdict::Inconsistent);
  EXPECT_THAT(wrong.verdictText, HasSubstr("processor or memory fault"));
}

TEST(Explain, StringsMatchedAfterUnequalSums) {
  // A digit apart: the Disk sum's line damaged in the capture.
  {
    const std::string base = simLog({"--stop-after", "3"});
    const std::uint64_t from = report_test::lineStarting(base, "Iteration 1:");
    const report::Results r = checked(report_test::flipLastDigit(base, "Disk MD5 Sum: ", from));
    EXPECT_EQ(r.verdict, report::Verdict::Inconsistent);
    EXPECT_EQ(r.contradiction, report::Contradiction::Comparison);
    EXPECT_THAT(r.verdictText, HasSubstr("iteration 1"));
    EXPECT_THAT(r.verdictText, HasSubstr("most likely damaged in the capture"));
  }
  // Far apart: the device's compare missed a real difference, and the section is explained.
  {
    const std::string base = simLog({"--fault", "zero-fill@iter#1.5", "--stop-after", "3"});
    const report::Results r = checked(report_test::replaceLine(base, "Strings differ", "Strings matched"));
    EXPECT_EQ(r.verdict, report::Verdict::Inconsistent);
    EXPECT_EQ(r.contradiction, report::Contradiction::Comparison);
    EXPECT_THAT(r.verdictText, HasSubstr("in iteration 1: Disk MD5 Sum "));
    EXPECT_THAT(r.verdictText, HasSubstr("the device's compare missed a difference"));
    const report::Problem* p = nullptr;
    for (const report::Problem& q : r.problems) {
      if (q.kind == report::ProblemKind::Contradiction) p = &q;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->explanation.kind, Kind::ZeroFill) << p->explanation.text;
    ASSERT_EQ(p->explanation.ranges.size(), 1u);
    EXPECT_EQ(p->explanation.ranges[0].firstChunk, 5u);
    EXPECT_THAT(report::checkSummaryText(r), HasSubstr("explanation: iteration 1: zero-fill"));
  }
}

// The image that was burned holds the pattern: it cannot tell a bad burn from a read fault. A dump
// read back that differs can: it gives the printed digest (a bad burn) or it does not (a read fault).
TEST(Explain, OnlyAnImageThatCanTellSaysBadBurnOrReadFault) {
  report_test::TempDir dir;
  const std::string log = simLog({"--fault", "zero-fill@iter#1.5", "--stop-after", "3"});
  std::vector<std::uint8_t> bytes(sim::testDisc(), sim::testDisc() + sim::kTestDiscSize);
  auto write = [&](const std::string& name) {
    std::ofstream out(dir.file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir.file(name);
  };
  const std::string burned = write("burned.img");
  const std::uint64_t chunk5 = kIteration1.discBegin() + 5 * 1024;
  std::memset(&bytes[chunk5], 0, 1024);
  const std::string badBurn = write("bad-burn.img");
  std::memset(&bytes[chunk5], 0xAA, 1024); // a dump whose chunk 5 is neither the pattern nor what the drive gave
  const std::string otherDump = write("other-dump.img");

  report::Results r = checked(log);
  report::checkDisc(r, burned);
  EXPECT_EQ(r.disc.diagnosis, report::DiscDiagnosis::CannotTell);
  EXPECT_THAT(report::checkSummaryText(r), HasSubstr("cannot tell a bad burn from a read fault"));
  EXPECT_THAT(report::checkSummaryText(r), HasSubstr("a dump read back from the disc can"));
  EXPECT_EQ(failedProblem(r)->explanation.kind, Kind::ZeroFill);

  r = checked(log);
  report::checkDisc(r, badBurn);
  EXPECT_EQ(r.disc.diagnosis, report::DiscDiagnosis::DiscDiffers);
  EXPECT_GE(r.disc.firstDifferingByte, static_cast<std::int64_t>(chunk5));
  EXPECT_LT(r.disc.firstDifferingByte, static_cast<std::int64_t>(chunk5 + 1024));
  EXPECT_EQ(failedProblem(r)->explanation.kind, Kind::BadBurn);
  EXPECT_TRUE(hasKind(failedProblem(r)->explanation, Kind::ZeroFill));

  r = checked(log);
  report::checkDisc(r, otherDump);
  EXPECT_EQ(r.disc.diagnosis, report::DiscDiagnosis::ReadFault);
  // The image's chunk 5 is what the disc holds: filled with zeros, it gives the printed digest.
  EXPECT_EQ(failedProblem(r)->explanation.kind, Kind::ZeroFill);
}

} // namespace

namespace {

// Short transfers are searched in whole words only where something singles the chunk out: a dump
// that differs from the pattern in that chunk alone.
TEST(Explain, AChunkADumpSinglesOutIsSearchedInWholeWords) {
  const std::string log = simLog({"--fault", "short=308@iter#1.9", "--stop-after", "3"});
  report::Results r = checked(log);
  ASSERT_NE(failedProblem(r), nullptr);
  EXPECT_EQ(failedProblem(r)->explanation.kind, Kind::Unexplained);

  report_test::TempDir dir;
  std::vector<std::uint8_t> bytes(sim::testDisc(), sim::testDisc() + sim::kTestDiscSize);
  bytes[kIteration1.discBegin() + 9 * 1024 + 700] ^= 0x40; // past the 308 bytes that arrived
  const std::string dump = dir.file("dump.img");
  {
    std::ofstream out(dump, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  report::checkDisc(r, dump);
  EXPECT_EQ(r.disc.diagnosis, report::DiscDiagnosis::ReadFault);
  const report::Explanation& e = failedProblem(r)->explanation;
  EXPECT_EQ(e.kind, Kind::ShortTransfer) << e.text;
  EXPECT_EQ(e.transferredBytes, 308u);
  ASSERT_EQ(e.ranges.size(), 1u);
  EXPECT_EQ(e.ranges[0].firstChunk, 9u);
}

} // namespace
