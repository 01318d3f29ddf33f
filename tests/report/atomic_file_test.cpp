// tests/report/atomic_file_test.cpp - report files are written whole or not at all.
#include "report/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>


#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/report/sim_logs.h"
#include "tests/support/folder.h" // folderEntries: nothing left beside the report

namespace {

using report_test::readFile;
using report_test::TempDir;
using test_support::folderEntries;
using ::testing::HasSubstr;

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("r.json");
  std::string error;
  ASSERT_TRUE(report::writeFileAtomically(path, [](std::ostream& out) { out << "first"; }, error)) << error;
  ASSERT_TRUE(report::writeFileAtomically(path, [](std::ostream& out) { out << std::string(1 << 20, 'x'); }, error));
  EXPECT_EQ(readFile(path), std::string(1 << 20, 'x'));
  EXPECT_EQ(folderEntries(dir.path()).size(), 1u);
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
  EXPECT_EQ(folderEntries(dir.path()).size(), 1u);

  EXPECT_FALSE(report::reportPathUsable(dir.file("missing/r.json"), "--json", error));
  EXPECT_THAT(error, HasSubstr("--json"));
  EXPECT_TRUE(report::reportPathUsable(dir.file("new.json"), "--json", error));
}

// Devices and pipes are written in place, and a link keeps pointing at the replaced report: a rename
// over either would put a plain file where the device node or the link was.
TEST(AtomicFile, DevicesPipesAndLinksAreWrittenThroughNotReplaced) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(report::reportPathUsable("/dev/null", "--json", error)) << error;
  ASSERT_TRUE(report::writeFileAtomically("/dev/null", [](std::ostream& out) { out << "{}"; }, error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  // A pipe with no reader is an error at once, not a hang.
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(report::writeFileAtomically(fifo, [](std::ostream& out) { out << "{}"; }, error));
  EXPECT_THAT(error, HasSubstr("pipe"));
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  const std::string real = dir.file("real.json");
  const std::string link = dir.file("link.json");
  ASSERT_TRUE(report::writeFileAtomically(real, [](std::ostream& out) { out << "old"; }, error)) << error;
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(report::reportPathUsable(link, "--json", error)) << error;
  ASSERT_TRUE(report::writeFileAtomically(link, [](std::ostream& out) { out << "new"; }, error)) << error;
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(readFile(real), "new");
  EXPECT_EQ(folderEntries(dir.path()).size(), 3u);
}

// A report path against the files read and the other report: one file under any of its names.
TEST(AtomicFile, AReportPathThatNamesAnotherFileIsAClash) {
  TempDir dir;
  const std::string log = dir.file("z.log"), other = dir.file("other.log");
  report_test::writeFile(log, "log");
  report_test::writeFile(other, "other");
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(log.c_str(), dir.file("link.log").c_str()), 0);
  ASSERT_EQ(::link(log.c_str(), dir.file("hard.log").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("folder-link").c_str()), 0);
  struct Case {
    std::string report;
    std::string input;
    bool same;
  };
  const std::vector<Case> cases = {
      {log, log, true},
      {dir.file("sub/../z.log"), log, true},        // existing: by device and inode
      {dir.file("link.log"), log, true},            // a link to the log
      {dir.file("hard.log"), log, true},            // another name of the log
      {other, log, false},
      {dir.file("new.json"), dir.file("new.json"), true},  // neither exists: the same text
      {dir.file("sub/../new.json"), dir.file("new.json"), true},  // or the same folder once resolved
      {dir.file("folder-link/new.json"), dir.file("new.json"), true},
      {dir.file("sub/new.json"), dir.file("new.json"), false},
      {dir.file("new.json"), log, false},
      {dir.file("missing/new.json"), dir.file("missing/../new.json"), false},  // an unresolvable folder: the text
      {"-", "-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report + " against " + c.input);
    EXPECT_EQ(report::sameFile(c.report, c.input), c.same);
    EXPECT_EQ(report::sameFile(c.input, c.report), c.same);
  }

  // The first clash names both files; a report may clash with an input or with the other report.
  EXPECT_EQ(report::reportClash({{dir.file("a.json"), "--json"}, {dir.file("a.html"), "--html"}},
                                {{log, "the log"}, {"", "the --disc image"}}),
            "");
  EXPECT_EQ(report::reportClash({{"", "--json"}, {"", "--html"}}, {{log, "the log"}}), "");
  EXPECT_EQ(report::reportClash({{dir.file("link.log"), "--json"}}, {{log, "the log"}}),
            "--json \"" + dir.file("link.log") + "\" is the same file as the log \"" + log +
                "\": a report needs a file of its own");
  EXPECT_THAT(report::reportClash({{"o", "--json"}, {"./o", "--html"}}, {{log, "the log"}}),
              HasSubstr("--html \"./o\" is the same file as --json \"o\""));
  EXPECT_THAT(report::reportClash({{"r", "--json"}, {other, "--html"}}, {{log, "the log"}, {other, "the --disc image"}}),
              HasSubstr("--html \"" + other + "\" is the same file as the --disc image"));
  EXPECT_EQ(report_test::readFile(log), "log");
}

} // namespace
