// report/grammar.cpp - the order of the tool's lines: which line each stage of the run takes, what
// it means and where it leads.
#include "report/grammar.h"

#include <algorithm> // min
#include <array>

namespace report {

namespace {

using L = ToolLine;
using E = Event;
using S = Stage;

// Every line each stage takes. The disc-ID stage takes the stress loop's first lines too: the
// iteration line, or a verdict (which the judgement then weighs).
constexpr Transition kTransitions[] = {
    {S::Start, L::QueueFailed, E::QueueFailure, S::Start},
    {S::Start, L::Starting, E::None, S::StartSleeping},
    {S::StartSleeping, L::Sleeping10, E::None, S::StartDone},
    {S::StartDone, L::DoneSleeping, E::None, S::Open},
    {S::Open, L::OpenSucceeded, E::None, S::DiscId},
    {S::Open, L::OpenNoPath, E::OpenRefused, S::Ended},
    {S::Open, L::OpenLimit, E::OpenRefused, S::Ended},
    {S::Open, L::OpenPermission, E::OpenRefused, S::Ended},
    {S::DiscId, L::ReceiveError, E::DiscIdError, S::DiscIdFailed},
    {S::DiscId, L::IdTimedOut, E::DiscIdError, S::DiscIdFailed},
    {S::DiscId, L::IdError, E::DiscIdError, S::DiscIdFailed},
    {S::DiscId, L::UnknownStatus, E::DiscIdError, S::DiscIdFailed},
    {S::DiscId, L::Iteration, E::IterationStarts, S::ReadErrors},
    {S::DiscId, L::Passed, E::Passed, S::AfterVerdict},
    {S::DiscId, L::Failed, E::FailedWithoutCause, S::AfterVerdict},
    {S::DiscIdFailed, L::IdFailed, E::DiscIdFailed, S::IterationLine},
    {S::IterationLine, L::Iteration, E::IterationStarts, S::ReadErrors},
    {S::IterationLine, L::Passed, E::Passed, S::AfterVerdict},
    {S::IterationLine, L::Failed, E::FailedWithoutCause, S::AfterVerdict},
    {S::ReadErrors, L::ReceiveError, E::ReadError, S::ReadErrors},
    {S::ReadErrors, L::ReadTimedOut, E::ReadError, S::ReadErrors},
    {S::ReadErrors, L::ReadError, E::ReadError, S::ReadErrors},
    {S::ReadErrors, L::UnknownStatus, E::ReadError, S::ReadErrors},
    {S::ReadErrors, L::Running, E::None, S::Generating},
    {S::Generating, L::Generating, E::None, S::DiskSum},
    {S::DiskSum, L::DiskSum, E::DiskSum, S::RandSum},
    {S::RandSum, L::RandSum, E::RandSum, S::Compare},
    {S::Compare, L::Matched, E::Matched, S::PauseSleeping},
    {S::Compare, L::Differ, E::Differ, S::FailedVerdict},
    {S::PauseSleeping, L::Sleeping2, E::None, S::PauseDone},
    {S::PauseDone, L::DoneSleeping, E::IterationDone, S::IterationLine},
    {S::FailedVerdict, L::Failed, E::FailedVerdict, S::AfterVerdict},
    {S::FailedVerdict, L::Passed, E::PassedAfterMismatch, S::AfterVerdict},
    {S::AfterVerdict, L::Exit, E::Exit, S::Ended},
};

// What each stage expects, said when it meets another line of the tool (index: Stage).
constexpr std::array<const char*, static_cast<std::size_t>(S::Ended) + 1> kUnexpected = {
    "expected the start line \"Stress tests starting in 10 seconds\", found a different line of the tool",
    "expected the start delay's \"(doSleep) Sleeping for 10 seconds.\", found a different line of the tool",
    "expected \"(doSleep) Done sleeping.\", found a different line of the tool",
    "expected the open's result, found a different line of the tool",
    "expected the disc-ID read's result or iteration 0, found a different line of the tool",
    "expected \"Read Disk ID FAILED - exiting!!!\", found a different line of the tool",
    "expected an iteration line, found a different line of the tool",
    "expected a read-error line or \"Running RNG forward.\", found a different line of the tool",
    "expected \"Generating random sequence\", found a different line of the tool",
    "expected the \"Disk MD5 Sum\" line",
    "expected the \"Rand MD5 Sum\" line",
    "expected \"Strings matched\" or \"Strings differ\", found a different line of the tool",
    "expected the pause's \"(doSleep) Sleeping for 2 seconds.\", found a different line of the tool",
    "expected \"(doSleep) Done sleeping.\", found a different line of the tool",
    "expected \"do_read_stress failed\", found a different line of the tool",
    "expected nothing of the tool after the verdict but \"exit(N) called\", found a different line of the tool",
    "a line of the tool after the run ended",
};

// A line of a row the stage takes that does not parse: damaged, for the rows whose fields make the
// line (null: the line is another one of the tool's, which the stage does not take).
const char* damaged(ToolLine line) {
  switch (line) {
    case L::Iteration: return "a damaged iteration line";
    case L::DiskSum: return "a damaged \"Disk MD5 Sum\" line (32 lower-case hex digits expected)";
    case L::RandSum: return "a damaged \"Rand MD5 Sum\" line (32 lower-case hex digits expected)";
    default: return nullptr;
  }
}

// Bytes a damaged line must share with the start of the line it was (a shorter text: all of it).
constexpr std::size_t kDamagedPrefix = 8;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the line, which starts as the row's text, is a whole line of another format rather
// than one damaged by the capture: a digest of 32 hex digits (upper case, as another printf).
// Takes the decimal digits at the start of s: false when there are none.
bool digits(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  s.remove_prefix(n);
  return n > 0;
}

bool takeText(std::string_view& s, std::string_view text) {
  if (s.substr(0, text.size()) != text) return false;
  s.remove_prefix(text.size());
  return true;
}

bool wholeOtherFormat(const ToolLineRow& row, std::string_view line) {
  // An iteration line in the tool's shape whose numbers are out of range is whole, not damaged.
  if (row.shape == LineShape::Iteration) {
    std::string_view s = line;
    return takeText(s, "Iteration ") && digits(s) && takeText(s, ": Reading ") && digits(s) &&
           takeText(s, " bytes from offset ") && digits(s) && s.empty();
  }
  if (row.shape != LineShape::Sum || line.size() != row.text.size() + 32 || line.substr(0, row.text.size()) != row.text) {
    return false;
  }
  for (char c : line.substr(row.text.size())) {
    if (!isHex(c)) return false;
  }
  return true;
}

} // namespace

std::size_t damagedAs(Stage stage, std::string_view line, const Transition** out, std::size_t room) {
  std::size_t found = 0;
  for (const Transition& t : kTransitions) {
    if (t.from != stage) continue;
    const ToolLineRow& row = rowOf(t.line);
    const std::size_t need = std::min(row.text.size(), kDamagedPrefix);
    if (line.size() < need || line.substr(0, need) != row.text.substr(0, need)) continue;
    ToolLineFields fields;
    if (line.substr(0, row.marker.size()) == row.marker && parseFields(row, line, fields)) return 0; // whole: not damage
    if (wholeOtherFormat(row, line)) return 0;
    if (found < room) out[found] = &t;
    ++found;
  }
  return found;
}

std::string unexpectedLine(Stage stage, bool verdictDue) {
  if (stage == S::IterationLine && verdictDue) {
    return "expected the verdict after the last iteration, found a different line of the tool";
  }
  return kUnexpected[static_cast<std::size_t>(stage)];
}

GrammarStep readToolLine(Stage stage, const ToolLineRow& row, std::string_view line) {
  GrammarStep step;
  if (row.neverInLoop) {
    step.contradiction = "a check message the tool never prints with the stress loop's sections";
    return step;
  }
  for (const Transition& t : kTransitions) {
    if (t.from != stage || t.line != row.id) continue;
    if (!parseFields(row, line, step.fields)) {
      if (const char* why = damaged(row.id)) step.contradiction = why;
      return step;
    }
    step.accepted = true;
    step.event = t.event;
    step.next = t.to;
    return step;
  }
  return step;
}

} // namespace report
