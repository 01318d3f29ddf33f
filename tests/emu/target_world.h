// tests/emu/target_world.h - one emulated target with its simulated world: an image loaded in the
// emulated CPU, the pattern disc, the drive, the kernel on the image's memory and a captured console.
#ifndef TESTS_EMU_TARGET_WORLD_H
#define TESTS_EMU_TARGET_WORLD_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "emu/machine.h"
#include "sim/console.h"
#include "sim/drive.h"
#include "sim/kernel.h"

namespace emu_test {

// The images of the target build (their directory comes from the build: DVD_TARGET_DIR).
inline std::string imagePath(const char* relative) { return std::string(DVD_TARGET_DIR) + "/" + relative; }
inline const std::string kToolImage = imagePath("sys/stress_raw_read.elf");
inline const std::string kProbeImage = imagePath("tests/emu/images/probe.elf");
inline const std::string kBadCopyImage = imagePath("tests/emu/images/bad_copy.elf");

struct TargetWorld {
  explicit TargetWorld(const std::string& image, sim::KernelConfig config = {}, sim::FaultPlan plan = {})
      : drive(disc(), plan) {
    std::string error;
    machine = emu::Machine::load(image, error);
    if (!machine) {
      ADD_FAILURE() << error << " (the target preset builds the images: scripts/build.sh target)";
      return;
    }
    config.record = true;
    kernel = std::make_unique<sim::Kernel>(machine->memory(), config);
    kernel->registerDevice(sim::Drive::kPath, &drive);
    console.setSink({});
  }

  bool loaded() const { return machine != nullptr; }

  sim::RunEnd run(const emu::Options& options = {}) { return machine->run(*kernel, console, options); }

  // The address of an image symbol; fails the test when the image lacks it.
  std::uint32_t address(const std::string& name) const {
    const auto sym = machine->symbol(name);
    EXPECT_TRUE(sym.has_value()) << "the image has no symbol " << name;
    return sym ? sym->address : 0;
  }
  void write32(const std::string& name, std::uint32_t value) {
    EXPECT_TRUE(machine->memory().write32(address(name), value)) << name;
  }

  static sim::PatternDisc& disc() {
    static sim::PatternDisc shared;
    return shared;
  }

  sim::Drive drive;
  std::unique_ptr<emu::Machine> machine;
  std::unique_ptr<sim::Kernel> kernel;
  sim::Console console;
};

} // namespace emu_test

#endif // TESTS_EMU_TARGET_WORLD_H
