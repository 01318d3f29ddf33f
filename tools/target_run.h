// tools/target_run.h - runs the tool's big-endian ARM image in the emulated CPU instead of the host build.
#ifndef TOOLS_TARGET_RUN_H
#define TOOLS_TARGET_RUN_H

#include <memory>
#include <string>

#include "sim/run.h" // sim::ImageRunner

namespace tools {

// Runs the image in the emulated CPU; a sim::Run builds its world over the image's memory.
using TargetRunner = sim::ImageRunner;

// Loads the image at `path`; on failure returns nullptr and a one-line reason in `error`. A build
// without the emulated runner always fails, saying so.
std::unique_ptr<TargetRunner> loadTarget(const std::string& path, std::string& error);

} // namespace tools

#endif // TOOLS_TARGET_RUN_H
