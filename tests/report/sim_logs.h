// tests/report/sim_logs.h - console logs made at test time by varn-sim (host or emulated target),
// and small edits of a log's lines for the tests that alter them.
#ifndef TESTS_REPORT_SIM_LOGS_H
#define TESTS_REPORT_SIM_LOGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace report_test {

// varn-sim run with these arguments (its exit status and both streams), made once and kept.
const test_support::Result& simRun(const std::vector<std::string>& args);
// The same with varn-sim built on the short build of the tool (iterations 44372 to 44374).
const test_support::Result& shortSimRun(const std::vector<std::string>& args);
// The short build's ARM image, if the target build made one ("" otherwise).
std::string shortTargetImage();

// The standard output of varn-sim with these arguments, made once per test program and kept.
// Fails the calling test (and returns "") when varn-sim times out or cannot run.
const std::string& simLog(const std::vector<std::string>& args);

// The ARM image, if the target build made one ("" otherwise).
std::string targetImage();

// Lines without their '\n'; a text that does not end in '\n' gives its last line as well.
std::vector<std::string> splitLines(const std::string& text);
// Each line followed by '\n'.
std::string joinLines(const std::vector<std::string>& lines);

// The 1-based number of the first line starting with prefix (0: none).
std::uint64_t lineStarting(const std::string& text, const std::string& prefix);
// The text with the first line starting with prefix replaced (or removed when replacement is
// "\x7f"); lines from `from` on (1-based) only.
std::string replaceLine(const std::string& text, const std::string& prefix, const std::string& replacement,
                        std::uint64_t from = 1);
// The text with the last character of the first line starting with prefix changed to another hex digit.
std::string flipLastDigit(const std::string& text, const std::string& prefix, std::uint64_t from = 1);

// A fresh folder under the test's temporary directory, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

} // namespace report_test

#endif // TESTS_REPORT_SIM_LOGS_H
