// tests/scenarios/scenario_table_test.cpp - the fault scenarios: one table of varn-sim runs, each with
// the exact standard output and exit status it must give, run against the host build and against the
// emulated target image on both engines (Unicorn and qemu); the columns must also agree with each other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/world.h" // kSetupLines, kOpenOk, sectionOf
#include "tests/scenarios/console_model.h"
#include "tests/support/subprocess.h"

namespace {

using scenarios::corruptAt;
using scenarios::corruptInSection;
using scenarios::ReadFault;
using scenarios::receiveFailAt;
using scenarios::statusAt;
using testing_support::kOpenOk;
using testing_support::kSetupLines;

// Where the run's disc image too small for the test goes in a row's arguments and expectations.
const std::string kSmallImage = "{small-image}";

const std::string kDestroyed = "varn-sim: the tool's thread was destroyed without a verdict\n";
const std::string kMainReturned = "varn-sim: the tool's main returned 0 without a verdict\n";
const std::string kDeadlock = "varn-sim: deadlock: ";
const std::string kDiscIdFailed = "Read Disk ID FAILED - exiting!!!";

struct Expected {
  std::string out;          // standard output, exactly
  int status = 0;
  std::string err;          // standard error: exactly, or (errStart) its one line's start
  bool errStart = false;
};

struct Row {
  std::string id;
  std::vector<std::string> args;  // varn-sim's arguments
  std::function<Expected()> expect;  // built when the row runs: it needs the pattern and digests
  int iterations = 0;                // at most this many iterations run (its --stop-after)
};

// The set-up stage up to a successful open.
std::string opened() { return kSetupLines + kOpenOk; }

// A run whose set-up succeeds and whose stress stage meets `faults`: it ends at the first mismatch
// with the failed verdict (then `afterVerdict`, what follows a destroy-thread that returns), or as
// stopped after `stopAfter` matched iterations.
// The front end's warning before the run, for a rule that cannot take effect.
Expected warned(Expected e, const std::string& warning) {
  e.err = "varn-sim: warning: fault rule " + warning + "\n" + e.err;
  return e;
}

Expected stress(const std::vector<ReadFault>& faults, int stopAfter, const std::string& before = opened(),
                const std::string& afterVerdict = "") {
  const scenarios::StressText run = scenarios::stressText(faults, stopAfter);
  if (run.failed) return {before + run.text + afterVerdict, 1, "", false};
  return {before + run.text, 3, "", false};
}

// A run that ends because the disc-ID read failed: its message, the failure line with no line end.
Expected discIdFails(const std::string& message) { return {opened() + message + kDiscIdFailed, 4, kDestroyed, false}; }

// A run that waits forever after printing `out`.
Expected deadlock(const std::string& out) { return {out, 5, kDeadlock, true}; }

// Iteration i's first line.
std::string iterationLine(int i) {
  const testing_support::Section s = testing_support::sectionOf(i);
  return "Iteration " + std::to_string(i) + ": Reading " + std::to_string(s.size) + " bytes from offset " +
         std::to_string(s.offset) + "\n";
}

std::vector<std::string> fault(const std::string& rules, int stopAfter) {
  return {"--fault", rules, "--stop-after", std::to_string(stopAfter)};
}

// Lower-case hex, as the tool's console lines print a value ("%x") and the table's ids have always
// named one.
std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// A status as the rules and ids write it: small ones in decimal.
std::string statusText(std::uint32_t v) { return v < 256 ? std::to_string(v) : hex(v); }

// Every raw read of iteration 0 has its receive fail with nothing transferred: the reply queue was
// never created, so each read is refused and its receive finds no queue.
std::vector<ReadFault> noReplyQueue() {
  std::vector<ReadFault> faults;
  for (std::uint32_t c = 0; c < scenarios::chunksOf(0); ++c) {
    ReadFault f;
    f.iteration = 0;
    f.chunk = c;
    f.kind = ReadFault::Kind::ReceiveFailsEmpty;
    faults.push_back(f);
  }
  return faults;
}

// The table. Sections: iteration 0 has 393440 bytes (385 reads, the last of 224 bytes), iteration 1
// 222752 (218 reads, the last of 544), iteration 2 513632 (502 reads, the last of 608).
//
// Every row that runs iterations says how many with --stop-after, which also bounds a run that
// would wrongly go on. Rows with --stop-after 3 (reaching iteration 2) run on the host only: that
// iteration's expected digest runs the pattern generator forward by 5.5 million words (its offset
// is 22152936), which takes the emulated CPU about 6 s on top of the 2 s of iterations 0 and 1,
// against a quarter of a second for a whole host run. Without them the emulated column takes about
// half a minute on 2 cores. A sanitizer build runs the emulated CPU's hooks ten times slower (7 s
// for iteration 0 alone), so there the emulated column keeps only the rows that end before the
// stress stage.
//
// Not in the table:
// - fillBufWithRandom's error: main never reaches it (every size the loop draws is a multiple of 32);
//   tests/app calls it directly.
// - A section of size 0: the first one main meets is iteration 21505's (its size word has bits 5 to
//   18 clear; EmptySection.FirstOneIsFarAway below scans for it), far beyond a short run; tests/app
//   digests size 0 directly with MD5_sum_disk_section and MD5_sum_rand_sequence.
// - PASSED: it needs all 100000 iterations.
std::vector<Row> rows() {
  std::vector<Row> t;
  auto add = [&t](std::string id, std::vector<std::string> args, std::function<Expected()> expect) {
    const auto stop = std::find(args.begin(), args.end(), "--stop-after");
    // A run that ends before the stop after 0 is reached may print iteration 0 (and no further).
    const int iterations = stop == args.end() || stop + 1 == args.end() ? 0 : std::max(std::stoi(*(stop + 1)), 1);
    t.push_back({std::move(id), std::move(args), std::move(expect), iterations});
  };

  // Runs without a fault, and faults that do no harm.
  add("stop_after_0", {"--stop-after", "0"}, [] { return Expected{opened(), 3, "", false}; });
  add("stop_after_2", {"--stop-after", "2"}, [] { return stress({}, 2); });
  add("setup_status_not_examined", fault("status=2@setup", 1), [] { return stress({}, 1); });
  add("read_latency", fault("latency=5000@read", 1), [] { return stress({}, 1); });
  // A rule that cannot take effect in the run as asked for is named before the run.
  add("fault_beyond_stop", fault("status=2@iter#2", 2), [] {
    return warned(stress({}, 2), "status=2@iter#2 never takes effect: --stop-after 2 ends the run before iteration 2");
  });

  // The disc-ID read: every status, a failing receive, and the stress stage when the thread survives.
  const std::uint32_t statuses[] = {2, 16, 3, 0, 0xFFFFFFFFu};
  for (const std::uint32_t v : statuses) {
    const std::string message = v == 2    ? "ERROR - Command had an error\n"
                                : v == 16 ? "ERROR - Command timed out\n"
                                          : "ERROR - Unknown callback value " + hex(v) + "\n";
    add("disc_id_status_" + statusText(v), {"--fault", "status=" + statusText(v) + "@disc-id"},
        [message] { return discIdFails(message); });
  }
  add("disc_id_recv_fail", {"--fault", "recv-fail@disc-id"},
      [] { return discIdFails("Receive error on replyQueue\n"); });
  add("disc_id_status_2_destroy_returns", fault("status=2@disc-id,destroy-returns", 1),
      [] { return stress({}, 1, opened() + "ERROR - Command had an error\n" + kDiscIdFailed); });
  add("disc_id_recv_fail_destroy_returns", fault("recv-fail@disc-id,destroy-returns", 1),
      [] { return stress({}, 1, opened() + "Receive error on replyQueue\n" + kDiscIdFailed); });
  // The stop before iteration 0 holds after a failed disc-ID read too: the failure line, which has
  // no line end, is the last text; iteration 0's first line is not printed.
  add("stop_after_0_disc_id_failed_destroy_returns", fault("status=2@disc-id,destroy-returns", 0),
      [] { return Expected{opened() + "ERROR - Command had an error\n" + kDiscIdFailed, 3, "", false}; });

  // A raw read of iteration 0 (its first: buf still holds the zeros it started with), of iteration 1
  // (its last, shorter read: buf holds the end of iteration 0's reads) and of iteration 2, with
  // every status; the failed read transfers nothing and its chunk is digested as buf held it.
  struct Place {
    int iteration;
    std::uint32_t chunk;
  };
  for (const Place p : {Place{0, 0}, Place{1, 217}, Place{2, 250}}) {
    for (const std::uint32_t v : statuses) {
      add("read_status_" + statusText(v) + "_iter" + std::to_string(p.iteration),
          fault("status=" + statusText(v) + "@iter#" + std::to_string(p.iteration) + "." + std::to_string(p.chunk),
                p.iteration + 1),
          [p, v] { return stress({statusAt(p.iteration, p.chunk, v)}, p.iteration + 1); });
    }
  }
  // "Done" with nothing transferred: no message, yet the stale chunk shows as a mismatch.
  add("read_status_1_stale_buffer", fault("status=1@iter#0.3", 1), [] { return stress({statusAt(0, 3, 1)}, 1); });
  add("read_two_failures_in_order", fault("status=2@iter#0.3,status=16@iter#0.7", 1),
      [] { return stress({statusAt(0, 3, 2), statusAt(0, 7, 16)}, 1); });
  // The run's raw reads count from 0: read 385 is iteration 1's first.
  add("read_index_counts_the_run", fault("status=16@read#385", 2), [] { return stress({statusAt(1, 0, 16)}, 2); });

  // A failing receive on the raw-read path: the data arrived, so the iteration still matches.
  add("read_recv_fail_iter0", fault("recv-fail@iter#0.5", 1), [] { return stress({receiveFailAt(0, 5)}, 1); });
  add("read_recv_fail_iter1_last", fault("recv-fail@iter#1.217", 2),
      [] { return stress({receiveFailAt(1, 217)}, 2); });
  add("read_recv_fail_and_corrupt", fault("recv-fail@iter#0.5,corrupt=17@iter#0.5", 1),
      [] { return stress({receiveFailAt(0, 5), corruptAt(0, 5, 17)}, 1); });

  // Corrupted bytes: first, middle and last byte of a section, one bit, a chunk's last byte; a
  // corruption beyond the bytes read changes nothing.
  add("corrupt_section_first_byte", fault("corrupt=0@iter#0", 1), [] { return stress({corruptInSection(0, 0)}, 1); });
  add("corrupt_section_middle_byte", fault("corrupt=196720@iter#0", 1),
      [] { return stress({corruptInSection(0, 196720)}, 1); });
  add("corrupt_section_last_byte", fault("corrupt=393439@iter#0", 1),
      [] { return stress({corruptInSection(0, 393439)}, 1); });
  add("corrupt_one_low_bit", fault("corrupt=196721^0x01@iter#0", 1),
      [] { return stress({corruptInSection(0, 196721, 0x01)}, 1); });
  add("corrupt_one_high_bit_iter1", fault("corrupt=5^0x80@iter#1", 2),
      [] { return stress({corruptInSection(1, 5, 0x80)}, 2); });
  add("corrupt_chunk_last_byte", fault("corrupt=1023@iter#1.5", 2), [] { return stress({corruptAt(1, 5, 1023)}, 2); });
  add("corrupt_short_chunk_last_byte", fault("corrupt=543@iter#1.217", 2),
      [] { return stress({corruptAt(1, 217, 543)}, 2); });
  add("corrupt_past_short_chunk", fault("corrupt=544@iter#1.217", 2), [] {
    return warned(stress({corruptAt(1, 217, 544)}, 2),
                  "corrupt=544^0xFF@iter#1.217 never takes effect: iteration 1's raw read 217 transfers 544 bytes, "
                  "and byte 544 is past them");
  });
  add("corrupt_past_section", fault("corrupt=393440@iter#0", 1), [] {
    return warned(stress({corruptInSection(0, 393440)}, 1),
                  "corrupt=393440^0xFF@iter#0 never takes effect: iteration 0's section is 393440 bytes, and byte "
                  "393440 is past them");
  });
  add("corrupt_iter2", fault("corrupt=300000@iter#2", 3), [] { return stress({corruptInSection(2, 300000)}, 3); });

  // A disc image too small for the test: the front end refuses it before the run.
  add("disc_too_small", {"--disc", kSmallImage, "--stop-after", "1"}, [] {
    return Expected{"", 2, "varn-sim: disc image \"" + kSmallImage + "\": too small", true};
  });

  // Queue creation: either failing ends the thread; when the thread survives, the run goes on with
  // the failed queue's negative identifier.
  const std::string cantCreate = "Can't create reply queue - exit\n";
  for (const auto& [id, rules] : {std::pair{"queue_reply_fails", "queue#0=-1"},
                                   std::pair{"queue_sleep_fails", "queue#1=-1"},
                                   std::pair{"queue_both_fail", "queue#0=-1,queue#1=-1"}}) {
    add(id, {"--fault", rules}, [cantCreate] { return Expected{cantCreate, 4, kDestroyed, false}; });
  }
  // Without a reply queue the disc-ID read and every raw read fail at the receive and transfer
  // nothing; the final destroy-thread returns as well, and exit reports itself.
  const std::string noDiscId = opened() + "Receive error on replyQueue\n" + kDiscIdFailed;
  add("queue_both_fail_destroy_returns", fault("queue#0=-1,queue#1=-1,destroy-returns", 1), [cantCreate, noDiscId] {
    return stress(noReplyQueue(), 1, cantCreate + cantCreate + noDiscId, "exit(0) called\n");
  });
  add("queue_reply_fails_destroy_returns", fault("queue#0=-1,destroy-returns", 1), [cantCreate, noDiscId] {
    return stress(noReplyQueue(), 1, cantCreate + noDiscId, "exit(0) called\n");
  });
  // The kernel refuses every raw read before the drive sees one, so the run never reaches the stop
  // before iteration 0: the tool ends it with its own verdict, all of its text printed.
  add("stop_after_0_ended_by_the_verdict", fault("queue#0=-1,destroy-returns", 0), [cantCreate, noDiscId] {
    return stress(noReplyQueue(), 1, cantCreate + noDiscId, "exit(0) called\n");
  });
  // Without a sleep queue the pauses end at once; the reads are unaffected.
  add("queue_sleep_fails_destroy_returns", fault("queue#1=-1,destroy-returns", 1),
      [cantCreate] { return stress({}, 1, cantCreate + opened()); });

  // The open: the three reported refusals return from main; any other value is the descriptor.
  struct Refusal {
    const char* code;
    const char* message;
  };
  for (const Refusal r : {Refusal{"-6", "() Error: pathname does not exist\n"},
                          Refusal{"-5", "(main) Error: connection limit has been reached\n"},
                          Refusal{"-1", "(main) Error: calling thread lacks permission\n"}}) {
    add(std::string("open_refused_m") + (r.code + 1), {"--fault", std::string("open=") + r.code},
        [r] { return Expected{kSetupLines + r.message, 4, kMainReturned, false}; });
  }
  // Refused with another code, the value is taken as a descriptor bound to nothing: the disc-ID read
  // is refused and its completion never comes.
  for (const char* code : {"-2", "-4", "-7", "-2147483648"}) {
    add(std::string("open_unbound_m") + (code + 1), {"--fault", std::string("open=") + code},
        [] { return deadlock(opened()); });
  }
  // Handed out as a real descriptor, a negative value or 0 works like any other.
  add("open_fd_m2", fault("open-fd=-2", 1), [] { return stress({}, 1); });
  add("open_fd_0", fault("open-fd=0", 1), [] { return stress({}, 1); });

  // After the verdict the final destroy-thread returns: exit(0) reports itself and halts the
  // thread; the printed verdict decides the status.
  add("verdict_then_exit", fault("corrupt=0@iter#0,destroy-returns", 1),
      [] { return stress({corruptInSection(0, 0)}, 1, opened(), "exit(0) called\n"); });

  // A timer or a completion that never arrives: the deadlock is reported, never a hang.
  add("start_timer_lost", {"--fault", "timer-lost#0"}, [] {
    return deadlock("Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n");
  });
  add("pause_timer_lost", fault("timer-lost#1", 1), [] {
    const std::string done = "(doSleep) Done sleeping.\n";
    const std::string text = stress({}, 1).out;
    return deadlock(text.substr(0, text.size() - done.size()));
  });
  add("disc_id_lost", {"--fault", "lost@disc-id"}, [] { return deadlock(opened()); });
  add("read_lost_iter0", fault("lost@iter#0.3", 1), [] { return deadlock(opened() + iterationLine(0)); });
  add("read_lost_iter1_first", fault("lost@iter#1.0", 2),
      [] { return deadlock(stress({}, 1).out + iterationLine(1)); });
  // The failed read's message comes before the wait for the next read.
  add("read_lost_after_error", fault("status=2@iter#0.0,lost@iter#0.1", 1),
      [] { return deadlock(opened() + iterationLine(0) + scenarios::readStatusLine(2)); });
  return t;
}

const std::vector<Row>& table() {
  static const std::vector<Row> t = rows();
  return t;
}

// The first line where two texts part, with both versions of it.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  int line = 1;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
    if (expected[at] == '\n') ++line;
    ++at;
  }
  const std::size_t start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
  auto lineAt = [from](const std::string& s) {
    if (from >= s.size()) return std::string("(end of text)");
    const std::size_t end = s.find('\n', from);
    return ::testing::PrintToString(s.substr(from, end == std::string::npos ? std::string::npos : end - from + 1));
  };
  return "first difference on line " + std::to_string(line) + ": expected " + lineAt(expected) + ", got " +
         lineAt(actual) + " (lengths " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
         ")";
}

