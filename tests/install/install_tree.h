// tests/install/install_tree.h - what the install tests share: a scratch folder, shell commands with
// a time limit, the installed layout, and an install of this build into a scratch prefix.
#ifndef TESTS_INSTALL_INSTALL_TREE_H
#define TESTS_INSTALL_INSTALL_TREE_H

#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace install_test {

// A fresh folder under the test's temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const char* name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `script` with /bin/sh in `folder`, killed after `seconds`.
test_support::Result shell(const std::string& folder, const std::string& script, double seconds);

// The programs this build installs, in bin/.
std::vector<std::string> programs();

// Every file the install puts under the prefix, relative to it.
std::vector<std::string> installedFiles();

// `cmake --install` of this build into `prefix`.
test_support::Result installInto(const std::string& prefix);

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

} // namespace install_test

#endif // TESTS_INSTALL_INSTALL_TREE_H
