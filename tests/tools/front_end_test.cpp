// tests/tools/front_end_test.cpp - the three front ends (varn-sim, varn-log, varn-disc) against
// hostile and careless input: one table of command lines run as subprocesses (status, the line on
// standard error, standard output, nothing left behind), each under a time limit so that a hang fails
// instead of stalling; a reader of standard output that goes away; and the stop signals, on a
// pseudo-terminal and right after the start.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/folder.h" // folderEntries: what a run left behind
#include "tests/support/subprocess.h"

namespace {

using test_support::folderEntries;
using test_support::Result;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr double kTimeLimit = 60;  // seconds; every case here ends in well under one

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
//   {text}       two lines of text that are not the tool's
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
    paths_["{text}"] = root_ + "/text";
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
    if (std::FILE* text = std::fopen(paths_["{text}"].c_str(), "w")) {
      std::fputs(kText, text);
      std::fclose(text);
    }
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths_["{socket}"].c_str(), sizeof address.sun_path - 1);
    ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    before_ = folderEntries(root_);
  }
  ~Fixture() {
    if (socket_ >= 0) ::close(socket_);
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }

  static constexpr const char* kText = "Linux version 6.1\nbooting...\n";

  bool ready() const { return !root_.empty() && before_.size() == 9; }  // every name above but {missing}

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
    for (const std::string& name : folderEntries(root_)) {
      if (before_.count(name) == 0) left += " " + name;
    }
    for (const std::string& name : folderEntries(root_ + "/out")) left += " out/" + name;
    for (const std::string& name : folderEntries(root_ + "/dir")) left += " dir/" + name;
    return left;
  }

 private:
  std::string root_;
  std::map<std::string, std::string> paths_;
  std::set<std::string> before_;
  int socket_ = -1;
};

enum class Tool { Sim, Log, Disc };

// Expected standard error and output are exact, but for the summary line's wall time (written
// "wall time *") and, where `out` is "*", any standard output at all.
struct Case {
  Tool tool;
  std::vector<std::string> args;  // placeholders as in Fixture
  int status;
  std::string err;          // standard error, exactly
  std::string out = "";     // standard output, exactly
  std::string redirect = "";  // redirections for the shell to run the program with ("> /dev/full", "< {text}")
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
  std::vector<std::string> argv = {c.tool == Tool::Sim ? VARN_SIM : c.tool == Tool::Log ? VARN_LOG : VARN_DISC};
  for (const std::string& arg : c.args) argv.push_back(fixture.expand(arg));
  if (!c.redirect.empty()) {
    argv = {"/bin/sh", "-c", "exec " + test_support::shellLine(argv) + " " + fixture.expand(c.redirect)};
  }
  return test_support::run(argv, test_support::timeLimit(kTimeLimit));
}

Result runShell(const std::string& script) {
  return test_support::run({"/bin/bash", "-c", script}, test_support::timeLimit(kTimeLimit));
}

std::string readFile(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
    std::fclose(file);
  }
  return text;
}

void writeText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

// Runs the program with `signal` already pending when it starts (blocked in the child before the
// exec, so it arrives the moment the program lets it in): the earliest a signal can come.
Result runSignalledAtStart(const std::vector<std::string>& argv, int signal) {
  Result result;
  char outName[] = "/tmp/front_end_out.XXXXXX", errName[] = "/tmp/front_end_err.XXXXXX";
  const int out = ::mkstemp(outName), err = ::mkstemp(errName);
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::kill(::getpid(), signal);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::alarm(static_cast<unsigned>(kTimeLimit));  // a program that never hears the signal ends anyway
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outName);
  result.err = readFile(errName);
  ::close(out);
  ::close(err);
  ::unlink(outName);
  ::unlink(errName);
  return result;
}

