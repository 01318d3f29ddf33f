// report/html_fleet.h - many runs' reports side by side: the record of one run as a fleet merge reads
// it from its JSON report, what the runs' failed areas have in common, and the fleet page.
#ifndef REPORT_HTML_FLEET_H
#define REPORT_HTML_FLEET_H

#include <cstddef> // size_t
#include <cstdint>
#include <ostream>
#include <string>
#include <utility> // pair
#include <vector>

namespace report {

// Disc bytes [begin, end) of one run, and what happened there.
struct FleetArea {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool failed = false; // the section whose digests differed (else a section with read errors)
};

// One run as its report says it.
struct FleetRun {
  std::string source;  // where it was read: "FILE" or "FILE:LINE" for a line of a JSON lines file
  std::string log;     // the log it checked
  std::vector<std::pair<std::string, std::string>> labels;  // as the report gives them, in order
  int schemaVersion = 0;  // 0: a report that does not say
  std::string build;      // the build that wrote it (commit, else version; "" unknown)
  std::string logDigest;  // the log's content digest, when the report gives one
  std::string verdict;    // "passed", "failed", "incomplete", "inconsistent", "input-error"
  int status = 0;         // the verdict's exit status of varn-log check
  std::uint64_t iterationsChecked = 0;
  std::int64_t failedIteration = -1;
  std::uint64_t failBegin = 0, failEnd = 0;  // the first failure's disc bytes (both 0: none)
  std::string failure;     // the first failure for a person (a problem's detail, "" for none)
  std::string explanation; // its explanation kind ("" when the report gives none)
  std::vector<FleetArea> areas;      // the failed section and the sections with read errors
  std::vector<FleetArea> slowZones;  // slow zones, when the report gives them
  std::string shownAs;  // set by the merge when runs share a name: the name and the report
  // shownAs, else "device=a drive=b", else the log's name.
  std::string name() const;
};

// A stretch of disc bytes that failed on several runs, and which.
struct SharedArea {
  std::uint64_t begin = 0, end = 0;
  std::vector<std::size_t> runs;  // indices into the runs
};

// What the runs' failures say together, on the pattern area cut into kFleetParts equal parts.
struct FleetFindings {
  std::vector<SharedArea> shared;        // parts that failed on two runs or more, joined
  std::vector<std::size_t> everywhere;   // runs whose failed areas spread over the disc
  std::vector<std::string> builds;       // the different builds ("unknown" for none), if more than one
  std::vector<int> schemas;              // the different schema versions, if more than one
  std::vector<std::vector<std::size_t>> sameLog;  // runs whose logs have one digest: one capture
};

inline constexpr std::size_t kFleetParts = 256;
// A run whose failed areas touch at least this many of the kFleetParts parts fails "everywhere".
inline constexpr std::size_t kEverywhereParts = 16;

FleetFindings fleetFindings(const std::vector<FleetRun>& runs);

// The fleet page: the runs' table in a few orders, the findings, and every run's failed areas
// overlaid on one disc and one strip. Self-contained, no script.
void writeFleetHtml(const std::vector<FleetRun>& runs, const FleetFindings& findings, std::ostream& out);

} // namespace report

#endif // REPORT_HTML_FLEET_H
