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

// Expected standard error and output are exact, but for the summary line's wall time (written
// "wall time *") and, where `out` is "*", any standard output at all.
struct Case {
  Tool tool;
  std::vector<std::string> args;  // placeholders as in Fixture
  int status;
  std::string err;          // standard error, exactly
  std::string out = "";     // standard output, exactly
  std::string stdoutTo = "";  // standard output goes to this file instead (through the shell)
  bool needsNonRoot = false;
};

std::string join(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) text.append(part);
  return text;
}

// The text with each summary line's wall time replaced by "*".
std::string anyWallTime(const std::string& text) {
  const std::string mark = ", wall time ";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, copied)) {
    out.append(text, copied, at + mark.size() - copied);
    out += '*';
    copied = text.find_first_of("\r\n", at);
    if (copied == std::string::npos) copied = text.size();
  }
  out.append(text, copied, std::string::npos);
  return out;
}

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
  const std::string stopped1 = "varn-sim: stopped: 1 iteration done, no failure, virtual time 12s, wall time *\n";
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

      // Fault rules that cannot take effect are named before the run, and counted at its end.
      {Tool::Sim, {"--fault", "corrupt=5000@iter#0.0", "--stop-after", "1"}, 3,
       join({"varn-sim: warning: fault rule corrupt=5000^0xff@iter#0.0 never takes effect: iteration 0's raw read 0 "
             "transfers 1024 bytes, and byte 5000 is past them\n"
             "varn-sim: fault rules fired: corrupt=5000^0xff@iter#0.0 0 times\n",
             stopped1}),
       "*"},
      {Tool::Sim, {"--fault", "status=2@iter#5", "--stop-after", "1"}, 3,
       join({"varn-sim: warning: fault rule status=2@iter#5 never takes effect: --stop-after 1 ends the run before "
             "iteration 5\n"
             "varn-sim: fault rules fired: status=2@iter#5 0 times\n",
             stopped1}),
       "*"},
      {Tool::Sim, {"--fault", "queue#2=-1", "--stop-after", "0"}, 3,
       "varn-sim: warning: fault rule queue#2=-1 never takes effect: the tool creates two queues (0 replyQueue, 1 "
       "sleepQueue)\n"
       "varn-sim: fault rules fired: queue#2=-1 0 times\n"
       "varn-sim: stopped: 0 iterations done, no failure, virtual time 10s, wall time *\n",
       "*"},
      // What fired, and how often: every raw read of iteration 0, the one corrupted byte, the refused
      // queue (the start delay then takes no time), each return of the thread's destruction.
      {Tool::Sim, {"--fault", "latency=5000@read,corrupt=5@iter#0.3,queue#1=-1,destroy-returns"}, 1,
       "varn-sim: fault rules fired: latency=5000@read 385 times, corrupt=5^0xff@iter#0.3 1 time, queue#1=-1 1 time, "
       "destroy-returns 2 times\n"
       "varn-sim: failed: 0 iterations done, first failure in iteration 0 (offset 739980, 393440 bytes), virtual "
       "time 1s, wall time *\n",
       "*"},
      {Tool::Sim, {"--fault", "latency=5000@read,corrupt=5@iter#0.3", "--stop-after", "1"}, 1,
       "varn-sim: fault rules fired: latency=5000@read 385 times, corrupt=5^0xff@iter#0.3 1 time\n"
       "varn-sim: failed: 0 iterations done, first failure in iteration 0 (offset 739980, 393440 bytes), virtual "
       "time 11s, wall time *\n",
       "*"},
      // Repeated and conflicting rules: only one of them could take effect.
      {Tool::Sim, {"--fault", "corrupt=5@iter#1", "--fault", "corrupt=5@iter#1"}, 2,
       "varn-sim: fault rule \"corrupt=5@iter#1\": given twice (the second corruption would undo the first); see "
       "--help\n"},
      {Tool::Sim, {"--fault", "open=-6,open-fd=3"}, 2,
       "varn-sim: fault rule \"open-fd=3\": conflicts with open=-6: only one of them can take effect; see --help\n"},
      // The random mode at its highest rate: one line of plan, memory and time as for any run.
      {Tool::Sim, {"--fault", "random:1:1:100000", "--stop-after", "1"}, 1,
       "varn-sim: random faults, seed 1, rate 1, iterations 0 to 99999; replay: --fault random:1:1:100000\n"
       "varn-sim: fault rules fired: random:1:1:100000 385 times\n"
       "varn-sim: failed: 0 iterations done, first failure in iteration 0 (offset 739980, 393440 bytes), virtual "
       "time 10s, wall time *\n",
       "*"},
      {Tool::Sim, {"--dry-run", "--fault", "corrupt=5@iter#1,queue#1=-3,random:4:0.003:1"}, 0,
       "varn-sim: random faults, seed 4, rate 0.003, iterations 0 to 0; replay: --fault random:4:0.003:1\n",
       "corrupt=5^0xff@iter#1\nqueue#1=-3\nrecv-fail@iter#0.42\n"},
      {Tool::Sim, {"--plan-out", "", "--stop-after", "0"}, 2, "varn-sim: --plan-out: the file name is empty\n"},
      {Tool::Sim, {"--json", "", "--stop-after", "0"}, 2, "varn-sim: --json: the file name is empty; see --help\n"},
      {Tool::Sim, {"--html", "", "--stop-after", "0"}, 2, "varn-sim: --html: the file name is empty; see --help\n"},
      {Tool::Sim, {"--plan-out", "{dir}", "--stop-after", "0"}, 2, "varn-sim: --plan-out \"{dir}\": is a directory\n"},
      {Tool::Sim, {"--plan-out", "{missing}/plan.txt", "--stop-after", "0"}, 2,
       "varn-sim: --plan-out \"{missing}/plan.txt\": cannot write in \"{missing}\": No such file or directory\n"},
      {Tool::Sim, {"--dry-run", "--fault", "corrupt=5@iter#1"}, 7,
       "varn-sim: could not write standard output: No space left on device\n", "", "/dev/full"},
      // --quiet: standard output holds the summary alone.
      {Tool::Sim, {"--quiet", "--stop-after", "1"}, 3, "", stopped1},
      {Tool::Sim, {"--quiet", "--fault", "corrupt=5@iter#1"}, 1, "varn-sim: fault rules fired: corrupt=5^0xff@iter#1 1 time\n",
       "varn-sim: failed: 1 iteration done, first failure in iteration 1 (offset 9096480, 222752 bytes), virtual time "
       "12s, wall time *\n"},
      {Tool::Sim, {"--quiet", "--stop-after", "1"}, 7,
       "varn-sim: could not write standard output: No space left on device\n"
       "varn-sim: standard output lost: 1 iteration done, no failure, virtual time 12s, wall time *\n",
       "", "/dev/full"},
      // --progress: always draws the line even into a pipe; a bad word is a usage error.
      {Tool::Sim, {"--progress", "never", "--stop-after", "1"}, 3, stopped1, "*"},
      {Tool::Sim, {"--progress", "sometimes"}, 2,
       "varn-sim: --progress: sometimes not in {auto,always,never}; see --help\n"},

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
    EXPECT_EQ(anyWallTime(r.err), fixture.expand(c.err)) << what;
    if (c.out != "*") {
      EXPECT_EQ(anyWallTime(r.out), fixture.expand(c.out)) << what;
    } else {
      EXPECT_NE(r.out, "") << what;
    }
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