std::string replaceAll(std::string s, const std::string& what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

// One folder per test program for the image files its rows need.
class Images {
 public:
  static const std::string& smallImage() {
    static const Images images;
    return images.small_;
  }

 private:
  Images() {
    std::string pattern = ::testing::TempDir() + "scenario_table.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    // 1 MiB: it ends inside iteration 0's section (disc bytes 0xF4A8C to 0x154A6B).
    const std::string path = dir_ + "/small.img";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return;
    const bool sized = ::ftruncate(fd, 0x100000) == 0;
    ::close(fd);
    if (sized) small_ = path;
  }
  ~Images() {
    if (!small_.empty()) ::unlink(small_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  std::string dir_, small_;
};

struct RowRun {
  std::vector<std::string> command;
  test_support::Result result;  // standard error without the two lines below
  std::string summary;          // the run's summary line
  std::string fired;            // the fault rules' fire counts
};

RowRun runRow(const Row& row, const std::string& target, double limitSeconds, const std::string& engine = "") {
  RowRun run;
  run.command = {VARN_SIM};
  for (const std::string& arg : row.args) {
    run.command.push_back(arg == kSmallImage ? Images::smallImage() : arg);
  }
  if (!target.empty()) {
    run.command.push_back("--target");
    run.command.push_back(target);
  }
  if (!engine.empty()) {
    run.command.push_back("--engine");
    run.command.push_back(engine);
  }
  run.result = test_support::run(run.command, test_support::timeLimit(limitSeconds));
  // The end of every run: the fault rules' fire counts and the summary line with its wall time.
  run.summary = test_support::takeSummary(run.result.err);
  run.fired = test_support::takeFiredCounts(run.result.err);
  return run;
}

std::string where(const Row& row, const char* column, const RowRun& run) {
  return "row " + row.id + " (" + column + "); re-run: " + test_support::shellLine(run.command);
}

void expectRow(const Row& row, const char* column, const RowRun& run) {
  const std::string at = where(row, column, run);
  ASSERT_FALSE(run.result.timedOut) << at << ": still running at the time limit";
  Expected e = row.expect();
  e.err = replaceAll(e.err, kSmallImage, Images::smallImage());
  // The row's --stop-after counts every iteration it prints: the emulated column relies on it.
  std::size_t printed = 0;
  for (std::size_t pos = e.out.find("Iteration "); pos != std::string::npos; pos = e.out.find("Iteration ", pos + 1)) {
    ++printed;
  }
  EXPECT_LE(printed, static_cast<std::size_t>(row.iterations)) << "row " << row.id << " needs --stop-after";
  EXPECT_EQ(run.result.status, e.status) << at << "\nstandard error: " << run.result.err;
  if (e.status != 2) {
    EXPECT_NE(run.summary, "") << at << ": no summary line";
  }
  EXPECT_TRUE(run.result.out == e.out) << at << "\nstandard output: " << firstDifference(e.out, run.result.out);
  if (e.errStart) {
    EXPECT_EQ(run.result.err.rfind(e.err, 0), 0u) << at << "\nstandard error: " << run.result.err;
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1) << at << "\n" << run.result.err;
    EXPECT_TRUE(run.result.err.ends_with("\n")) << at;
  } else {
    EXPECT_EQ(run.result.err, e.err) << at;
  }
}

std::string rowName(const ::testing::TestParamInfo<std::size_t>& info) { return table()[info.param].id; }

#ifdef DVD_SANITIZED_BUILD
constexpr int kEmulatedIterations = 0;
#else
constexpr int kEmulatedIterations = 2;
#endif

// The rows of one column: the emulated one leaves out rows with more iterations than it affords.
std::vector<std::size_t> rowIndices(bool emulated, int emulatedIterations = kEmulatedIterations) {
  std::vector<std::size_t> column;
  for (std::size_t i = 0; i < table().size(); ++i) {
    if (!emulated || table()[i].iterations <= emulatedIterations) column.push_back(i);
  }
  return column;
}

class HostColumn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HostColumn, GivesItsOutputAndStatus) {
  const Row& row = table()[GetParam()];
  if (std::find(row.args.begin(), row.args.end(), kSmallImage) != row.args.end()) {
    ASSERT_FALSE(Images::smallImage().empty()) << "could not make the small disc image";
  }
  expectRow(row, "host", runRow(row, "", 60));
}

INSTANTIATE_TEST_SUITE_P(Table, HostColumn, ::testing::ValuesIn(rowIndices(false)), rowName);

// The emulated target, then the host for comparison: the same output streams and status.
class TargetColumn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TargetColumn, GivesItsOutputAndStatusAndAgreesWithTheHost) {
  const Row& row = table()[GetParam()];
  struct stat info {};
  if (::stat(VARN_TARGET_IMAGE, &info) != 0) {
    GTEST_SKIP() << "no target image at " VARN_TARGET_IMAGE " (build the target preset first: scripts/build.sh target)";
  }
  const RowRun target = runRow(row, VARN_TARGET_IMAGE, 240);
  if (target.result.status == 2 && target.result.err.find("runner is not built") != std::string::npos) {
    GTEST_SKIP() << "varn-sim was built without the emulated target runner";
  }
  expectRow(row, "emulated target", target);
  const RowRun host = runRow(row, "", 60);
  const std::string at =
      where(row, "emulated target against host", target) + "\nhost: " + test_support::shellLine(host.command);
  EXPECT_EQ(target.result.status, host.result.status) << at;
  EXPECT_TRUE(target.result.out == host.result.out)
      << at << "\n" << firstDifference(host.result.out, target.result.out);
  EXPECT_EQ(target.result.err, host.result.err) << at;
  EXPECT_EQ(target.fired, host.fired) << at;
}

