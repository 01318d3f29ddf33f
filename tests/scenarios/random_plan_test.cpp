// tests/scenarios/random_plan_test.cpp - property test of the seeded random fault mode: for many seeds
// the plan it expands to, as printed, explains every failure the run shows, no corruption passes
// unnoticed, no run hangs, and a seed replays exactly.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread> // hardware_concurrency
#include <vector>

#include <gtest/gtest.h>

#include "app/stress_raw_read.h" // dvd::main
#include "sim/fault_plan.h"
#include "sim/kernel.h"
#include "sim/pattern.h"
#include "sim/run.h"
#include "tests/app/world.h" // kSetupLines, kOpenOk, sectionOf
#include "tests/scenarios/console_model.h"
#include "tests/support/subprocess.h"

namespace {

using scenarios::ReadFault;

// Seeds 1 to kSeeds, each plan over iterations 0 to 2, the run stopped after them. At this rate
// iteration 0's 385 reads meet about one fault, so most runs fail there, about a third reach
// iteration 1 or 2, and a few fault only harmlessly (a failing receive delivers its data).
constexpr std::uint64_t kSeeds = 256;
constexpr int kIterations = 3;
const std::string kRate = "0.003";
constexpr double kRunLimitSeconds = 30;

std::string ruleOf(std::uint64_t seed) {
  return "random:" + std::to_string(seed) + ":" + kRate + ":" + std::to_string(kIterations);
}

std::vector<std::string> commandOf(std::uint64_t seed) {
  return {VARN_SIM, "--fault", ruleOf(seed), "--stop-after", std::to_string(kIterations)};
}

// The plan as the front end prints it, read back by this test's own reader: every rule is one
// raw read's fault, "ACTION@iter#I.C" with ACTION status=V, recv-fail or corrupt=OFF^MASK.
bool readPrintedPlan(const std::string& printed, std::vector<ReadFault>& faults, std::string& why) {
  std::istringstream lines(printed);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find("@iter#");
    const std::size_t dot = line.find('.', at);
    if (at == std::string::npos || dot == std::string::npos) {
      why = "not a raw read's rule: \"" + line + "\"";
      return false;
    }
    ReadFault f;
    f.iteration = std::stoi(line.substr(at + 6, dot - at - 6));
    f.chunk = static_cast<std::uint32_t>(std::stoul(line.substr(dot + 1)));
    const std::string action = line.substr(0, at);
    if (action.rfind("status=", 0) == 0) {
      f.kind = ReadFault::Kind::Status;
      f.status = static_cast<std::uint32_t>(std::stoul(action.substr(7), nullptr, 0));
    } else if (action == "recv-fail") {
      f.kind = ReadFault::Kind::ReceiveFails;
    } else if (action.rfind("corrupt=", 0) == 0 && action.find('^') != std::string::npos) {
      f.kind = ReadFault::Kind::Corrupt;
      const std::size_t caret = action.find('^');
      f.offset = static_cast<std::uint32_t>(std::stoul(action.substr(8, caret - 8)));
      const unsigned long mask = std::stoul(action.substr(caret + 1), nullptr, 0);
      if (mask < 1 || mask > 255) {
        why = "mask out of range: \"" + line + "\"";
        return false;
      }
      f.mask = static_cast<std::uint8_t>(mask);
    } else {
      why = "unexpected action: \"" + line + "\"";
      return false;
    }
    faults.push_back(f);
  }
  return true;
}

// The plan with its random mode written out as concrete rules, one per line (--plan-out's text).
std::string expandedText(const sim::FaultPlan& plan) {
  std::string text;
  sim::describeExpanded(plan, [&text](const std::string& rule) { text += rule + "\n"; });
  return text;
}

std::uint32_t chunkLength(int iteration, std::uint32_t chunk) {
  const std::uint32_t size = testing_support::sectionOf(iteration).size;
  return size - chunk * 1024 < 1024 ? size - chunk * 1024 : 1024;
}

struct ChildRun {
  std::string text;  // the console
  int end = -1;      // sim::RunEnd
  bool timedOut = false;
};

