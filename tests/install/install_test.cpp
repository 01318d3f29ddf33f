// tests/install/install_test.cpp - the installed tree and the Debian package, used from where they
// land: the programs run from the prefix, the image found without its path, the pages rendered.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/install/install_tree.h"
#include "tests/support/subprocess.h"

namespace {

using install_test::shell;
using test_support::Result;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// The first iteration's line, the same on every build of the tool.
constexpr const char* kIteration0 = "Iteration 0: Reading 393440 bytes from offset 739980\n";

// A program found on the PATH (dpkg-deb, readelf), killed after `seconds`.
Result tool(std::vector<std::string> argv, double seconds = 30) {
  argv.insert(argv.begin(), "/usr/bin/env");
  return test_support::run(argv, test_support::timeLimit(seconds));
}

std::string describe(const Result& result) {
  return "status " + std::to_string(result.status) + (result.timedOut ? " (timed out)" : "") + "\nstdout:\n" +
         result.out + "\nstderr:\n" + result.err;
}

// Each test installs into its own scratch prefix (the tests run in parallel processes).
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    prefix_ = scratch_.path() + "/prefix";
    const Result install = install_test::installInto(prefix_);
    ASSERT_EQ(install.status, 0) << describe(install);
  }

  std::string program(const std::string& name) const { return prefix_ + "/bin/" + name; }

  install_test::ScratchDir scratch_{"install_test"};
  std::string prefix_;
};

TEST_F(Installed, PutsEveryFileInItsPlaceAndNothingElse) {
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix_)) {
    if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), prefix_).string());
  }
  const std::vector<std::string> expected = install_test::installedFiles();
  EXPECT_EQ(found, std::set<std::string>(expected.begin(), expected.end()));
  for (const std::string& name : install_test::programs()) {
    struct stat info {};
    ASSERT_EQ(::stat(program(name).c_str(), &info), 0) << name;
    EXPECT_NE(info.st_mode & S_IXOTH, 0u) << name << " is not executable for everyone";
  }
}

// No installed file may need the build folder, or the target build's, to stay where it is.
TEST_F(Installed, NothingInstalledNamesTheBuildFolders) {
  for (const std::string& folder : {std::string(VARN_BUILD_DIR), std::string(VARN_TARGET_BUILD_DIR)}) {
    for (const std::string& file : install_test::installedFiles()) {
      const std::string content = install_test::readFile(prefix_ + "/" + file);
      ASSERT_FALSE(content.empty()) << file;
      EXPECT_EQ(content.find(folder), std::string::npos) << file << " names " << folder;
    }
  }
}

