// report/explain_json.cpp - the explanation's JSON object.
#include "report/explain_json.h"

#include <nlohmann/json.hpp>

namespace report {

// Turns one explanation record into a JSON object, with kinds written as names and keys kept in
// the order listed here, since ordered_json preserves insertion order.
nlohmann::ordered_json explanationJson(const Explanation& e) {
  // Started as an explicit array so that an empty list is written as [] and not null.
  nlohmann::ordered_json also = nlohmann::ordered_json::array();
  for (const ExplanationKind k : e.alsoFits) also.push_back(explanationKindName(k));
  nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
  for (const ExplainedRange& r : e.ranges) {
    // discEnd is exclusive: a full 1024-byte chunk 0 gives discEnd = discBegin + 1024.
    ranges.push_back({{"firstChunk", r.firstChunk}, {"lastChunk", r.lastChunk}, {"discBegin", r.discBegin}, {"discEnd", r.discEnd}});
  }
  // shiftBytes is signed: negative means the bytes came from before the section.
  return {{"kind", explanationKindName(e.kind)}, {"alsoFits", also},         {"ranges", ranges},
          {"shiftBytes", e.shiftBytes},          {"transferredBytes", e.transferredBytes},
          {"searchComplete", e.searchComplete},  {"text", e.text}};
}

} // namespace report
