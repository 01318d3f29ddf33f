// tools/fault_classifier.h - how a faulted run came out against the untouched one: detected,
// harmless, silent, unexplained or hung, judged by the run's end and the log checker's reading of
// its console text.
#ifndef TOOLS_FAULT_CLASSIFIER_H
#define TOOLS_FAULT_CLASSIFIER_H

#include <string>

#include "tools/console_check.h" // ConsoleCheck
#include "tools/fault_cases.h"   // FaultCase

namespace tools {

// How a faulted run came out.
enum class Outcome {
  Detected,     // the tool reported it (an error line, a mismatch), or the run ended another way
                // (another exit status, a deadlock)
  Harmless,     // transcript and status unchanged, for a stated reason
  Silent,       // the data compared changed, or the transcript did, and the run reported nothing or
                // passed
  Unexplained,  // unchanged without a known reason, or the fault never applied
  Hung,         // the run did not end within its time limit and was killed
};
const char* toString(Outcome outcome);
// Silent, unexplained and hung runs are the ones the enumeration exists to find.
inline bool wrongClass(Outcome outcome) {
  return outcome == Outcome::Silent || outcome == Outcome::Unexplained || outcome == Outcome::Hung;
}

// What a run showed: its console text and exit status (varn-sim's), how it ended, whether the
// case's fault applied at all, and the log checker's reading of the text.
struct Observed {
  std::string text;
  int status = 0;
  std::string end;  // varn-sim's account of the end ("" when there is nothing to explain)
  bool applied = true;
  ConsoleCheck check;
};

struct CaseResult {
  FaultCase fault;
  Observed observed;  // the faulted run
  Outcome outcome = Outcome::Unexplained;
  std::string how;    // what detected it, why it is harmless, or what changed unseen
  std::string rerun;  // the command that re-runs exactly this case
  std::size_t index = 0;  // the case's place in the whole enumeration's order (every shard's)
};

// Classifies one faulted run against the untouched one. A run counts as detected when its exit
// status changed (unless it now passes with its data or transcript changed: silent) or when the
// checker finds a report of the tool's that the untouched run did not have; never by what words a
// line happens to contain.
CaseResult classify(const FaultCase& fault, const Observed& untouched, const Observed& faulted);

} // namespace tools

#endif // TOOLS_FAULT_CLASSIFIER_H
