// tools/front_end.h - the front-end kit shared by varn-sim, varn-log and varn-disc: usage errors,
// the command line, file arguments, the statuses every program shares, a lost standard output, the
// stop signals and an uncaught exception, each handled one way in all three.
#ifndef TOOLS_FRONT_END_H
#define TOOLS_FRONT_END_H

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp> // CLI::App

#include "report/atomic_file.h" // NamedFile

namespace tools {

// The statuses every program gives for the same kind of failure (each program's own verdicts use
// the others).
inline constexpr int kExitBadUsage = 2;   // bad usage or an input the program cannot take
inline constexpr int kExitLostOutput = 7; // standard output could not be written
// An exception nothing else caught (memory exhausted, a library's failure): one line and this.
inline constexpr int kExitUncaught = kExitBadUsage;

// A message for one line of standard error: control bytes (a name or value from a script) as \xHH,
// so they can neither break the line nor send control sequences to a terminal.
std::string printable(const std::string& text);

// One program's front end. Constructing it puts the stop-signal handlers in place before any work
// (a signal in the first milliseconds gets the same ending as a later one) and makes a lost reader
// of standard output (SIGPIPE) or a file size limit (SIGXFSZ) a failed write rather than the
// program's death.
class FrontEnd {
 public:
  // `onStopSignal`, if given, is called from the signal handler (async-signal-safe only).
  explicit FrontEnd(const char* program, void (*onStopSignal)() = nullptr);

  const char* program() const { return program_; }

  // Runs `body` (the program's steps): an exception it throws ends the program with one line and
  // kExitUncaught, whatever was written so far flushed first.
  template <typename Body>
  int run(Body&& body) const {
    try {
      return body();
    } catch (const std::exception& e) {
      return uncaught(e.what());
    } catch (...) {
      return uncaught(nullptr);
    }
  }

  // Parses the command line: nullopt to go on, or the status to end with (--help and --version
  // printed: 0; bad usage reported: kExitBadUsage). A program whose subcommand is missing or
  // unknown is told which ones there are.
  std::optional<int> parse(CLI::App& app, int argc, char** argv) const;

  // "PROGRAM: WHAT; see --help" (bad usage), kExitBadUsage.
  int usageError(const std::string& what) const;
  // "PROGRAM: WHAT" (a message that names the file at fault), kExitBadUsage.
  int inputError(const std::string& what) const;
  // Writes "PROGRAM: LINE" on standard error.
  void say(const std::string& line) const;

  // The clash check of output files against inputs and each other (standard output and, when the
  // input is `-`, standard input included), then each output checked as writable: nullopt, or
  // kExitBadUsage with the line written. Run before anything is read or written.
  std::optional<int> checkOutputs(const std::vector<report::NamedFile>& outputs,
                                  std::vector<report::NamedFile> inputs, bool readsStandardInput) const;

  // Flushes standard output: 0, or the errno of a write that failed now or before.
  static int outputError();
  // "PROGRAM: could not write standard output: REASON".
  void sayOutputLost(int error) const;
  // The status to end with once the program's output is complete: `status`, or kExitLostOutput
  // (with its line) when standard output could not be written.
  int finish(int status) const;

  // The first stop signal received, or 0; its exit status is 128 + the signal.
  static int stopSignal();
  // "PROGRAM: interrupted by SIGNAMEWHERE" on standard error (`where` starts with its own space or
  // punctuation), and the signal's exit status.
  int interrupted(const std::string& where) const;

 private:
  int uncaught(const char* what) const;

  const char* program_;
};

} // namespace tools

#endif // TOOLS_FRONT_END_H
