// tools/fleet_rows.h - the rows of a campaign (the fault enumeration, a range of random-plan seeds) as
// JSON lines, so that shards of one campaign run on many machines can be merged into its result: the
// shard option's value, the rows each shard appends, and the row names varn-log merge recognises.
#ifndef TOOLS_FLEET_ROWS_H
#define TOOLS_FLEET_ROWS_H

#include <cstdint>
#include <string>

namespace tools {

struct Enumeration;
struct EnumerationSpec;

// A shard of a campaign: the cases (or seeds) whose place in the whole campaign, mod count, is index.
struct Shard {
  unsigned index = 0;  // 0-based; written 1-based ("2/4")
  unsigned count = 1;
};

// The most shards one campaign is split into.
inline constexpr unsigned kMaxShards = 100000;

// "K/N" with 1 <= K <= N <= kMaxShards, decimal digits only; false with the reason in `error`.
bool parseShard(const std::string& text, Shard& shard, std::string& error);
// "K/N", 1-based.
std::string shardText(const Shard& shard);

// The "row" member of each kind of row.
inline constexpr const char* kFaultCaseRow = "fault-case";         // one run of the enumeration
inline constexpr const char* kFaultShardRow = "fault-shard";       // a shard of it: its counts
inline constexpr const char* kCampaignRunRow = "campaign-run";     // one seed of a random campaign
inline constexpr const char* kCampaignShardRow = "campaign-shard"; // a shard of it: its counts

// The enumeration's rows: one per run made, in case order, then the shard's row. `tool` is the
// version line of the program that ran it.
std::string enumerationRows(const EnumerationSpec& spec, const Shard& shard, const Enumeration& e,
                            const std::string& tool);

// Appends `rows` to the file at `path` (created when missing) with one write on a descriptor opened
// with O_APPEND, so shards that share a file on one machine never interleave their rows. False with
// the reason in `error`.
bool appendRows(const std::string& path, const std::string& rows, std::string& error);

} // namespace tools

#endif // TOOLS_FLEET_ROWS_H