TEST(FrontEnd, BadInputIsOneClearLineAndNothingIsLeftBehind) {
  Fixture fixture;
  ASSERT_TRUE(fixture.ready());
  const std::string kind = "not a disc image file or block device";
  const std::string stopped1 = "varn-sim: stopped: 1 iteration done, no failure, virtual time 12s, wall time *\n";
  const std::string file = "not a regular file\n";
  const std::string discFile = "not a regular file or block device\n";
  const std::string logKind = "not a log file, FIFO or device\n";
  const std::string ownFile = ": a report needs a file of its own\n";
  const std::string noIterations = "iterations checked: 0 (0 matched)\n";
  const std::string notTheTool = "log: {text}, 2 lines\n" + noIterations +
                                 "verdict: input-error: not a log of the read-stress tool: none of its 2 lines is the "
                                 "tool's\nforeign lines: 2 (lines 1, 2)\n";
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
       join({"varn-sim: warning: fault rule corrupt=5000^0xFF@iter#0.0 never takes effect: iteration 0's raw read 0 "
             "transfers 1024 bytes, and byte 5000 is past them\n"
             "varn-sim: fault rules fired: corrupt=5000^0xFF@iter#0.0 0 times\n",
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
       "varn-sim: fault rules fired: latency=5000@read 385 times, corrupt=5^0xFF@iter#0.3 1 time, queue#1=-1 1 time, "
       "destroy-returns 2 times\n"
       "varn-sim: failed: 0 iterations done, first failure in iteration 0 (the tool's offset 739980 = disc bytes "
       "0xF4A8C to 0x154B6B, 393440 bytes), virtual "
       "time 1s, wall time *\n",
       "*"},
      {Tool::Sim, {"--fault", "latency=5000@read,corrupt=5@iter#0.3", "--stop-after", "1"}, 1,
       "varn-sim: fault rules fired: latency=5000@read 385 times, corrupt=5^0xFF@iter#0.3 1 time\n"
       "varn-sim: failed: 0 iterations done, first failure in iteration 0 (the tool's offset 739980 = disc bytes "
       "0xF4A8C to 0x154B6B, 393440 bytes), virtual "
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
       "varn-sim: failed: 0 iterations done, first failure in iteration 0 (the tool's offset 739980 = disc bytes "
       "0xF4A8C to 0x154B6B, 393440 bytes), virtual "
       "time 10s, wall time *\n",
       "*"},
      {Tool::Sim, {"--dry-run", "--fault", "corrupt=5@iter#1,queue#1=-3,random:4:0.003:1"}, 0,
       "varn-sim: random faults, seed 4, rate 0.003, iterations 0 to 0; replay: --fault random:4:0.003:1\n",
       "corrupt=5^0xFF@iter#1\nqueue#1=-3\nrecv-fail@iter#0.42\n"},
      {Tool::Sim, {"--plan-out", "", "--stop-after", "0"}, 2, "varn-sim: --plan-out: the file name is empty\n"},
      {Tool::Sim, {"--json", "", "--stop-after", "0"}, 2, "varn-sim: --json: the file name is empty; see --help\n"},
      {Tool::Sim, {"--html", "", "--stop-after", "0"}, 2, "varn-sim: --html: the file name is empty; see --help\n"},
      // The campaign options: only with a campaign, never two campaigns at once, nothing written.
      {Tool::Sim, {"--jsonl", "{out}/rows"}, 2, "varn-sim: --jsonl writes the rows of --enumerate-faults or --campaign: give one; see --help\n"},
      {Tool::Sim, {"--jsonl", "", "--campaign", "random:1-2"}, 2, "varn-sim: --jsonl: the file name is empty; see --help\n"},
      {Tool::Sim, {"--shard", "1/2"}, 2, "varn-sim: --shard splits --enumerate-faults (every case) or --campaign: give one; see --help\n"},
      {Tool::Sim, {"--enumerate-faults=VARN_CreateTimer#0:-1", "--shard", "1/2"}, 2,
       "varn-sim: --shard splits --enumerate-faults (every case) or --campaign: give one; see --help\n"},
      {Tool::Sim, {"--campaign", "random:1-2", "--shard", "3/2"}, 2, "varn-sim: --shard 3/2: K/N needs 1 <= K <= N <= 100000; see --help\n"},
      {Tool::Sim, {"--campaign", "random:2-1"}, 2,
       "varn-sim: --campaign random:2-1: FIRST must not exceed LAST, and a campaign runs at most 1000000 seeds; see --help\n"},
      {Tool::Sim, {"--campaign", "random:1-2", "--enumerate-faults"}, 2,
       "varn-sim: --campaign and --enumerate-faults are two campaigns: give one; see --help\n"},
      {Tool::Sim, {"--campaign", "random:1-2", "--fault", "open=-6"}, 2,
       "varn-sim: --campaign draws each run's faults from its seed on the built-in disc: no --fault, --disc, --realtime, "
       "--plan-out or --dry-run; see --help\n"},
      {Tool::Sim, {"--campaign", "random:1-2", "--json", "{out}/r.json"}, 2,
       "varn-sim: --json and --html report one run: not with --campaign; see --help\n"},
      // An output nobody reads is refused at once, not found out after the run (or never, blocked).
      {Tool::Sim, {"--plan-out", "{fifo}", "--stop-after", "1"}, 2,
       "varn-sim: --plan-out \"{fifo}\": is a FIFO (named pipe) with no reader\n"},
      {Tool::Sim, {"--json", "{fifo}", "--stop-after", "1"}, 2, "varn-sim: --json \"{fifo}\": is a FIFO (named pipe) with no reader\n"},
      {Tool::Sim, {"--plan-out", "{dir}", "--stop-after", "0"}, 2, "varn-sim: --plan-out \"{dir}\": is a directory\n"},
      {Tool::Sim, {"--plan-out", "{missing}/plan.txt", "--stop-after", "0"}, 2,
       "varn-sim: --plan-out \"{missing}/plan.txt\": cannot write in \"{missing}\": No such file or directory\n"},
      {Tool::Sim, {"--dry-run", "--fault", "corrupt=5@iter#1"}, 7,
       "varn-sim: could not write standard output: No space left on device\n", "", "> /dev/full"},
      // --quiet: standard output stays empty, the summary goes to standard error as in every mode (so
      // a full standard output loses nothing).
      {Tool::Sim, {"--quiet", "--stop-after", "1"}, 3, stopped1, ""},
      {Tool::Sim, {"-q", "--stop-after", "1"}, 3, stopped1, ""},
      {Tool::Sim, {"--quiet", "--fault", "corrupt=5@iter#1"}, 1, "varn-sim: fault rules fired: corrupt=5^0xFF@iter#1 1 time\n"
       "varn-sim: failed: 1 iteration done, first failure in iteration 1 (the tool's offset 9096480 = disc bytes "
       "0x8ECD20 to 0x92333F, 222752 bytes), virtual time 12s, wall time *\n",
       ""},
      {Tool::Sim, {"--quiet", "--stop-after", "1"}, 3, stopped1, "", "> /dev/full"},
      // --progress: always draws the line even into a pipe; a bad word is a usage error.
      {Tool::Sim, {"--progress", "never", "--stop-after", "1"}, 3, stopped1, "*"},
      {Tool::Sim, {"--progress", "sometimes"}, 2,
       "varn-sim: --progress: sometimes not in {auto,always,never}; see --help\n"},
      // Control bytes in a value are shown, not sent to the terminal.
      {Tool::Sim, {"--progress", "\x1b[2J\r"}, 2, "varn-sim: --progress: \\x1b[2J\\x0d not in {auto,always,never}; see --help\n"},
      {Tool::Sim, {"--disc", "{out}/\x1b]0;x\x07"}, 2, "varn-sim: disc image \"{out}/\\x1b]0;x\\x07\": No such file or directory\n"},

      // varn-log: the log and every report checked before anything is read or written.
      {Tool::Log, {"check", "{missing}"}, 2, "varn-log: log \"{missing}\": No such file or directory\n"},
      {Tool::Log, {"check", ""}, 2, "varn-log: check: the file name is empty\n"},
      {Tool::Log, {"check", "{dir}"}, 2, "varn-log: log \"{dir}\": is a directory, " + logKind},
      {Tool::Log, {"check", "{socket}"}, 2, "varn-log: log \"{socket}\": is a socket, " + logKind},
      {Tool::Log, {"check", "{unreadable}"}, 2, "varn-log: log \"{unreadable}\": Permission denied\n", "", "", true},
      {Tool::Log, {"check", "{small}"}, 2, "varn-log: log \"{small}\": not text (binary data)\n"},
      {Tool::Log, {"check", "{huge}"}, 2, "varn-log: log \"{huge}\": not text (binary data in its first 65536 bytes)\n"},
      {Tool::Log, {"check", "{empty}"}, 2, "", "log: {empty}, 0 lines\n" + noIterations + "verdict: input-error: the log is empty\nforeign lines: 0\n"},
      {Tool::Log, {"check", "{text}"}, 2, "", notTheTool},
      {Tool::Log, {"check", "-"}, 2, "", "log: standard input" + notTheTool.substr(notTheTool.find(", 2 lines")), "< {text}"},
      {Tool::Log, {"check"}, 2, "varn-log: LOG is required; see --help\n"},
      {Tool::Log, {}, 2, "varn-log: A subcommand is required; see --help\n"},
      {Tool::Log, {"chek", "{text}"}, 2, "varn-log: unknown subcommand \"chek\" (check or merge); see --help\n"},
      {Tool::Log, {"--bogus"}, 2, "varn-log: unknown option --bogus (the subcommands are check and merge); see --help\n"},
      {Tool::Log, {"check", "{text}", "--bogus"}, 2, "varn-log: The following argument was not expected: --bogus; see --help\n"},
      {Tool::Log, {"merge"}, 2, "varn-log: REPORT is required; see --help\n"},
      {Tool::Log, {"merge", ""}, 2, "varn-log: REPORT: the file name is empty; see --help\n"},
      {Tool::Log, {"check", "{out}/\x1b[31m"}, 2, "varn-log: log \"{out}/\\x1b[31m\": No such file or directory\n"},
      {Tool::Log, {"check", "{text}", "--disc", ""}, 2, "varn-log: --disc: the file name is empty\n"},
      {Tool::Log, {"check", "{text}", "--disc", "{missing}"}, 2, "varn-log: disc image \"{missing}\": No such file or directory\n"},
      {Tool::Log, {"check", "{text}", "--disc", "{dir}"}, 2, "varn-log: disc image \"{dir}\": is a directory, " + discFile},
      {Tool::Log, {"check", "{text}", "--disc", "{fifo}"}, 2, "varn-log: disc image \"{fifo}\": is a FIFO (named pipe), " + discFile},
      {Tool::Log, {"check", "{text}", "--json", "{missing}/r.json"}, 2,
       "varn-log: --json \"{missing}/r.json\": cannot write in \"{missing}\": No such file or directory\n"},
      {Tool::Log, {"check", "{text}", "--html", "{dir}"}, 2, "varn-log: --html \"{dir}\": is a directory\n"},
      {Tool::Log, {"check", "{text}", "--json", "{fifo}"}, 2, "varn-log: --json \"{fifo}\": is a FIFO (named pipe) with no reader\n"},
      {Tool::Log, {"check", "{text}", "--json", ""}, 2, "varn-log: --json: the file name is empty; see --help\n"},
      {Tool::Log, {"check", "{text}", "--html", ""}, 2, "varn-log: --html: the file name is empty; see --help\n"},
      // A report over the log (also through standard input or --follow), the image or the other report.
      {Tool::Log, {"check", "{text}", "--json", "{text}"}, 2, "varn-log: --json \"{text}\" is the same file as the log \"{text}\"" + ownFile},
      {Tool::Log, {"check", "--follow", "{text}", "--html", "{dir}/../text"}, 2,
       "varn-log: --html \"{dir}/../text\" is the same file as the log \"{text}\"" + ownFile},
      {Tool::Log, {"check", "-", "--json", "{text}"}, 2,
       "varn-log: --json \"{text}\" is the same file as standard input \"/dev/stdin\"" + ownFile, "", "< {text}"},
      {Tool::Log, {"check", "--follow", "-", "--html", "{text}"}, 2,
       "varn-log: --html \"{text}\" is the same file as standard input \"/dev/stdin\"" + ownFile, "", "< {text}"},
      {Tool::Log, {"check", "{text}", "--json", "{out}/o", "--html", "{out}/o"}, 2,
       "varn-log: --html \"{out}/o\" is the same file as --json \"{out}/o\"" + ownFile},
      {Tool::Log, {"check", "{text}", "--disc", "{small}", "--json", "{small}"}, 2,
       "varn-log: --json \"{small}\" is the same file as the --disc image \"{small}\"" + ownFile},
      {Tool::Log, {"check", "{text}", "--json", "/dev/stdout"}, 2,
       "varn-log: --json \"/dev/stdout\" is the same file as standard output \"/dev/stdout\"" + ownFile, "", ">> {empty}"},
      {Tool::Log, {"check", "--help"}, 0, "", "*"},
      // A summary that cannot be written is not a verdict: status 7, the reason, the summary on
      // standard error instead.
      {Tool::Log, {"check", "{text}"}, 7, "varn-log: could not write standard output: No space left on device\n" + notTheTool,
       "", "> /dev/full"},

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
       "> /dev/full"},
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
      {Tool::Disc, {"\x1b[31m"}, 2, "varn-disc: unknown subcommand \"\\x1b[31m\" (make or check); see --help\n"},
  };
  for (const Case& c : cases) {
    const std::string what = (c.tool == Tool::Sim ? "varn-sim " : c.tool == Tool::Log ? "varn-log " : "varn-disc ") +
                             test_support::shellLine(c.args) + " " + c.redirect;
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
  // Nothing was written over an input either.
  EXPECT_EQ(readFile(fixture.expand("{text}")), Fixture::kText);
  EXPECT_EQ(readFile(fixture.expand("{small}")), std::string(1000, '\0'));
  EXPECT_THAT(test_support::run({VARN_LOG, "--help"}).out, HasSubstr("4  the log contradicts the pattern or itself"));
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
    // The same ending as the other programs: one line naming the signal and how far it got.
    const std::string line = std::string("varn-disc: interrupted by ") + signalName(signal) + " at byte ";
    EXPECT_THAT(r.err, HasSubstr(line)) << what << "\n" << r.err;
    EXPECT_THAT(r.err, EndsWith(" of 67895260; nothing is left under " + fixture.expand("{out}/disc.img") + "\r\n")) << what;
    EXPECT_EQ(fixture.leftBehind(), "") << what;
  }
}

