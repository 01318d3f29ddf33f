// tests/emu/short_image_test.cpp - the end of a whole run on the emulated target, through the short
// build's image (iterations 44372 to 44374, the middle one of size 0): the last pause, the verdict,
// the end of the thread, exit when that returns, the stop after N iterations up to the whole run,
// and varn-sim --target's exit statuses on both engines; and the product image's iteration range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/qemu_machine.h" // available: the fast engine's cases need qemu-armeb
#include "sys/varn.h"
#include "tests/app/short_build.h"
#include "tests/app/world.h"
#include "tests/emu/target_world.h"
#include "tests/support/subprocess.h"

using emu_test::TargetWorld;
using namespace short_build;

namespace {

const std::string kShortImage = emu_test::imagePath("sys/stress_raw_read_short.elf");

std::int32_t read32(TargetWorld& world, const char* name) {
  std::uint32_t value = 0;
  EXPECT_TRUE(world.machine->memory().read32(world.address(name), value)) << name;
  return static_cast<std::int32_t>(value);
}

TEST(ImageIterations, ProductRunsTheFullCountAndTheShortImageItsFew) {
  TargetWorld product(emu_test::kToolImage);
  ASSERT_TRUE(product.loaded());
  EXPECT_EQ(read32(product, "_ZN3dvd14firstIterationE"), 0);
  EXPECT_EQ(read32(product, "_ZN3dvd14iterationCountE"), 100000);
  TargetWorld shortImage(kShortImage);
  ASSERT_TRUE(shortImage.loaded());
  EXPECT_EQ(read32(shortImage, "_ZN3dvd14firstIterationE"), kFirst);
  EXPECT_EQ(read32(shortImage, "_ZN3dvd14iterationCountE"), kLast + 1);
}

class ShortImageEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ShortImageEnd, EmulatedTarget) {
  const EndCase& c = GetParam();
  const sim::FaultPlan plan = planOf(c.faults);
  sim::KernelConfig config;
  config.faults = plan.kernel;
  TargetWorld world(kShortImage, config, plan);
  ASSERT_TRUE(world.loaded());
  EXPECT_EQ(world.run(), c.end) << world.kernel->endMessage();
  EXPECT_EQ(world.console.text(), testing_support::kSetupLines + testing_support::kOpenOk + c.tail);
  if (c.end == sim::RunEnd::Exited) {
    EXPECT_EQ(world.kernel->exitStatus(), c.exitStatus);
  }
  // The thread ends with VARN_DestroyThread(0, 0) right after the last pause's timer is destroyed.
  const auto& calls = world.kernel->calls();
  std::size_t destroys = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].service != varn::kDestroyThread) continue;
    ++destroys;
    EXPECT_EQ(calls[k].args[0], 0u);
    EXPECT_EQ(calls[k].args[1], 0u);
    if (c.varnSimStatus == 0) {
      ASSERT_GE(k, 1u);
      EXPECT_EQ(calls[k - 1].service, varn::kDestroyTimer);
    }
  }
  EXPECT_EQ(destroys, 1u);
}

TEST_P(ShortImageEnd, VarnSimTargetStatus) {
  const EndCase& c = GetParam();
  expectVarnSim({VARN_SIM, "--target", kShortImage}, c.faults, c.tail, c.varnSimStatus, 300);
}

// The same through the fast engine: the whole run's end, verdict and status as on Unicorn.
TEST_P(ShortImageEnd, VarnSimQemuEngineStatus) {
  if (!emu::QemuMachine::available()) GTEST_SKIP() << "qemu-armeb is not installed (Debian package qemu-user)";
  const EndCase& c = GetParam();
  expectVarnSim({VARN_SIM, "--target", kShortImage, "--engine", "qemu"}, c.faults, c.tail, c.varnSimStatus, 300);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortImageEnd, testing::ValuesIn(endCases()),
                         [](const auto& p) { return std::string(p.param.name); });

class ShortImageStop : public testing::TestWithParam<StopCase> {};

TEST_P(ShortImageStop, EmulatedTarget) {
  const StopCase& c = GetParam();
  const sim::FaultPlan plan = planOf(c.faults);
  sim::KernelConfig config;
  config.faults = plan.kernel;
  TargetWorld world(kShortImage, config, plan, c.stopAfter);
  ASSERT_TRUE(world.loaded());
  EXPECT_EQ(world.run(), c.end) << world.kernel->endMessage();
  EXPECT_EQ(world.console.text(), testing_support::kSetupLines + testing_support::kOpenOk + c.tail);
  EXPECT_EQ(world.drive.stats().rawReads, readsOfIterations(c.stopAfter));
}

TEST_P(ShortImageStop, VarnSimTargetStatus) {
  const StopCase& c = GetParam();
  expectVarnSim({VARN_SIM, "--target", kShortImage, "--stop-after", std::to_string(c.stopAfter)}, c.faults, c.tail,
                c.varnSimStatus, 300);
}

TEST_P(ShortImageStop, VarnSimQemuEngineStatus) {
  if (!emu::QemuMachine::available()) GTEST_SKIP() << "qemu-armeb is not installed (Debian package qemu-user)";
  const StopCase& c = GetParam();
  expectVarnSim({VARN_SIM, "--target", kShortImage, "--engine", "qemu", "--stop-after", std::to_string(c.stopAfter)},
                c.faults, c.tail, c.varnSimStatus, 300);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortImageStop, testing::ValuesIn(stopCases()),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
