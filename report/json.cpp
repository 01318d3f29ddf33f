// report/json.cpp - the JSON report, built with nlohmann::ordered_json.
#include "report/json.h"

#include <algorithm> // lower_bound: a problem's section

#include <nlohmann/json.hpp>

#include "report/runs_report.h" // addRunsJson
#include "report/explain_json.h" // explanationJson
#include "report/capture_report.h" // captureJson
#include "report/read_timing_report.h" // addTimingJson

namespace report {

namespace {

using Json = nlohmann::ordered_json;

// Builds the whole report as one ordered JSON tree in memory and serializes it last, either
// indented to a stream or compact as a single line. The check's context goes in first, then the
// summary, then one record per problem in the order the results hold them. Keys are written in the
// order they are inserted, so moving an assignment moves its field in the output. Small helpers
// turn a value that does not apply into null, which keeps its key in place.
Json lineJson(const LineRef& l) { return {{"line", l.number}, {"text", l.text}}; }

// Text that may be absent: "" is none.
Json textOrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }
Json timeOrNull(const std::optional<Clock::time_point>& t) { return t ? Json(isoTime(*t)) : Json(nullptr); }
// The caller says whether the number counts, because 0 can be a real value: an exit status of 0
// with an exit line present is written as 0, not null.
template <typename Number>
Json countOrNull(bool present, Number n) {
  return present ? Json(n) : Json(nullptr);
}

void contextJson(const CheckContext& c, Json& doc) {
  doc["schemaVersion"] = kJsonSchemaVersion;
  doc["tool"] = {{"name", textOrNull(c.tool.name)},
                 {"version", textOrNull(c.tool.version)},
                 {"commit", textOrNull(c.tool.commit)},
                 {"localChanges", countOrNull(!c.tool.commit.empty(), c.tool.localChanges)}};
  doc["command"] = c.command;
  doc["check"] = {{"start", timeOrNull(c.start)}, {"end", timeOrNull(c.end)}};
  doc["updated"] = timeOrNull(c.updated);
  doc["final"] = c.final;
  doc["interrupted"] = c.interrupted;
  doc["log"] = {{"name", textOrNull(c.log.name)}, {"size", c.log.size}, {"sha256", textOrNull(c.log.sha256)}};
  // Started as an object so that a check without labels gives {} rather than null.
  Json labels = Json::object();
  for (const auto& [key, value] : c.labels) labels[key] = value;
  doc["labels"] = labels;
}

Json discJson(const DiscCheck& d) {
  // Without an image the whole "disc" value is null, not an object full of nulls.
  if (d.image.empty()) return nullptr;
  // Only a differing disc has these two numbers; a 0 in the other diagnoses would read as an
  // offset or a count.
  const bool differs = d.diagnosis == DiscDiagnosis::DiscDiffers;
  return {{"image", d.image},
          {"diagnosis", discDiagnosisName(d.diagnosis)},
          {"imageSum", textOrNull(d.imageSum)},
          {"firstDifferingByte", countOrNull(differs, d.firstDifferingByte)},
          {"differingBytes", countOrNull(differs, d.differingBytes)}};
}

Json summaryJson(const Results& r) {
  Json summary = {
      {"log", r.source},
      {"patternSource", patternSourceName(r.patternSource)},
      {"verdict", verdictName(r.verdict)},
      {"verdictText", r.verdictText},
      {"lines", r.lines},
      {"bytes", r.bytes},
      {"iterationsChecked", r.iterationsChecked},
      {"iterationsMatched", r.iterationsMatched},
      {"lastIteration", countOrNull(r.lastIteration >= 0, r.lastIteration)},
      {"failedIteration", countOrNull(r.failedIteration >= 0, r.failedIteration)},
      {"setupFailure", textOrNull(r.setupFailure)},
      {"readErrorLines", r.readErrorLines},
      {"sectionsWithReadErrors", r.sectionsWithReadErrors},
      {"contradiction",
       r.contradiction == Contradiction::None ? Json(nullptr) : Json(contradictionName(r.contradiction))},
      {"contradictionLine", countOrNull(r.contradictionLine > 0, r.contradictionLine)},
      {"foreignLines", r.foreignLines},
      {"exitStatus", countOrNull(r.exitLine, r.exitStatus)},
  };
  // An explicit array, so that no samples gives [] and not null.
  Json foreign = Json::array();
  for (const LineRef& l : r.foreignSamples) foreign.push_back(lineJson(l));
  summary["foreignSamples"] = foreign;
  summary["capture"] = captureJson(r.capture);
  // Gets the summary itself instead of returning a value, so whatever it adds lands between
  // "capture" and "disc".
  addRunsJson(r, summary);
  summary["disc"] = discJson(r.disc);
  addTimingJson(r, summary);
  return summary;
}

// The read-error lines of the problem's iteration, from its section (none for a problem outside the
// stress loop or an iteration whose lines were not all read).
Json readErrorsOf(const Results& r, const Problem& p) {
  if (p.iteration < 0) return nullptr;
  // The binary search needs the sections in ascending order of iteration.
  const auto at = std::lower_bound(r.sections.begin(), r.sections.end(), p.iteration,
                                   [](const Section& s, std::int64_t n) { return s.iteration < n; });
  // The search stops at the first section not below the wanted iteration: with sections 1, 2 and
  // 5, iteration 3 lands on 5 and must be turned down here.
  if (at == r.sections.end() || at->iteration != p.iteration) return nullptr;
  return at->readErrors;
}

Json problemJson(const Results& r, const Problem& p) {
  Json record = {{"kind", problemKindName(p.kind)}, {"detail", p.detail}};
  record["iteration"] = countOrNull(p.iteration >= 0, p.iteration);
  // Only an empty range at 0 counts as no range: 0 to 0 gives nulls, while 0 to 2048 and an empty
  // 4096 to 4096 are both written.
  const bool ranged = p.discEnd > p.discBegin || p.discBegin != 0;
  record["discBegin"] = countOrNull(ranged, p.discBegin);
  record["discEnd"] = countOrNull(ranged, p.discEnd);
  // The printed sums belong to the failed iteration, the one mismatch.
  const bool failed = p.kind == ProblemKind::Mismatch && p.iteration == r.failedIteration;
  record["diskSum"] = failed ? textOrNull(r.failedDiskSum) : Json(nullptr);
  record["randSum"] = failed ? textOrNull(r.failedRandSum) : Json(nullptr);
  record["readErrors"] = readErrorsOf(r, p);
  Json lines = Json::array();
  for (const LineRef& l : p.lines) lines.push_back(lineJson(l));
  record["lines"] = lines;
  record["explanation"] = p.explanation.kind != ExplanationKind::None ? explanationJson(p.explanation) : Json(nullptr);
  return record;
}

Json document(const Results& r, const CheckContext& c) {
  Json doc = Json::object();
  contextJson(c, doc);
  doc["summary"] = summaryJson(r);
  Json problems = Json::array();
  for (const Problem& p : r.problems) problems.push_back(problemJson(r, p));
  doc["problems"] = problems;
  return doc;
}

} // namespace

void writeJson(const Results& r, const CheckContext& c, std::ostream& out) {
  // The replace handler matters because log text can hold bytes that are not UTF-8, on which
  // dump() would otherwise throw.
  out << document(r, c).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void writeJson(const Results& r, std::ostream& out) { writeJson(r, CheckContext{}, out); }

std::string jsonLine(const Results& r, const CheckContext& c) {
  // An indent of -1 selects the compact form. Line ends inside strings are escaped by JSON, so the
  // only raw '\n' is the one appended here.
  return document(r, c).dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

} // namespace report
