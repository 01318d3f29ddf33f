// tools/stop_signals.cpp - the signals that ask a long run to stop.
#include "tools/stop_signals.h"

#include <signal.h> // sigaction
#include <time.h>   // clock_gettime, async-signal-safe

#include <csignal> // std::sig_atomic_t

namespace tools {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t firstSignal = 0;
volatile std::sig_atomic_t firstAtMs = 0;  // monotonic milliseconds (wrapping) of the first signal
void (*volatile signalHook)() = nullptr;
void (*volatile forcedEndHook)() = nullptr;

// A repeat this soon after the first is the same request delivered twice (timeout(1) signals the
// child and then its whole process group), not a second Ctrl-C.
constexpr long kEchoMs = 500;

long nowMs() {
  timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

extern "C" void recordStopSignal(int signal) {
  const long now = nowMs();
  if (firstSignal == 0) {
    firstSignal = signal;
    firstAtMs = static_cast<std::sig_atomic_t>(now);
  } else if (signal == firstSignal && static_cast<std::sig_atomic_t>(now - firstAtMs) >= kEchoMs) {
    // The same signal again: end at once, with the signal's own status.
    if (forcedEndHook != nullptr) forcedEndHook();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    return;
  }
  if (signalHook != nullptr) signalHook();
}

} // namespace

void catchStopSignals(void (*onSignal)(), void (*beforeForcedEnd)()) {
  signalHook = onSignal;
  forcedEndHook = beforeForcedEnd;
  struct sigaction action {};
  action.sa_handler = recordStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // Interrupted reads and writes carry on; the run notices the signal between kernel calls.
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
  // A program started with them blocked (its parent's mask is inherited) must still hear them; one
  // already pending arrives now.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : kStopSignals) sigaddset(&stops, signal);
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void releaseStopSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

int stopSignal() { return firstSignal; }

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

} // namespace tools
