// tests/emu/probe_image_test.cpp - the target's start-up, exit and copy routines on the small test
// images: exit's line and spin, main's return, a runaway image, the word-store rule in big-endian
// memory (against the host's own memcpy and strncpy) and the runner's watch on it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sim/hex.h"
#include "sys/varn.h"
#include "tests/emu/images/probe.h"
#include "tests/emu/target_world.h"

using emu_test::kBadCopyImage;
using emu_test::kProbeImage;
using emu_test::TargetWorld;

namespace {

struct ExitCase {
  std::int32_t status;
  const char* line;
};

class ProbeExit : public testing::TestWithParam<ExitCase> {};

// exit prints its line and then spins in place until the runner ends the run, status in r0.
TEST_P(ProbeExit, PrintsItsLineThenSpinsUntilTheRunnerEndsIt) {
  TargetWorld world(kProbeImage);
  ASSERT_TRUE(world.loaded());
  world.write32("probeMode", kProbeExit);
  world.write32("probeValue", static_cast<std::uint32_t>(GetParam().status));
  emu::Options options;
  options.spinLimit = 1000;
  EXPECT_EQ(world.run(options), sim::RunEnd::Exited) << world.kernel->endMessage();
  EXPECT_EQ(world.kernel->exitStatus(), GetParam().status);
  EXPECT_EQ(world.console.text(), GetParam().line);
  EXPECT_EQ(world.machine->registers().pc, world.address("__sys_halt"));
  EXPECT_EQ(world.machine->registers().r0, static_cast<std::uint32_t>(GetParam().status));
  // Start-up's call is the only kernel call: the spin makes none.
  ASSERT_EQ(world.kernel->calls().size(), 1u);
  EXPECT_EQ(world.kernel->calls()[0].service, varn::kSetThreadPriority);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ProbeExit,
                         testing::Values(ExitCase{0, "exit(0) called\n"}, ExitCase{-5, "exit(-5) called\n"},
                                         ExitCase{-2147483647 - 1, "exit(-2147483648) called\n"}));

TEST(ProbeImage, MainsResultReachesTheReturnAddress) {
  TargetWorld world(kProbeImage);
  ASSERT_TRUE(world.loaded());
  world.write32("probeValue", 0x12345678);
  EXPECT_EQ(world.run(), sim::RunEnd::Returned) << world.kernel->endMessage();
  EXPECT_EQ(world.kernel->mainResult(), 0x12345678);
  EXPECT_EQ(world.machine->registers().sp, world.address("_initStack") + 0x20000u);
  EXPECT_EQ(world.machine->registers().pc, emu::Machine::kReturnAddress);
}

// A branch to itself outside exit halts the thread as well: the runner finds it in the code, with
// no symbol to go by.
TEST(ProbeImage, BranchToItselfInMainHalts) {
  TargetWorld world(kProbeImage);
  ASSERT_TRUE(world.loaded());
  world.write32("probeMode", kProbeRunaway);
  emu::Options options;
  options.instructionBudget = 100000;  // a missed spin would end as a fault
  EXPECT_EQ(world.run(options), sim::RunEnd::Exited) << world.kernel->endMessage();
  const auto main = world.machine->symbol("_ZN3dvd4mainEv");
  ASSERT_TRUE(main.has_value());
  const std::uint32_t pc = world.machine->registers().pc;
  EXPECT_TRUE(pc >= main->address && pc < main->address + main->size) << std::hex << pc;
}

// A loop of any other shape ends when the quiet budget runs out, as a fault naming the pc.
TEST(ProbeImage, BusyLoopEndsWhenTheQuietBudgetRunsOut) {
  TargetWorld world(kProbeImage);
  ASSERT_TRUE(world.loaded());
  world.write32("probeMode", kProbeBusy);
  emu::Options options;
  options.quietBudget = 100000;
  EXPECT_EQ(world.run(options), sim::RunEnd::Fault);
  const std::string& message = world.kernel->endMessage();
  EXPECT_NE(message.find("more than 100000 instructions without a kernel call or console output (pc "),
            std::string::npos)
      << message;
  EXPECT_GT(world.machine->instructions(), 100000u);
  EXPECT_LT(world.machine->instructions(), 100100u);
  const auto main = world.machine->symbol("_ZN3dvd4mainEv");
  ASSERT_TRUE(main.has_value());
  const std::uint32_t pc = world.machine->registers().pc;
  EXPECT_TRUE(pc >= main->address && pc < main->address + main->size) << std::hex << pc;
  EXPECT_NE(message.find(sim::hex32(pc)), std::string::npos) << message;
}

// The image's memcpy and strncpy on its own static storage (the word-store region, big-endian),
// against the host's on a copy of the same bytes. The runner stops the run if either routine
// stores less than a whole word there.
struct Copy {
  std::uint32_t routine, dst, src, n;  // dst and src: offsets into the arena
};

void runCopies(const std::vector<Copy>& copies, const std::vector<std::uint8_t>& arena) {
  ASSERT_LE(copies.size(), kProbeMaxCopies);
  ASSERT_EQ(arena.size(), kProbeArenaBytes);
  TargetWorld world(kProbeImage);
  ASSERT_TRUE(world.loaded());
  const std::uint32_t base = world.address("probeArena");
  const std::uint32_t table = world.address("probeCopies");
  ASSERT_EQ(base % 4, 0u);
  ASSERT_TRUE(world.machine->memory().write(base, arena.data(), arena.size()));
  world.write32("probeMode", kProbeCopies);
  world.write32("probeCopyCount", static_cast<std::uint32_t>(copies.size()));
  std::vector<std::uint8_t> model = arena;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const Copy& c = copies[i];
    const std::uint32_t fields[] = {c.routine, base + c.dst, base + c.src, c.n};
    for (int f = 0; f < 4; ++f) ASSERT_TRUE(world.machine->memory().write32(table + 16 * i + 4 * f, fields[f]));
    // The host's routines on the model, from a copy of the source bytes (sources and destinations
    // never overlap; the copy keeps the compiler from suspecting they might).
    std::vector<char> from(model.begin() + c.src, model.begin() + c.src + c.n);
    from.push_back('\0');
    if (c.routine == kProbeStrncpy) {
      std::strncpy(reinterpret_cast<char*>(&model[c.dst]), from.data(), c.n);
    } else {
      std::memcpy(&model[c.dst], from.data(), c.n);
    }
  }
  ASSERT_EQ(world.run(), sim::RunEnd::Returned) << world.kernel->endMessage();
  EXPECT_EQ(world.kernel->mainResult(), static_cast<std::int32_t>(copies.size()));
  std::vector<std::uint8_t> after(arena.size());
  ASSERT_TRUE(world.machine->memory().read(base, after.data(), after.size()));
  for (std::size_t i = 0; i < after.size(); ++i)
    ASSERT_EQ(after[i], model[i]) << "arena byte " << i << " differs from the host's copy";
}