// The front end's run of the tool on the built-in disc with `plan`, stopped after kIterations, in
// a forked child: the tool's static storage starts zero-filled there, as on a fresh load. Writes
// the console to `fd` and exits with the way the run ended.
[[noreturn]] void runChild(const sim::FaultPlan& plan, int fd) {
  sim::RunSpec spec;
  spec.plan = plan;
  spec.stopAfter = kIterations;
  spec.entry = &dvd::main;
  sim::Run run(std::move(spec));
  const sim::RunEnd end = run.run().end;
  const std::string& text = run.console().text();
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0 && errno != EINTR) ::_exit(100);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  ::_exit(static_cast<int>(end));
}

// Runs every plan in its own child, `parallel` at a time; a child past the time limit is killed.
std::vector<ChildRun> runAll(const std::vector<sim::FaultPlan>& plans, unsigned parallel) {
  using Clock = std::chrono::steady_clock;
  struct Active {
    std::size_t job;
    pid_t pid;
    int fd;
    Clock::time_point deadline;
  };
  std::vector<ChildRun> runs(plans.size());
  std::vector<Active> active;
  std::size_t next = 0;
  std::fflush(nullptr);
  auto finish = [&](std::size_t k, bool kill) {
    Active a = active[k];
    if (kill) {
      ::kill(a.pid, SIGKILL);
      runs[a.job].timedOut = true;
    }
    ::close(a.fd);
    int status = 0;
    while (::waitpid(a.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!kill) runs[a.job].end = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(k));
  };
  while (next < plans.size() || !active.empty()) {
    while (next < plans.size() && active.size() < parallel) {
      int pipeFds[2];
      if (::pipe(pipeFds) != 0) return runs;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(pipeFds[0]);
        runChild(plans[next], pipeFds[1]);
      }
      ::close(pipeFds[1]);
      if (pid < 0) {
        ::close(pipeFds[0]);
        return runs;
      }
      active.push_back({next++, pid, pipeFds[0],
                        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(kRunLimitSeconds))});
    }
    std::vector<pollfd> fds;
    Clock::time_point soonest = active.front().deadline;
    for (const Active& a : active) {
      fds.push_back({a.fd, POLLIN, 0});
      soonest = std::min(soonest, a.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready < 0 && errno != EINTR) return runs;
    for (std::size_t k = active.size(); k-- > 0;) {
      if (fds[k].revents != 0) {
        char buffer[65536];
        const ssize_t n = ::read(active[k].fd, buffer, sizeof buffer);
        if (n > 0) {
          runs[active[k].job].text.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        finish(k, false);
      } else if (Clock::now() >= active[k].deadline) {
        finish(k, true);
      }
    }
  }
  return runs;
}

// One iteration's report as printed.
struct Printed {
  int number = -1;
  std::string text;
  bool matched = false, differ = false;
  int failureLines = 0;  // completion messages of failed reads
};

std::vector<Printed> iterationsOf(const std::string& text) {
  std::vector<Printed> out;
  std::size_t at = text.find("\nIteration ");
  while (at != std::string::npos) {
    const std::size_t next = text.find("\nIteration ", at + 1);
    Printed p;
    p.text = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at);
    p.number = std::atoi(p.text.c_str() + 10);
    p.matched = p.text.find("\nStrings matched\n") != std::string::npos;
    p.differ = p.text.find("\nStrings differ\n") != std::string::npos;
    std::istringstream lines(p.text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("ERROR - ", 0) == 0 || line == "Receive error on replyQueue") ++p.failureLines;
    }
    out.push_back(p);
    at = next;
  }
  return out;
}

// What the seeds covered, so the property cannot hold vacuously.
struct Coverage {
  int faulted = 0;          // runs that met at least one fault
  int harmless = 0;         // iterations that met faults and still matched
  int corruptReached = 0;   // iterations with a corrupted byte in their section
  std::map<int, int> failedAt;  // runs failed, by iteration
};

struct SeedResult {
  std::uint64_t seed = 0;
  std::string printed;               // the plan as printed
  std::vector<ReadFault> faults;
  ChildRun run, replay;
};

