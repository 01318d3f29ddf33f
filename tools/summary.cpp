// tools/summary.cpp - the one line varn-sim writes at the end of every run.
#include "tools/summary.h"

#include <cstdio>

#include "tools/progress.h"      // formatDuration
#include "tools/run_outcome.h"   // the exit statuses
#include "tools/stop_signals.h"  // signalName

namespace tools {

namespace {

std::string outcome(const RunSummary& s) {
  if (s.signal != 0) {
    const std::string where = s.iteration < 0 ? "in the set-up" : "in iteration " + std::to_string(s.iteration);
    return std::string("interrupted by ") + signalName(s.signal) + " " + where;
  }
  switch (s.status) {
    case kExitPassed: return "passed";
    case kExitFailed: return "failed";
    case kExitStopped: return "stopped";
    case kExitEndedEarly: return "ended without a verdict";
    case kExitDeadlock: return "deadlock";
    case kExitRunnerFault: return "runner fault";
    case kExitOutputLost: return "standard output lost";
    default: return "ended with status " + std::to_string(s.status);
  }
}

// Tenths of a second below a minute (short runs are the common case in scripts), then as the
// progress line writes durations.
std::string wallTime(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 59.95) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1fs", seconds);
    return text;
  }
  return formatDuration(static_cast<std::uint64_t>(seconds + 0.5));
}

} // namespace

std::string summaryLine(const RunSummary& s) {
  std::string line = "varn-sim: " + outcome(s) + ": " + std::to_string(s.iterationsDone) +
                     (s.iterationsDone == 1 ? " iteration" : " iterations") + " done, ";
  if (s.firstFailure) {
    const sim::Section& f = *s.firstFailure;
    // The tool's offset is what its console lines print; the disc bytes are where to look on the
    // disc (an empty section covers none).
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    char where[128];
    if (f.size == 0) {
      std::snprintf(where, sizeof where, " (the tool's offset %llu = no disc bytes, an empty section at 0x%llX)",
                    n(f.offset), n(f.discBegin()));
    } else {
      std::snprintf(where, sizeof where, " (the tool's offset %llu = disc bytes 0x%llX to 0x%llX, %llu bytes)",
                    n(f.offset), n(f.discBegin()), n(f.discEnd() - 1), n(f.size));
    }
    line += "first failure in iteration " + std::to_string(f.iteration) + where;
  } else {
    line += "no failure";
  }
  line += ", virtual time " + formatDuration(s.virtualUs / 1000000) + ", wall time " + wallTime(s.wallSeconds);
  return line;
}

} // namespace tools
