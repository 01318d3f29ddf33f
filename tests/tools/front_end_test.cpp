// tests/tools/front_end_test.cpp - the front ends against hostile and careless input: one table of
// command lines run as subprocesses (status, the line on standard error, standard output, nothing left
// behind), each under a time limit so that a hang fails instead of stalling, and the stop signals on
// a pseudo-terminal.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/subprocess.h"

namespace {

using test_support::Result;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr double kTimeLimit = 60;  // seconds; every case here ends in well under one

std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

void writeFile(const std::string& path, std::size_t size, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
  ::close(fd);
}

// Files of every kind a careless or hostile command line names, made once for the suite:
//   {dir}        a folder                 {fifo}    a FIFO nobody writes to
//   {socket}     a bound Unix socket      {empty}   an empty file
//   {small}      1000 zero bytes          {huge}    a sparse file of 1 GiB
//   {missing}    a name that does not exist
//   {unreadable} a file of mode 0000 (root reads it anyway: those cases are skipped as root)
//   {out}        an empty folder for programs to write into; it must stay empty
class Fixture {
 public:
  Fixture() {
    std::string pattern = ::testing::TempDir() + "front_end_test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    paths_["{dir}"] = root_ + "/dir";
    paths_["{fifo}"] = root_ + "/fifo";
    paths_["{socket}"] = root_ + "/socket";
    paths_["{empty}"] = root_ + "/empty";
    paths_["{small}"] = root_ + "/small";
    paths_["{huge}"] = root_ + "/huge";
    paths_["{missing}"] = root_ + "/missing";
    paths_["{unreadable}"] = root_ + "/unreadable";
    paths_["{out}"] = root_ + "/out";
    ::mkdir(paths_["{dir}"].c_str(), 0755);
    ::mkdir(paths_["{out}"].c_str(), 0755);
    ::mkfifo(paths_["{fifo}"].c_str(), 0644);
    writeFile(paths_["{empty}"], 0);
    writeFile(paths_["{small}"], 1000);
    writeFile(paths_["{huge}"], std::size_t{1} << 30);
    writeFile(paths_["{unreadable}"], 100, 0000);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths_["{socket}"].c_str(), sizeof address.sun_path - 1);
    ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    before_ = entries(root_);
  }
  ~Fixture() {
    if (socket_ >= 0) ::close(socket_);
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }

  bool ready() const { return !root_.empty() && before_.size() == 8; }  // every name above but {missing}

  // The text with every placeholder replaced by its path.
  std::string expand(std::string text) const {
    for (const auto& [name, path] : paths_) {
      for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + path.size())) {
        text.replace(at, name.size(), path);
      }
    }
    return text;
  }

  // What a run left that was not there before: new names beside the fixture's files, anything in {out}.
  std::string leftBehind() const {
    std::string left;
    for (const std::string& name : entries(root_)) {
      if (before_.count(name) == 0) left += " " + name;
    }
    for (const std::string& name : entries(root_ + "/out")) left += " out/" + name;
    for (const std::string& name : entries(root_ + "/dir")) left += " dir/" + name;
    return left;
  }

 private:
  std::string root_;
  std::map<std::string, std::string> paths_;
  std::set<std::string> before_;
  int socket_ = -1;
};

enum class Tool { Sim, Disc };

struct Case {
  Tool tool;
  std::vector<std::string> args;  // placeholders as in Fixture
  int status;
  std::string err;          // standard error, exactly (one line)
  std::string out = "";     // standard output, exactly
  std::string stdoutTo = "";  // standard output goes to this file instead (through the shell)
  bool needsNonRoot = false;
};

Result runCase(const Fixture& fixture, const Case& c) {
  std::vector<std::string> argv = {c.tool == Tool::Sim ? VARN_SIM : VARN_DISC};
  for (const std::string& arg : c.args) argv.push_back(fixture.expand(arg));
  if (!c.stdoutTo.empty()) argv = {"/bin/sh", "-c", "exec " + test_support::shellLine(argv) + " > " + c.stdoutTo};
  return test_support::run(argv, test_support::timeLimit(kTimeLimit));
}

