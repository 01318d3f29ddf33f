// tests/report/atomic_file_test.cpp - report files are written whole or not at all.
#include "report/atomic_file.h"

#include <sys/stat.h>

#include <dirent.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/report/sim_logs.h"

namespace {

using report_test::readFile;
using report_test::TempDir;
using ::testing::HasSubstr;

std::size_t entries(const std::string& dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(d);
  }
  return n;
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("r.json");
  std::string error;
  ASSERT_TRUE(report::writeFileAtomically(path, [](std::ostream& out) { out << "first"; }, error)) << error;
  ASSERT_TRUE(report::writeFileAtomically(path, [](std::ostream& out) { out << std::string(1 << 20, 'x'); }, error));
  EXPECT_EQ(readFile(path), std::string(1 << 20, 'x'));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, AFailureKeepsWhatWasThere) {
  TempDir dir;
  const std::string folder = dir.file("taken");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string error;
  EXPECT_FALSE(report::writeFileAtomically(folder, [](std::ostream& out) { out << "x"; }, error));
  EXPECT_THAT(error, HasSubstr("is a directory"));
  EXPECT_FALSE(report::writeFileAtomically(dir.file("missing/r.json"), [](std::ostream& out) { out << "x"; }, error));
  EXPECT_THAT(error, HasSubstr("missing/r.json"));
  EXPECT_EQ(entries(dir.path()), 1u);

  EXPECT_FALSE(report::reportPathUsable(dir.file("missing/r.json"), "--json", error));
  EXPECT_THAT(error, HasSubstr("--json"));
  EXPECT_TRUE(report::reportPathUsable(dir.file("new.json"), "--json", error));
}

} // namespace