// A reader of standard output that goes away: the program goes on to its end, says the output was
// lost, writes its summary and reports and ends with status 7 (not killed by SIGPIPE).
TEST(FrontEnd, AReaderOfStandardOutputThatGoesAway) {
  Fixture fixture;
  ASSERT_TRUE(fixture.ready());
  const std::string out = fixture.expand("{out}");
  Result r = runShell("set -o pipefail; " + test_support::shellLine({VARN_SIM, "--stop-after", "50", "--json", out + "/r.json",
                                                                     "--html", out + "/r.html"}) + " | head -c 10");
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, "Stress tes");
  EXPECT_EQ(anyWallTime(r.err), "varn-sim: could not write standard output: Broken pipe\n"
                                "varn-sim: standard output lost: 50 iterations done, no failure, virtual time 1m52s, "
                                "wall time *\n");
  EXPECT_EQ(nlohmann::json::parse(readFile(out + "/r.json"))["summary"]["lastIteration"], 49);
  EXPECT_THAT(readFile(out + "/r.html"), HasSubstr("</html>"));

  // varn-log reading a log to its verdict: the summary goes to standard error instead.
  writeText(out + "/failed.log", test_support::run({VARN_SIM, "--fault", "corrupt=5@iter#1"}, test_support::timeLimit(kTimeLimit)).out);
  r = runShell("set -o pipefail; " + test_support::shellLine({VARN_LOG, "check", "--follow", out + "/failed.log", "--json",
                                                               out + "/f.json"}) + " | true");
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_THAT(r.err, StartsWith("varn-log: could not write standard output: Broken pipe\nlog: " + out + "/failed.log, "));
  EXPECT_THAT(r.err, HasSubstr("\nverdict: failed: "));
  EXPECT_EQ(nlohmann::json::parse(readFile(out + "/f.json"))["summary"]["failedIteration"], 1);
}

