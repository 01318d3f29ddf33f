// tools/fleet.h - varn-log merge: many runs' JSON reports (files, or JSON lines files of them) read
// into one fleet summary and page, or the rows of a campaign's shards joined into the result of one
// unsharded campaign.
#ifndef TOOLS_FLEET_H
#define TOOLS_FLEET_H

#include <string>
#include <vector>

#include "report/html_fleet.h"       // FleetRun
#include "tools/front_end.h"         // FrontEnd: messages and statuses
#include "tools/fault_classifier.h"  // CaseResult
#include "tools/fleet_campaign.h"    // CampaignRun, SeedRange

namespace tools {

// Everything the inputs held: reports, or the rows of one campaign (never both).
struct FleetInput {
  std::vector<report::FleetRun> runs;  // in the order read

  // A campaign's rows: the fault enumeration's or a random campaign's, every shard's.
  enum class Campaign { None, Faults, Random } campaign = Campaign::None;
  unsigned shards = 0;               // N of the rows' "K/N"
  std::vector<bool> shardSeen;       // per shard: its counts row was read
  std::vector<std::string> notes;    // what keeps the merged rows from being the whole campaign
  std::vector<std::string> tools;    // the builds the rows name, when more than one
  // Faults: the counts of the untouched run and the cases, every case made, in case order.
  std::size_t calls = 0, commands = 0, cases = 0;
  std::vector<CaseResult> faultRuns;
  // Random: the seeds and every run made, in seed order.
  SeedRange seeds;
  std::vector<CampaignRun> randomRuns;
};

// Reads each file ("-": standard input, once) into `in`: a file that is one JSON value, or JSON
// lines, each a report or a campaign row. False, with one line naming the file (and line) and what
// is wrong in `error`, for anything that is neither or does not fit with the rest.
bool readFleet(const std::vector<std::string>& files, FleetInput& in, std::string& error);

// The fleet summary: a header, one row per run, a line of counts, then the findings (builds or
// schema versions that differ, areas failing on several runs, runs failing everywhere).
std::string fleetSummaryText(const std::vector<report::FleetRun>& runs, const report::FleetFindings& findings);

// The merged campaign: its table and summary line as one unsharded campaign prints them, then the
// notes.
std::string campaignMergeText(const FleetInput& in);

// The exit status of a merge: of reports, 0 when every run passed, else the highest verdict status
// (1 failed, 2 input error, 3 incomplete, 4 inconsistent); of a campaign, 0 when no run is of a
// wrong class, 1 when one is, 3 when shards or runs are missing.
int mergeStatus(const FleetInput& in);

// The exit statuses of varn-log merge, for --help.
extern const char* const kMergeExitHelp;

// varn-log merge FILE... [--html PAGE]: reads every file, prints the fleet summary (or the merged
// campaign) on standard output and writes the page. Nothing is printed or written when an input
// cannot be read (one line naming it, status 2).
int runMerge(const FrontEnd& fe, const std::vector<std::string>& files, const std::string& html);

} // namespace tools

#endif // TOOLS_FLEET_H