// Sources live in the first half of the arena, destinations in the second, so no copy overlaps.
constexpr std::uint32_t kSrc = 0;
constexpr std::uint32_t kDst = 512;

std::vector<std::uint8_t> patternedArena() {
  // Bytes that differ from their neighbours, so a byte stored in the wrong lane shows.
  std::vector<std::uint8_t> arena(kProbeArenaBytes);
  for (std::size_t i = 0; i < arena.size(); ++i) arena[i] = static_cast<std::uint8_t>(0x40 + i * 7);
  return arena;
}

// Lays the copies out in slots of the destination half, each with untouched bytes around it (a
// copy's dst is its offset within its slot), in as many runs as it takes.
void runInSlots(const std::vector<Copy>& copies, const std::vector<std::uint8_t>& arena) {
  constexpr std::uint32_t kSlot = 48;
  constexpr std::size_t kSlots = (kProbeArenaBytes - kDst) / kSlot;
  std::vector<Copy> batch;
  for (Copy c : copies) {
    c.dst += kDst + kSlot * static_cast<std::uint32_t>(batch.size());
    batch.push_back(c);
    if (batch.size() == kSlots) {
      runCopies(batch, arena);
      batch.clear();
    }
  }
  if (!batch.empty()) runCopies(batch, arena);
}

TEST(ProbeImage, MemcpyInBigEndianLowMemoryMatchesTheHostAtEveryAlignment) {
  std::vector<Copy> copies;
  for (std::uint32_t d = 0; d < 4; ++d)
    for (std::uint32_t s = 0; s < 4; ++s)
      for (std::uint32_t n : {0u, 1u, 3u, 4u, 5u, 7u, 9u, 37u}) copies.push_back({kProbeMemcpy, d, kSrc + 64 + s, n});
  runInSlots(copies, patternedArena());
}

TEST(ProbeImage, StrncpyInBigEndianLowMemoryMatchesTheHost) {
  std::vector<std::uint8_t> arena = patternedArena();
  // NUL-terminated sources of 2, 6, 3 and 0 characters.
  std::vector<std::uint32_t> sources;
  std::uint32_t at = kSrc;
  for (const char* text : {"ab", "abcdef", "abc", ""}) {
    sources.push_back(at);
    std::memcpy(&arena[at], text, std::strlen(text) + 1);
    at += 16;
  }
  std::vector<Copy> copies;
  for (std::uint32_t src : sources)
    for (std::uint32_t n : {0u, 2u, 3u, 4u, 6u, 11u})
      for (std::uint32_t d : {0u, 1u, 3u}) copies.push_back({kProbeStrncpy, d, src, n});
  runInSlots(copies, arena);
}

