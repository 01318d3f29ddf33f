// tools/target_run_none.cpp - the target runner of a build without the emulated CPU.
#include "tools/target_run.h"

namespace tools {

std::unique_ptr<TargetRunner> loadTarget(const std::string&, std::string& error) {
  error = "--target: the emulated target runner is not built";
  return nullptr;
}

} // namespace tools