TEST_F(Installed, EveryProgramPrintsTheProjectVersion) {
  for (const std::string& name : install_test::programs()) {
    const Result result = test_support::run({program(name), "--version"}, test_support::timeLimit(30));
    ASSERT_EQ(result.status, 0) << name << "\n" << describe(result);
    // One line: the name and version, then the commit when the build came from a checkout.
    EXPECT_EQ(result.out.rfind(name + " " VARN_VERSION, 0), 0u) << result.out;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    const std::string rest = result.out.substr(name.size() + 1 + std::string(VARN_VERSION).size());
    EXPECT_TRUE(rest == "\n" || rest.rfind(" (commit ", 0) == 0) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

// The installed host build and the installed image, found by `--target default`, print the same
// console text and end alike.
TEST_F(Installed, RunsTheHostBuildAndTheInstalledImageAlike) {
  const Result host = test_support::run({program("varn-sim"), "--stop-after", "1"}, test_support::timeLimit(60));
  const Result target = test_support::run({program("varn-sim"), "--target", "default", "--stop-after", "1"},
                                          test_support::timeLimit(120));
  EXPECT_EQ(host.status, 3) << describe(host);
  EXPECT_EQ(target.status, 3) << describe(target);
  EXPECT_THAT(host.out, HasSubstr(kIteration0));
  EXPECT_TRUE(target.out == host.out) << "host:\n" << host.out << "\ntarget:\n" << target.out;
}

// The image is looked up beside the program as it is now, not where it was installed: a moved tree
// still finds its own, and a tree without the image says where it looked.
TEST_F(Installed, FindsTheDefaultImageRelativeToTheProgram) {
  const std::string moved = scratch_.path() + "/moved";
  fs::rename(prefix_, moved);
  const Result run = test_support::run({moved + "/bin/varn-sim", "--target", "default", "--stop-after", "0"},
                                       test_support::timeLimit(60));
  EXPECT_EQ(run.status, 3) << describe(run);

  fs::remove(moved + "/lib/varn/stress_raw_read.elf");
  const Result missing = test_support::run({moved + "/bin/varn-sim", "--target", "default", "--stop-after", "0"},
                                           test_support::timeLimit(60));
  EXPECT_EQ(missing.status, 2) << describe(missing);
  EXPECT_THAT(missing.err, HasSubstr(moved + "/lib/varn/stress_raw_read.elf"));
  EXPECT_EQ(missing.out, "");
}

// The build tree keeps a copy of the image in the installed layout, so its varn-sim finds one too.
TEST(BuildTree, FindsTheDefaultImageBesideItsPrograms) {
  const Result run = test_support::run({VARN_BUILD_DIR "/tools/varn-sim", "--target", "default", "--stop-after", "1"},
                                       test_support::timeLimit(120));
  EXPECT_EQ(run.status, 3) << describe(run);
  EXPECT_THAT(run.out, HasSubstr(kIteration0));
}

// Each page renders with man, under its program's name, with the options the program's --help has.
TEST_F(Installed, ManualPagesRender) {
  const std::map<std::string, std::vector<std::string>> mentions = {
      {"varn-sim", {"--target", "default", "--stop-after", "--fault", "--version", "EXIT STATUS"}},
      {"varn-disc", {"make", "check", "--size", "--version"}},
      {"varn-log", {"check", "--follow", "--html", "--json", "--version"}},
  };
  for (const std::string& name : install_test::programs()) {
    const std::string page = prefix_ + "/share/man/man1/" + name + ".1.gz";
    const Result result = shell(scratch_.path(), "LC_ALL=C MANWIDTH=100 man -l -P cat '" + page + "'", 60);
    ASSERT_EQ(result.status, 0) << describe(result);
    EXPECT_EQ(result.err, "") << name;
    EXPECT_THAT(result.out, HasSubstr("NAME\n       " + name + " - ")) << result.out;
    EXPECT_THAT(result.out, HasSubstr(VARN_VERSION)) << name;
    for (const std::string& word : mentions.at(name)) EXPECT_THAT(result.out, HasSubstr(word)) << name;
  }
}

// The Debian package: its files are the install's under /usr, its Depends line names the package
// of every library the programs link, and the unpacked tree runs.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    const std::vector<std::string> cpack = {VARN_CPACK, "--config", VARN_BUILD_DIR "/CPackConfig.cmake", "-B",
                                            scratch_.path()};
    const Result pack = test_support::run(cpack, test_support::timeLimit(180));
    ASSERT_EQ(pack.status, 0) << describe(pack);
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch_.path())) {
      if (entry.path().extension() == ".deb") debs_.push_back(entry.path().string());
    }
    ASSERT_EQ(debs_.size(), 1u);
    root_ = scratch_.path() + "/root";
    const Result unpack = tool({"dpkg-deb", "-x", debs_[0], root_}, 60);
    ASSERT_EQ(unpack.status, 0) << describe(unpack);
  }

  std::string field(const char* name) {
    const Result result = tool({"dpkg-deb", "--field", debs_[0], name});
    EXPECT_EQ(result.status, 0) << describe(result);
    return result.out.empty() ? result.out : result.out.substr(0, result.out.size() - 1);
  }

  install_test::ScratchDir scratch_{"package_test"};
  std::vector<std::string> debs_;
  std::string root_;  // the package unpacked
};

TEST_F(Package, HoldsTheInstalledFilesUnderUsr) {
  const Result contents = tool({"dpkg-deb", "--contents", debs_[0]});
  ASSERT_EQ(contents.status, 0) << describe(contents);
  std::set<std::string> files;
  std::istringstream lines(contents.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '-') continue;  // regular files only
    files.insert(line.substr(line.find("./usr/") + 6));
  }
  const std::vector<std::string> expected = install_test::installedFiles();
  EXPECT_EQ(files, std::set<std::string>(expected.begin(), expected.end())) << contents.out;

  EXPECT_EQ(field("Package"), "varn-read-stress");
  EXPECT_EQ(field("Version"), VARN_VERSION);
  EXPECT_EQ(fs::path(debs_[0]).filename().string(),
            "varn-read-stress_" VARN_VERSION "_" + field("Architecture") + ".deb");
}

