// tools/fleet_campaign.h - a random-plan campaign: one short run for each seed of a range, each with
// the random fault mode drawn from that seed, every run in its own process; its table, its summary
// line and its rows, whether it runs whole or as one shard of many.
#ifndef TOOLS_FLEET_CAMPAIGN_H
#define TOOLS_FLEET_CAMPAIGN_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/checker.h"    // CheckerOptions
#include "sim/run.h"           // ImageRunner
#include "tools/fleet_rows.h"  // Shard

namespace tools {

// The seeds FIRST to LAST of "random:FIRST-LAST[:RATE[:ITERS]]", and the rate and iterations every
// run's random rule takes ("" or ":RATE" or ":RATE:ITERS", as given).
struct SeedRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::string rest;
  std::uint64_t count() const { return last - first + 1; }
};

// The most seeds one campaign runs.
inline constexpr std::uint64_t kMaxCampaignSeeds = 1000000;

// "random:FIRST-LAST[:RATE[:ITERS]]" (decimal seeds, FIRST <= LAST, at most kMaxCampaignSeeds of
// them; RATE and ITERS as the random fault rule takes them); false with the reason in `error`.
bool parseCampaign(const std::string& text, SeedRange& range, std::string& error);
// "random:FIRST-LAST[:RATE[:ITERS]]".
std::string campaignText(const SeedRange& range);

struct CampaignSpec {
  SeedRange seeds;
  std::uint32_t stopAfter = 2;  // each run: the set-up and iterations 0 to stopAfter - 1
  Shard shard;                  // the seeds whose place in the range, mod shard.count, is shard.index
  unsigned jobs = 0;            // runs at once (0: one per processor)
  std::int32_t (*entry)() = nullptr;  // the host build's tool, or the image and its loader:
  std::string image;
  std::function<std::unique_ptr<sim::ImageRunner>(const std::string& path, std::string& error)> loadImage;
  report::CheckerOptions check; // how the log checker reads each run's console text
  std::string program = "varn-sim";
  std::chrono::milliseconds timeLimit{60000};  // per iteration and once more for the set-up
  std::function<int()> pendingStop;            // as the enumeration's
  std::string rowsFile;  // the rows appended as JSON lines ("": none)
  std::string tool;      // the version line the rows carry
};

// How one seed's run came out: its exit status (varn-sim's, as a run with that --fault prints it),
// the tool's verdict, and the log checker's reading of its console text.
struct CampaignRun {
  std::uint64_t seed = 0;
  std::string outcome;        // "passed", "failed", "stopped", "ended-early", "deadlock",
                              // "runner-fault", "hung" (killed at its time limit), "crashed"
  int status = -1;            // its exit status (-1: hung or crashed)
  std::string verdict;        // the tool's verdict line: "passed", "failed", "incomplete" (none)
  std::string check;          // the checker's verdict of the console text ("" for no text)
  std::uint32_t iterations = 0;  // iterations done
  std::int64_t iteration = -1;   // the iteration it ended in (-1: the set-up)
  std::uint64_t faults = 0;      // random faults that took effect
  std::string rerun;             // the command that runs it again, alone
  // Worth a look: the run hung or crashed, or its console text contradicts itself.
  bool wrong() const;
};

struct Campaign {
  std::vector<CampaignRun> runs;  // the runs made, in seed order
  std::uint64_t planned = 0;      // this shard's seeds
  int stoppedBy = 0;              // the stop signal that ended it early, or 0
  std::string error;              // a run could not be started
};

Campaign runCampaign(const CampaignSpec& spec);

// The table: a header and one row per run (seed, outcome, verdict, iterations, faults, re-run).
std::string formatCampaignTable(const std::vector<CampaignRun>& runs);
// One line without its end: the runs and how many of each outcome, of the wrong ones.
std::string campaignSummary(const SeedRange& seeds, const std::vector<CampaignRun>& runs);

// The campaign's rows: one per run, then the shard's row.
std::string campaignRows(const CampaignSpec& spec, const Campaign& c);

// varn-sim --campaign: runs it, prints the table, appends the rows, and the summary on standard
// error. Exit status: 0 when no run is wrong, 1 otherwise, 2 when runs could not be made or the rows
// not written, 7 standard output lost, 128 + the signal when a stop signal ended it early.
int runCampaignCommand(const CampaignSpec& spec);

} // namespace tools

#endif // TOOLS_FLEET_CAMPAIGN_H
