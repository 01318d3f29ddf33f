// report/names.cpp - the short names of the results' enumerations, as reports and JSON print them.
#include "report/explanation.h"
#include "report/results.h"

namespace report {

// Maps the results' enumerations to fixed short names. Each function is a plain switch that
// returns a string literal, so the caller has nothing to free. No switch has a default label,
// which lets a compiler warn when a new enumerator has no case; a value that matches no case
// leaves the switch and gives "unknown".
const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::InputError: return "input-error";
    case Verdict::Incomplete: return "incomplete";
    case Verdict::Inconsistent: return "inconsistent";
  }
  return "unknown";
}

// None has a name of its own, so a result without a contradiction does not print as "unknown".
const char* contradictionName(Contradiction c) {
  switch (c) {
    case Contradiction::None: return "none";
    case Contradiction::SectionDraw: return "section-draw";
    case Contradiction::IterationNumber: return "iteration-number";
    case Contradiction::RandSum: return "rand-sum";
    case Contradiction::Comparison: return "comparison";
    case Contradiction::VerdictCause: return "verdict-cause";
    case Contradiction::Sequence: return "sequence";
  }
  return "unknown";
}

const char* patternSourceName(PatternSource s) {
  switch (s) {
    case PatternSource::Rederived: return "rederived";
    case PatternSource::Table: return "table";
  }
  return "unknown";
}

// The disc map looks at Mismatch alone among these kinds: mismatchOf() passes over the rest.
const char* problemKindName(ProblemKind k) {
  switch (k) {
    case ProblemKind::Mismatch: return "mismatch";
    case ProblemKind::ReadErrors: return "read-errors";
    case ProblemKind::SetupFailure: return "setup-failure";
    case ProblemKind::Contradiction: return "contradiction";
    case ProblemKind::Truncated: return "truncated";
  }
  return "unknown";
}

const char* discDiagnosisName(DiscDiagnosis d) {
  switch (d) {
    case DiscDiagnosis::NotChecked: return "not-checked";
    case DiscDiagnosis::DiscDiffers: return "disc-differs";
    case DiscDiagnosis::ReadFault: return "read-fault";
    case DiscDiagnosis::CannotTell: return "cannot-tell";
    case DiscDiagnosis::ImageTooShort: return "image-too-short";
    case DiscDiagnosis::ImageUnreadable: return "image-unreadable";
  }
  return "unknown";
}

// "none" and "unexplained" are kept apart, as they are in the disc map: markFailed() marks a
// section of kind None '*' throughout, while an Unexplained one with ranges can have '-' inside.
const char* explanationKindName(ExplanationKind k) {
  switch (k) {
    case ExplanationKind::None: return "none";
    case ExplanationKind::NoTransfer: return "no-transfer";
    case ExplanationKind::ZeroFill: return "zero-fill";
    case ExplanationKind::FfFill: return "ff-fill";
    case ExplanationKind::ShortTransfer: return "short-transfer";
    case ExplanationKind::Shifted: return "shifted";
    case ExplanationKind::WordOffsetAsBytes: return "word-offset-as-bytes";
    case ExplanationKind::PreviousSection: return "previous-section";
    case ExplanationKind::Swap16: return "swap16";
    case ExplanationKind::Swap32: return "swap32";
    case ExplanationKind::BadBurn: return "bad-burn";
    case ExplanationKind::Unexplained: return "unexplained";
  }
  return "unknown";
}

} // namespace report
