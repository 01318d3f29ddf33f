// sim/host_run.cpp - runs the tool's host build in this process against a simulated kernel and
// console.
#include "sim/host_run.h"

#include <csetjmp> // setjmp: the service call that ends the run jumps back here

#include "sim/host_seam.h"

namespace sim {

RunEnd runOnHost(Kernel& kernel, Console& console, std::int32_t (*entry)()) {
  // Set before setjmp and never changed after it, so their values survive the longjmp.
  Kernel* const previousKernel = currentKernel;
  std::jmp_buf* const previousJump = currentJump;
  Console* const previousConsole = &currentConsole();

  std::jmp_buf jump;
  setCurrentConsole(&console);
  currentKernel = &kernel;
  currentJump = &jump;
  if (setjmp(jump) == 0 && !kernel.ended()) {
    const std::int32_t result = entry();
    kernel.returned(result);
  }
  currentKernel = previousKernel;
  currentJump = previousJump;
  setCurrentConsole(previousConsole);
  return kernel.end();
}

} // namespace sim
