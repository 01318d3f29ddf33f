// tools/target_run_none.cpp - the target runner of a build without the emulated CPU.
#include "tools/target_run.h"

namespace tools {

std::optional<Engine> engineNamed(const std::string& name) {
  if (name == "unicorn") return Engine::Unicorn;
  if (name == "qemu") return Engine::Qemu;
  return std::nullopt;
}

std::unique_ptr<TargetRunner> loadTarget(const std::string&, std::string& error) {
  error = "--target: the emulated target runner is not built";
  return nullptr;
}

std::unique_ptr<TargetRunner> loadTargetOn(const std::string& path, Engine, std::string& error) {
  return loadTarget(path, error);
}

} // namespace tools
