// tests/scenarios/past_end_test.cpp - the tool's main on a drive over a disc image that ends inside a
// section the stress loop reads: the front end refuses such an image, so the drive's past-the-end
// path runs here, in process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/stress_raw_read.h" // dvd::main
#include "sim/drive.h"
#include "sim/kernel.h"
#include "sim/pattern.h"
#include "sim/run.h"
#include "tests/app/fresh_process.h"
#include "tests/app/world.h" // kSetupLines, kOpenOk, sectionOf
#include "tests/scenarios/console_model.h"

namespace {

constexpr std::uint64_t kChunk = 1024;

std::uint64_t sectionStart(int i) { return sim::kPatternBase + testing_support::sectionOf(i).offset; }
std::uint64_t sectionEnd(int i) { return sectionStart(i) + testing_support::sectionOf(i).size; }

struct Case {
  const char* id;
  std::uint64_t imageSize;
  int stopAfter;
};

// The reads of iterations 0 to stopAfter - 1 that do not fit in the image: each completes with the
// drive's error status and transfers nothing.
std::vector<scenarios::ReadFault> pastTheEnd(std::uint64_t imageSize, int stopAfter) {
  std::vector<scenarios::ReadFault> faults;
  for (int i = 0; i < stopAfter; ++i) {
    const std::uint64_t size = testing_support::sectionOf(i).size;
    for (std::uint64_t at = 0; at < size; at += kChunk) {
      const std::uint64_t length = size - at < kChunk ? size - at : kChunk;
      if (sectionStart(i) + at + length > imageSize) {
        faults.push_back(scenarios::statusAt(i, static_cast<std::uint32_t>(at / kChunk), 2));
      }
    }
  }
  return faults;
}

bool writeImage(const std::string& path, std::uint64_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(sim::testDisc(), 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

TEST(PastTheEnd, ReadsBeyondTheImageFailAndTheIterationMismatches) {
  // Iteration 0 reads disc bytes 0xF4A8C to 0x154A6B in 385 reads; iteration 1 starts far beyond.
  const Case cases[] = {
      {"ends_inside_read_5", sectionStart(0) + 5 * kChunk + 100, 1},
      {"ends_where_read_5_starts", sectionStart(0) + 5 * kChunk, 1},
      {"ends_before_the_section", sectionStart(0), 1},
      {"ends_one_byte_short", sectionEnd(0) - 1, 1},
      {"ends_with_iteration_0", sectionEnd(0), 2},
  };
  std::string dir = ::testing::TempDir() + "past_end.XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/short.img";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(writeImage(path, c.imageSize));
    const std::vector<scenarios::ReadFault> faults = pastTheEnd(c.imageSize, c.stopAfter);
    ASSERT_FALSE(faults.empty());
    const scenarios::StressText expected = scenarios::stressText(faults, c.stopAfter);
    ASSERT_TRUE(expected.failed);

    testing_support::inFreshProcess([&] {
      std::string error;
      const std::unique_ptr<sim::ImageDisc> image = sim::ImageDisc::open(path, error);
      ASSERT_TRUE(image) << error;
      ASSERT_EQ(image->size(), c.imageSize);
      sim::RunSpec spec;
      spec.disc = image.get();
      spec.stopAfter = static_cast<std::uint32_t>(c.stopAfter);
      spec.traceReads = true;
      spec.entry = &dvd::main;
      sim::Run run(std::move(spec));
      const sim::RunResult result = run.run();
      const sim::Drive& drive = run.drive();

      EXPECT_EQ(result.end, sim::RunEnd::DestroyedThread) << result.message;
      EXPECT_EQ(run.console().text(), testing_support::kSetupLines + testing_support::kOpenOk + expected.text);

      // The drive served every read (none rejected) and failed exactly those past the end.
      EXPECT_EQ(drive.stats().rejected, 0u);
      std::size_t failed = 0;
      for (const sim::CommandTrace& t : drive.trace()) {
        const bool past = t.offset + t.length > c.imageSize;
        EXPECT_EQ(t.status, past ? 2u : 1u) << "read " << t.index << " at " << t.offset;
        failed += past ? 1 : 0;
      }
      EXPECT_EQ(failed, faults.size());
    });
  }
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}

} // namespace
