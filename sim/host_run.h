// sim/host_run.h - runs the tool's host build against a simulated kernel and console.
#ifndef SIM_HOST_RUN_H
#define SIM_HOST_RUN_H

#include <cstdint>

#include "sim/console.h"
#include "sim/kernel.h"

namespace sim {

// Runs entry (the tool's main) in this process with `kernel` behind the host's VARN_* services and
// `console` behind __sys_write0, until main returns or the kernel ends the run (thread destroyed,
// exit, deadlock, stop). Returns how it ended; details are in the kernel. Not reentrant.
// A service call that ends the run does not return: control goes straight back here with longjmp,
// so the code under entry must hold nothing with a destructor across its service calls (the tool's
// frames are plain C-like code). Without a run in progress every VARN_* service returns kErrFailed.
RunEnd runOnHost(Kernel& kernel, Console& console, std::int32_t (*entry)());

} // namespace sim

#endif // SIM_HOST_RUN_H
