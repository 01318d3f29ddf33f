// tools/fleet.cpp - varn-log merge's reading of reports and campaign rows, and its texts.
#include "tools/fleet.h"

#include <unistd.h> // read

#include <algorithm>
#include <cerrno>
#include <cstring> // strerror
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "report/atomic_file.h" // writeFileAtomically
#include "report/html_text.h" // hex
#include "report/results.h"   // verdictName
#include "tools/fault_table.h" // formatTable, enumerationSummary: the unsharded enumeration's text
#include "tools/fleet_rows.h"
#include "tools/input_file.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;

// Far above any report or campaign's rows; a larger input is refused before it is read whole.
constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 30;

// The verdict names of a report's summary, each with its status (as varn-log check ends).
constexpr report::Verdict kVerdicts[] = {report::Verdict::Passed, report::Verdict::Failed, report::Verdict::InputError,
                                         report::Verdict::Incomplete, report::Verdict::Inconsistent};

// A fault row's outcome is matched by name against this list, so an outcome left out here is
// refused by readFaultRow as unknown.
constexpr Outcome kOutcomes[] = {Outcome::Detected, Outcome::Harmless, Outcome::Silent, Outcome::Unexplained, Outcome::Hung};

// One JSON value read, and where: "FILE" for a file that is one value, "FILE:LINE" for a line.
struct Item {
  // The ordered JSON type keeps members in file order, so a report's labels reach the run in the
  // order they were written.
  Json value;
  std::string where;
};

std::string quoted(const std::string& file) { return file == "-" ? std::string("standard input") : "\"" + file + "\""; }

// Appends the whole input to text, or returns false with error set. "-" is read straight from
// descriptor 0; a named file goes through InputFile and its rules first.
bool readWhole(const std::string& file, std::string& text, std::string& error) {
  int fd = 0;
  // Declared outside the branch so that the InputFile lives until the function returns, as its
  // descriptor is read in the loop below.
  std::optional<InputFile> input;
  if (file != "-") {
    InputRules rules;
    rules.label = "report";
    rules.option = "merge";
    rules.expected = "a JSON report or a JSON lines file";
    rules.streams = true;
    rules.maxSize = kMaxInputBytes;
    input = InputFile::open(file, rules, error);
    if (!input) return false;
    fd = input->fd();
  }
  char block[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, block, sizeof block);
    // A signal that interrupts the read before any data arrives is not a failure; the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "report " + quoted(file) + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    text.append(block, static_cast<std::size_t>(n));
    // Standard input bypasses the InputRules limit, so the size is also checked while reading. The
    // check follows the append, so text can pass the limit by at most one 64 KiB block before the
    // input is refused; exactly 1024 MiB is still accepted.
    if (text.size() > kMaxInputBytes) {
      error = "report " + quoted(file) + ": more than " + std::to_string(kMaxInputBytes >> 20) + " MiB";
      return false;
    }
  }
}

std::size_t lineOfByte(const std::string& text, std::size_t byte) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(byte, text.size())), '\n'));
}

// The file's values: the whole file as one, or, when its first line is a whole value of its own and
// more follows, one per non-empty line.
bool splitItems(const std::string& file, const std::string& text, std::vector<Item>& items, std::string& error) {
  const std::string name = file == "-" ? std::string("standard input") : file;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    error = "report " + quoted(file) + ": empty";
    return false;
  }
  const std::size_t firstEnd = text.find('\n');
  const std::string firstLine = text.substr(0, firstEnd);
  // All three conditions are needed for JSON lines. An indented report starts with a line such as
  // "{", which is no value by itself, and a one-line report ending in a newline has nothing after
  // it; both are parsed as a single value. A broken first line therefore also sends the input down
  // the single-value path.
  const bool lines = firstEnd != std::string::npos && text.find_first_not_of(" \t\r\n", firstEnd) != std::string::npos &&
                     Json::accept(firstLine);
  if (!lines) {
    try {
      items.push_back({Json::parse(text), name});
      return true;
    } catch (const Json::parse_error& e) {
      error = name + ":" + std::to_string(lineOfByte(text, e.byte == 0 ? 0 : e.byte - 1)) + ": not JSON (" + e.what() + ")";
      return false;
    }
  }
  std::size_t number = 0, at = 0;
  while (at < text.size()) {
    // A last line without a newline makes find return npos, which min turns into the text's size;
    // at then moves past the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    // Counted before blank lines are skipped, so the numbers in error messages match the lines of
    // the file.
    ++number;
    at = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      items.push_back({Json::parse(line), name + ":" + std::to_string(number)});
    } catch (const Json::parse_error& e) {
      error = name + ":" + std::to_string(number) + ": not JSON (" + e.what() + ")";
      return false;
    }
  }
  return true;
}