// The invariants of one seed's run against the plan printed for it.
void checkSeed(const SeedResult& s, Coverage& coverage) {
  const std::string rerun = "seed " + std::to_string(s.seed) + "; re-run: " + test_support::shellLine(commandOf(s.seed));
  const ChildRun& run = s.run;
  ASSERT_FALSE(run.timedOut) << rerun << ": the run hung";
  EXPECT_EQ(run.text.find("PASSED"), std::string::npos) << rerun;
  const std::string head = testing_support::kSetupLines + testing_support::kOpenOk;
  ASSERT_EQ(run.text.substr(0, head.size()), head) << rerun;

  const std::vector<Printed> printed = iterationsOf(run.text);
  ASSERT_FALSE(printed.empty()) << rerun;
  ASSERT_LE(printed.size(), static_cast<std::size_t>(kIterations)) << rerun;
  bool metFault = false;
  for (std::size_t k = 0; k < printed.size(); ++k) {
    const Printed& p = printed[k];
    const int i = static_cast<int>(k);
    ASSERT_EQ(p.number, i) << rerun;
    ASSERT_NE(p.matched, p.differ) << rerun << ": iteration " << i << " has no single verdict";
    if (k + 1 < printed.size()) {
      EXPECT_TRUE(p.matched) << rerun << ": the run went on after a mismatch";
    }

    int failedReads = 0, faults = 0;
    bool corrupted = false;
    for (const ReadFault& f : s.faults) {
      if (f.iteration != i) continue;
      ++faults;
      const bool failedStatus = f.kind == ReadFault::Kind::Status && f.status != 1;
      if (failedStatus || f.kind == ReadFault::Kind::ReceiveFails) ++failedReads;
      if (f.kind == ReadFault::Kind::Corrupt && f.offset < chunkLength(i, f.chunk)) corrupted = true;
    }
    metFault = metFault || faults > 0;
    // Each failed read is reported once, in its own iteration.
    EXPECT_EQ(p.failureLines, failedReads) << rerun << ": iteration " << i << "\n" << p.text;
    // A corruption that reached the compared section never passes.
    if (corrupted) {
      ++coverage.corruptReached;
      EXPECT_TRUE(p.differ) << rerun << ": iteration " << i << " matched with a corrupted byte";
    }
    // A mismatch needs a fault; a fault that did not cause one was harmless: the buffer held the
    // right bytes (the model says which) when the chunk was digested.
    if (faults == 0) {
      EXPECT_TRUE(p.matched) << rerun << ": iteration " << i << " failed without a fault";
    }
    if (faults > 0 && p.matched) ++coverage.harmless;
  }
  if (metFault) ++coverage.faulted;

  // The verdict ends the run, or it stops after its iterations.
  const Printed& last = printed.back();
  if (last.differ) {
    ++coverage.failedAt[last.number];
    EXPECT_TRUE(run.text.ends_with("Strings differ\ndo_read_stress failed\n")) << rerun;
    EXPECT_EQ(run.end, static_cast<int>(sim::RunEnd::DestroyedThread)) << rerun;
  } else {
    EXPECT_EQ(printed.size(), static_cast<std::size_t>(kIterations)) << rerun;
    EXPECT_EQ(run.end, static_cast<int>(sim::RunEnd::Stopped)) << rerun;
  }

  // The whole console, against the model of the buffer under the printed plan.
  const scenarios::StressText model = scenarios::stressText(s.faults, kIterations);
  EXPECT_TRUE(run.text == head + model.text) << rerun << ": the console differs from the model";

  // The same plan, run again, gives the same console and end.
  EXPECT_FALSE(s.replay.timedOut) << rerun;
  EXPECT_TRUE(s.replay.text == run.text) << rerun << ": the replay printed something else";
  EXPECT_EQ(s.replay.end, run.end) << rerun;
}