// Debian's package of each shared library a build of the programs may link.
const std::map<std::string, std::string>& packageOfLibrary() {
  static const std::map<std::string, std::string> table = {
      {"libunicorn.so.2", "libunicorn2"}, {"libcrypto.so.3", "libssl3"}, {"libssl.so.3", "libssl3"},
      {"libstdc++.so.6", "libstdc++6"},   {"libgcc_s.so.1", "libgcc-s1"}, {"libc.so.6", "libc6"},
      {"libm.so.6", "libc6"},             {"libasan.so.8", "libasan8"},   {"libubsan.so.1", "libubsan1"},
      {"libz.so.1", "zlib1g"},            {"liblzma.so.5", "liblzma5"},   {"libzstd.so.1", "libzstd1"},
  };
  return table;
}

// The shared libraries the unpacked package's programs name (readelf's NEEDED entries).
std::set<std::string> linkedLibraries(const std::string& root) {
  std::set<std::string> needed;
  for (const std::string& name : install_test::programs()) {
    const Result dynamic = tool({"readelf", "--dynamic", root + "/usr/bin/" + name});
    EXPECT_EQ(dynamic.status, 0) << describe(dynamic);
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("Shared library: [");
      if (at != std::string::npos) needed.insert(line.substr(at + 17, line.find(']', at) - at - 17));
    }
  }
  return needed;
}

TEST_F(Package, DeclaresThePackageOfEveryLibraryTheProgramsLink) {
  const std::map<std::string, std::string>& packageOf = packageOfLibrary();
  const std::set<std::string> needed = linkedLibraries(root_);
  EXPECT_TRUE(needed.count("libunicorn.so.2")) << "varn-sim no longer links Unicorn?";

  // "a (>= 1), b (>= 2)": the package names alone.
  std::set<std::string> declared;
  std::istringstream depends(field("Depends"));
  for (std::string item; std::getline(depends, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    declared.insert(item.substr(0, item.find(' ')));
  }
  for (const std::string& library : needed) {
    ASSERT_TRUE(packageOf.count(library)) << "no Debian package known for " << library;
    EXPECT_TRUE(declared.count(packageOf.at(library))) << library << ": " << packageOf.at(library)
                                                       << " not declared";
  }
}

// The copyright file names the package of every library the shipped programs link, with the
// project's own licence. The sanitizer build's runtimes are linked only by that build, which is
// never shipped.
TEST_F(Package, CopyrightNamesEveryLibraryTheProgramsLink) {
  const std::string copyright = install_test::readFile(root_ + "/usr/share/doc/varn-read-stress/copyright");
  ASSERT_THAT(copyright, HasSubstr("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  EXPECT_THAT(copyright, HasSubstr("\nFiles: *\nCopyright: 2026 The VARN read-stress test developers\nLicense: Expat\n"));
  for (const std::string& library : linkedLibraries(root_)) {
    if (library.rfind("libasan", 0) == 0 || library.rfind("libubsan", 0) == 0) continue;
    ASSERT_TRUE(packageOfLibrary().count(library)) << "no Debian package known for " << library;
    EXPECT_THAT(copyright, HasSubstr(packageOfLibrary().at(library))) << library;
  }
}

// apt resolves the declared dependencies against this system's packages (a simulation: nothing
// is installed).
TEST_F(Package, AptWouldInstallIt) {
  const Result simulated = tool({"apt-get", "install", "--simulate", debs_[0]}, 120);
  EXPECT_EQ(simulated.status, 0) << describe(simulated);
  EXPECT_THAT(simulated.out, HasSubstr("Inst varn-read-stress (" VARN_VERSION " ")) << simulated.out;
}

// lintian, where it is installed (the test set of scripts/setup.sh has it), finds nothing to
// warn of: the package's own overrides say why the ARM image is what lintian takes for a fault.
TEST_F(Package, LintianFindsNoErrorOrWarning) {
  if (tool({"sh", "-c", "command -v lintian"}).status != 0) GTEST_SKIP() << "lintian is not installed";
  const Result lint = tool({"lintian", "--fail-on", "error,warning", debs_[0]}, 300);
  EXPECT_EQ(lint.status, 0) << describe(lint);
  EXPECT_THAT(lint.out, ::testing::Not(::testing::ContainsRegex("^[EW]: "))) << lint.out;
}

TEST_F(Package, UnpackedTreeRunsTheImageItCarries) {
  const Result run = test_support::run({root_ + "/usr/bin/varn-sim", "--target", "default", "--stop-after", "1"},
                                       test_support::timeLimit(120));
  EXPECT_EQ(run.status, 3) << describe(run);
  EXPECT_THAT(run.out, HasSubstr(kIteration0));
}

} // namespace
