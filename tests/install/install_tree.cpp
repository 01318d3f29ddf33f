// tests/install/install_tree.cpp - the install tests' shared pieces.
#include "tests/install/install_tree.h"

#include <stdlib.h> // mkdtemp

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace install_test {

// mkdtemp writes the unique name over the X's in place, so the pattern has to be a writable
// string. If it fails, path_ stays empty, which the tests check before using the folder.
ScratchDir::ScratchDir(const char* name) {
  std::string pattern = ::testing::TempDir() + name + ".XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// The folder goes inside single quotes, so it must not contain one; the script is pasted in
// unquoted, so its pipes and variables work.
test_support::Result shell(const std::string& folder, const std::string& script, double seconds) {
  return test_support::run({"/bin/sh", "-c", "cd '" + folder + "' && " + script}, test_support::timeLimit(seconds));
}

std::vector<std::string> programs() {
  std::vector<std::string> names = {"varn-sim", "varn-disc"};
#ifdef VARN_LOG
  names.push_back("varn-log");
#endif
  return names;
}

std::vector<std::string> installedFiles() {
  std::vector<std::string> files = {
      "lib/varn/pattern_table.bin",
      "lib/varn/stress_raw_read.elf",
      "lib/varn/stress_raw_read.map",
      "share/doc/varn-read-stress/README.md",
      "share/doc/varn-read-stress/device-guide.md",
      "share/doc/varn-read-stress/copyright",
      "share/doc/varn-read-stress/changelog.gz",
      "share/lintian/overrides/varn-read-stress",
  };
  // Two files per program on top of the eight fixed ones: 14 with varn-log, 12 without.
  for (const std::string& program : programs()) {
    files.push_back("bin/" + program);
    files.push_back("share/man/man1/" + program + ".1.gz");
  }
  return files;
}

test_support::Result installInto(const std::string& prefix) {
  return test_support::run({VARN_CMAKE, "--install", VARN_BUILD_DIR, "--prefix", prefix}, test_support::timeLimit(120));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An empty file also gives "", so callers cannot tell it from an unreadable one.
  text << in.rdbuf();
  return text.str();
}

} // namespace install_test
