// tests/emu/target_world.h - one emulated target with its simulated world: an image loaded in the
// emulated CPU and a sim::Run over its memory (kernel, drive on the pattern disc, captured console).
#ifndef TESTS_EMU_TARGET_WORLD_H
#define TESTS_EMU_TARGET_WORLD_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "emu/machine.h"
#include "sim/console.h"
#include "sim/drive.h"
#include "sim/kernel.h"
#include "sim/run.h"

namespace emu_test {

// The images of the target build (their directory comes from the build: DVD_TARGET_DIR).
inline std::string imagePath(const char* relative) { return std::string(DVD_TARGET_DIR) + "/" + relative; }
inline const std::string kToolImage = imagePath("sys/stress_raw_read.elf");
inline const std::string kProbeImage = imagePath("tests/emu/images/probe.elf");
inline const std::string kBadCopyImage = imagePath("tests/emu/images/bad_copy.elf");

// The emulated CPU as the run's image runner, with the options of the next run.
struct MachineRunner final : sim::ImageRunner {
  explicit MachineRunner(emu::Machine* loaded) : machine(loaded) {}
  sim::Memory& memory() override { return machine != nullptr ? machine->memory() : fallback; }
  sim::RunEnd run(sim::Kernel& kernel, sim::Console& console) override {
    if (machine == nullptr) {
      kernel.stop(sim::RunEnd::Fault, "the image did not load");
      return kernel.end();
    }
    return machine->run(kernel, console, options);
  }
  emu::Machine* machine;
  emu::Options options;
  sim::HostMemory fallback;  // a world whose image did not load still has a kernel and a console
};

// The world is a sim::Run of the image that records every kernel call and keeps the console; the
// kernel's part of the plan comes from config.faults, the drive's from plan.
struct TargetWorld {
  explicit TargetWorld(const std::string& image, const sim::KernelConfig& config = {}, const sim::FaultPlan& plan = {},
                       std::optional<std::uint32_t> stopAfter = std::nullopt)
      : machine(load(image)),
        runner(machine.get()),
        simRun(specOf(config, plan, stopAfter, runner)),
        kernel(&simRun.kernel()),
        drive(simRun.drive()),
        console(simRun.console()) {}

  static std::unique_ptr<emu::Machine> load(const std::string& image) {
    std::string error;
    std::unique_ptr<emu::Machine> m = emu::Machine::load(image, error);
    if (!m) ADD_FAILURE() << error << " (the target preset builds the images: scripts/build.sh target)";
    return m;
  }

  static sim::RunSpec specOf(const sim::KernelConfig& config, const sim::FaultPlan& plan,
                             std::optional<std::uint32_t> stopAfter, MachineRunner& runner) {
    sim::RunSpec spec;
    spec.disc = &disc();
    spec.plan.drive = plan.drive;
    spec.plan.kernel = config.faults;
    spec.stopAfter = stopAfter;
    spec.record = true;
    spec.image = &runner;
    return spec;
  }

  bool loaded() const { return machine != nullptr; }

  sim::RunEnd run(const emu::Options& options = {}) {
    runner.options = options;
    return simRun.run().end;
  }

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

  std::unique_ptr<emu::Machine> machine;
  MachineRunner runner;
  sim::Run simRun;
  sim::Kernel* kernel;
  sim::Drive& drive;
  sim::Console& console;
};

} // namespace emu_test

#endif // TESTS_EMU_TARGET_WORLD_H
