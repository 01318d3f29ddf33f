// sim/host_seam.h - the host seam's state shared by runOnHost and the VARN_* services: the kernel
// of the run in progress and the jump that leaves the tool's frames when a call ends the run.
#ifndef SIM_HOST_SEAM_H
#define SIM_HOST_SEAM_H

#include <csetjmp> // std::jmp_buf

#include "sim/kernel.h"

namespace sim {

// Both are nullptr outside a run; then every service fails and exit's halt aborts.
extern Kernel* currentKernel;
extern std::jmp_buf* currentJump;

} // namespace sim

#endif // SIM_HOST_SEAM_H