TEST(ProbeImage, RandomCopiesMatchTheHost) {
  std::mt19937 engine(20240611);
  auto rng = [&engine] { return static_cast<std::uint32_t>(engine()); };
  for (int round = 0; round < 8; ++round) {
    std::vector<std::uint8_t> arena(kProbeArenaBytes);
    for (auto& b : arena) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    std::vector<Copy> copies;
    for (std::uint32_t i = 0; i < kProbeMaxCopies; ++i) {
      const std::uint32_t n = rng() % 40;
      copies.push_back({static_cast<std::uint32_t>(rng() % 2), kDst + rng() % (512 - n), kSrc + rng() % (512 - n), n});
    }
    SCOPED_TRACE("seed 20240611, round " + std::to_string(round));
    runCopies(copies, arena);
  }
}

// A memcpy that stores bytes into the word-store region is caught at its first byte store.
TEST(BadCopyImage, ByteStoresFromMemcpyAreAFault) {
  TargetWorld world(kBadCopyImage);
  ASSERT_TRUE(world.loaded());
  EXPECT_EQ(world.run(), sim::RunEnd::Fault);
  const std::string& message = world.kernel->endMessage();
  EXPECT_NE(message.find("8-bit store"), std::string::npos) << message;
  EXPECT_NE(message.find("word-store region"), std::string::npos) << message;
  const auto memcpySym = world.machine->symbol("_ZN3dvd6memcpyEPvPKvj");
  ASSERT_TRUE(memcpySym.has_value());
  const std::uint32_t pc = world.machine->registers().pc;
  EXPECT_TRUE(pc >= memcpySym->address && pc < memcpySym->address + memcpySym->size) << std::hex << pc;
}

// Images whose copy routines break the rule where a scan of their own ARM code cannot see it. The
// exact watch catches each byte store, or refuses the image it cannot check; the default watch
// falls back to the exact one where it cannot scan, saying so, and warns when the image names no
// copy routine at all. Never does a run end quietly as if the rule held.
TEST(BadCopyImage, NoImageBreaksTheRuleUnseen) {
  struct Case {
    const char* image;
    emu::WatchMode mode;
    sim::RunEnd end;
    const char* message;  // in the run's end message
    const char* warning;  // given before the run; "": none
  };
  const char* const kCaught = "an 8-bit store to ";
  const char* const kInstead = "every 1- or 2-byte store into the word-store region is watched instead";
  const Case cases[] = {
      {"bad_copy", emu::WatchMode::Exact, sim::RunEnd::Fault, kCaught, ""},
      {"bad_copy_stripped", emu::WatchMode::Exact, sim::RunEnd::Fault, "cannot be checked, so the image is not run", ""},
      {"bad_copy_thumb", emu::WatchMode::Exact, sim::RunEnd::Fault, kCaught, ""},
      {"bad_copy_helper", emu::WatchMode::Exact, sim::RunEnd::Fault, kCaught, ""},
      {"bad_copy_stripped", emu::WatchMode::Scan, sim::RunEnd::Returned, "", "the word-store rule goes unchecked"},
      {"bad_copy_thumb", emu::WatchMode::Scan, sim::RunEnd::Fault, kCaught, "is Thumb code"},
      {"bad_copy_helper", emu::WatchMode::Scan, sim::RunEnd::Fault, kCaught, "branches out of the copy routines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + (c.mode == emu::WatchMode::Scan ? " (scan)" : " (exact)"));
    TargetWorld world(emu_test::imagePath((std::string("tests/emu/images/") + c.image + ".elf").c_str()));
    ASSERT_TRUE(world.loaded());
    emu::Options options;
    options.watch = c.mode;
    options.instructionBudget = 1000000;
    std::vector<std::string> warnings;
    options.warn = [&warnings](const std::string& w) { warnings.push_back(w); };
    EXPECT_EQ(world.run(options), c.end) << world.kernel->endMessage();
    const std::string& message = world.kernel->endMessage();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    if (c.message == kCaught) {
      EXPECT_NE(message.find("word-store region"), std::string::npos) << message;
    }
    if (c.end == sim::RunEnd::Fault && c.message != kCaught) {
      EXPECT_EQ(world.machine->instructions(), 0u) << "a refused image ran";
    }
    if (*c.warning == '\0') {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
      if (c.end == sim::RunEnd::Fault) {
        EXPECT_NE(warnings[0].find(kInstead), std::string::npos) << warnings[0];
      }
    }
  }
}

} // namespace
