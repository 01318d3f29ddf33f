// tests/support/subprocess.h - runs a program and collects its exit status and both output streams;
// writes a command line back as a shell would read it.
#ifndef TESTS_SUPPORT_SUBPROCESS_H
#define TESTS_SUPPORT_SUBPROCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Result {
  int status = -1;        // the exit status, or 128 + the signal that ended the program
  bool timedOut = false;  // killed at the time limit
  bool signalSent = false;  // RunOptions::signal was sent
  std::string out, err;
};

struct RunOptions {
  std::optional<double> timeLimitSeconds;      // still running after this long: killed, timed out
  std::optional<std::uint64_t> fileSizeLimit;  // RLIMIT_FSIZE for the program, in bytes
  bool stderrTerminal = false;                 // standard error is a pseudo-terminal (err gets what it shows)
  // Sends `signal` to the program once its standard output (or, with signalOnErr, its standard
  // error) contains `signalWhen`; an empty text sends it once the program has written anything there.
  std::optional<int> signal;
  std::string signalWhen;
  bool signalOnErr = false;
};

// Options with only a time limit, the common case.
inline RunOptions timeLimit(double seconds) {
  RunOptions options;
  options.timeLimitSeconds = seconds;
  return options;
}

// Runs argv[0] with the arguments, standard input from /dev/null, the outputs captured. A program
// that cannot be started reports status -1 (before the fork) or 127 (exec failed).
Result run(const std::vector<std::string>& argv, const RunOptions& options = {});

// varn-sim ends every run with one summary line on standard error (how it ended, iterations, times).
// Takes that line off the end of `err` and returns it without its line end, or returns "" and leaves
// `err` alone when it does not end with one; tests that check the rest of standard error exactly
// use it, since the line holds the wall time.
std::string takeSummary(std::string& err);
// The same for the line before it that counts how often each fault rule took effect
// ("varn-sim: fault rules fired: ..."), present when the run had a fault plan.
std::string takeFiredCounts(std::string& err);

// The command line, each word quoted where a shell would otherwise change it.
std::string shellLine(const std::vector<std::string>& argv);

} // namespace test_support

#endif // TESTS_SUPPORT_SUBPROCESS_H