TEST(FrontEnd, BadInputIsOneClearLineAndNothingIsLeftBehind) {
  Fixture fixture;
  ASSERT_TRUE(fixture.ready());
  const std::string kind = "not a disc image file or block device";
  const std::string file = "not a regular file\n";
  const std::string discFile = "not a regular file or block device\n";
  const Case cases[] = {
      // varn-sim: an empty name (an unset variable) never falls back to the built-in disc or build.
      {Tool::Sim, {"--disc", ""}, 2, "varn-sim: --disc: the file name is empty\n"},
      {Tool::Sim, {"--target", ""}, 2, "varn-sim: --target: the file name is empty\n"},
      {Tool::Sim, {"--disc", "", "--target", ""}, 2, "varn-sim: --disc: the file name is empty\n"},
      // Every file is checked before it is read: no exception, no endless read, no blocked open.
      {Tool::Sim, {"--target", "{dir}"}, 2, "varn-sim: --target image \"{dir}\": is a directory, " + file},
      {Tool::Sim, {"--target", "/dev/zero"}, 2, "varn-sim: --target image \"/dev/zero\": is a character device, " + file},
      {Tool::Sim, {"--target", "{fifo}"}, 2, "varn-sim: --target image \"{fifo}\": is a FIFO (named pipe), " + file},
      {Tool::Sim, {"--target", "{socket}"}, 2, "varn-sim: --target image \"{socket}\": is a socket, " + file},
      {Tool::Sim, {"--target", "{missing}"}, 2, "varn-sim: --target image \"{missing}\": No such file or directory\n"},
      {Tool::Sim, {"--target", "{huge}"}, 2,
       "varn-sim: --target image \"{huge}\": is 1073741824 bytes, over the limit of 67108864 bytes\n"},
      {Tool::Sim, {"--target", "{unreadable}"}, 2, "varn-sim: --target image \"{unreadable}\": Permission denied\n", "",
       "", true},
      {Tool::Sim, {"--target", "{empty}"}, 2, "varn-sim: --target: {empty}: not an ELF file\n"},
      {Tool::Sim, {"--target", "{small}"}, 2, "varn-sim: --target: {small}: not an ELF file\n"},
      {Tool::Sim, {"--disc", "{dir}"}, 2, "varn-sim: disc image \"{dir}\": is a directory, " + discFile},
      {Tool::Sim, {"--disc", "/dev/zero"}, 2, "varn-sim: disc image \"/dev/zero\": is a character device, " + discFile},
      {Tool::Sim, {"--disc", "{fifo}"}, 2, "varn-sim: disc image \"{fifo}\": is a FIFO (named pipe), " + discFile},
      {Tool::Sim, {"--disc", "{socket}"}, 2, "varn-sim: disc image \"{socket}\": is a socket, " + discFile},
      {Tool::Sim, {"--disc", "{missing}"}, 2, "varn-sim: disc image \"{missing}\": No such file or directory\n"},
      {Tool::Sim, {"--disc", "{unreadable}"}, 2, "varn-sim: disc image \"{unreadable}\": Permission denied\n", "", "",
       true},
      {Tool::Sim, {"--disc", "{empty}"}, 2,
       "varn-sim: disc image \"{empty}\": too small, 0 bytes (the test disc needs at least 67895260)\n"},

      // varn-disc: every file argument checked before it is read; a FIFO must not hang the check.
      {Tool::Disc, {"check", ""}, 2, "varn-disc: check: the file name is empty\n"},
      {Tool::Disc, {"check", "{missing}"}, 2, "varn-disc: check \"{missing}\": No such file or directory\n"},
      {Tool::Disc, {"check", "{dir}"}, 2, "varn-disc: check \"{dir}\": is a directory, " + kind + "\n"},
      {Tool::Disc, {"check", "{fifo}"}, 2, "varn-disc: check \"{fifo}\": is a FIFO (named pipe), " + kind + "\n"},
      {Tool::Disc, {"check", "{socket}"}, 2, "varn-disc: check \"{socket}\": is a socket, " + kind + "\n"},
      {Tool::Disc, {"check", "/dev/zero"}, 2, "varn-disc: check \"/dev/zero\": is a character device, " + kind + "\n"},
      {Tool::Disc, {"check", "{unreadable}"}, 2, "varn-disc: check \"{unreadable}\": Permission denied\n", "", "", true},
      // A result line that cannot be written is not a result.
      {Tool::Disc, {"check", "{empty}"}, 7, "varn-disc: could not write standard output: No space left on device\n", "",
       "/dev/full"},
      {Tool::Disc, {"check", "{empty}"}, 1, "", "too short: 0 bytes, 67895260 expected\n"},
      // A name that can never become the image is refused before anything is written.
      {Tool::Disc, {"make", ""}, 2, "varn-disc: make: the file name is empty; see --help\n"},
      {Tool::Disc, {"make", "{out}/"}, 2, "varn-disc: {out}/: names a folder, not an image file\n"},
      {Tool::Disc, {"make", "{out}/."}, 2, "varn-disc: {out}/.: names a folder, not an image file\n"},
      {Tool::Disc, {"make", "{out}/.."}, 2, "varn-disc: {out}/..: names a folder, not an image file\n"},
      {Tool::Disc, {"make", "{dir}"}, 2,
       "varn-disc: {dir}: exists and is not a regular file; make writes image files only\n"},
      {Tool::Disc, {"make", "{fifo}"}, 2,
       "varn-disc: {fifo}: exists and is not a regular file; make writes image files only\n"},
      {Tool::Disc, {"make", "{missing}/disc.img"}, 1,
       "varn-disc: {missing}/disc.img: cannot create a temporary file in {missing}: No such file or directory\n"},
      {Tool::Disc, {"make", "{small}/disc.img"}, 1,
       "varn-disc: {small}/disc.img: cannot create a temporary file in {small}: Not a directory\n"},
      // Unknown words are named.
      {Tool::Disc, {"frobnicate"}, 2, "varn-disc: unknown subcommand \"frobnicate\" (make or check); see --help\n"},
      {Tool::Disc, {"Check", "{small}"}, 2, "varn-disc: unknown subcommand \"Check\" (make or check); see --help\n"},
      {Tool::Disc, {"--bogus"}, 2, "varn-disc: unknown option --bogus (the subcommands are make and check); see --help\n"},
  };
  for (const Case& c : cases) {
    const std::string what = test_support::shellLine(c.args);
    if (c.needsNonRoot && ::geteuid() == 0) continue;
    const Result r = runCase(fixture, c);
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_EQ(r.err, fixture.expand(c.err)) << what;
    EXPECT_EQ(r.out, fixture.expand(c.out)) << what;
    EXPECT_EQ(fixture.leftBehind(), "") << what;
  }
}

// varn-disc make stopped by a signal removes its temporary file and ends by that signal.
TEST(FrontEndSignals, InterruptedMakeLeavesNothing) {
  Fixture fixture;
  ASSERT_TRUE(fixture.ready());
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    test_support::RunOptions options = test_support::timeLimit(kTimeLimit);
    options.stderrTerminal = true;
    options.signal = signal;
    options.signalOnErr = true;  // the progress line: the image is being written
    const Result r = test_support::run({VARN_DISC, "make", fixture.expand("{out}/disc.img")}, options);
    const std::string what = strsignal(signal);
    EXPECT_TRUE(r.signalSent) << what;
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_EQ(r.status, 128 + signal) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(fixture.leftBehind(), "") << what;
  }
}

} // namespace
