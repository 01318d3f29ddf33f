// tools/stop_signals.h - the signals that ask a long run to stop (SIGINT, SIGTERM, SIGHUP): the first
// one is recorded so the program can end its run in order; a second one ends it at once.
#ifndef TOOLS_STOP_SIGNALS_H
#define TOOLS_STOP_SIGNALS_H

namespace tools {

// Installs the handlers, and unblocks the signals should the program have been started with them
// blocked (one already pending is then received at once). The first stop signal is recorded; the same signal again (a second Ctrl-C)
// ends the program at once even if the run does not stop, unless it comes within half a second of
// the first, when it is the same request delivered twice (timeout(1) signals the child and then its
// process group) and changes nothing.
// `onSignal`, if given, is called from the handler on the first signal, and `beforeForcedEnd` just
// before the program ends at once on the second (both must be async-signal-safe): to remove a
// temporary file, for example.
void catchStopSignals(void (*onSignal)() = nullptr, void (*beforeForcedEnd)() = nullptr);

// Gives the stop signals their default action again (the program ends at once on each), for work
// that does not look at stopSignal().
void releaseStopSignals();

// The first stop signal that arrived since catchStopSignals, or 0. Safe to poll at any time.
int stopSignal();

// "SIGINT", "SIGTERM", "SIGHUP", or "a signal" for any other.
const char* signalName(int signal);

// The exit status of a program ended by `signal`, as a shell reports it: 128 + the signal number.
constexpr int signalExitStatus(int signal) { return 128 + signal; }

} // namespace tools

#endif // TOOLS_STOP_SIGNALS_H
