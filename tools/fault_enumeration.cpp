// tools/fault_enumeration.cpp - every kernel call and drive command of a short run faulted in turn:
// the runs themselves, the order of the enumeration, and varn-sim's entry to it.
#include "tools/fault_enumeration.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring> // strerror
#include <optional>

#include "sim/fault_words.h" // quotedRuleText: a case id shown as the fault rules are
#include "sim/pattern.h"     // testDisc
#include "tools/console_watch.h"
#include "tools/fault_codec.h"
#include "tools/fault_table.h"
#include "tools/fleet_rows.h"
#include "tools/process_pool.h"
#include "tools/run_outcome.h"

namespace tools {

std::size_t Enumeration::wrong() const {
  return static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const CaseResult& r) { return wrongClass(r.outcome); }));
}

namespace {

using Clock = ProcessPool::Clock;

class Collector final : public sim::RunObserver {
 public:
  void call(const sim::CallEvent& e) override { calls.push_back(e); }
  void driveCommand(const sim::DriveEvent& e) override { commands.push_back(e); }
  std::vector<sim::CallEvent> calls;
  std::vector<sim::DriveEvent> commands;
};

// Whether the case's fault took effect in a run that made these calls and commands.
bool applied(const FaultCase& c, const Collector& seen) {
  if (c.callFault) {
    return std::any_of(seen.calls.begin(), seen.calls.end(), [](const sim::CallEvent& e) { return e.faulted; });
  }
  if (c.needs) {
    const auto made = std::count_if(seen.calls.begin(), seen.calls.end(),
                                    [&](const sim::CallEvent& e) { return e.service == c.needs->service; });
    return static_cast<std::uint64_t>(made) > c.needs->nth;
  }
  return std::any_of(seen.commands.begin(), seen.commands.end(),
                     [](const sim::DriveEvent& e) { return e.command.faults > 0; });
}

// One run, with the case's fault (or none: the untouched run), as its child process makes it.
bool observe(const EnumerationSpec& spec, const FaultCase* c, Observation& out, std::string& error) {
  std::unique_ptr<sim::ImageRunner> image;
  if (!spec.image.empty()) {
    image = spec.loadImage(spec.image, error);
    if (!image) return false;
  }
  Collector collector;
  sim::RunSpec run;
  run.stopAfter = spec.stopAfter;
  if (c != nullptr) {
    run.plan = c->plan;
    if (c->callFault) run.callFaults.push_back(*c->callFault);
  }
  run.keepConsole = true;
  run.observers.push_back(&collector);
  run.image = image.get();
  run.entry = spec.entry;
  sim::Run simRun(std::move(run));
  const sim::RunResult result = simRun.run();

  ConsoleWatch watch([](const std::string&) {});
  const std::string& text = simRun.console().text();
  watch(text);
  out.observed.text = text;
  out.observed.status = exitStatus(result.end, watch.verdict());
  out.observed.end = endReport(simRun.kernel(), watch.verdict());
  report::CheckerOptions check = spec.check;
  check.threads = 1;  // the other runs' processes have the other processors
  out.observed.check = checkConsole(text, check);
  if (c != nullptr) out.observed.applied = applied(*c, collector);
  // A stopped run ends at the call that begins iteration N (its first raw read, which the drive never
  // serves, or its pause's timer): no part of the iterations the run covers, so no case of its own.
  if (c == nullptr && result.end == sim::RunEnd::Stopped && !collector.calls.empty() &&
      collector.calls.back().iteration >= static_cast<std::int64_t>(spec.stopAfter)) {
    collector.calls.pop_back();
  }
  out.calls = std::move(collector.calls);
  out.commands = std::move(collector.commands);
  return true;
}

// A time limit in words: "60 s", "73.5 s".
std::string secondsText(Clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  char text[48];
  std::snprintf(text, sizeof text, seconds == static_cast<double>(static_cast<std::int64_t>(seconds)) ? "%.0f s" : "%.1f s",
                seconds);
  return text;
}

std::string rerunCommand(const EnumerationSpec& spec, const FaultCase& c) {
  std::string command = spec.program;
  if (!spec.image.empty()) command += " --target " + spec.image;
  command += " --stop-after " + std::to_string(spec.stopAfter);
  if (c.callFault) return command + " --enumerate-faults=" + c.id;
  std::string rules = sim::describe(c.plan);
  while (!rules.empty() && rules.back() == '\n') rules.pop_back();
  std::replace(rules.begin(), rules.end(), '\n', ',');
  return command + " --fault " + rules;
}

// The enumeration's stop, as the pool polls it.
std::function<bool()> stopOf(const EnumerationSpec& spec) {
  if (!spec.pendingStop) return {};
  return [&spec] { return spec.pendingStop() != 0; };
}

// The untouched run, in a child like every other run: fills the enumeration's untouched run and
// counts, `seen` with its calls and commands and `took` with its wall time. False when it could not
// be made (the reason in e.error) or a stop came first (e.stoppedBy).
bool runUntouched(const EnumerationSpec& spec, Enumeration& e, Observation& seen, Clock::duration& took) {
  const Clock::duration limit = spec.timeLimit * (static_cast<std::int64_t>(spec.stopAfter) + 1);
  ProcessPool pool(1);
  const bool started = pool.start(0, limit, [&] {
    Observation o;
    std::string error;
    return observe(spec, nullptr, o, error) ? encodeUntouched(o) : encodeFailure(error);
  });
  if (!started) {
    e.error = std::string("cannot start a run: ") + std::strerror(errno);
    return false;
  }
  ProcessPool::Finished done;
  const ProcessPool::Wait wait = pool.awaitOne(done, stopOf(spec));
  if (wait == ProcessPool::Wait::Stopped) {
    e.stoppedBy = spec.pendingStop();
    return false;
  }
  if (wait != ProcessPool::Wait::Finished || done.end != ProcessPool::End::Normal) {
    e.error = done.end == ProcessPool::End::Hung ? "the untouched run did not end within " + secondsText(limit)
                                                 : std::string("the untouched run did not end normally");
    return false;
  }
  if (!decodeUntouched(done.data, seen, e.error)) return false;
  // The faulted runs are judged by what the checker reads in their text: it must read the untouched
  // run's as the tool's (the iteration numbers in spec.check are this build's).
  const report::Verdict verdict = seen.observed.check.verdict;
  if (verdict == report::Verdict::Inconsistent || verdict == report::Verdict::InputError) {
    e.error = "the log checker cannot follow the untouched run's console text: " + seen.observed.check.verdictText;
    return false;
  }
  e.untouchedRan = true;
  e.untouched = seen.observed;
  e.calls = seen.calls.size();
  e.commands = seen.commands.size();
  took = done.took;
  return true;
}

// The cases of the untouched run (sampled as asked), or the one case spec.only names.
bool chooseCases(const EnumerationSpec& spec, const Observation& seen, std::vector<FaultCase>& cases,
                 std::string& error) {
  cases = casesOf(seen.calls, seen.commands, spec.only.empty() ? spec.sampleEvery : 1);
  if (spec.only.empty()) return true;
  const auto it = std::find_if(cases.begin(), cases.end(), [&](const FaultCase& c) { return c.id == spec.only; });
  if (it == cases.end()) {
    error = "no fault case " + sim::quotedRuleText(spec.only) + " in a run of " + std::to_string(spec.stopAfter) + " iterations";
    return false;
  }
  cases = {*it};
  return true;
}

// The result of case `c` from its child's end.
CaseResult resultOf(const FaultCase& c, const Observed& untouched, ProcessPool::Finished& done, Clock::duration limit) {
  CaseResult r;
  Observed observed;
  std::string error;
  if (done.end == ProcessPool::End::Normal && decodeFaulted(done.data, observed, error)) {
    r = classify(c, untouched, observed);
    r.observed = std::move(observed);
  } else if (done.end == ProcessPool::End::Hung) {
    r.fault = c;
    r.outcome = Outcome::Hung;
    r.how = "no end within " + secondsText(limit) + ": killed";
  } else {
    r.fault = c;
    r.outcome = Outcome::Unexplained;
    r.how = done.end == ProcessPool::End::Normal ? "the run itself failed: " + error
                                                 : "the run itself failed (its process ended abnormally)";
  }
  return r;
}

// Every case in its own child, spec.jobs at once; the results in case order. A stop kills the runs
// under way: the results then hold the runs made.
void runCases(const EnumerationSpec& spec, const std::vector<FaultCase>& cases, const std::vector<std::size_t>& indices,
              Clock::duration limit, Enumeration& e) {
  std::vector<std::optional<CaseResult>> made(cases.size());
  const std::function<bool()> stop = stopOf(spec);
  ProcessPool pool(spec.jobs);
  std::size_t next = 0, done = 0;
  while (done < cases.size()) {
    while (next < cases.size() && !pool.full() && e.error.empty() && !(stop && stop())) {
      const FaultCase& c = cases[next];
      const bool started = pool.start(next, limit, [&] {
        Observation o;
        std::string error;
        return observe(spec, &c, o, error) ? encodeFaulted(o.observed) : encodeFailure(error);
      });
      if (!started) e.error = std::string("cannot start a run: ") + std::strerror(errno);
      next += started ? 1 : 0;
    }
    if (pool.empty()) break;
    ProcessPool::Finished finished;
    const ProcessPool::Wait wait = pool.awaitOne(finished, stop);
    if (wait == ProcessPool::Wait::Stopped) {
      pool.killAll();
      e.stoppedBy = spec.pendingStop();
      break;
    }
    if (wait == ProcessPool::Wait::Failed) {
      e.error = "lost track of the runs";
      break;
    }
    ++done;
    // A run the stop signal itself ended is no result of its case.
    if (finished.end == ProcessPool::End::Abnormal && stop && stop()) continue;
    made[finished.tag] = resultOf(cases[finished.tag], e.untouched, finished, limit);
    made[finished.tag]->rerun = rerunCommand(spec, cases[finished.tag]);
    made[finished.tag]->index = indices[finished.tag];
    if (spec.onResult) spec.onResult(*made[finished.tag]);
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (made[i]) {
      e.results.push_back(std::move(*made[i]));
    } else if (e.firstNotRun.empty()) {
      e.firstNotRun = cases[i].id;
    }
  }
}

} // namespace

