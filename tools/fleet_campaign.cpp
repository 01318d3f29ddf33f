// tools/fleet_campaign.cpp - the random-plan campaign: its runs in child processes, the table, the
// summary and the rows.
#include "tools/fleet_campaign.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring> // strerror
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/fault_plan.h" // parseFaultRule
#include "sim/pattern.h"    // testDisc
#include "tools/console_check.h"
#include "tools/console_watch.h"
#include "tools/process_pool.h"
#include "tools/run_outcome.h"
#include "tools/stop_signals.h"

namespace tools {

namespace {

// The outcomes in the order the summary counts them.
constexpr const char* kOutcomes[] = {"passed",   "failed",       "stopped", "ended-early",
                                     "deadlock", "runner-fault", "hung",    "crashed"};

// Sorts the status number the child reported, not its process exit code. Any number without a case
// of its own, a usage status included, counts as "crashed". "hung" never comes from here:
// runCampaign sets it when the pool reports a run over its limit.
const char* outcomeOfStatus(int status) {
  switch (status) {
    case kExitPassed: return "passed";
    case kExitFailed: return "failed";
    case kExitStopped: return "stopped";
    case kExitEndedEarly: return "ended-early";
    case kExitDeadlock: return "deadlock";
    case kExitRunnerFault: return "runner-fault";
    default: return "crashed";
  }
}

// A decimal seed: digits only, no more than a 64-bit number holds.
bool seedNumber(const std::string& text, std::uint64_t& value) {
  // 20 digits is the length of the largest 64-bit value, 18446744073709551615. The test below
  // catches 20-digit numbers beyond it.
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, a digit of 5 passes because (UINT64_MAX - 5) / 10 equals value, while a
    // 6 gives a quotient one lower and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The random rule of one seed's run.
std::string ruleOf(const SeedRange& seeds, std::uint64_t seed) { return "random:" + std::to_string(seed) + seeds.rest; }

// With the default program, no image, stopAfter 2 and a rest of ":5", seed 7 gives "varn-sim
// --stop-after 2 --fault random:7:5".
std::string rerunOf(const CampaignSpec& spec, std::uint64_t seed) {
  std::string command = spec.program;
  if (!spec.image.empty()) command += " --target " + spec.image;
  return command + " --stop-after " + std::to_string(spec.stopAfter) + " --fault " + ruleOf(spec.seeds, seed);
}

// One seed's run, as its child makes it: the numbers the parent decodes.
std::string runSeed(const CampaignSpec& spec, std::uint64_t seed) {
  // The result travels as text: "error " and a reason when the run could not be set up, otherwise
  // "run" and six numbers. decodeRun tells the two apart by the first word.
  std::string error;
  std::unique_ptr<sim::ImageRunner> image;
  if (!spec.image.empty()) {
    image = spec.loadImage(spec.image, error);
    if (!image) return "error " + error;
  }
  sim::FaultPlan plan;
  if (!sim::parseFaultRule(ruleOf(spec.seeds, seed), plan, error)) return "error " + error;
  sim::RunSpec run;
  run.plan = plan;
  run.stopAfter = spec.stopAfter;
  // The console text is read after the run has ended, by both the watch and the checker, so it has
  // to be kept.
  run.keepConsole = true;
  // Only borrowed: `image` is declared before simRun and so outlives it. It is null when no image
  // was named, which leaves spec.entry as what runs.
  run.image = image.get();
  run.entry = spec.entry;
  sim::Run simRun(std::move(run));
  const sim::RunResult result = simRun.run();
  ConsoleWatch watch([](const std::string&) {});
  const std::string& text = simRun.console().text();
  watch(text);
  report::CheckerOptions check = spec.check;
  check.threads = 1;  // the other runs' processes have the other processors
  const ConsoleCheck read = checkConsole(text, check);
  std::ostringstream out;
  // The order of these fields is the order decodeRun extracts them in, so change both together.
  // The verdicts go as integers and are cast back to the same enum there.
  out << "run " << exitStatus(result.end, watch.verdict()) << ' ' << static_cast<int>(watch.verdict()) << ' '
      << static_cast<int>(read.verdict) << ' ' << result.iterationsDone << ' ' << result.iteration << ' '
      << simRun.drive().stats().randomFired;
  return out.str();
}

// On false, `r` may be partly filled and must be thrown away, as runCampaign does. The text needs
// the word "run" and all six numbers; a truncated result is an error, not a run with zeros.
bool decodeRun(const std::string& data, CampaignRun& r, std::string& error) {
  if (data.rfind("error ", 0) == 0) {
    error = data.substr(6);
    return false;
  }
  std::istringstream in(data);
  std::string word;
  int watched = 0, checked = 0;
  if (!(in >> word >> r.status >> watched >> checked >> r.iterations >> r.iteration >> r.faults) || word != "run") {
    error = "a run sent back no result";
    return false;
  }
  r.outcome = outcomeOfStatus(r.status);
  r.verdict = report::verdictName(static_cast<report::Verdict>(watched));
  r.check = report::verdictName(static_cast<report::Verdict>(checked));
  return true;
}

// Without a pendingStop this gives an empty function, which must be tested before it is called.
// The lambda holds `spec` by reference and must not outlive it.
std::function<bool()> stopOf(const CampaignSpec& spec) {
  if (!spec.pendingStop) return {};
  return [&spec] { return spec.pendingStop() != 0; };
}

// Indent -1 keeps the row on one line, and line breaks inside strings are escaped, so one row is
// one line. Bytes that are not valid UTF-8 are replaced instead of making dump throw.
std::string line(const nlohmann::ordered_json& row) {
  return row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace

bool CampaignRun::wrong() const {
  // A run that failed or deadlocked is not wrong by that alone; it is if the checker finds its
  // text inconsistent. Hung and crashed runs need the outcome test because they have no check
  // result.
  return outcome == "hung" || outcome == "crashed" || check == report::verdictName(report::Verdict::Inconsistent);
}

bool parseCampaign(const std::string& text, SeedRange& range, std::string& error) {
  const std::string prefix = "random:";
  // For "random:1-20:5:3" the dash is at 8 and the colon at 11, so FIRST is "1", LAST is "20" and
  // rest is ":5:3", with its leading colon. The prefix and dash tests come first below because
  // substr throws when its start lies past the end of the text.
  const std::size_t dash = text.find('-', prefix.size());
  const std::size_t colon = dash == std::string::npos ? dash : text.find(':', dash);
  if (text.rfind(prefix, 0) != 0 || dash == std::string::npos ||
      !seedNumber(text.substr(prefix.size(), dash - prefix.size()), range.first) ||
      !seedNumber(text.substr(dash + 1, colon == std::string::npos ? std::string::npos : colon - dash - 1), range.last)) {
    error = "--campaign takes random:FIRST-LAST[:RATE[:ITERS]], the seeds of the runs (for example random:1-20)";
    return false;
  }
  range.rest = colon == std::string::npos ? std::string() : text.substr(colon);
  // The rate and iterations as the random rule itself checks them.
  sim::FaultPlan plan;
  std::string why;
  // Trying the first seed is enough for the rate and iterations, since every seed's rule ends in
  // the same `rest`.
  if (!sim::parseFaultRule(ruleOf(range, range.first), plan, why)) {
    error = "--campaign " + text + ": " + why;
    return false;
  }
  // The order test comes first so the subtraction cannot wrap. The difference is compared rather
  // than count(), which would wrap to 0 for the full 64-bit range. Past this point count() is
  // between 1 and kMaxCampaignSeeds.
  if (range.first > range.last || range.last - range.first >= kMaxCampaignSeeds) {
    error = "--campaign " + text + ": FIRST must not exceed LAST, and a campaign runs at most " +
            std::to_string(kMaxCampaignSeeds) + " seeds";
    return false;
  }
  return true;
}

std::string campaignText(const SeedRange& range) {
  return "random:" + std::to_string(range.first) + "-" + std::to_string(range.last) + range.rest;
}

// Starts children while the pool has room, then waits for one to end, until none is left. An error
// stops new starts but lets the running children finish and be collected; a stop signal kills
// them. Runs already collected are returned either way.
Campaign runCampaign(const CampaignSpec& spec) {
  Campaign c;
  sim::testDisc();  // generated once here: every child shares its pages
  std::vector<std::uint64_t> seeds;
  // Shard 2/4 has index 1, so seeds 10-19 give it 11, 15 and 19. shard.count must not be 0, or the
  // loop would not advance.
  for (std::uint64_t i = spec.shard.index; i < spec.seeds.count(); i += spec.shard.count) seeds.push_back(spec.seeds.first + i);
  c.planned = seeds.size();
  // With stopAfter 2 and 60 seconds per iteration, a run gets 180 seconds. Widening before the + 1
  // keeps the largest 32-bit stopAfter from wrapping to 0.
  const ProcessPool::Clock::duration limit = spec.timeLimit * (static_cast<std::int64_t>(spec.stopAfter) + 1);
  const std::function<bool()> stop = stopOf(spec);
  // One slot per seed, found by the tag given at the start, because runs can end in a different
  // order than they began.
  std::vector<std::optional<CampaignRun>> made(seeds.size());
  ProcessPool pool(spec.jobs);
  std::size_t next = 0;
  while (true) {
    while (next < seeds.size() && !pool.full() && c.error.empty() && !(stop && stop())) {
      const std::uint64_t seed = seeds[next];
      if (!pool.start(next, limit, [&spec, seed] { return runSeed(spec, seed); })) {
        c.error = std::string("cannot start a run: ") + std::strerror(errno);
        break;
      }
      ++next;
    }
    // The normal way out: nothing is running and the loop above started nothing more.
    if (pool.empty()) break;
    ProcessPool::Finished done;
    const ProcessPool::Wait wait = pool.awaitOne(done, stop);
    if (wait == ProcessPool::Wait::Stopped) {
      pool.killAll();
      c.stoppedBy = spec.pendingStop();
      break;
    }
    if (wait == ProcessPool::Wait::Failed) {
      c.error = "lost track of the runs";
      break;
    }
    // With a stop pending, the same signal may have ended the child, so its death is not recorded
    // as a crash of that seed. Its slot stays empty.
    if (done.end == ProcessPool::End::Abnormal && stop && stop()) continue;
    CampaignRun r;
    r.seed = seeds[done.tag];
    r.rerun = rerunOf(spec, r.seed);
    std::string error;
    if (done.end == ProcessPool::End::Hung) {
      r.outcome = "hung";
    } else if (done.end != ProcessPool::End::Normal) {
      r.outcome = "crashed";
    } else if (!decodeRun(done.data, r, error)) {
      // The seed gets no run at all, and the error keeps further ones from starting.
      c.error = "seed " + std::to_string(r.seed) + ": " + error;
      continue;
    }
    made[done.tag] = std::move(r);
  }
  // Walking the slots restores seed order. Empty ones are skipped, so fewer runs than `planned`
  // means some were not made.
  for (std::optional<CampaignRun>& r : made) {
    if (r) c.runs.push_back(std::move(*r));
  }
  return c;
}

std::string formatCampaignTable(const std::vector<CampaignRun>& runs) {
  std::vector<std::vector<std::string>> rows = {{"seed", "outcome", "verdict", "iterations", "faults", "re-run"}};
  for (const CampaignRun& r : runs) {
    rows.push_back({std::to_string(r.seed), r.outcome, r.verdict.empty() ? "-" : r.verdict, std::to_string(r.iterations),
                    std::to_string(r.faults), r.rerun});
  }
  // The header is a row like the others, so front() exists and the columns fit their titles even
  // with no runs.
  std::vector<std::size_t> width(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
  }
  std::string out;
  for (const auto& row : rows) {
    // The last column is left unpadded, so no line ends in spaces.
    for (std::size_t k = 0; k + 1 < row.size(); ++k) out += row[k] + std::string(width[k] - row[k].size(), ' ') + " | ";
    out += row.back() + "\n";
  }
  return out;
}

std::string campaignSummary(const SeedRange& seeds, const std::vector<CampaignRun>& runs) {
  std::string out = std::to_string(runs.size()) + " of " + std::to_string(seeds.count()) + " runs of " + campaignText(seeds) + ":";
  for (std::size_t k = 0; k < std::size(kOutcomes); ++k) {
    const auto n = std::count_if(runs.begin(), runs.end(), [&](const CampaignRun& r) { return r.outcome == kOutcomes[k]; });
    out += (k == 0 ? " " : ", ") + std::to_string(n) + " " + kOutcomes[k];
  }
  // Wrong runs are already counted under their outcomes above; this number overlaps them and is
  // not one more share of the total.
  const auto wrong = std::count_if(runs.begin(), runs.end(), [](const CampaignRun& r) { return r.wrong(); });
  return out + "; " + std::to_string(wrong) + " to look at";
}

std::string campaignRows(const CampaignSpec& spec, const Campaign& c) {
  const std::string where = shardText(spec.shard), campaign = campaignText(spec.seeds);
  std::string out;
  for (const CampaignRun& r : c.runs) {
    // Status stays -1 for a run that hung or died, and its status, verdict and check are then
    // written as null, not as -1 and empty strings.
    const bool ran = r.status >= 0;
    out += line({{"row", kCampaignRunRow},
                 {"shard", where},
                 {"campaign", campaign},
                 {"seed", r.seed},
                 {"outcome", r.outcome},
                 {"status", ran ? nlohmann::ordered_json(r.status) : nlohmann::ordered_json(nullptr)},
                 {"verdict", ran ? nlohmann::ordered_json(r.verdict) : nlohmann::ordered_json(nullptr)},
                 {"check", ran ? nlohmann::ordered_json(r.check) : nlohmann::ordered_json(nullptr)},
                 {"iterations", r.iterations},
                 {"iteration", r.iteration},
                 {"faults", r.faults},
                 {"rerun", r.rerun},
                 {"tool", spec.tool}});
  }
  // Written even when no run was made. "planned" against "made" shows a reader whether the shard
  // is whole.
  return out + line({{"row", kCampaignShardRow},
                     {"shard", where},
                     {"campaign", campaign},
                     {"stopAfter", spec.stopAfter},
                     {"target", spec.image.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(spec.image)},
                     {"planned", c.planned},
                     {"made", c.runs.size()},
                     {"stoppedBy", c.stoppedBy != 0 ? nlohmann::ordered_json(signalName(c.stoppedBy)) : nlohmann::ordered_json(nullptr)},
                     {"error", c.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.error)},
                     {"tool", spec.tool}});
}

int runCampaignCommand(const CampaignSpec& spec) {
  catchStopSignals();
  const Campaign c = runCampaign(spec);
  const std::string table = formatCampaignTable(c.runs);
  // Cleared first so an old errno is not reported as the reason; EIO stands in if the failed write
  // set none. The reason is saved before later calls can change errno.
  errno = 0;
  const bool written = std::fwrite(table.data(), 1, table.size(), stdout) == table.size() && std::fflush(stdout) == 0;
  const int reason = errno != 0 ? errno : EIO;
  if (!c.error.empty()) std::fprintf(stderr, "varn-sim: campaign: %s\n", c.error.c_str());
  std::string rowsError;
  // Rows are appended even after a stop, an error or lost output, so the finished runs are kept.
  const bool rowsWritten = spec.rowsFile.empty() || appendRows(spec.rowsFile, campaignRows(spec, c), rowsError);
  if (!rowsWritten) std::fprintf(stderr, "varn-sim: %s\n", rowsError.c_str());
  if (!written) std::fprintf(stderr, "varn-sim: could not write standard output: %s\n", std::strerror(reason));
  std::string summary = campaignSummary(spec.seeds, c.runs);
  if (spec.shard.count > 1) summary += " (shard " + shardText(spec.shard) + ")";
  if (c.stoppedBy != 0) summary = std::string("stopped by ") + signalName(c.stoppedBy) + ": " + summary;
  std::fprintf(stderr, "varn-sim: %s\n", summary.c_str());
  // The first condition that holds decides the status: a stop signal, lost output, an error or
  // unwritten rows, and only then whether a run was wrong.
  if (c.stoppedBy != 0) return signalExitStatus(c.stoppedBy);
  if (!written) return kExitOutputLost;
  if (!c.error.empty() || !rowsWritten) return kExitUsage;
  return std::any_of(c.runs.begin(), c.runs.end(), [](const CampaignRun& r) { return r.wrong(); }) ? kExitFailed : kExitPassed;
}

} // namespace tools
