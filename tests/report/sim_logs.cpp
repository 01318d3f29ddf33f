// tests/report/sim_logs.cpp - logs from varn-sim, and line edits.
#include "tests/report/sim_logs.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/subprocess.h"

namespace report_test {

namespace {

// Runs the simulators for the report tests and supplies the text and file helpers that turn their
// logs into altered inputs. Runs are cached by program and arguments for the life of the process,
// so tests asking for the same log share one run and get a reference to the same result. The line
// helpers split a text, change at most one line and join it again, returning a new string, so a
// shared log is never altered.
const test_support::Result& programRun(const std::string& program, const std::vector<std::string>& args) {
  static std::map<std::vector<std::string>, test_support::Result> made;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto found = made.find(argv);
  if (found != made.end()) return found->second;
  test_support::Result r = test_support::run(argv, test_support::timeLimit(120));
  EXPECT_FALSE(r.timedOut) << test_support::shellLine(argv);
  EXPECT_GE(r.status, 0) << test_support::shellLine(argv);
  EXPECT_LE(r.status, 5) << test_support::shellLine(argv) << "\n" << r.err;
  // A log cut off by the time limit is emptied so that a caller's check for an empty log stops it;
  // the emptied result is cached as well.
  if (r.timedOut) r.out.clear();
  // References to a std::map's elements survive later insertions, so results handed out earlier
  // stay valid.
  return made.emplace(argv, std::move(r)).first->second;
}

} // namespace

const test_support::Result& simRun(const std::vector<std::string>& args) { return programRun(VARN_SIM, args); }
const test_support::Result& shortSimRun(const std::vector<std::string>& args) { return programRun(VARN_SIM_SHORT, args); }

std::string shortTargetImage() {
  return ::access(VARN_TARGET_SHORT_IMAGE, R_OK) == 0 ? VARN_TARGET_SHORT_IMAGE : "";
}

const std::string& simLog(const std::vector<std::string>& args) { return simRun(args).out; }

std::string targetImage() { return ::access(VARN_TARGET_IMAGE, R_OK) == 0 ? VARN_TARGET_IMAGE : ""; }

// A final newline adds no empty line: "a\n" gives one line, "a\n\n" gives "a" and an empty one,
// and an empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Line numbers count from 1, which leaves 0 to mean that no line matches.
std::uint64_t lineStarting(const std::string& text, const std::string& prefix) {
  const std::vector<std::string> lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i + 1;
  }
  return 0;
}

std::string replaceLine(const std::string& text, const std::string& prefix, const std::string& replacement,
                        std::uint64_t from) {
  std::vector<std::string> lines = splitLines(text);
  // from counts from 1 as well; a 0 wraps to the largest index, so the loop is skipped and no line
  // changes.
  for (std::size_t i = from - 1; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) != 0) continue;
    // The single character 0x7f as replacement deletes the line instead of rewriting it.
    if (replacement == "\x7f") {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      lines[i] = replacement;
    }
    break;
  }
  return joinLines(lines);
}

std::string flipLastDigit(const std::string& text, const std::string& prefix, std::uint64_t from) {
  std::vector<std::string> lines = splitLines(text);
  for (std::size_t i = from - 1; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) != 0) continue;
    char& c = lines[i].back();
    // The new character always differs from the old: '0' becomes '1', anything else '0'.
    c = c == '0' ? '1' : '0';
    break;
  }
  return joinLines(lines);
}

TempDir::TempDir() {
  std::string pattern = ::testing::TempDir() + "report_test.XXXXXX";
  // mkdtemp fills in the X's within pattern itself; on failure the path stays empty, and the
  // destructor then removes nothing.
  path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
}

TempDir::~TempDir() {
  if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

} // namespace report_test
