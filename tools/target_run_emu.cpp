// tools/target_run_emu.cpp - the target runner on the emulated ARM926: Unicorn (emu::Machine) or
// qemu-armeb (emu::QemuMachine).
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "emu/machine.h"
#include "emu/qemu_machine.h"
#include "tools/target_run.h"

namespace tools {

namespace {

// Either engine's runner, with the image's symbols at hand.
class ImageTarget : public TargetRunner {
 public:
  // A 32-bit value the image's symbol names, as the image stores it.
  virtual std::optional<std::uint32_t> word(const char* symbol) = 0;

 protected:
  template <class Machine>
  static std::optional<std::uint32_t> wordOf(Machine& machine, const char* symbol) {
    const std::optional<emu::Symbol> found = machine.symbol(symbol);
    std::uint32_t value = 0;
    if (!found || found->size != 4 || !machine.memory().read32(found->address, value)) return std::nullopt;
    return value;
  }
};

class EmulatedTarget final : public ImageTarget {
 public:
  explicit EmulatedTarget(std::unique_ptr<emu::Machine> machine) : machine_(std::move(machine)) {}
  sim::Memory& memory() override { return machine_->memory(); }
  // No instruction budget: a full run executes far more instructions than any fixed limit would
  // allow. exit's spin and a deadlock end the run by themselves.
  sim::RunEnd run(sim::Kernel& kernel, sim::Console& console) override { return machine_->run(kernel, console); }

  std::optional<std::uint32_t> word(const char* symbol) override { return wordOf(*machine_, symbol); }

 private:
  std::unique_ptr<emu::Machine> machine_;
};

class QemuTarget final : public ImageTarget {
 public:
  QemuTarget(std::unique_ptr<emu::QemuMachine> machine, double quietSeconds) : machine_(std::move(machine)) {
    options_.quietSeconds = quietSeconds;
  }
  sim::Memory& memory() override { return machine_->memory(); }
  sim::RunEnd run(sim::Kernel& kernel, sim::Console& console) override { return machine_->run(kernel, console, options_); }
  std::optional<std::uint32_t> word(const char* symbol) override { return wordOf(*machine_, symbol); }

 private:
  std::unique_ptr<emu::QemuMachine> machine_;
  emu::QemuOptions options_;
};

// The quiet time of the qemu engine: emu's default (minutes), or the wall seconds that
// VARN_QEMU_QUIET_SECONDS gives (0: none). False, with the reason, for a value that is no number of
// seconds.
bool quietSeconds(double& seconds, std::string& error) {
  seconds = emu::kDefaultQuietSeconds;
  const char* text = std::getenv("VARN_QEMU_QUIET_SECONDS");
  if (text == nullptr) return true;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0) {
    error = std::string("VARN_QEMU_QUIET_SECONDS: \"") + text + "\" is not a number of seconds (0 or more)";
    return false;
  }
  seconds = value;
  return true;
}

} // namespace

std::optional<Engine> engineNamed(const std::string& name) {
  if (name == "unicorn") return Engine::Unicorn;
  if (name == "qemu") return Engine::Qemu;
  return std::nullopt;
}

std::unique_ptr<TargetRunner> loadTarget(const std::string& path, std::string& error) {
  return loadTargetOn(path, Engine::Unicorn, error);
}

std::unique_ptr<TargetRunner> loadTargetOn(const std::string& path, Engine engine, std::string& error) {
  if (engine == Engine::Qemu) {
    if (!emu::QemuMachine::available()) {
      error = std::string("--engine qemu: ") + emu::kQemuProgram + " is not installed (install the Debian package " +
              emu::kQemuPackage + ", or use --engine unicorn)";
      return nullptr;
    }
    double quiet = 0;
    if (!quietSeconds(quiet, error)) return nullptr;
    std::unique_ptr<emu::QemuMachine> machine = emu::QemuMachine::load(path, error);
    if (!machine) {
      error = "--target: " + error;
      return nullptr;
    }
    return std::make_unique<QemuTarget>(std::move(machine), quiet);
  }
  std::unique_ptr<emu::Machine> machine = emu::Machine::load(path, error);
  if (!machine) {
    error = "--target: " + error;
    return nullptr;
  }
  return std::make_unique<EmulatedTarget>(std::move(machine));
}

std::optional<LoopRange> loopRange(TargetRunner& runner) {
  auto* target = dynamic_cast<ImageTarget*>(&runner);
  if (target == nullptr) return std::nullopt;
  // dvd::firstIteration and dvd::iterationCount (app/stress_raw_read.h), as the compiler names them.
  const std::optional<std::uint32_t> first = target->word("_ZN3dvd14firstIterationE");
  const std::optional<std::uint32_t> count = target->word("_ZN3dvd14iterationCountE");
  if (!first || !count || *first >= *count) return std::nullopt;
  return LoopRange{*first, *count};
}

} // namespace tools
