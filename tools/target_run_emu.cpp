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

} // namespace tools
