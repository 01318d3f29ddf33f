// sim/host_seam.cpp - the host's side of the tool's seams: the VARN_* services forward into the
// kernel of the run in progress (sim/host_run.cpp starts it), and __sys_halt ends the run.
#include <csetjmp> // setjmp/longjmp: leaving the tool's frames when the run ends
#include <cstdio>
#include <cstdlib>

#include "libc/stdlib/stdlib.h" // __sys_halt
#include "sim/host_seam.h"
#include "sim/services.h" // hostArgument: the tool's addresses as Addr
#include "sys/varn.h"       // VARN_SERVICES: the services' declarations

namespace sim {

Kernel* currentKernel = nullptr;
std::jmp_buf* currentJump = nullptr;

namespace {

// After a service call: a call that ended the run never returns to the tool. The tool's frames are
// plain C-like code with nothing to destroy, and this frame holds nothing either, so leaving them
// with longjmp is sound.
std::int32_t resume(std::int32_t result) {
  if (currentKernel != nullptr && currentKernel->ended() && currentJump != nullptr) std::longjmp(*currentJump, 1);
  return result;
}

// One service: forwards the tool's arguments (addresses as Addr) to the kernel's handler. Without
// a kernel (the tool's code called outside runOnHost) every service fails.
template <typename... P, typename... A>
std::int32_t serve(std::int32_t (Kernel::*handler)(P...), A... arguments) {
  if (currentKernel == nullptr) return kErrFailed;
  return resume((currentKernel->*handler)(hostArgument(arguments)...));
}

} // namespace

} // namespace sim

using sim::currentJump;
using sim::currentKernel;

extern "C" {

// VARN_Name(arguments) { return serve(&Kernel::handler, arguments); } for each service of the list.
#define VARN_HOST_SERVICE(Name, handler, number, ...)                      \
  std::int32_t VARN_##Name(VARN_PARAMETERS(__VA_ARGS__)) {                \
    return sim::serve(&sim::Kernel::handler, VARN_ARGUMENT_NAMES(__VA_ARGS__)); \
  }
VARN_SERVICES(VARN_HOST_SERVICE)
#undef VARN_HOST_SERVICE

// exit's spin on the host: the thread has halted with this status, so the run ends here.
void __sys_halt(std::int32_t status) {
  if (currentKernel != nullptr && currentJump != nullptr) {
    currentKernel->halt(status);
    std::longjmp(*currentJump, 1);
  }
  // Outside a run nothing can take the halted thread over; spinning would hang the process.
  std::fprintf(stderr, "exit(%d): the thread halted outside a simulated run\n", static_cast<int>(status));
  std::abort();
}

} // extern "C"
