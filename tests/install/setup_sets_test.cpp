// tests/install/setup_sets_test.cpp - scripts/setup.sh's package sets, as --dry-run prints them:
// the run set holds none of the test tools, the test set adds them, and apt knows every package.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/install/install_tree.h"
#include "tests/support/subprocess.h"

namespace {

// apt's package lists are there (a fresh machine has none until apt-get update).
bool aptHasLists() {
  return install_test::shell(VARN_SOURCE_DIR, "LC_ALL=C apt-cache policy cmake | grep -q 'Candidate: [0-9]'", 60).status == 0;
}

std::vector<std::string> dryRun(const std::string& sets) {
  const test_support::Result listed = install_test::shell(VARN_SOURCE_DIR, "scripts/setup.sh --dry-run " + sets, 60);
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> packages;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) packages.push_back(line);
  return packages;
}

TEST(SetupSets, RunSetLeavesTheTestToolsToTheTestSet) {
  if (!aptHasLists()) GTEST_SKIP() << "apt has no package lists (apt-get update)";
  const std::vector<std::string> run = dryRun("run"), test = dryRun("test"), both = dryRun("");
  ASSERT_FALSE(run.empty());
  ASSERT_FALSE(test.empty());
  const std::set<std::string> runSet(run.begin(), run.end()), testSet(test.begin(), test.end());
  // What a run needs: the compilers of both builds and the emulator engine of --target.
  for (const char* needed : {"g++", "cmake", "gcc-arm-none-eabi", "libunicorn-dev", "dpkg-dev"}) {
    EXPECT_TRUE(runSet.count(needed)) << needed;
  }
  for (const char* tool : {"chromium", "valgrind", "clang", "lintian", "gddrescue", "libgtest-dev", "libbenchmark-dev"}) {
    EXPECT_FALSE(runSet.count(tool)) << tool << " is in the run set";
    EXPECT_TRUE(testSet.count(tool)) << tool << " is not in the test set";
  }
  // The compiler runtime follows Debian's clang, and the image needs no C library of its own.
  EXPECT_THAT(test, ::testing::Contains(::testing::MatchesRegex("libclang-rt-[0-9]+-dev")));
  EXPECT_FALSE(runSet.count("libnewlib-arm-none-eabi"));
  // No set named: both, each package once.
  const std::set<std::string> bothSet(both.begin(), both.end());
  EXPECT_EQ(both.size(), bothSet.size());
  std::set<std::string> joined = runSet;
  joined.insert(testSet.begin(), testSet.end());
  EXPECT_EQ(bothSet, joined);

  const test_support::Result bad = install_test::shell(VARN_SOURCE_DIR, "scripts/setup.sh --dry-run tset", 60);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
}

// apt has a version to install of every package (apt-cache policy: "NAME:" then "  Candidate: V"
// for each package it knows; one it does not know is left out, "(none)" when nothing installs it).
TEST(SetupSets, AptKnowsEveryPackage) {
  if (!aptHasLists()) GTEST_SKIP() << "apt has no package lists (apt-get update)";
  const std::vector<std::string> packages = dryRun("");
  ASSERT_FALSE(packages.empty());
  std::string names;
  for (const std::string& package : packages) names += " '" + package + "'";
  const test_support::Result policy = install_test::shell(VARN_SOURCE_DIR, "LC_ALL=C apt-cache policy" + names, 120);
  ASSERT_EQ(policy.status, 0) << policy.err;
  std::set<std::string> installable;
  std::istringstream lines(policy.out);
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ' && line.back() == ':') current = line.substr(0, line.size() - 1);
    if (line.rfind("  Candidate: ", 0) == 0 && line != "  Candidate: (none)") installable.insert(current);
  }
  for (const std::string& package : packages) EXPECT_TRUE(installable.count(package)) << package << "\n" << policy.out;
}

} // namespace
