// report/grammar.h - the checker's second layer: a line of the tool in the stage of the run the log
// has reached, driven by the table of the tool's console lines (report/console_lines.h).
#ifndef REPORT_GRAMMAR_H
#define REPORT_GRAMMAR_H

#include <cstdint>
#include <string>
#include <string_view>

#include "report/console_lines.h"

namespace report {

// Where the run is, as its lines so far show it.
enum class Stage : std::uint8_t {
  Start,         // before "Stress tests starting" (queue failures may come first)
  StartSleeping, // expects "(doSleep) Sleeping for 10 seconds."
  StartDone,     // expects "(doSleep) Done sleeping."
  Open,          // expects the open's result
  DiscId,        // after the open: disc-ID errors, the failure line, or iteration 0
  DiscIdFailed,  // after a disc-ID error line: expects "Read Disk ID FAILED - exiting!!!"
  IterationLine, // expects "Iteration N: ..." (or the PASSED verdict after the last iteration)
  ReadErrors,    // read-error lines or "Running RNG forward."
  Generating,    // expects "Generating random sequence"
  DiskSum,
  RandSum,
  Compare,       // "Strings matched" or "Strings differ"
  PauseSleeping, // expects "(doSleep) Sleeping for 2 seconds."
  PauseDone,     // expects "(doSleep) Done sleeping."
  FailedVerdict, // after "Strings differ": expects "do_read_stress failed"
  AfterVerdict,  // only "exit(N) called" may follow
  Ended,         // the run is over: any tool line is a contradiction
};

// What an accepted line means for the judgement of the run.
enum class Event : std::uint8_t {
  None,               // a step of the run that carries nothing to judge
  QueueFailure,       // "Can't create reply queue - exit"
  OpenRefused,
  DiscIdError,        // the disc-ID read's completion reported a failure
  DiscIdFailed,       // "Read Disk ID FAILED - exiting!!!"
  IterationStarts,    // the iteration line: its number and section
  ReadError,          // a raw read's completion reported a failure
  DiskSum,
  RandSum,
  Matched,
  Differ,
  IterationDone,      // the pause after a match is over
  Passed,             // the PASSED verdict where the loop may end
  FailedWithoutCause, // "do_read_stress failed" without a mismatch before it
  FailedVerdict,      // "do_read_stress failed" after the mismatch
  PassedAfterMismatch,
  Exit,               // "exit(N) called"
};

// A line of the tool read in a stage: accepted (with its event and the stage it leads to), or a
// contradiction of the run's order with the message that says so.
struct GrammarStep {
  bool accepted = false;
  Event event = Event::None;
  Stage next = Stage::Start;
  ToolLineFields fields;
  std::string contradiction; // why the line does not fit (not accepted), "" for the stage's usual message
};

// One line the stage takes: the line of the tool, what it means, where it leads.
struct Transition {
  Stage from;
  ToolLine line;
  Event event;
  Stage to; // where the line leads, unless the judgement finds it wrong
};

// The stage's lines that `line` begins as without being one of them whole and well formed: a line
// of the tool damaged in the capture (cut short, foreign text inside it). Up to `room` of them are
// written to `out`; the count is returned (0: the line is not a damaged line of this stage). A
// digest line with 32 hexadecimal digits in the wrong case is whole and is not damage.
std::size_t damagedAs(Stage stage, std::string_view line, const Transition** out, std::size_t room);

// The line of the tool (its row found by toolLineOf) in the stage.
GrammarStep readToolLine(Stage stage, const ToolLineRow& row, std::string_view line);

// The contradiction of a line of the tool that the stage does not take. verdictDue: the loop's last
// iteration is done (the iteration stage then expects the verdict).
std::string unexpectedLine(Stage stage, bool verdictDue);

// Whether the stage is inside an iteration (its section is known).
inline bool inIteration(Stage s) { return s >= Stage::ReadErrors && s <= Stage::FailedVerdict; }

} // namespace report

#endif // REPORT_GRAMMAR_H
