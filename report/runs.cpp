// report/runs.cpp - the names of how a run within a log ended, for the reports.
#include "report/results.h"

namespace report {

const char* runEndName(RunEnd e) {
  switch (e) {
    case RunEnd::Verdict: return "verdict";
    case RunEnd::Contradiction: return "contradiction";
    case RunEnd::Restarted: return "restarted";
    case RunEnd::Truncated: return "truncated";
    case RunEnd::Replaced: return "replaced";
    case RunEnd::LogEnd: return "log-end";
    case RunEnd::Interrupted: return "interrupted";
  }
  return "unknown";
}

} // namespace report
