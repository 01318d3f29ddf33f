// tests/sim/drive_test.cpp - the "/dev/di" drive: command blocks, transfers, rejections, the fault
// plan's actions and targets, counters and trace; and the image-file disc.
#include "sim/drive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/dvd_command.h"
#include "sim/pattern.h"

namespace {

using sim::Addr;
using sim::Completion;
using sim::ControlContext;
using sim::Drive;
using sim::DrivePlan;
using sim::FaultRule;
using sim::FaultTarget;
using sim::toAddr;

// A small disc held in a vector, without an in-memory view (the drive's copying path).
class VectorDisc : public sim::Disc {
 public:
  // The vector is taken by value, so a test that passes its own vector keeps a copy to compare the
  // results with.
  explicit VectorDisc(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
    // The offset is tested first so that the subtraction cannot wrap, and offset + n is never
    // formed because it could overflow. With 4096 bytes, a read of 64 at 4064 finds 32 left and is
    // refused before anything is copied.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    std::memcpy(dst, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Host memory that says the tool's words are big-endian, as the emulated target's are.
class BigEndianHostMemory : public sim::Memory {
 public:
  bool read(Addr a, void* d, std::size_t n) override { return host.read(a, d, n); }
  bool write(Addr a, const void* s, std::size_t n) override { return host.write(a, s, n); }
  // The one answer that differs from the host memory's. The byte order of the words that
  // Command::set() writes follows from it.
  bool bigEndian() const override { return true; }
  Addr recordArea(std::size_t bytes) override { return host.recordArea(bytes); }
  sim::HostMemory host;
};

// Fills the output buffer before a command, so that bytes the drive did not write can be
// recognised by untouched().
constexpr std::uint8_t kGuard = 0xEE;

// The tool's side of one command: its block, an output buffer with guard bytes behind it.
struct Command {
  // The block is 32 bytes, the input length run() passes unless a test asks for another.
  alignas(32) std::uint8_t block[32] = {};
  // Room for 1024 bytes, the longest read made here, and 16 more that must stay at the guard value
  // even then.
  std::uint8_t out[1024 + 16];
  Command() { std::memset(out, kGuard, sizeof out); }

  // Writes the command into byte 0 and the output address, the length and the word offset into the
  // words at 4, 8 and 12. The output buffer is not refilled, so a Command used twice still holds
  // the bytes of its first transfer.
  void set(sim::Memory& m, std::uint32_t command, std::uint32_t length, std::uint32_t wordOffset) {
    block[0] = static_cast<std::uint8_t>(command);
    // A 64-bit host address is cut to its low 32 bits here. The full address goes to control() as
    // an argument of its own.
    m.write32(toAddr(block + 4), static_cast<std::uint32_t>(toAddr(out)));
    m.write32(toAddr(block + 8), length);
    m.write32(toAddr(block + 12), wordOffset);
  }
};

struct DriveTest : ::testing::Test {
  sim::HostMemory memory;
  sim::PatternDisc pattern;
  // Overwritten by each control, so a test must look at it before it issues the next one.
  Completion completion;

  // One control through the drive as the kernel makes it; returns the completion status.
  std::uint32_t run(Drive& drive, Command& c, std::uint32_t command, std::uint32_t outLength, bool async = true,
                    std::uint32_t timers = 1, std::uint32_t inLength = 32) {
    // The run tells the drive the iteration: iteration i's reads come while i + 1 timers exist.
    drive.setIteration(static_cast<std::int64_t>(timers) - 1);
    // The output length is passed separately from the length in the block, which lets a test make
    // the two disagree.
    drive.control(memory, ControlContext{0}, command, toAddr(c.block), inLength, toAddr(c.out), outLength,
                  async, completion);
    return completion.status;
  }
  std::uint32_t read(Drive& drive, Command& c, std::uint64_t discOffset, std::uint32_t length,
                     std::uint32_t timers = 1) {
    // The block carries the offset in words of four bytes, so the disc offset should be a multiple
    // of 4. Other offsets are rounded down.
    c.set(memory, dvd::DI_CMD_RAW_READ, length, static_cast<std::uint32_t>(discOffset >> 2));
    return run(drive, c, dvd::DI_CMD_RAW_READ, length, true, timers);
  }
  // Pass the number of bytes that should have arrived. The scan runs on through the 16 bytes at
  // the end, so it finds an overrun even after a full 1024-byte read.
  static bool untouched(const Command& c, std::size_t from = 0) {
    for (std::size_t i = from; i < sizeof c.out; ++i) {
      if (c.out[i] != kGuard) return false;
    }
    return true;
  }
};

TEST_F(DriveTest, SetupAndDiscIdAndRawReadAtWordOffsetTimesFour) {
  std::vector<std::uint8_t> bytes(4096);
  // Seven is odd, so the values repeat only after 256 bytes and a read at a slightly wrong place
  // shows. Word offset 250 taken as a byte offset would also show, as 1000 - 250 is no multiple of
  // 256.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  VectorDisc disc(bytes);
  Drive drive(disc);
  Command c;
  c.set(memory, dvd::DI_CMD_SETUP, 0, 0);
  // Setup has no output, so address and length are 0. The synchronous call returns its result
  // directly and still fills in the completion.
  EXPECT_EQ(drive.control(memory, {}, dvd::DI_CMD_SETUP, toAddr(c.block), 32, 0, 0, false, completion), 0);
  EXPECT_EQ(completion.status, dvd::DI_STATUS_DONE);
  EXPECT_EQ(completion.latencyUs, Drive::kDefaultLatencyUs);

  c.set(memory, dvd::DI_CMD_READ_DISK_ID, 0, 0);
  // The block's length field is 0 here. The 32 bytes come from the start of the disc, whatever the
  // length field says.
  EXPECT_EQ(run(drive, c, dvd::DI_CMD_READ_DISK_ID, 32), dvd::DI_STATUS_DONE);
  EXPECT_EQ(std::memcmp(c.out, bytes.data(), 32), 0);
  EXPECT_TRUE(untouched(c, 32));

  Command r;
  EXPECT_EQ(read(drive, r, 1000, 96), dvd::DI_STATUS_DONE);
  EXPECT_EQ(std::memcmp(r.out, bytes.data() + 1000, 96), 0);
  EXPECT_TRUE(untouched(r, 96));
  // The low two bits of an offset do not survive the shift to words.
  Command low;
  // 1002 >> 2 is 250, and 250 * 4 is 1000, so the data starts two bytes before the offset asked
  // for.
  low.set(memory, dvd::DI_CMD_RAW_READ, 32, 1002 >> 2);
  run(drive, low, dvd::DI_CMD_RAW_READ, 32);
  EXPECT_EQ(std::memcmp(low.out, bytes.data() + 1000, 32), 0);

  EXPECT_EQ(drive.stats().setups, 1u);
  EXPECT_EQ(drive.stats().discIdReads, 1u);
  EXPECT_EQ(drive.stats().rawReads, 2u);
  // The disc ID's 32 bytes are counted along with the two raw reads, although the read counters
  // keep them apart.
  EXPECT_EQ(drive.stats().bytesRead, 32u + 96u + 32u);
}

TEST_F(DriveTest, PatternDiscReadsThePattern) {
  Drive drive(pattern);
  Command c;
  ASSERT_EQ(read(drive, c, sim::kPatternBase, 1024), dvd::DI_STATUS_DONE);
  // Written out as literals, so a change to the pattern generator shows here even though the other
  // comparisons take their expected bytes from that generator.
  const std::uint8_t first[8] = {0x18, 0x26, 0x00, 0xF3, 0x30, 0x0B, 0x4A, 0x8D};
  EXPECT_EQ(std::memcmp(c.out, first, 8), 0);
  std::uint8_t want[224];
  // The offset is a multiple of 4 but not of 32, and 224 bytes is shorter than a full 1024-byte
  // chunk.
  sim::testDiscBytes(0xF4A8C, want, sizeof want);
  Command d;
  ASSERT_EQ(read(drive, d, 0xF4A8C, 224), dvd::DI_STATUS_DONE);
  EXPECT_EQ(std::memcmp(d.out, want, sizeof want), 0);
  // The whole test disc reads, up to its last byte.
  Command e;
  EXPECT_EQ(read(drive, e, sim::kTestDiscSize - 32, 32), dvd::DI_STATUS_DONE);
}

TEST_F(DriveTest, BlocksThatDoNotFitTheirControlAreRejectedWithoutTransfer) {
  Drive drive(pattern);
  struct Case {
    const char* what;
    // The length goes into the block, while the output and input lengths go to the control. Each
    // case breaks one agreement between them or one limit of the disc.
    std::uint32_t blockCommand, controlCommand, length, outLength, inLength;
    std::uint64_t offset;
    std::uint32_t status;
  } cases[] = {
      {"command byte differs from the control", dvd::DI_CMD_RAW_READ, dvd::DI_CMD_READ_DISK_ID, 32, 32, 32, 0x40000,
       dvd::DI_STATUS_ERROR},
      {"length beyond the output buffer", dvd::DI_CMD_RAW_READ, dvd::DI_CMD_RAW_READ, 1024, 1000, 32, 0x40000,
       dvd::DI_STATUS_ERROR},
      {"input length not 32", dvd::DI_CMD_RAW_READ, dvd::DI_CMD_RAW_READ, 32, 32, 31, 0x40000, dvd::DI_STATUS_ERROR},
      {"unknown command", 0x12, 0x12, 32, 32, 32, 0x40000, dvd::DI_STATUS_ERROR},
      {"disc ID into less than 32 bytes", dvd::DI_CMD_READ_DISK_ID, dvd::DI_CMD_READ_DISK_ID, 0, 16, 32, 0,
       dvd::DI_STATUS_ERROR},
      {"read past the end", dvd::DI_CMD_RAW_READ, dvd::DI_CMD_RAW_READ, 64, 64, 32, sim::kTestDiscSize - 32,
       dvd::DI_STATUS_ERROR},
      {"read far past the end", dvd::DI_CMD_RAW_READ, dvd::DI_CMD_RAW_READ, 64, 64, 32, 0x3FFFFFFFCull,
       dvd::DI_STATUS_ERROR},
      {"zero-length read", dvd::DI_CMD_RAW_READ, dvd::DI_CMD_RAW_READ, 0, 0, 32, 0x40000, dvd::DI_STATUS_DONE},
  };
  // A new Command for each case gives untouched() a freshly filled buffer, so not even part of a
  // refused read can go unnoticed.
  for (const Case& k : cases) {
    Command c;
    c.set(memory, k.blockCommand, k.length, static_cast<std::uint32_t>(k.offset >> 2));
    EXPECT_EQ(run(drive, c, k.controlCommand, k.outLength, true, 1, k.inLength), k.status) << k.what;
    EXPECT_TRUE(untouched(c)) << k.what;
  }
  // The first five cases are malformed commands. The two reads past the end also complete with an
  // error but are not counted as rejected, and the zero-length read succeeds.
  EXPECT_EQ(drive.stats().rejected, 5u);
  // Synchronous controls report failure in their result.
  Command c;
  // The block says raw read and the control says setup. The mismatch that gives an asynchronous
  // caller an error status gives a synchronous one kErrFailed.
  c.set(memory, dvd::DI_CMD_RAW_READ, 32, 0);
  EXPECT_EQ(drive.control(memory, {}, dvd::DI_CMD_SETUP, toAddr(c.block), 32, 0, 0, false, completion), sim::kErrFailed);
}

TEST_F(DriveTest, BigEndianBlocksAreDecodedInTheToolsOrder) {
  BigEndianHostMemory big;
  Drive drive(pattern);
  Command c;
  // Word offset 0x10000 is byte 0x40000, where the pattern starts. The length 32 occupies bytes 8
  // to 11, and decoded in the opposite order it would be 0x20000000, far beyond the output buffer.
  c.set(big, dvd::DI_CMD_RAW_READ, 32, 0x10000);
  EXPECT_EQ(c.block[11], 32);  // stored most significant byte first
  // run() would use the fixture's host memory, so this test sets the iteration and calls control()
  // itself with the big-endian one.
  drive.setIteration(0);
  drive.control(big, ControlContext{0}, dvd::DI_CMD_RAW_READ, toAddr(c.block), 32, toAddr(c.out), 32, true,
                completion);
  EXPECT_EQ(completion.status, dvd::DI_STATUS_DONE);
  EXPECT_EQ(c.out[0], 0x18);
}

// One fault rule applied to the read at pattern offset 0 (disc 0x40000), 64 bytes.
struct ActionCase {
  const char* what;
  FaultRule rule;
  std::uint32_t status;
  // When false, the whole output buffer must still hold its guard bytes, even if the status is
  // done.
  bool transferred;
  int corruptAt;  // -1: none
  std::uint8_t mask;
  bool receiveFails, lost;
  std::uint64_t latency;
};

// The target stays at its default, under which the rule applies to raw reads. The value means what
// the action makes of it: a status, a latency in microseconds, a byte count or a shift.
FaultRule rule(FaultRule::Action action, std::uint32_t value = 0, std::uint64_t offset = 0, std::uint8_t mask = 0xFF) {
  FaultRule r;
  r.action = action;
  r.value = value;
  r.offset = offset;
  r.mask = mask;
  return r;
}

TEST_F(DriveTest, FaultActions) {
  using A = FaultRule::Action;
  // An injected status stops the transfer, even status 1, which means done. Receive failure and
  // loss leave both data and status good and show only in the completion's flags. 200 is the
  // latency when no rule changes it.
  const ActionCase cases[] = {
      {"status error", rule(A::Status, 2), 2, false, -1, 0, false, false, 200},
      {"status timeout", rule(A::Status, 16), 16, false, -1, 0, false, false, 200},
      {"status zero", rule(A::Status, 0), 0, false, -1, 0, false, false, 200},
      {"status all ones", rule(A::Status, 0xFFFFFFFF), 0xFFFFFFFF, false, -1, 0, false, false, 200},
      {"status done injected still transfers nothing", rule(A::Status, 1), 1, false, -1, 0, false, false, 200},
      {"receive failure", rule(A::ReceiveFail), 1, true, -1, 0, true, false, 200},
      {"lost", rule(A::Lost), 1, true, -1, 0, false, true, 200},
      {"latency", rule(A::Latency, 5000), 1, true, -1, 0, false, false, 5000},
      {"corrupt default mask", rule(A::Corrupt, 0, 5), 1, true, 5, 0xFF, false, false, 200},
      {"corrupt one bit of the last byte", rule(A::Corrupt, 0, 63, 0x10), 1, true, 63, 0x10, false, false, 200},
      {"corrupt outside the chunk", rule(A::Corrupt, 0, 64, 0x10), 1, true, -1, 0, false, false, 200},
  };
  std::uint8_t want[64];
  sim::testDiscBytes(sim::kPatternBase, want, sizeof want);
  for (const ActionCase& k : cases) {
    DrivePlan plan;
    plan.rules.push_back(k.rule);
    // A new drive for each case, so the counters checked below start from zero.
    Drive drive(pattern, plan);
    Command c;
    EXPECT_EQ(read(drive, c, sim::kPatternBase, 64), k.status) << k.what;
    EXPECT_EQ(completion.receiveFails, k.receiveFails) << k.what;
    EXPECT_EQ(completion.lost, k.lost) << k.what;
    EXPECT_EQ(completion.latencyUs, k.latency) << k.what;
    if (!k.transferred) {
      EXPECT_TRUE(untouched(c)) << k.what;  // the buffer keeps what it held
      continue;
    }
    std::uint8_t expect[64];
    std::memcpy(expect, want, sizeof expect);
    // The expected bytes are the disc's own with one byte XORed. Mask 0x10 flips a single bit,
    // while 0xFF inverts the whole byte.
    if (k.corruptAt >= 0) expect[k.corruptAt] ^= k.mask;
    EXPECT_EQ(std::memcmp(c.out, expect, sizeof expect), 0) << k.what;
    EXPECT_TRUE(untouched(c, 64)) << k.what;
    // Offset 63 is the last byte of the read and 64 is the first one beyond it. A corruption that
    // hits nothing must not be counted.
    EXPECT_EQ(drive.stats().corruptedReads, k.corruptAt >= 0 ? 1u : 0u) << k.what;
  }
}

// The transfer actions: what arrives instead of the disc's bytes, with status done, and the trace
// naming the action in effect. Reads of 64 bytes at disc byte 4096, iteration 1; iteration 0 read
// at 1024 before it (the previous section).
TEST_F(DriveTest, TransferActionsDeliverTheirBytesAndTheTraceNamesThem) {
  using A = FaultRule::Action;
  std::vector<std::uint8_t> bytes(16384);
  // The i >> 8 term keeps bytes a multiple of 256 apart from being equal. Without it the data at
  // 1024, 2048 and 4096 would be the same and several cases would prove nothing; with it they
  // start with 7, 11 and 19.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3 + (i >> 8));
  VectorDisc disc(bytes);
  auto from = [&](std::size_t at) { return std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 64); };
  auto swapped = [&](std::size_t unit) {
    std::vector<std::uint8_t> v = from(4096);
    // Reverses each group of bytes: units of 2 turn 0 1 2 3 into 1 0 3 2, and units of 4 turn it
    // into 3 2 1 0.
    for (std::size_t i = 0; i < v.size(); i += unit) std::reverse(v.begin() + i, v.begin() + i + unit);
    return v;
  };
  std::vector<std::uint8_t> shortOne = from(4096);
  // Only the first 20 bytes arrive, and the rest of the buffer must keep what it held before the
  // read.
  std::fill(shortOne.begin() + 20, shortOne.end(), kGuard);
  struct Case {
    const char* what;
    FaultRule rule;
    std::uint32_t status;
    std::vector<std::uint8_t> arrives; // empty: nothing arrives
  } cases[] = {
      {"zero fill", rule(A::ZeroFill), 1, std::vector<std::uint8_t>(64, 0x00)},
      {"0xFF fill", rule(A::FfFill), 1, std::vector<std::uint8_t>(64, 0xFF)},
      {"short transfer", rule(A::ShortTransfer, 20), 1, shortOne},
      {"short transfer of nothing", rule(A::ShortTransfer, 0), 1, {}},
      {"shifted on", rule(A::Shifted, 100), 1, from(4196)},
      {"shifted back", rule(A::Shifted, static_cast<std::uint32_t>(-2048)), 1, from(2048)},
      {"shifted before the disc", rule(A::Shifted, static_cast<std::uint32_t>(-5000)), 2, {}},
      {"word offset as bytes", rule(A::WordOffsetAsBytes), 1, from(1024)},
      {"swap16", rule(A::Swap16), 1, swapped(2)},
      {"swap32", rule(A::Swap32), 1, swapped(4)},
      {"previous section", rule(A::PreviousSection), 1, from(1024)},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The rule is held to iteration 1, so the first read stays as it is and serves as the previous
    // section.
    k.rule.target.kind = FaultTarget::Kind::Iteration;
    k.rule.target.index = 1;
    DrivePlan plan;
    plan.rules.push_back(k.rule);
    Drive drive(disc, plan);
    drive.setTrace(true);
    Command before, c;
    // One timer stands for iteration 0 and two for iteration 1.
    ASSERT_EQ(read(drive, before, 1024, 64, 1), dvd::DI_STATUS_DONE);
    EXPECT_EQ(read(drive, c, 4096, 64, 2), k.status);
    if (k.arrives.empty()) {
      EXPECT_TRUE(untouched(c));
    } else {
      EXPECT_EQ(std::vector<std::uint8_t>(c.out, c.out + 64), k.arrives);
      EXPECT_TRUE(untouched(c, 64));
    }
    ASSERT_EQ(drive.trace().size(), 2u);
    EXPECT_FALSE(drive.trace()[0].transferFault);
    const sim::CommandTrace& t = drive.trace()[1];
    EXPECT_FALSE(t.statusInjected);
    // The shift to before the disc ends in an error, so no transfer action is expected to be named
    // for it. Its status comes from the failed read, which is why statusInjected is false there as
    // well.
    if (k.status == dvd::DI_STATUS_DONE) {
      EXPECT_EQ(t.transferFault, std::optional<A>(k.rule.action));
    }
    // The rule counts as fired in every case, including the one whose read failed.
    EXPECT_EQ(drive.stats().ruleFired[0], 1u);
  }
}

TEST_F(DriveTest, AnInjectedStatusOutranksATransferAction) {
  using A = FaultRule::Action;
  DrivePlan plan;
  // The injected status is 1, the same as an ordinary success, so the status alone cannot show
  // which rule won. The guard bytes can: zero fill would have replaced the first 64.
  plan.rules = {rule(A::ZeroFill), rule(A::Status, 1)};
  Drive drive(pattern, plan);
  drive.setTrace(true);
  Command c;
  EXPECT_EQ(read(drive, c, sim::kPatternBase, 64), dvd::DI_STATUS_DONE);
  EXPECT_TRUE(untouched(c));
  EXPECT_TRUE(drive.trace()[0].statusInjected);
  EXPECT_FALSE(drive.trace()[0].transferFault);
}

// Iteration 0 has no previous section: its reads are left as they are.
TEST_F(DriveTest, PreviousSectionInTheFirstIterationChangesNothing) {
  DrivePlan plan;
  // This rule has no iteration in its target, so it does match the read. It finds no earlier
  // section to take bytes from, and the trace then names no action.
  plan.rules = {rule(FaultRule::Action::PreviousSection)};
  Drive drive(pattern, plan);
  drive.setTrace(true);
  Command c;
  ASSERT_EQ(read(drive, c, sim::kPatternBase, 64, 1), dvd::DI_STATUS_DONE);
  std::uint8_t want[64];
  sim::testDiscBytes(sim::kPatternBase, want, sizeof want);
  EXPECT_EQ(std::memcmp(c.out, want, sizeof want), 0);
  EXPECT_FALSE(drive.trace()[0].transferFault);
}

TEST_F(DriveTest, SetupAndDiscIdTargets) {
  DrivePlan plan;
  FaultRule s = rule(FaultRule::Action::Status, 16);
  s.target.kind = FaultTarget::Kind::DiscId;
  plan.rules.push_back(s);
  FaultRule setup = rule(FaultRule::Action::Status, 2);
  setup.target.kind = FaultTarget::Kind::Setup;
  plan.rules.push_back(setup);
  Drive drive(pattern, plan);
  Command c;
  c.set(memory, dvd::DI_CMD_SETUP, 0, 0);
  // The setup is synchronous, so its injected status 2 comes back as kErrFailed. The disc ID read
  // below is asynchronous and its status 16 arrives unchanged in the completion.
  EXPECT_EQ(drive.control(memory, {}, dvd::DI_CMD_SETUP, toAddr(c.block), 32, 0, 0, false, completion), sim::kErrFailed);
  c.set(memory, dvd::DI_CMD_READ_DISK_ID, 0, 0);
  EXPECT_EQ(run(drive, c, dvd::DI_CMD_READ_DISK_ID, 32), 16u);
  EXPECT_TRUE(untouched(c));
  Command r;
  EXPECT_EQ(read(drive, r, sim::kPatternBase, 32), 1u);  // raw reads are not targeted
}

// The stress loop's shape: iteration i's reads happen while i + 1 timers exist.
TEST_F(DriveTest, TargetsCountReadsIterationsAndChunks) {
  DrivePlan plan;
  // The chunk matters only for the IterationChunk kind, so the other two rules pass 0.
  auto add = [&](FaultTarget::Kind kind, std::uint64_t index, std::uint32_t chunk, std::uint32_t status) {
    FaultRule r = rule(FaultRule::Action::Status, status);
    r.target.kind = kind;
    r.target.index = index;
    r.target.chunk = chunk;
    plan.rules.push_back(r);
  };
  add(FaultTarget::Kind::Read, 1, 0, 101);            // the second raw read of the run
  add(FaultTarget::Kind::IterationChunk, 1, 2, 102);  // chunk 2 of iteration 1
  add(FaultTarget::Kind::Iteration, 3, 0, 103);       // all of iteration 3
  Drive drive(pattern, plan);
  drive.setTrace(true);
  struct Step {
    std::uint32_t timers, chunks;
  } steps[] = {{1, 3}, {2, 4}, {3, 0}, {4, 2}, {5, 1}};  // iteration 2 reads nothing (size 0)
  std::vector<std::uint32_t> statuses;
  for (const Step& s : steps) {
    for (std::uint32_t k = 0; k < s.chunks; ++k) {
      Command c;
      statuses.push_back(read(drive, c, sim::kPatternBase + 4096 * s.timers + 1024 * k, 1024, s.timers));
    }
  }
  // Three reads of iteration 0 with the second one hit, four of iteration 1 with chunk 2 hit, both
  // reads of iteration 3, and one clean read of iteration 4.
  const std::vector<std::uint32_t> want = {1, 101, 1, 1, 1, 102, 1, 103, 103, 1};
  EXPECT_EQ(statuses, want);
  ASSERT_EQ(drive.trace().size(), want.size());
  // Entry 5 is the third read of iteration 1, after three reads of iteration 0. The trace index
  // runs through the whole run, whereas the chunk number starts again at 0 in each iteration.
  const sim::CommandTrace& t = drive.trace()[5];
  EXPECT_EQ(t.index, 5u);
  EXPECT_EQ(t.iteration, 1);
  EXPECT_EQ(t.chunk, 2u);
  EXPECT_EQ(t.offset, sim::kPatternBase + 4096 * 2 + 2048);
  EXPECT_EQ(t.length, 1024u);
  EXPECT_EQ(t.status, 102u);
  EXPECT_EQ(drive.trace()[9].iteration, 4);
  EXPECT_EQ(drive.trace()[9].chunk, 0u);
  // One hit from the read rule, one from the chunk rule and two from the iteration rule.
  EXPECT_EQ(drive.stats().faultsApplied, 4u);
}

// Rules of one action whose reads overlap apply in order: on a shared read the later one is in
// effect, and only it counts as fired there; the random mode's fault comes after every rule.
TEST_F(DriveTest, OnSharedReadsTheRuleInEffectIsTheOneCounted) {
  sim::FaultPlan plan;
  std::string error;
  ASSERT_TRUE(sim::parseFaultRule("status=2@read,status=3@iter#1,latency=700@read,latency=900@read#0,recv-fail@read",
                                  plan, error))
      << error;
  Drive drive(pattern, plan.drive);
  std::vector<std::uint32_t> statuses, latencies;
  for (std::uint32_t timers : {1u, 1u, 2u, 2u}) {  // two reads of iteration 0, two of iteration 1
    Command c;
    statuses.push_back(read(drive, c, sim::kPatternBase, 64, timers));
    latencies.push_back(static_cast<std::uint32_t>(completion.latencyUs));
  }
  EXPECT_EQ(statuses, (std::vector<std::uint32_t>{2, 2, 3, 3}));
  EXPECT_EQ(latencies, (std::vector<std::uint32_t>{900, 700, 700, 700}));
  // Rule 0 sets the status on the first two reads and rule 1 takes over for the last two. Rule 3
  // takes the latency of read 0, which leaves rule 2 with three. The receive failure has no rival
  // and fires on all four.
  EXPECT_EQ(drive.stats().ruleFired, (std::vector<std::uint64_t>{2, 2, 3, 1, 4}));
  EXPECT_EQ(drive.stats().faultsApplied, 4u + 2 + 4 + 1 + 4);  // every rule that matched, as before

  // The random mode's status replaces the rule's on the reads it faults with one.
  sim::FaultPlan mixed;
  ASSERT_TRUE(sim::parseFaultRule("status=2@read,random:5:1:1", mixed, error)) << error;
  std::vector<FaultRule> drawn;
  // The expected counts are worked out from the same expansion the drive is compared with, so no
  // drawn value has to be written down here. One fault for each of the first six chunks is
  // required.
  sim::expandRandom(*mixed.drive.random, [&drawn](const FaultRule& r) {
    if (r.target.chunk < 6) drawn.push_back(r);
  });
  ASSERT_EQ(drawn.size(), 6u);
  std::uint64_t ruleInEffect = 0, randomInEffect = 0;
  for (const FaultRule& r : drawn) {
    // A drawn status replaces the rule's, so the rule is in effect only on reads that drew
    // something else. A drawn latency, for example, would leave both in effect and count on both
    // sides.
    ruleInEffect += r.action == FaultRule::Action::Status ? 0 : 1;
    randomInEffect += r.action == FaultRule::Action::Corrupt ? 0 : 1;  // the rule's status transfers nothing
  }
  ASSERT_GT(ruleInEffect, 0u);
  // With the check above, this makes sure that the six draws hold at least one status and at least
  // one other action. Otherwise one side of the comparison would go untested.
  ASSERT_LT(ruleInEffect, 6u);
  Drive randomDrive(pattern, mixed.drive);
  // All six reads belong to iteration 0, so they are its chunks 0 to 5, the ones the filter kept.
  for (int k = 0; k < 6; ++k) {
    Command c;
    read(randomDrive, c, sim::kPatternBase, 64, 1);
  }
  EXPECT_EQ(randomDrive.stats().ruleFired, (std::vector<std::uint64_t>{ruleInEffect}));
  EXPECT_EQ(randomDrive.stats().randomFired, randomInEffect);
}

TEST_F(DriveTest, IterationCorruptOffsetsCountFromTheSectionStart) {
  DrivePlan plan;
  // Section offset 1030 lies 6 bytes into the second chunk, as the first one covers 0 to 1023.
  FaultRule r = rule(FaultRule::Action::Corrupt, 0, 1024 + 6, 0x01);  // byte 6 of the section's second chunk
  r.target.kind = FaultTarget::Kind::Iteration;
  r.target.index = 0;
  plan.rules.push_back(r);
  FaultRule far = rule(FaultRule::Action::Corrupt, 0, 5000, 0x01);  // beyond the section: nothing
  far.target.kind = FaultTarget::Kind::Iteration;
  far.target.index = 0;
  plan.rules.push_back(far);
  Drive drive(pattern, plan);
  const std::uint64_t start = sim::kPatternBase + 0xB4A8C;
  std::uint8_t want[1024];
  for (int k = 0; k < 3; ++k) {
    Command c;
    // Two full chunks and a short one make a section of 2272 bytes, so offset 5000 falls in none
    // of them.
    const std::uint32_t length = k < 2 ? 1024 : 224;
    read(drive, c, start + 1024 * k, length);
    sim::testDiscBytes(start + 1024 * k, want, length);
    if (k == 1) want[6] ^= 0x01;
    EXPECT_EQ(std::memcmp(c.out, want, length), 0) << "chunk " << k;
  }
  // Only the read that holds byte 1030 counts as corrupted, although both rules target all three
  // reads.
  EXPECT_EQ(drive.stats().corruptedReads, 1u);
}

TEST_F(DriveTest, ChunkCorruptOffsetsCountFromTheChunk) {
  DrivePlan plan;
  // With a chunk target, 6 means byte 6 of that chunk. The same byte needs offset 1030 when the
  // target is a whole iteration.
  FaultRule r = rule(FaultRule::Action::Corrupt, 0, 6, 0x80);
  r.target.kind = FaultTarget::Kind::IterationChunk;
  r.target.index = 0;
  r.target.chunk = 1;
  plan.rules.push_back(r);
  Drive drive(pattern, plan);
  Command a, b;
  // This read is chunk 0. It has to come first so that the next one is chunk 1 and meets the rule.
  read(drive, a, sim::kPatternBase, 1024);
  read(drive, b, sim::kPatternBase + 1024, 1024);
  std::uint8_t want[1024];
  sim::testDiscBytes(sim::kPatternBase + 1024, want, sizeof want);
  want[6] ^= 0x80;
  EXPECT_EQ(std::memcmp(b.out, want, sizeof want), 0);
}

TEST_F(DriveTest, SetPlanReplacesTheRules) {
  Drive drive(pattern);
  DrivePlan plan;
  plan.rules.push_back(rule(FaultRule::Action::Status, 2));
  drive.setPlan(plan);
  Command c;
  EXPECT_EQ(read(drive, c, sim::kPatternBase, 32), 2u);
  // An empty plan removes the old rules rather than adding to them, so the same read succeeds
  // again.
  drive.setPlan({});
  EXPECT_EQ(read(drive, c, sim::kPatternBase, 32), 1u);
}

// --- the image disc

struct ImageDiscTest : ::testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    // The process ID and the test's name keep tests that run at the same time out of each other's
    // directory.
    dir = std::filesystem::temp_directory_path() /
          ("sim_image_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  // Runs even when an assertion ended the test early. A file without any permissions can still be
  // removed, since that depends on the directory's.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

TEST_F(ImageDiscTest, ReadsAFileAtOffsetsAndKnowsItsSize) {
  std::vector<std::uint8_t> bytes(10000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  std::string error;
  auto disc = sim::ImageDisc::open(file("small.img", bytes), error);
  ASSERT_NE(disc, nullptr) << error;
  EXPECT_EQ(disc->size(), 10000u);  // smaller than a test disc: the front end's check, not the disc's
  std::uint8_t got[100];
  // 9900 + 100 is exactly the file's size, so this read must pass, while one byte further on must
  // fail.
  ASSERT_TRUE(disc->read(9900, got, 100));
  EXPECT_EQ(std::memcmp(got, bytes.data() + 9900, 100), 0);
  EXPECT_FALSE(disc->read(9901, got, 100));
  // The sum of offset and length wraps round to 89 in 64 bits, so a check that simply adds the two
  // would let this read through.
  EXPECT_FALSE(disc->read(~std::uint64_t{0} - 10, got, 100));
  // Through the drive: a read past the end completes with an error and transfers nothing.
  sim::HostMemory memory;
  Drive drive(*disc);
  Command c;
  // 9984 + 64 is 10048, which is 48 bytes past the end. The read at 9936 further down ends exactly
  // at 10000 and succeeds.
  c.set(memory, dvd::DI_CMD_RAW_READ, 64, 9984 / 4);
  Completion completion;
  drive.control(memory, {0}, dvd::DI_CMD_RAW_READ, toAddr(c.block), 32, toAddr(c.out), 64, true, completion);
  EXPECT_EQ(completion.status, dvd::DI_STATUS_ERROR);
  c.set(memory, dvd::DI_CMD_RAW_READ, 64, 9936 / 4);
  drive.control(memory, {0}, dvd::DI_CMD_RAW_READ, toAddr(c.block), 32, toAddr(c.out), 64, true, completion);
  EXPECT_EQ(completion.status, dvd::DI_STATUS_DONE);
  EXPECT_EQ(std::memcmp(c.out, bytes.data() + 9936, 64), 0);
}

TEST_F(ImageDiscTest, UnusablePathsGiveAOneLineReason) {
  std::string error;
  // A missing path gives the system's own message. A directory and a character device do exist, so
  // they need reasons of their own.
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {(dir / "missing.img").string(), "No such file or directory"},
      {dir.string(), "is a directory"},
      {"/dev/null", "is neither a regular file nor a block device"},
  };
  for (const Case& k : cases) {
    // Cleared each time, so that text left from the previous path cannot satisfy the searches
    // below.
    error.clear();
    EXPECT_EQ(sim::ImageDisc::open(k.path, error), nullptr) << k.path;
    EXPECT_NE(error.find(k.path), std::string::npos) << error;
    EXPECT_NE(error.find(k.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST_F(ImageDiscTest, UnreadableFileIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = file("locked.img", std::vector<std::uint8_t>(64));
  ::chmod(path.c_str(), 0);
  std::string error;
  EXPECT_EQ(sim::ImageDisc::open(path, error), nullptr);
  // The system's reason for the failed open has to reach the caller.
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
}

TEST_F(ImageDiscTest, EmptyFileOpensWithSizeZero) {
  std::string error;
  auto disc = sim::ImageDisc::open(file("empty.img", {}), error);
  ASSERT_NE(disc, nullptr) << error;
  EXPECT_EQ(disc->size(), 0u);
  std::uint8_t b;
  // With no bytes in the file, even offset 0 is at the end, so a one-byte read fails while opening
  // the file is no error.
  EXPECT_FALSE(disc->read(0, &b, 1));
}

} // namespace
