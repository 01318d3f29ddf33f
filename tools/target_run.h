// tools/target_run.h - runs the tool's big-endian ARM image in the emulated CPU instead of the host build.
#ifndef TOOLS_TARGET_RUN_H
#define TOOLS_TARGET_RUN_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/run.h" // sim::ImageRunner

namespace tools {

// Runs the image in the emulated CPU; a sim::Run builds its world over the image's memory.
using TargetRunner = sim::ImageRunner;

// Loads the image at `path`; on failure returns nullptr and a one-line reason in `error`.
std::unique_ptr<TargetRunner> loadTarget(const std::string& path, std::string& error);

// The stress loop's iteration numbers an image was built with, firstIteration to iterations - 1
// (0 to 99999 in the product), read from its symbols.
struct LoopRange {
  std::uint32_t firstIteration = 0;
  std::uint32_t iterations = 0;
};

// The range of a loaded image (`runner` from loadTarget, before its run), or nullopt when the image
// does not name it (a stripped image): the image is then taken for the product.
std::optional<LoopRange> loopRange(TargetRunner& runner);

} // namespace tools

#endif // TOOLS_TARGET_RUN_H