// Links given as output names are followed, also when the file they name does not exist yet: the
// link stays, its target gets the output.
TEST(FrontEnd, OutputLinksAreFollowed) {
  Fixture fixture;
  ASSERT_TRUE(fixture.ready());
  const std::string out = fixture.expand("{out}");
  ASSERT_EQ(::symlink("report.json", (out + "/link.json").c_str()), 0);
  ASSERT_EQ(::symlink("plan.txt", (out + "/plan-link").c_str()), 0);
  const Result r = test_support::run({VARN_SIM, "--stop-after", "1", "--quiet", "--json", out + "/link.json", "--plan-out",
                                      out + "/plan-link", "--fault", "corrupt=5@iter#3"},
                                     test_support::timeLimit(kTimeLimit));
  EXPECT_EQ(r.status, 3) << r.err;
  struct stat info {};
  ASSERT_EQ(::lstat((out + "/link.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::lstat((out + "/plan-link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(nlohmann::json::parse(readFile(out + "/report.json"))["summary"]["lastIteration"], 0);
  EXPECT_EQ(readFile(out + "/plan.txt"), "corrupt=5^0xFF@iter#3\n");
  EXPECT_EQ(folderEntries(out), (std::set<std::string>{"link.json", "plan-link", "plan.txt", "report.json"}));
}

// -V is --version in all three programs: the same line on standard output, status 0.
TEST(FrontEnd, ShortVersionFlagIsTheLongOne) {
  for (const char* program : {VARN_SIM, VARN_LOG, VARN_DISC}) {
    const Result longForm = test_support::run({program, "--version"}, test_support::timeLimit(kTimeLimit));
    const Result shortForm = test_support::run({program, "-V"}, test_support::timeLimit(kTimeLimit));
    EXPECT_EQ(longForm.status, 0) << program << ": " << longForm.err;
    EXPECT_EQ(shortForm.status, 0) << program << ": " << shortForm.err;
    EXPECT_THAT(longForm.out, StartsWith(std::string(program).substr(std::string(program).rfind('/') + 1) + " "));
    EXPECT_EQ(shortForm.out, longForm.out) << program;
    EXPECT_EQ(shortForm.err, "") << program;
  }
}

// varn-log --follow stopped by a signal: the summary of everything read, whole reports written from
// it (not the periodic ones, which are older), one line naming the signal, 128 + the signal.
TEST(FrontEndSignals, InterruptedFollowWritesItsFinalReports) {
  Fixture fixture;
  ASSERT_TRUE(fixture.ready());
  const std::string out = fixture.expand("{out}");
  const std::string full = test_support::run({VARN_SIM, "--stop-after", "6"}, test_support::timeLimit(kTimeLimit)).out;
  const std::size_t half = full.find("Iteration 2:");
  ASSERT_NE(half, std::string::npos);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string what = strsignal(signal);
    writeText(out + "/live.log", full.substr(0, half));
    writeText(out + "/rest", full.substr(half));
    // The reports are refreshed at once and then every 3 s: the rest of the log arrives, and the
    // signal comes, between two refreshes (with time to spare for a loaded machine to read it).
    const Result r = runShell(test_support::shellLine({VARN_LOG, "check", "--follow", out + "/live.log", "--json",
                                                       out + "/live.json"}) +
                              " & pid=$!; sleep 0.3; cat " + test_support::shellLine({out + "/rest"}) + " >> " +
                              test_support::shellLine({out + "/live.log"}) + "; sleep 2; kill -" +
                              std::to_string(signal) + " $pid; wait $pid");
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_EQ(r.status, 128 + signal) << what << "\n" << r.err;
    EXPECT_EQ(r.err, std::string("varn-log: interrupted by ") + signalName(signal) +
                         "; the reports cover the log read so far\n") << what;
    EXPECT_THAT(r.out, HasSubstr("iterations checked: 6 (6 matched), last whole iteration 5\n")) << what;
    EXPECT_EQ(nlohmann::json::parse(readFile(out + "/live.json"))["summary"]["lastIteration"], 5) << what;
    EXPECT_EQ(folderEntries(out), (std::set<std::string>{"live.json", "live.log", "rest"})) << what;
  }
}

// A stop signal at the very start (here already pending when the program begins) ends each program
// as a later one does: the summary, the reports, 128 + the signal, nothing half-written left.
TEST(FrontEndSignals, ASignalAtTheStartEndsLikeALaterOne) {
  Fixture fixture;
  ASSERT_TRUE(fixture.ready());
  const std::string out = fixture.expand("{out}");
  std::vector<std::string> sim = {VARN_SIM, "--json", out + "/r.json"};
  if (::access(VARN_TARGET_IMAGE, R_OK) == 0) sim.insert(sim.end(), {"--target", VARN_TARGET_IMAGE});
  Result r = runSignalledAtStart(sim, SIGTERM);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(anyWallTime(r.err), "varn-sim: interrupted by SIGTERM in the set-up: 0 iterations done, no failure, "
                                "virtual time 0s, wall time *\n");
  EXPECT_EQ(nlohmann::json::parse(readFile(out + "/r.json"))["summary"]["verdict"], "input-error");
  ::unlink((out + "/r.json").c_str());

  r = runSignalledAtStart({VARN_LOG, "check", "--follow", fixture.expand("{text}"), "--json", out + "/l.json"}, SIGHUP);
  EXPECT_EQ(r.status, 128 + SIGHUP) << r.err;
  EXPECT_EQ(r.err, "varn-log: interrupted by SIGHUP; the reports cover the log read so far\n");
  EXPECT_THAT(r.out, StartsWith("log: " + fixture.expand("{text}") + ", "));
  EXPECT_EQ(nlohmann::json::parse(readFile(out + "/l.json"))["summary"]["verdict"], "input-error");
  ::unlink((out + "/l.json").c_str());

  r = runSignalledAtStart({VARN_DISC, "make", out + "/disc.img"}, SIGINT);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_EQ(r.err, "varn-disc: interrupted by SIGINT at byte 0 of 67895260; nothing is left under " + out + "/disc.img\n");
  EXPECT_EQ(fixture.leftBehind(), "");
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
