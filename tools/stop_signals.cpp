// tools/stop_signals.cpp - the signals that ask a long run to stop.
#include "tools/stop_signals.h"

#include <signal.h> // sigaction

#include <csignal> // std::sig_atomic_t

namespace tools {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t firstSignal = 0;
void (*volatile signalHook)() = nullptr;

extern "C" void recordStopSignal(int signal) {
  if (firstSignal == 0) firstSignal = signal;
  if (signalHook != nullptr) signalHook();
}

} // namespace

void catchStopSignals(void (*onSignal)()) {
  signalHook = onSignal;
  struct sigaction action {};
  action.sa_handler = recordStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // Interrupted reads and writes carry on; the run notices the signal between kernel calls.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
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
