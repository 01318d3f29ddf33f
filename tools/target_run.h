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

// The emulators that can run the image: Unicorn (every check, the default) or Debian's QEMU
// user-mode emulator (many times faster; emu::QemuMachine says what it does not check).
enum class Engine { Unicorn, Qemu };

// The engine of this name ("unicorn", "qemu"), or nothing.
std::optional<Engine> engineNamed(const std::string& name);

// Loads the image at `path`; on failure returns nullptr and a one-line reason in `error`. A build
// without the emulated runner always fails, saying so. loadTarget runs it on Unicorn; loadTargetOn
// on the engine named (for the qemu engine on a machine without qemu-armeb, the reason names the
// package to install).
std::unique_ptr<TargetRunner> loadTarget(const std::string& path, std::string& error);
std::unique_ptr<TargetRunner> loadTargetOn(const std::string& path, Engine engine, std::string& error);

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
