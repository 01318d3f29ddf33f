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
RunEnd runOnHost(Kernel& kernel, Console& console, std::int32_t (*entry)());

} // namespace sim

#endif // SIM_HOST_RUN_H
