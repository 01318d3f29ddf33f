// tools/target_run_emu.cpp - the target runner on the emulated ARM926 (emu::Machine).
#include "emu/machine.h"
#include "tools/target_run.h"

namespace tools {

namespace {

class EmulatedTarget final : public TargetRunner {
 public:
  explicit EmulatedTarget(std::unique_ptr<emu::Machine> machine) : machine_(std::move(machine)) {}
  sim::Memory& memory() override { return machine_->memory(); }
  // No instruction budget: a full run executes far more instructions than any fixed limit would
  // allow. exit's spin and a deadlock end the run by themselves.
  sim::RunEnd run(sim::Kernel& kernel, sim::Console& console) override { return machine_->run(kernel, console); }

  // A 32-bit value the image's symbol names, as the image stores it.
  std::optional<std::uint32_t> word(const char* symbol) {
    const std::optional<emu::Symbol> found = machine_->symbol(symbol);
    std::uint32_t value = 0;
    if (!found || found->size != 4 || !machine_->memory().read32(found->address, value)) return std::nullopt;
    return value;
  }

 private:
  std::unique_ptr<emu::Machine> machine_;
};

} // namespace

std::unique_ptr<TargetRunner> loadTarget(const std::string& path, std::string& error) {
  std::unique_ptr<emu::Machine> machine = emu::Machine::load(path, error);
  if (!machine) {
    error = "--target: " + error;
    return nullptr;
  }
  return std::make_unique<EmulatedTarget>(std::move(machine));
}

std::optional<LoopRange> loopRange(TargetRunner& runner) {
  auto* target = dynamic_cast<EmulatedTarget*>(&runner);
  if (target == nullptr) return std::nullopt;
  // dvd::firstIteration and dvd::iterationCount (app/stress_raw_read.h), as the compiler names them.
  const std::optional<std::uint32_t> first = target->word("_ZN3dvd14firstIterationE");
  const std::optional<std::uint32_t> count = target->word("_ZN3dvd14iterationCountE");
  if (!first || !count || *first >= *count) return std::nullopt;
  return LoopRange{*first, *count};
}

} // namespace tools
