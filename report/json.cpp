// report/json.cpp - the JSON report, built with nlohmann::ordered_json.
#include "report/json.h"

#include <nlohmann/json.hpp>

#include "report/read_timing_report.h" // addTimingJson

namespace report {

namespace {

nlohmann::ordered_json lineJson(const LineRef& l) { return {{"line", l.number}, {"text", l.text}}; }

} // namespace

void writeJson(const Results& r, std::ostream& out) {
  nlohmann::ordered_json summary = {
      {"log", r.source},
      {"patternSource", patternSourceName(r.patternSource)},
      {"verdict", verdictName(r.verdict)},
      {"verdictText", r.verdictText},
      {"lines", r.lines},
      {"bytes", r.bytes},
      {"iterationsChecked", r.iterationsChecked},
      {"iterationsMatched", r.iterationsMatched},
      {"lastIteration", r.lastIteration},
      {"failedIteration", r.failedIteration},
      {"setupFailure", r.setupFailure},
      {"readErrorLines", r.readErrorLines},
      {"sectionsWithReadErrors", r.sectionsWithReadErrors},
      {"contradiction", contradictionName(r.contradiction)},
      {"contradictionLine", r.contradictionLine},
      {"foreignLines", r.foreignLines},
  };
  if (r.exitLine) summary["exitStatus"] = r.exitStatus;
  nlohmann::ordered_json foreign = nlohmann::ordered_json::array();
  for (const LineRef& l : r.foreignSamples) foreign.push_back(lineJson(l));
  summary["foreignSamples"] = foreign;
  if (r.disc.diagnosis != DiscDiagnosis::NotChecked) {
    nlohmann::ordered_json disc = {{"image", r.disc.image}, {"diagnosis", discDiagnosisName(r.disc.diagnosis)}};
    if (!r.disc.imageSum.empty()) disc["imageSum"] = r.disc.imageSum;
    if (r.disc.diagnosis == DiscDiagnosis::DiscDiffers) {
      disc["firstDifferingByte"] = r.disc.firstDifferingByte;
      disc["differingBytes"] = r.disc.differingBytes;
    }
    summary["disc"] = disc;
  }
  addTimingJson(r, summary);

  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const Problem& p : r.problems) {
    nlohmann::ordered_json record = {{"kind", problemKindName(p.kind)}, {"detail", p.detail}};
    record["iteration"] = p.iteration >= 0 ? nlohmann::ordered_json(p.iteration) : nlohmann::ordered_json(nullptr);
    if (p.discEnd > p.discBegin || p.discBegin != 0) {
      record["discBegin"] = p.discBegin;
      record["discEnd"] = p.discEnd;
    }
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const LineRef& l : p.lines) lines.push_back(lineJson(l));
    record["lines"] = lines;
    problems.push_back(record);
  }

  const nlohmann::ordered_json doc = {{"summary", summary}, {"problems", problems}};
  out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

} // namespace report
