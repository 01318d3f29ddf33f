// tests/tools/subprocess.h - runs a program and collects its exit status and both output streams.
#ifndef TESTS_TOOLS_SUBPROCESS_H
#define TESTS_TOOLS_SUBPROCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools_test {

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended the program
  std::string out, err;
};

struct RunOptions {
  std::optional<std::uint64_t> fileSizeLimit;  // RLIMIT_FSIZE for the program, in bytes
  bool stderrTerminal = false;                 // standard error is a pseudo-terminal (err gets what it shows)
};

// Runs argv[0] with the arguments, standard input from /dev/null, the outputs captured.
Result run(const std::vector<std::string>& argv, const RunOptions& options = {});

} // namespace tools_test

#endif // TESTS_TOOLS_SUBPROCESS_H
