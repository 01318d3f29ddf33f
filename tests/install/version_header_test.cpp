// tests/install/version_header_test.cpp - the version header the build writes: the commit only
// from a git checkout, local changes to tracked files noted, the file left alone when unchanged.
#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/install/install_tree.h"
#include "tests/support/subprocess.h"

namespace {

using test_support::Result;
using ::testing::HasSubstr;

class VersionHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_EQ(sh("mkdir src && echo one > src/tracked").status, 0);
  }

  Result sh(const std::string& script) { return install_test::shell(scratch_.path(), script, 60); }

  // Writes the header for the sources in src/ and returns its text.
  std::string write() {
    const Result result = sh("'" VARN_CMAKE "' -DVERSION=1.2.3 '-DSOURCE_DIR=" + scratch_.path() + "/src' '-DOUTPUT=" +
                             header() + "' -P '" VARN_SOURCE_DIR "/cmake/write_version.cmake'");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    return install_test::readFile(header());
  }

  std::string header() const { return scratch_.path() + "/out/varn_version.h"; }

  // The sources become a checkout with one commit; its short hash.
  std::string commit() {
    const Result result = sh("cd src && git init -q && git add tracked && "
                             "git -c user.name=test -c user.email=test@localhost.invalid -c commit.gpgsign=false "
                             "commit -qm one && "
                             "git rev-parse --short=12 HEAD");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    return result.out.substr(0, result.out.find('\n'));
  }

  install_test::ScratchDir scratch_{"version_header"};
};

TEST_F(VersionHeader, OutsideACheckoutHasTheVersionAlone) {
  const std::string header = write();
  EXPECT_THAT(header, HasSubstr("#define VARN_VERSION \"1.2.3\"\n"));
  EXPECT_THAT(header, HasSubstr("#define VARN_COMMIT \"\"\n"));
}

TEST_F(VersionHeader, ACheckoutAddsItsCommitAndNotesChangedTrackedFiles) {
  const std::string hash = commit();
  ASSERT_EQ(hash.size(), 12u);
  EXPECT_THAT(write(), HasSubstr("#define VARN_COMMIT \"" + hash + "\"\n"));

  // A file git does not track is no local change; a changed tracked file is.
  ASSERT_EQ(sh("echo new > src/untracked").status, 0);
  EXPECT_THAT(write(), HasSubstr("#define VARN_COMMIT \"" + hash + "\"\n"));
  ASSERT_EQ(sh("echo two > src/tracked").status, 0);
  EXPECT_THAT(write(), HasSubstr("#define VARN_COMMIT \"" + hash + " with local changes\"\n"));
}

// An unchanged header keeps its time stamp, so the build recompiles nothing for it.
TEST_F(VersionHeader, IsNotRewrittenWhenItsTextIsTheSame) {
  write();
  ASSERT_EQ(sh("touch -d @978307200 out/varn_version.h").status, 0);
  write();
  struct stat info {};
  ASSERT_EQ(::stat(header().c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 978307200);
}

} // namespace