INSTANTIATE_TEST_SUITE_P(Table, TargetColumn, ::testing::ValuesIn(rowIndices(true)), rowName);

// The fast engine (--engine qemu) takes every row, iteration 2's long fast-forward included, and
// must agree with the host and with the Unicorn engine. Skipped where qemu-user is not installed.
bool qemuMissing(const RowRun& run) {
  return run.result.status == 2 && run.result.err.find("qemu-armeb is not installed") != std::string::npos;
}

class QemuColumn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(QemuColumn, GivesItsOutputAndStatusAndAgreesWithTheHostAndUnicorn) {
  const Row& row = table()[GetParam()];
  struct stat info {};
  if (::stat(VARN_TARGET_IMAGE, &info) != 0) {
    GTEST_SKIP() << "no target image at " VARN_TARGET_IMAGE " (build the target preset first: scripts/build.sh target)";
  }
  const RowRun qemu = runRow(row, VARN_TARGET_IMAGE, 240, "qemu");
  if (qemu.result.status == 2 && qemu.result.err.find("runner is not built") != std::string::npos) {
    GTEST_SKIP() << "varn-sim was built without the emulated target runner";
  }
  if (qemuMissing(qemu)) GTEST_SKIP() << qemu.result.err;
  expectRow(row, "qemu engine", qemu);
  std::vector<RowRun> peers{runRow(row, "", 60)};
  if (row.iterations <= kEmulatedIterations) peers.push_back(runRow(row, VARN_TARGET_IMAGE, 240));
  for (const RowRun& peer : peers) {
    const std::string at = where(row, "qemu engine against a peer", qemu) + "\npeer: " + test_support::shellLine(peer.command);
    EXPECT_EQ(qemu.result.status, peer.result.status) << at;
    EXPECT_TRUE(qemu.result.out == peer.result.out) << at << "\n" << firstDifference(peer.result.out, qemu.result.out);
    EXPECT_EQ(qemu.result.err, peer.result.err) << at;
    EXPECT_EQ(qemu.fired, peer.fired) << at;
  }
}