// Members read tolerantly: absent or null is "none"; a member of another type is an error.
struct Reader {
  // Both members are references, so a Reader must not outlive the item it reads or the caller's
  // error string.
  const Item& item;
  std::string& error;

  // Returns false in every case, so a caller can set the message and leave in one statement:
  // return r.fail(...).
  bool fail(const std::string& what) const {
    error = item.where + ": " + what;
    return false;
  }
  // Returns true and leaves out untouched when an optional member is absent or null, so the
  // caller's default stands. The result tells whether reading may go on, not whether the member
  // was there.
  bool text(const Json& o, const char* key, std::string& out, bool required = false) const {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return !required || fail(std::string("no \"") + key + "\"");
    if (!it->is_string()) return fail(std::string("\"") + key + "\" is not a string");
    out = it->get<std::string>();
    return true;
  }
  // Accepts JSON integers only, so 3.0 is refused like a string would be. As in text, an absent
  // optional member leaves out as it was.
  template <typename Number>
  bool number(const Json& o, const char* key, Number& out, bool required = false) const {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return !required || fail(std::string("no \"") + key + "\"");
    if (!it->is_number_integer()) return fail(std::string("\"") + key + "\" is not a whole number");
    if constexpr (std::is_unsigned_v<Number>) {
      // The unsigned test must come first: a value of 2^63 or more does not fit std::int64_t and
      // would look negative in the second test.
      if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) {
        out = it->get<Number>();
        return true;
      }
      return fail(std::string("\"") + key + "\" is negative");
    } else {
      out = it->get<Number>();
      return true;
    }
  }
};

// A disc range from an object's discBegin/discEnd (or begin/end); false when it has none.
bool rangeOf(const Json& o, std::uint64_t& begin, std::uint64_t& end) {
  // The disc-specific names are tried before the general ones, and a pair counts only when both
  // members are non-negative integers.
  for (const auto& [b, e] : {std::pair{"discBegin", "discEnd"}, std::pair{"begin", "end"}}) {
    const auto ib = o.find(b), ie = o.find(e);
    if (ib != o.end() && ie != o.end() && ib->is_number_unsigned() && ie->is_number_unsigned()) {
      begin = ib->get<std::uint64_t>();
      end = ie->get<std::uint64_t>();
      // Ranges are half-open, so equal ends mean an empty range and give false. The first usable
      // pair decides: an empty discBegin/discEnd does not fall back to begin/end. The outputs are
      // already written then, so callers must go by the result.
      return end > begin;
    }
  }
  return false;
}

// A member of an object, or null when it has none (a const object's [] must not be asked for a
// missing key).
const Json& member(const Json& o, const char* key) {
  // Static, so the returned reference stays valid after the call. As null is not an object, calls
  // can be chained: asking the result for a further member gives null again.
  static const Json none;
  if (!o.is_object()) return none;
  const auto it = o.find(key);
  return it == o.end() ? none : *it;
}

// Slow zones, wherever a report may carry them: a "slowZones" array at the top, in the summary, or
// in a "timing"/"timings" object.
void readSlowZones(const Json& doc, report::FleetRun& run) {
  // The pointers lead into doc or to member's static null, so none of them dangles while doc
  // lives.
  std::vector<const Json*> places = {&doc, &member(doc, "summary")};
  for (const char* key : {"timing", "timings"}) {
    if (member(doc, key).is_object()) places.push_back(&member(doc, key));
  }
  for (const Json* place : places) {
    const Json& zones = member(*place, "slowZones");
    if (!zones.is_array()) continue;
    for (const Json& zone : zones) {
      // An entry without a usable range is skipped, and the report is still read.
      report::FleetArea a;
      if (zone.is_object() && rangeOf(zone, a.begin, a.end)) run.slowZones.push_back(a);
    }
    // The first place that has the array ends the search, even when the array is empty; zones from
    // several places are not joined.
    return;
  }
}