// varn-sim stopped by a signal on a terminal: the progress line erased, the transcript up to its
// last whole line, one line naming the signal, the iteration reached and the virtual time, and
// 128 + the signal as the status. On the host build and on the emulated image.
TEST(FrontEndSignals, InterruptedRunSaysWhereItStopped) {
  struct SignalCase {
    int signal;
    bool target;
    const char* when;  // the signal goes once standard output holds this
  };
  const SignalCase cases[] = {{SIGINT, false, "Iteration 3:"}, {SIGTERM, false, "Iteration 1:"}, {SIGHUP, false, "Iteration 2:"},
                        {SIGINT, true, "Iteration 1:"}};
  for (const SignalCase& c : cases) {
    std::vector<std::string> argv = {VARN_SIM};
    if (c.target) {
      if (::access(VARN_TARGET_IMAGE, R_OK) != 0) continue;
      argv.insert(argv.end(), {"--target", VARN_TARGET_IMAGE});
    }
    test_support::RunOptions options = test_support::timeLimit(kTimeLimit);
    options.stderrTerminal = true;
    options.signal = c.signal;
    options.signalWhen = c.when;
    const Result r = test_support::run(argv, options);
    const std::string what = test_support::shellLine(argv) + " stopped by " + strsignal(c.signal);
    ASSERT_TRUE(r.signalSent) << what;
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_EQ(r.status, 128 + c.signal) << what << "\n" << r.err;

    // The transcript ends at a whole line, past the point where the signal was sent.
    EXPECT_NE(r.out.find(c.when), std::string::npos) << what;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n') << what;

    // Standard error: the progress line, erased, then the one line (the terminal ends it with "\r\n").
    EXPECT_THAT(r.err, StartsWith("\riteration ")) << what;
    const std::size_t lineStart = r.err.rfind('\r', r.err.size() - 3) + 1;
    const std::string line = r.err.substr(lineStart);
    const std::size_t erased = r.err.rfind('\r', lineStart - 2);
    ASSERT_NE(erased, std::string::npos) << what;
    const std::string spaces = r.err.substr(erased + 1, lineStart - 2 - erased);
    EXPECT_EQ(spaces, std::string(spaces.size(), ' ')) << what;
    EXPECT_GT(spaces.size(), 20u) << what;
    const std::string expectedStart = std::string("varn-sim: interrupted by ") + (c.signal == SIGINT    ? "SIGINT"
                                                                                  : c.signal == SIGTERM ? "SIGTERM"
                                                                                                        : "SIGHUP") +
                                      " in iteration ";
    EXPECT_THAT(line, StartsWith(expectedStart)) << what << ": " << line;
    EXPECT_THAT(line, HasSubstr(" done, no failure, virtual time ")) << what;
    EXPECT_THAT(line, ::testing::EndsWith("s\r\n")) << what;
    // The iteration it names is the last one the transcript began, or the next one when the stop
    // came with the pause that completed it (the transcript then ends with that pause).
    const std::size_t lastIteration = r.out.rfind("Iteration ");
    ASSERT_NE(lastIteration, std::string::npos);
    std::uint64_t named = std::stoull(r.out.substr(lastIteration + 10));
    if (r.out.ends_with("(doSleep) Done sleeping.\n")) ++named;
    EXPECT_THAT(line, StartsWith(expectedStart + std::to_string(named) + ": ")) << what << "\n" << line;
  }
}

// In real time, a stop signal cuts the pause under way short: the 10 s start delay never completes,
// so the run is over well before the delay would be (the limit stands for a stop held that long).
TEST(FrontEndSignals, InterruptedPauseInRealTime) {
  test_support::RunOptions options = test_support::timeLimit(8);
  options.stderrTerminal = true;
  options.signal = SIGTERM;
  options.signalWhen = "(doSleep) Sleeping for 10 seconds.\n";
  Result r = test_support::run({VARN_SIM, "--realtime"}, options);
  ASSERT_TRUE(r.signalSent);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.out, "Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n");
  EXPECT_THAT(test_support::takeSummary(r.err), StartsWith("varn-sim: interrupted by SIGTERM in the set-up: 0 iterations done"));
}

} // namespace