#ifdef DVD_SANITIZED_BUILD
constexpr int kQemuIterations = 2;
#else
constexpr int kQemuIterations = 100;
#endif
INSTANTIATE_TEST_SUITE_P(Table, QemuColumn, ::testing::ValuesIn(rowIndices(true, kQemuIterations)), rowName);

// A sample of random fault plans on the three columns: the same console text, status, summary
// (but for its wall time) and fire counts on the host, on Unicorn and on the qemu engine.
TEST(RandomPlanColumns, HostUnicornAndQemuAgree) {
  struct stat info {};
  if (::stat(VARN_TARGET_IMAGE, &info) != 0) GTEST_SKIP() << "no target image at " VARN_TARGET_IMAGE;
#ifdef DVD_SANITIZED_BUILD
  const std::vector<int> seeds = {3};
#else
  const std::vector<int> seeds = {3, 11, 42, 97};
#endif
  for (const int seed : seeds) {
    Row row;
    row.id = "random_" + std::to_string(seed);
    row.args = {"--fault", "random:" + std::to_string(seed) + ":0.003:2", "--stop-after", "2"};
    const RowRun host = runRow(row, "", 60);
    const RowRun unicorn = runRow(row, VARN_TARGET_IMAGE, 240);
    const RowRun qemu = runRow(row, VARN_TARGET_IMAGE, 240, "qemu");
    if (qemuMissing(qemu)) GTEST_SKIP() << qemu.result.err;
    // The summary line without its wall time.
    const auto summary = [](const std::string& line) { return line.substr(0, line.find(", wall time")); };
    for (const RowRun* run : {&unicorn, &qemu}) {
      const std::string at = where(row, "emulated against host", *run) + "\nhost: " + test_support::shellLine(host.command);
      EXPECT_EQ(run->result.status, host.result.status) << at;
      EXPECT_TRUE(run->result.out == host.result.out) << at << "\n" << firstDifference(host.result.out, run->result.out);
      EXPECT_EQ(run->result.err, host.result.err) << at;
      EXPECT_EQ(run->fired, host.fired) << at;
      EXPECT_EQ(summary(run->summary), summary(host.summary)) << at;
    }
  }
}

// Every row has its own id, usable as a test name.
TEST(ScenarioTable, IdsAreUnique) {
  std::vector<std::string> ids;
  for (const Row& row : table()) ids.push_back(row.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// The table's note on size 0: the first iteration main meets with an empty section is 21505.
TEST(EmptySection, FirstOneIsFarAway) {
  int first = -1;
  for (int i = 0; i < 100000 && first < 0; ++i) {
    if (testing_support::sectionOf(i).size == 0) first = i;
  }
  EXPECT_EQ(first, 21505);
}

} // namespace
