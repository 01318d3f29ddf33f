// tests/scenarios/run_program.h - runs a program with a time limit and collects its exit status and
// both output streams; writes a command line back as a shell would read it.
#ifndef TESTS_SCENARIOS_RUN_PROGRAM_H
#define TESTS_SCENARIOS_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace scenarios {

struct ProgramResult {
  int status = -1;        // the exit status, or 128 + the signal that ended the program
  bool timedOut = false;  // killed at the time limit
  std::string out, err;
};

// Runs argv[0] with the arguments, standard input from /dev/null, both outputs captured; a program
// still running after `limitSeconds` is killed and reported as timed out.
ProgramResult runProgram(const std::vector<std::string>& argv, double limitSeconds);

// The command line, each word quoted where a shell would otherwise change it.
std::string shellLine(const std::vector<std::string>& argv);

} // namespace scenarios

#endif // TESTS_SCENARIOS_RUN_PROGRAM_H
