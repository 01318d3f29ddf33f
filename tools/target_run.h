// tools/target_run.h - runs the tool's big-endian ARM image in the emulated CPU instead of the host build.
#ifndef TOOLS_TARGET_RUN_H
#define TOOLS_TARGET_RUN_H

#include <memory>
#include <string>

#include "sim/console.h"
#include "sim/kernel.h"
#include "sim/memory.h"

namespace tools {

class TargetRunner {
 public:
  virtual ~TargetRunner() = default;
  // The image's memory: the kernel and the drive reach the tool through it.
  virtual sim::Memory& memory() = 0;
  // Runs the image to its end against `kernel` and `console`.
  virtual sim::RunEnd run(sim::Kernel& kernel, sim::Console& console) = 0;
};

// Loads the image at `path`; on failure returns nullptr and a one-line reason in `error`. A build
// without the emulated runner always fails, saying so.
std::unique_ptr<TargetRunner> loadTarget(const std::string& path, std::string& error);

} // namespace tools

#endif // TOOLS_TARGET_RUN_H