// Turns one report into a FleetRun. The summary and its verdict are required; most other members
// are optional and leave the run's defaults. Some later steps build on earlier ones: the verdict
// gives the status, and the status decides whether the summary's own text is used as the failure.
bool readReport(const Item& item, report::FleetRun& run, std::string& error) {
  const Reader r{item, error};
  const Json& doc = item.value;
  const Json& summary = member(doc, "summary");
  if (!summary.is_object()) return r.fail("not a report: its \"summary\" is not an object");
  run.source = item.where;
  if (!r.text(summary, "verdict", run.verdict, true)) return false;
  const auto known = std::find_if(std::begin(kVerdicts), std::end(kVerdicts),
                                  [&](report::Verdict v) { return run.verdict == report::verdictName(v); });
  if (known == std::end(kVerdicts)) return r.fail("the summary's verdict \"" + run.verdict + "\" is none of varn-log's");
  // The enumerator's value is itself the exit status, which mergeStatus later compares between
  // runs.
  run.status = static_cast<int>(*known);
  if (!r.number(doc, "schemaVersion", run.schemaVersion)) return false;
  if (const auto tool = doc.find("tool"); tool != doc.end() && tool->is_object()) {
    std::string version;
    if (!r.text(*tool, "commit", run.build) || !r.text(*tool, "version", version)) return false;
    // The commit identifies a build more closely than the version, so the version is used only
    // when no commit is given.
    if (run.build.empty()) run.build = version;
  }
  if (const auto labels = doc.find("labels"); labels != doc.end() && !labels->is_null()) {
    if (!labels->is_object()) return r.fail("\"labels\" is not an object");
    for (const auto& [key, value] : labels->items()) {
      // A label that is not a string is kept as its JSON text, so 3 becomes "3" and true becomes
      // "true".
      run.labels.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  // The log's name: the top-level log record's, else the summary's.
  if (const auto log = doc.find("log"); log != doc.end() && log->is_object()) {
    if (!r.text(*log, "name", run.log) || !r.text(*log, "sha256", run.logDigest)) return false;
  }
  if (run.log.empty()) {
    // The summary's log may be a plain string or an object with a name; member returns null for a
    // string, so both forms can be tried in turn.
    const Json& log = member(summary, "log");
    if (log.is_string()) run.log = log.get<std::string>();
    if (member(log, "name").is_string()) run.log = member(log, "name").get<std::string>();
  }
  // With no name anywhere, the place the report was read from stands in, so the log name is not
  // left empty.
  if (run.log.empty()) run.log = item.where;
  if (!r.number(summary, "iterationsChecked", run.iterationsChecked) || !r.number(summary, "failedIteration", run.failedIteration)) {
    return false;
  }
  const auto problems = doc.find("problems");
  if (problems != doc.end() && !problems->is_null() && !problems->is_array()) return r.fail("\"problems\" is not an array");
  if (problems != doc.end() && problems->is_array()) {
    for (const Json& p : *problems) {
      if (!p.is_object()) return r.fail("a problem that is not an object");
      std::string kind;
      if (!r.text(p, "kind", kind, true)) return false;
      report::FleetArea area;
      const bool placed = rangeOf(p, area.begin, area.end);
      area.failed = kind == "mismatch";
      // Both kinds are kept as areas, and area.failed tells a mismatch from read errors. Problems
      // of another kind, or without a range, add no area.
      if (placed && (kind == "mismatch" || kind == "read-errors")) run.areas.push_back(area);
      // Read errors do not count as the run's failure. Of the remaining problems the first one
      // supplies the failure text, its range and its explanation; a non-empty failure marks that
      // as done.
      if (kind == "read-errors" || !run.failure.empty()) continue;
      r.text(p, "detail", run.failure);
      if (run.failure.empty()) run.failure = kind;
      if (placed) {
        run.failBegin = area.begin;
        run.failEnd = area.end;
      }
      if (const auto ex = p.find("explanation"); ex != p.end()) {
        // The explanation may be a string or an object whose "kind" names it. The word "none" is
        // cleared so that the table shows it like a missing explanation.
        if (ex->is_string()) run.explanation = ex->get<std::string>();
        if (member(*ex, "kind").is_string()) run.explanation = member(*ex, "kind").get<std::string>();
        if (run.explanation == "none") run.explanation.clear();
      }
    }
  }
  // Reached without a failure text when the problems hold nothing but read errors, or when there
  // are none; a run that passed is left without one.
  if (run.failure.empty() && run.status != 0) r.text(summary, "verdictText", run.failure);
  readSlowZones(doc, run);
  return true;
}

// The shard of a row, checked against the split the other rows use.
bool rowShard(const Reader& r, const Json& row, FleetInput& in, Shard& shard) {
  std::string text, why;
  if (!r.text(row, "shard", text, true)) return false;
  if (!parseShard(text, shard, why)) return r.fail("its shard \"" + text + "\" is not K/N");
  // Zero means that no row has been read yet. The first row fixes the number of shards for the
  // whole merge and sizes shardSeen, so this function must succeed before a caller indexes
  // shardSeen or divides by in.shards.
  if (in.shards == 0) {
    in.shards = shard.count;
    in.shardSeen.assign(shard.count, false);
  }
  if (shard.count != in.shards) {
    return r.fail("a row of shard " + text + " beside rows of " + std::to_string(in.shards) + " shards: different campaigns");
  }
  return true;
}

// What every shard's counts row of one campaign must share.
struct ShardKey {
  std::string campaign, target;
  std::uint64_t stopAfter = 0, calls = 0, commands = 0, cases = 0;
  // Compares every member. The ones that a kind of campaign does not read keep their defaults in
  // each key, so they compare equal.
  bool operator==(const ShardKey&) const = default;
};

// One RowState serves all the files of a merge, which is how a case or a shard's campaign in one
// file is checked against those in another.
struct RowState {
  std::optional<ShardKey> key;
  // One set can serve both meanings because readItem refuses to mix the two kinds of campaign.
  std::set<std::uint64_t> seen;  // case indices or seeds
  std::set<std::string> tools;
};

// Reads the row that closes a shard's part: how many runs it planned and made, and the facts of
// the whole campaign. The faults flag chooses which of those facts are required.
bool readShardRow(const Reader& r, const Json& row, FleetInput& in, RowState& state, bool faults) {
  Shard shard;
  if (!rowShard(r, row, in, shard)) return false;
  if (in.shardSeen[shard.index]) return r.fail("shard " + shardText(shard) + "'s counts are given twice");
  // A shard still unmarked when the input ends gets a note from readFleet.
  in.shardSeen[shard.index] = true;
  ShardKey key;
  std::uint64_t planned = 0, made = 0;
  std::string stopped, failure;
  if (!r.number(row, "stopAfter", key.stopAfter, true) || !r.text(row, "target", key.target) ||
      !r.number(row, "planned", planned, true) || !r.number(row, "made", made, true) || !r.text(row, "stoppedBy", stopped) ||
      !r.text(row, "error", failure)) {
    return false;
  }
  if (faults) {
    if (!r.number(row, "calls", key.calls, true) || !r.number(row, "commands", key.commands, true) ||
        !r.number(row, "cases", key.cases, true)) {
      return false;
    }
  } else if (!r.text(row, "campaign", key.campaign, true)) {
    return false;
  }
  // The first counts row sets the key and each later one must equal it, so shards run with another
  // target or iteration count are not added together.
  if (state.key && !(*state.key == key)) return r.fail("shard " + shardText(shard) + " is of another campaign than the shards before it");
  state.key = key;
  in.calls = key.calls;
  in.commands = key.commands;
  in.cases = key.cases;
  const std::string where = "shard " + shardText(shard);
  // Each of these notes makes the merge incomplete: mergeStatus gives the incomplete status as
  // soon as there is one. One shard can add up to three.
  if (made < planned) in.notes.push_back(where + ": " + std::to_string(made) + " of its " + std::to_string(planned) + " runs made");
  if (!stopped.empty()) in.notes.push_back(where + ": stopped by " + stopped);
  if (!failure.empty()) in.notes.push_back(where + ": " + failure);
  return true;
}

// Reads one faulted run, checks that it belongs to the shard it claims and has not been seen
// before, and adds it to faultRuns. Rows may come in any order, as readFleet sorts them at the
// end.
bool readFaultRow(const Reader& r, const Json& row, FleetInput& in, RowState& state) {
  Shard shard;
  if (!rowShard(r, row, in, shard)) return false;
  CaseResult c;
  std::string outcome, tool;
  if (!r.number(row, "index", c.index, true) || !r.text(row, "id", c.fault.id, true) || !r.text(row, "call", c.fault.call, true) ||
      !r.text(row, "fault", c.fault.fault, true) || !r.text(row, "outcome", outcome, true) || !r.text(row, "how", c.how, true) ||
      !r.text(row, "rerun", c.rerun, true) || !r.text(row, "tool", tool)) {
    return false;
  }
  const auto known = std::find_if(std::begin(kOutcomes), std::end(kOutcomes), [&](Outcome o) { return outcome == toString(o); });
  if (known == std::end(kOutcomes)) return r.fail("the outcome \"" + outcome + "\" is none of the enumeration's");
  c.outcome = *known;
  // Repeats the split of the enumeration: with 4 shards, case 10 gives 10 % 4 = 2 and must come
  // from the shard with index 2.
  if (c.index % in.shards != shard.index) return r.fail("case " + std::to_string(c.index) + " is not of shard " + shardText(shard));
  // insert reports false when the index was already there, so the same file given twice, or two
  // overlapping ones, is refused instead of counted double.
  if (!state.seen.insert(c.index).second) return r.fail("case " + std::to_string(c.index) + " (" + c.fault.id + ") is given twice");
  state.tools.insert(tool);
  in.faultRuns.push_back(std::move(c));
  return true;
}

// The counterpart of readFaultRow for random campaigns, with the seed in place of the case index.
// The campaign text is required in each row, because the seed range in it is needed to check the
// shard.
bool readRandomRow(const Reader& r, const Json& row, FleetInput& in, RowState& state) {
  Shard shard;
  if (!rowShard(r, row, in, shard)) return false;
  CampaignRun c;
  std::string campaign, tool, why;
  if (!r.text(row, "campaign", campaign, true) || !r.number(row, "seed", c.seed, true) || !r.text(row, "outcome", c.outcome, true) ||
      !r.number(row, "status", c.status) || !r.text(row, "verdict", c.verdict) || !r.text(row, "check", c.check) ||
      !r.number(row, "iterations", c.iterations, true) || !r.number(row, "iteration", c.iteration, true) ||
      !r.number(row, "faults", c.faults, true) || !r.text(row, "rerun", c.rerun, true) || !r.text(row, "tool", tool)) {
    return false;
  }
  SeedRange seeds;
  if (!parseCampaign(campaign, seeds, why)) return r.fail("its campaign \"" + campaign + "\" is not random:FIRST-LAST");
  // Both ranges are compared in the form campaignText gives them, not as the row spelled them. The
  // first row has nothing to be compared with, hence the test for earlier runs.
  if (!in.randomRuns.empty() && campaignText(seeds) != campaignText(in.seeds)) {
    return r.fail("a row of " + campaign + " beside rows of " + campaignText(in.seeds) + ": different campaigns");
  }
  in.seeds = seeds;
  // Seeds are dealt out by their distance from the first: in a range from 100 with 4 shards, seed
  // 106 gives 6 % 4 = 2, the shard with index 2. The range is tested before the subtraction, so
  // the distance is taken only for seeds inside it.
  if (c.seed < seeds.first || c.seed > seeds.last || (c.seed - seeds.first) % in.shards != shard.index) {
    return r.fail("seed " + std::to_string(c.seed) + " is not of shard " + shardText(shard) + " of " + campaign);
  }
  if (!state.seen.insert(c.seed).second) return r.fail("seed " + std::to_string(c.seed) + " is given twice");
  state.tools.insert(tool);
  in.randomRuns.push_back(std::move(c));
  return true;
}

// The kind of campaign a row's "row" names, or None for another name.
FleetInput::Campaign campaignOf(const std::string& row) {
  if (row == kFaultCaseRow || row == kFaultShardRow) return FleetInput::Campaign::Faults;
  if (row == kCampaignRunRow || row == kCampaignShardRow) return FleetInput::Campaign::Random;
  return FleetInput::Campaign::None;
}

// Sorts one value by its "row" member: without it the value must be a report, with it the name
// picks the row reader. A merge holds reports, fault rows or random rows, and the first value read
// settles which.
bool readItem(const Item& item, FleetInput& in, RowState& state, std::string& error) {
  const Reader r{item, error};
  if (!item.value.is_object()) return r.fail("neither a report nor a campaign row (not a JSON object)");
  const auto row = item.value.find("row");
  if (row == item.value.end()) {
    if (!item.value.contains("summary")) return r.fail("not a report: it has no \"summary\"");
    // This test and its mirror image for rows below are both needed, as either kind may come
    // first.
    if (in.campaign != FleetInput::Campaign::None) return r.fail("a report among campaign rows: merge them apart");
    report::FleetRun run;
    if (!readReport(item, run, error)) return false;
    in.runs.push_back(std::move(run));
    return true;
  }
  // A "row" that is not a string becomes an empty name, which no kind matches, so it ends in the
  // same error as an unknown one.
  const std::string name = row->is_string() ? row->get<std::string>() : std::string();
  const FleetInput::Campaign kind = campaignOf(name);
  if (kind == FleetInput::Campaign::None) return r.fail("a row of an unknown kind \"" + name + "\"");
  if (!in.runs.empty()) return r.fail("a campaign row among reports: merge them apart");
  if (in.campaign != FleetInput::Campaign::None && in.campaign != kind) {
    return r.fail("rows of the fault enumeration and of a random campaign together: merge them apart");
  }
  in.campaign = kind;
  if (name == kFaultShardRow || name == kCampaignShardRow) return readShardRow(r, item.value, in, state, kind == FleetInput::Campaign::Faults);
  return kind == FleetInput::Campaign::Faults ? readFaultRow(r, item.value, in, state) : readRandomRow(r, item.value, in, state);
}

// Text wider than the column is returned unchanged; the comparison keeps the unsigned difference
// from wrapping.
std::string pad(const std::string& s, std::size_t width) { return s + std::string(width > s.size() ? width - s.size() : 0, ' '); }

// Ranges are stored half-open but shown with their last byte: 0 to 2048 is shown as the hex of 0
// and of 2047. An empty range, as in a run without a placed failure, becomes "-".
std::string rangeText(std::uint64_t begin, std::uint64_t end) {
  return end > begin ? report::html::hex(begin) + "-" + report::html::hex(end - 1) : std::string("-");
}

} // namespace

// Reads all inputs into one FleetInput, then does what needs the whole set: telling like-named
// runs apart, noting missing shards and sorting. The first error ends it with false, and in may
// then be partly filled.
bool readFleet(const std::vector<std::string>& files, FleetInput& in, std::string& error) {
  RowState state;
  bool stdinRead = false;
  for (const std::string& file : files) {
    // The exchange is evaluated only for "-", so the first one sets the flag and a second is
    // refused; standard input can be read to its end just once.
    if (file == "-" && std::exchange(stdinRead, true)) {
      error = "standard input (-) is given twice";
      return false;
    }
    std::string text;
    std::vector<Item> items;
    if (!readWhole(file, text, error) || !splitItems(file, text, items, error)) return false;
    for (const Item& item : items) {
      if (!readItem(item, in, state, error)) return false;
    }
  }
  // Runs that would share a name (the same labels, logs of one name) are told apart by their reports.
  std::map<std::string, std::size_t> names;
  // All names are counted before any is changed, so the first of two like-named runs gets its
  // source added as well as the second.
  for (const report::FleetRun& r : in.runs) ++names[r.name()];
  for (report::FleetRun& r : in.runs) {
    if (names[r.name()] > 1) r.shownAs = r.name() + " (" + r.source + ")";
  }
  if (in.campaign == FleetInput::Campaign::None) return true;
  // Takes the range from the counts rows, so that a campaign with no run rows at all still has its
  // seeds for the summary.
  if (in.campaign == FleetInput::Campaign::Random && state.key) {
    SeedRange seeds;
    std::string why;
    if (parseCampaign(state.key->campaign, seeds, why)) in.seeds = seeds;
  }
  // The counts row is what shows that a shard finished writing, so a shard without one is noted
  // even if some of its runs were read.
  for (unsigned k = 0; k < in.shards; ++k) {
    if (!in.shardSeen[k]) in.notes.push_back("shard " + shardText({k, in.shards}) + ": no counts row (missing or cut short)");
  }
  // Filled only when the rows name more than one build; campaignMergeText takes an empty list to
  // mean there is nothing to report.
  if (state.tools.size() > 1) in.tools.assign(state.tools.begin(), state.tools.end());
  // Sorting by index brings back the order of an unsharded enumeration, whatever order the files
  // were given in. Indices are unique by now, so the order is fully determined.
  std::sort(in.faultRuns.begin(), in.faultRuns.end(), [](const CaseResult& a, const CaseResult& b) { return a.index < b.index; });
  std::sort(in.randomRuns.begin(), in.randomRuns.end(), [](const CampaignRun& a, const CampaignRun& b) { return a.seed < b.seed; });
  return true;
}

// Builds the table, the count of each verdict and then one sentence per finding. The findings
// refer to runs by index, so they must have been computed from this same vector in this order.
std::string fleetSummaryText(const std::vector<report::FleetRun>& runs, const report::FleetFindings& findings) {
  // The heading is the first row, so it takes part in the width calculation and is written by the
  // same loop as the data.
  std::vector<std::vector<std::string>> rows = {
      {"run", "verdict", "iterations", "first failure", "disc bytes", "explanation", "slow zones"}};
  std::map<std::string, std::size_t> counts;
  for (const report::FleetRun& r : runs) {
    ++counts[r.verdict];
    std::string failure = "-";
    // A negative failedIteration means that no iteration failed; the failure text is used then, if
    // there is one.
    if (r.failedIteration >= 0) {
      failure = "iteration " + std::to_string(r.failedIteration);
    } else if (!r.failure.empty()) {
      failure = r.failure;
    }
    std::string slow;
    for (const report::FleetArea& z : r.slowZones) slow += (slow.empty() ? "" : ", ") + rangeText(z.begin, z.end);
    rows.push_back({r.name(), r.verdict, std::to_string(r.iterationsChecked), failure, rangeText(r.failBegin, r.failEnd),
                    r.explanation.empty() ? "-" : r.explanation, slow.empty() ? "-" : slow});
  }
  std::vector<std::size_t> width(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    // The last column is added without padding, so lines do not end in spaces.
    for (std::size_t k = 0; k + 1 < row.size(); ++k) line += pad(row[k], width[k]) + " | ";
    out += line + row.back() + "\n";
  }
  out += std::to_string(runs.size()) + (runs.size() == 1 ? " run:" : " runs:");
  bool first = true;
  // Walks the verdict list, not the map, so the counts follow the order of the statuses instead of
  // the alphabet; verdicts with no runs are left out.
  for (const report::Verdict v : kVerdicts) {
    const auto it = counts.find(report::verdictName(v));
    if (it == counts.end()) continue;
    out += (first ? " " : ", ") + std::to_string(it->second) + " " + it->first;
    first = false;
  }
  out += "\n";
  if (!findings.builds.empty()) {
    out += "the runs were checked by different builds:";
    for (const std::string& b : findings.builds) out += " \"" + b + "\"";
    out += "\n";
  }
  if (!findings.schemas.empty()) {
    out += "the reports have different schema versions:";
    for (const int s : findings.schemas) out += " " + std::to_string(s);
    out += " (0: none given)\n";
  }
  for (const std::vector<std::size_t>& same : findings.sameLog) {
    std::string names;
    for (const std::size_t r : same) names += (names.empty() ? "" : ", ") + runs[r].name();
    out += names + " are one capture (their logs have the same digest)\n";
  }
  for (const report::SharedArea& a : findings.shared) {
    std::string names;
    for (const std::size_t r : a.runs) names += (names.empty() ? "" : ", ") + runs[r].name();
    out += "disc bytes " + rangeText(a.begin, a.end) + " fail on " + std::to_string(a.runs.size()) + " runs (" + names +
           "): this points at the disc\n";
  }
  for (const std::size_t r : findings.everywhere) out += runs[r].name() + " fails across the disc: this points at the drive\n";
  return out;
}

// Fills an Enumeration from the merged rows so that the table and summary come from the same
// functions as an unsharded run. Its stoppedBy stays 0, so the summary has its ordinary form and
// an early stop shows in the notes instead.
std::string campaignMergeText(const FleetInput& in) {
  std::string out;
  if (in.campaign == FleetInput::Campaign::Faults) {
    Enumeration e;
    e.calls = in.calls;
    e.commands = in.commands;
    e.planned = in.cases;
    e.results = in.faultRuns;
    out = formatTable(e.results) + enumerationSummary(e) + "\n";
  } else {
    out = formatCampaignTable(in.randomRuns) + campaignSummary(in.seeds, in.randomRuns) + "\n";
  }
  if (!in.tools.empty()) {
    out += "the shards were made by different builds:";
    for (const std::string& t : in.tools) out += " \"" + t + "\"";
    out += "\n";
  }
  for (const std::string& note : in.notes) out += "incomplete: " + note + "\n";
  return out;
}

// For reports the highest status wins, so runs with 0, 1 and 3 give 3, and no runs give 0. For a
// campaign the notes come first: missing runs give the incomplete status even when a run already
// read is of a wrong class.
int mergeStatus(const FleetInput& in) {
  if (in.campaign == FleetInput::Campaign::None) {
    int worst = 0;
    for (const report::FleetRun& r : in.runs) worst = std::max(worst, r.status);
    return worst;
  }
  if (!in.notes.empty()) return static_cast<int>(report::Verdict::Incomplete);
  const bool wrong = in.campaign == FleetInput::Campaign::Faults
                         ? std::any_of(in.faultRuns.begin(), in.faultRuns.end(), [](const CaseResult& c) { return wrongClass(c.outcome); })
                         : std::any_of(in.randomRuns.begin(), in.randomRuns.end(), [](const CampaignRun& c) { return c.wrong(); });
  return wrong ? 1 : 0;
}

// The statuses are written out here as plain digits, so a change to mergeStatus or to the verdict
// values needs the same change in this text.
const char* const kMergeExitHelp =
    "Exit status of merge:\n"
    "  reports: 0 every run passed, 1 a run failed (and none did worse), otherwise the worst run's\n"
    "     status as varn-log check gives it: 3 incomplete, 4 inconsistent (2 for a report of an\n"
    "     input error)\n"
    "  campaign rows: 0 no run of a wrong class, 1 a run of a wrong class (silent, unexplained or hung\n"
    "     faults; hung, crashed or inconsistent random runs), 3 a shard's rows or runs are missing\n"
    "  2  bad usage or input: a file that is not JSON or JSON lines, a report without its summary,\n"
    "     rows that do not fit together (the file and line are named), a page that cannot be written\n"
    "  7  standard output could not be written\n";

// Checks the output path, reads and merges everything, prints the text, then writes the page if
// one was asked for. Nothing is printed to standard output before all inputs have been read
// without error.
int runMerge(const FrontEnd& fe, const std::vector<std::string>& files, const std::string& html) {
  std::vector<report::NamedFile> inputs;
  // Standard input has no path, so it is listed with an empty one and reported separately through
  // readsStdin.
  for (const std::string& f : files) inputs.push_back({f == "-" ? std::string() : f, "the report \"" + f + "\""});
  const bool readsStdin = std::find(files.begin(), files.end(), "-") != files.end();
  // Done before any input is read, so a refused output ends the command early with the status
  // given.
  if (const std::optional<int> status = fe.checkOutputs({{html, "--html"}}, inputs, readsStdin)) return *status;
  FleetInput in;
  std::string error;
  if (!readFleet(files, in, error)) return fe.inputError(error);
  // Has to wait until the inputs are read, because only their content tells reports from campaign
  // rows.
  if (!html.empty() && in.campaign != FleetInput::Campaign::None) {
    return fe.usageError("--html draws the runs of reports: campaign rows have no page");
  }
  const report::FleetFindings findings = report::fleetFindings(in.runs);
  const std::string text = in.campaign == FleetInput::Campaign::None ? fleetSummaryText(in.runs, findings) : campaignMergeText(in);
  std::fputs(text.c_str(), stdout);
  int status = mergeStatus(in);
  // The text is already printed at this point, so a page that cannot be written does not cost the
  // user the summary. Its failure replaces the status of the merge, even one that reported a
  // failed run.
  if (!html.empty() &&
      !report::writeFileAtomically(html, [&](std::ostream& out) { report::writeFleetHtml(in.runs, findings, out); }, error)) {
    fe.say(error);
    status = kExitBadUsage;
  }
  return fe.finish(status);
}

} // namespace tools