Enumeration enumerateFaults(const EnumerationSpec& spec) {
  Enumeration e;
  // Every run reads the built-in test disc, and the checker digests its sections: generated once
  // here, every child shares its pages.
  sim::testDisc();
  Observation seen;
  Clock::duration took{};
  if (!runUntouched(spec, e, seen, took)) return e;
  std::vector<FaultCase> cases;
  if (!chooseCases(spec, seen, cases, e.error)) return e;
  e.allCases = cases.size();
  std::vector<FaultCase> shardCases;
  std::vector<std::size_t> indices;
  const unsigned shards = std::max(spec.shards, 1u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i % shards != spec.shard) continue;
    shardCases.push_back(std::move(cases[i]));
    indices.push_back(i);
  }
  e.planned = shardCases.size();
  // A faulted run may take ten times as long as the untouched one before it counts as hung.
  runCases(spec, shardCases, indices, std::max<Clock::duration>(spec.timeLimit, 10 * took), e);
  return e;
}

int runEnumeration(const EnumerationSpec& spec) {
  catchStopSignals();
  const Enumeration e = enumerateFaults(spec);
  if (!e.error.empty() && e.results.empty()) {
    std::fprintf(stderr, "varn-sim: fault enumeration: %s\n", e.error.c_str());
    return kExitUsage;
  }
  // One case alone: its console text first, as a run with that fault prints it.
  // (The tool's text may end without a line end, "Read Disk ID FAILED - exiting!!!": the table still
  // starts on a line of its own.)
  std::string out;
  if (!spec.only.empty() && !e.results.empty()) {
    out = e.results.front().observed.text;
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  out += formatTable(e.results);
  errno = 0;
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
  const int reason = errno != 0 ? errno : EIO;
  if (!e.error.empty()) std::fprintf(stderr, "varn-sim: fault enumeration: %s\n", e.error.c_str());
  std::string rowsError;
  const bool rowsWritten = spec.rowsFile.empty() ||
                           appendRows(spec.rowsFile, enumerationRows(spec, {spec.shard, spec.shards}, e, spec.tool), rowsError);
  if (!rowsWritten) std::fprintf(stderr, "varn-sim: %s\n", rowsError.c_str());
  if (!written) std::fprintf(stderr, "varn-sim: could not write standard output: %s\n", std::strerror(reason));
  std::fprintf(stderr, "varn-sim: %s\n", enumerationSummary(e).c_str());
  if (e.stoppedBy != 0) return signalExitStatus(e.stoppedBy);
  if (!written) return kExitOutputLost;
  if (!e.error.empty() || !rowsWritten) return kExitUsage;
  return e.wrong() == 0 ? kExitPassed : kExitFailed;
}

} // namespace tools