TEST(RandomFaultPlan, EveryFailureIsExplainedByThePrintedPlanAndReplays) {
  sim::testDisc();  // generated once here, shared by every child

  std::vector<SeedResult> seeds(kSeeds);
  std::vector<sim::FaultPlan> plans;
  for (std::uint64_t k = 0; k < kSeeds; ++k) {
    SeedResult& s = seeds[k];
    s.seed = k + 1;
    sim::FaultPlan plan, again;
    std::string error;
    ASSERT_TRUE(sim::parseFaultRule(ruleOf(s.seed), plan, error)) << error;
    ASSERT_TRUE(sim::parseFaultRule(ruleOf(s.seed), again, error)) << error;
    ASSERT_TRUE(plan.drive.random);
    ASSERT_EQ(plan.drive.random->seed, s.seed);
    s.printed = expandedText(plan);
    ASSERT_EQ(expandedText(again), s.printed) << "seed " << s.seed << " expands differently the second time";
    ASSERT_TRUE(readPrintedPlan(s.printed, s.faults, error)) << "seed " << s.seed << ": " << error;
    // Every rule names a read that exists in the plan's iterations, and a byte inside that read.
    for (const ReadFault& f : s.faults) {
      ASSERT_LT(f.iteration, kIterations) << "seed " << s.seed;
      ASSERT_LT(f.chunk, scenarios::chunksOf(f.iteration)) << "seed " << s.seed;
      if (f.kind == ReadFault::Kind::Corrupt) {
        ASSERT_LT(f.offset, chunkLength(f.iteration, f.chunk)) << "seed " << s.seed;
      }
    }
    plans.push_back(plan);
    plans.push_back(plan);  // the replay
  }

  const std::vector<ChildRun> runs = runAll(plans, std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  ASSERT_EQ(runs.size(), plans.size());
  Coverage coverage;
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    seeds[k].run = runs[2 * k];
    seeds[k].replay = runs[2 * k + 1];
    checkSeed(seeds[k], coverage);
  }

  std::ostringstream summary;
  summary << coverage.faulted << " of " << kSeeds << " runs met a fault; " << coverage.harmless
          << " iterations met only harmless faults; " << coverage.corruptReached << " had a corrupted byte; failed at";
  for (const auto& [iteration, count] : coverage.failedAt) summary << " iteration " << iteration << ": " << count;
  RecordProperty("coverage", summary.str());
  std::printf("%s\n", summary.str().c_str());
  EXPECT_GT(coverage.faulted, static_cast<int>(kSeeds * 3 / 4)) << summary.str();
  EXPECT_GT(coverage.harmless, 0) << summary.str();
  EXPECT_GT(coverage.corruptReached, 0) << summary.str();
  EXPECT_GT(coverage.failedAt[1] + coverage.failedAt[2], 0) << summary.str();
}

// The front end names the seed and how to replay it on standard error before the run, its dry run
// prints the plan's concrete rules, and a seed run twice gives the same streams, which are those of
// the in-process run of the same plan. The seeds
// fail in iteration 0 (1), fail in iteration 1 (17), meet a harmless failing receive and then fail
// in iteration 2 (2), meet a corruption (5), only a harmless failing receive (4), and no fault (37).
TEST(RandomFaultPlan, FrontEndPrintsThePlanAndReplaysTheSeed) {
  for (std::uint64_t seed : {1u, 17u, 2u, 5u, 4u, 37u}) {
    const std::vector<std::string> command = commandOf(seed);
    const std::string at = "seed " + std::to_string(seed) + "; re-run: " + test_support::shellLine(command);
    sim::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(sim::parseFaultRule(ruleOf(seed), plan, error)) << error;

    const test_support::Result first = test_support::run(command, test_support::timeLimit(kRunLimitSeconds));
    const test_support::Result second = test_support::run(command, test_support::timeLimit(kRunLimitSeconds));
    ASSERT_FALSE(first.timedOut) << at;
    ASSERT_FALSE(second.timedOut) << at;
    std::string firstErr = first.err, secondErr = second.err;
    EXPECT_NE(test_support::takeSummary(firstErr), "") << at;
    EXPECT_NE(test_support::takeSummary(secondErr), "") << at;
    const std::string rule = ruleOf(seed);
    EXPECT_EQ(firstErr.substr(0, firstErr.find('\n') + 1),
              "varn-sim: random faults, seed " + std::to_string(seed) + ", rate " + kRate + ", iterations 0 to " +
                  std::to_string(kIterations - 1) + "; replay: --fault " + rule + "\n")
        << at;
    std::vector<std::string> dryRun = command;
    dryRun.push_back("--dry-run");
    const test_support::Result planned = test_support::run(dryRun, test_support::timeLimit(kRunLimitSeconds));
    EXPECT_EQ(planned.out, expandedText(plan)) << at;
    EXPECT_EQ(planned.status, 0) << at;
    EXPECT_TRUE(second.out == first.out) << at;
    EXPECT_EQ(secondErr, firstErr) << at;
    EXPECT_EQ(second.status, first.status) << at;

    const std::vector<ChildRun> inProcess = runAll({plan}, 1);
    EXPECT_TRUE(first.out == inProcess[0].text) << at << ": the front end printed something else";
    const bool failed = inProcess[0].end == static_cast<int>(sim::RunEnd::DestroyedThread);
    EXPECT_EQ(first.status, failed ? 1 : 3) << at;
  }
}

} // namespace
