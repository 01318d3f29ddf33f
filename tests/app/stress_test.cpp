// tests/app/stress_test.cpp - the expected digest, the disc section digest, the stress loop and the
// verdict, against the simulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/dvd_command.h"
#include "tests/app/fresh_process.h"
#include "tests/app/world.h"
#include "tests/support/known_digests.h"

using testing_support::hex;
using testing_support::inFreshProcess;
using testing_support::iterationText;
using testing_support::kOpenOk;
using testing_support::kSetupLines;
using testing_support::matchedIteration;
using testing_support::patternMd5;
using testing_support::sectionOf;
using testing_support::World;

namespace {

sim::FaultPlan planOf(std::initializer_list<const char*> rules) {
  sim::FaultPlan plan;
  std::string error;
  for (const char* rule : rules) EXPECT_TRUE(sim::parseFaultRule(rule, plan, error)) << error;
  return plan;
}

sim::KernelConfig configOf(const sim::FaultPlan& plan) {
  sim::KernelConfig config;
  config.faults = plan.kernel;
  return config;
}

TEST(ExpectedDigest, KnownSections) {
  // The published digests, and an offset whose low two bits are set: they are ignored (as offset 4).
  std::vector<test_support::KnownDigest> cases(std::begin(test_support::kKnownDigests), std::end(test_support::kKnownDigests));
  cases.push_back({6, 32, nullptr});
  sim::Console console;
  console.setSink({});
  sim::setCurrentConsole(&console);
  for (const test_support::KnownDigest& c : cases) {
    console.clear();
    std::uint8_t digest[16];
    dvd::MD5_sum_rand_sequence(c.offset, c.size, digest);
    const std::string expected = c.md5 ? c.md5 : patternMd5(c.offset & ~3u, c.size);
    EXPECT_EQ(hex(digest), expected) << "offset " << c.offset << " size " << c.size;
    // The simulator's own pattern generator agrees with the tool's.
    EXPECT_EQ(patternMd5(c.offset & ~3u, c.size), expected);
    EXPECT_EQ(console.text(), "Running RNG forward.\nGenerating random sequence\n");
  }
  sim::setCurrentConsole(nullptr);
}

// fillBufWithRandom with a length that is not whole words: the error line, then the thread's end;
// should that return, only the whole words are stored.
std::uint8_t fillTarget[16];
std::int32_t fillTen() {
  std::memset(fillTarget, 0xEE, sizeof fillTarget);
  dvd::IsaacState gen;
  for (auto& w : gen.results) w = 0;
  dvd::randinit(&gen, 1);
  dvd::fillBufWithRandom(&gen, fillTarget, 10);
  dvd::fillBufWithRandom(&gen, fillTarget + 12, 0);  // stores and draws nothing
  return 0;
}

TEST(ExpectedDigest, FillWithPartialWord) {
  for (bool returns : {false, true}) {
    sim::KernelConfig config;
    config.faults.destroyReturns = returns;
    World world(config);
    EXPECT_EQ(world.run(&fillTen), returns ? sim::RunEnd::Returned : sim::RunEnd::DestroyedThread);
    EXPECT_EQ(world.console.text(), "(fillBufWithRandom) Error: numBytes is not a multiple of 4\n");
    const std::vector<std::uint8_t> stored(fillTarget, fillTarget + 16);
    std::vector<std::uint8_t> expected(16, 0xEE);
    if (returns) {
      const std::uint8_t words[8] = {0x18, 0x26, 0x00, 0xF3, 0x30, 0x0B, 0x4A, 0x8D};
      std::copy(words, words + 8, expected.begin());
    }
    EXPECT_EQ(stored, expected) << "destroy returns: " << returns;
  }
}

// MD5_sum_rand_sequence with a size that is not whole words, the thread surviving the error: the
// last chunk's unwritten bytes enter the digest as zeros, whatever the stack or an earlier chunk left
// there. The stack is filled with 0xA5 first, so stale bytes would change the digest.
struct PartialCase {
  std::uint32_t offset, size;
} partial;
std::uint8_t partialDigest[16];
[[gnu::noinline]] void dirtyStack() {
  volatile std::uint8_t junk[16384];
  for (auto& b : junk) b = 0xA5;
}
std::int32_t partialSequence() {
  dirtyStack();
  dvd::MD5_sum_rand_sequence(partial.offset, partial.size, partialDigest);
  return 0;
}

TEST(ExpectedDigest, PartialWordSizeDigestsZerosForTheUnwrittenBytes) {
  const PartialCase cases[] = {
      {0, 1},        // no whole word at all
      {0, 10},       // two words, two zeros
      {8, 1027},     // a whole chunk, then a chunk of three bytes: no whole word, three zeros
      {4096, 2051},  // the last chunk's unwritten bytes held the previous chunk's pattern bytes
  };
  for (const PartialCase& c : cases) {
    sim::KernelConfig config;
    config.faults.destroyReturns = true;
    World world(config);
    partial = c;
    EXPECT_EQ(world.run(&partialSequence), sim::RunEnd::Returned) << world.kernel->endMessage();
    EXPECT_EQ(world.console.text(), "Running RNG forward.\nGenerating random sequence\n"
                                    "(fillBufWithRandom) Error: numBytes is not a multiple of 4\n");
    std::vector<std::uint8_t> bytes(c.size, 0);
    sim::testDiscBytes(sim::kPatternBase + c.offset, bytes.data(), c.size & ~3u);
    EXPECT_EQ(hex(partialDigest), testing_support::md5Hex(bytes.data(), bytes.size()))
        << "offset " << c.offset << " size " << c.size;
    EXPECT_EQ(world.callsOf(varn::kDestroyThread).size(), 1u);
  }
}

// MD5_sum_disk_section driven directly: the entry sets up the reply queue and the descriptor first
// (the tool's main does the same, and the kernel numbers queues from 0 in creation order).
struct SectionRequest {
  std::uint32_t offset, size;
} request;
std::uint8_t sectionDigest[16];
std::int32_t readSection() {
  static VARNMessage slots[8];
  VARN_CreateMessageQueue(slots, 8);
  const std::int32_t fd = VARN_Open("/dev/di\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0);
  dvd::MD5_sum_disk_section(fd, request.offset, request.size, sectionDigest);
  return 0;
}

struct ChunkCase {
  std::uint32_t offset, size;
  std::vector<std::uint32_t> lengths;  // the raw reads, in order
  std::string messages;                // console text
};

TEST(DiscSection, Chunking) {
  std::vector<std::uint32_t> big(511, 1024);
  big.push_back(992);
  const std::string misaligned = "Error: disk offset is not word aligned\n";
  const ChunkCase cases[] = {
      {0x40000, 0, {}, ""},
      {0x40000, 1024, {1024}, ""},
      {0x40000, 1056, {1024, 32}, ""},
      {0x40000, 0x7FFE0, big, ""},
      {0x40000, 1000, {1000}, "(Error: disk section not a multiple of 32\nError: length is not a multiple of 32\n"},
      {0x40002, 2048, {1024, 1024}, misaligned + misaligned},
  };
  for (const ChunkCase& c : cases) {
    inFreshProcess([&] {
      World world;
      request = {c.offset, c.size};
      EXPECT_EQ(world.run(&readSection), sim::RunEnd::Returned) << world.kernel->endMessage();
      EXPECT_EQ(world.console.text(), c.messages);
      const auto& trace = world.drive.trace();
      ASSERT_EQ(trace.size(), c.lengths.size());
      std::uint64_t at = c.offset & ~3u;
      for (std::size_t k = 0; k < trace.size(); ++k) {
        EXPECT_EQ(trace[k].length, c.lengths[k]) << "read " << k;
        EXPECT_EQ(trace[k].offset, at) << "read " << k;
        at += c.lengths[k];
      }
      const auto reads = world.callsOf(varn::kIoctlAsync);
      if (!reads.empty()) {
        std::uint32_t wordOffset;
        std::memcpy(&wordOffset, &reads[0].block[12], 4);
        EXPECT_EQ(wordOffset, 0x10000u);
        if (reads.size() > 1 && c.offset == 0x40000) {
          std::memcpy(&wordOffset, &reads[1].block[12], 4);
          EXPECT_EQ(wordOffset, 0x10100u);
        }
      }
      // The digest is over what arrived: the disc's bytes at the word-aligned offset.
      std::vector<std::uint8_t> bytes(c.size);
      sim::testDiscBytes(c.offset & ~3u, bytes.data(), c.size);
      EXPECT_EQ(hex(sectionDigest), testing_support::md5Hex(bytes.data(), bytes.size()));
    });
  }
}

// A failed read is reported and its chunk digested as buf holds it; the next chunk follows.
TEST(DiscSection, FailedReadIsStillDigested) {
  inFreshProcess([] {
    World world({}, planOf({"status=2@read#0"}));
    request = {0x40000, 2048};
    EXPECT_EQ(world.run(&readSection), sim::RunEnd::Returned);
    EXPECT_EQ(world.console.text(), "ERROR - Read command had an error\n");
    ASSERT_EQ(world.drive.trace().size(), 2u);
    // buf was never written before: the first chunk enters the digest as 1024 zero bytes.
    std::vector<std::uint8_t> bytes(2048, 0);
    sim::testDiscBytes(0x40000 + 1024, bytes.data() + 1024, 1024);
    EXPECT_EQ(hex(sectionDigest), testing_support::md5Hex(bytes.data(), bytes.size()));
  });
}

// Per chunk the messages come as: offset check, length check, completion message.
TEST(DiscSection, MessageOrder) {
  inFreshProcess([] {
    World world({}, planOf({"status=16@read#0", "recv-fail@read#1"}));
    request = {0x40001, 1000 + 1024};
    world.run(&readSection);
    EXPECT_EQ(world.console.text(),
              "(Error: disk section not a multiple of 32\n"
              "Error: disk offset is not word aligned\nERROR - Read command timed out\n"
              "Error: disk offset is not word aligned\nError: length is not a multiple of 32\n"
              "Receive error on replyQueue\n");
  });
}

// The product's loop runs iterations 0 to 99999 (the short test build is a different library).
TEST(StressLoop, ProductRunsTheFullCount) {
  EXPECT_EQ(dvd::firstIteration, 0);
  EXPECT_EQ(dvd::iterationCount, 100000);
}

TEST(StressLoop, FirstIterationsTranscript) {
  inFreshProcess([&] {
    sim::KernelConfig config;
    World stopped(config, {}, 3);  // three iterations
    EXPECT_EQ(stopped.run(), sim::RunEnd::Stopped) << stopped.kernel->endMessage();
    const std::string expected = kSetupLines + kOpenOk + matchedIteration(0) + matchedIteration(1) + matchedIteration(2);
    EXPECT_EQ(stopped.console.text(), expected);

    // The listed sections of the first four iterations.
    const sim::Section listed[] = {{0, 739980, 393440}, {1, 9096480, 222752}, {2, 22152936, 513632}, {3, 63544356, 501920}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sectionOf(i), listed[i]);
    EXPECT_NE(expected.find("Disk MD5 Sum: b8a95499f3f09d6b19ade058b64c5db0\n"
                            "Rand MD5 Sum: b8a95499f3f09d6b19ade058b64c5db0\n"),
              std::string::npos);

    // Iteration 0 reads its section from disc byte 0xF4A8C in 385 reads: 384 of 1024 bytes, one of 224.
    const auto& trace = stopped.drive.trace();
    std::vector<sim::CommandTrace> first;
    for (const auto& t : trace)
      if (t.iteration == 0) first.push_back(t);
    ASSERT_EQ(first.size(), 385u);
    EXPECT_EQ(first.front().offset, 0xF4A8Cu);
    EXPECT_EQ(first.back().length, 224u);
    EXPECT_EQ(first[383].length, 1024u);
  });
}

TEST(StressLoop, CorruptedReadFailsTheRun) {
  inFreshProcess([&] {
    World world({}, planOf({"corrupt=5@iter#1"}));
    EXPECT_EQ(world.run(), sim::RunEnd::DestroyedThread);
    const testing_support::Section s = sectionOf(1);
    const std::string good = patternMd5(s.offset, s.size);
    const std::string text = world.console.text();
    const std::string head = kSetupLines + kOpenOk + matchedIteration(0);
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string tail = text.substr(head.size());
    // Both digests, "Strings differ", no pause, and the failed verdict.
    const std::string iterationLine = "Iteration 1: Reading 222752 bytes from offset 9096480\n";
    ASSERT_EQ(tail.substr(0, iterationLine.size()), iterationLine);
    EXPECT_NE(tail.find("Rand MD5 Sum: " + good + "\nStrings differ\ndo_read_stress failed\n"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("Disk MD5 Sum: " + good), std::string::npos);
    EXPECT_EQ(tail.find("(doSleep)"), std::string::npos);
    EXPECT_TRUE(text.ends_with("Strings differ\ndo_read_stress failed\n"));
  });
}

// If the final destroy-thread returns, exit(0) reports itself and halts the thread.
TEST(StressLoop, VerdictThenExitWhenDestroyReturns) {
  inFreshProcess([&] {
    World world(configOf(planOf({"destroy-returns"})), planOf({"corrupt=0@iter#0"}));
    EXPECT_EQ(world.run(), sim::RunEnd::Exited);
    EXPECT_EQ(world.kernel->exitStatus(), 0);
    EXPECT_TRUE(world.console.text().ends_with("Strings differ\ndo_read_stress failed\nexit(0) called\n"));
  });
}

} // namespace
