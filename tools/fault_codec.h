// tools/fault_codec.h - the bytes a run of the fault enumeration sends back from its child process:
// what the run showed, and for the untouched run also every kernel call and drive command it made,
// or the reason the run could not be made.
#ifndef TOOLS_FAULT_CODEC_H
#define TOOLS_FAULT_CODEC_H

#include <string>
#include <vector>

#include "sim/run.h"                // CallEvent, DriveEvent
#include "tools/fault_classifier.h" // Observed

namespace tools {

// One observed run: the case's fault applied (or none), everything seen on the way.
struct Observation {
  Observed observed;
  std::vector<sim::CallEvent> calls;
  std::vector<sim::DriveEvent> commands;
};

// A faulted run's bytes carry its Observed; the untouched run's also its calls and commands. The
// bytes pass between two processes of one program, so plain values go in the host's own layout.
std::string encodeFaulted(const Observed& observed);
std::string encodeUntouched(const Observation& observation);
// A run that could not be made (its image failed to load): the reason.
std::string encodeFailure(const std::string& error);

// Each decoder returns false with `error` set when the bytes hold a failure or are cut short.
bool decodeFaulted(const std::string& data, Observed& observed, std::string& error);
bool decodeUntouched(const std::string& data, Observation& observation, std::string& error);

} // namespace tools

#endif // TOOLS_FAULT_CODEC_H
