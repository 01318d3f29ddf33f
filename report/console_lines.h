// report/console_lines.h - the tool's console lines as the log checker reads them: one table, each
// row a line of the tool with the start that marks it as the tool's and the shape of its fields.
//
// The checker keeps its independence from the tool on purpose: it reads the tool's lines from this
// table of its own (not from the tool's sources) and re-derives every section and digest with the
// simulator's pattern generator, so a slip in the tool cannot hide itself in the checker. A line
// the tool starts printing is one new row here plus its place in report/grammar.cpp's transitions.
#ifndef REPORT_CONSOLE_LINES_H
#define REPORT_CONSOLE_LINES_H

#include <array>
#include <cstddef> // size_t
#include <cstdint>
#include <string_view>

#include "report/section_digest.h" // Digest

namespace report {

// Every line of the tool, in the order of the run (set-up, loop, verdict, exit), then the check
// messages the tool has but never prints with the stress loop's own arguments.
enum class ToolLine : std::uint8_t {
  QueueFailed,
  Starting,
  Sleeping10,
  DoneSleeping,
  OpenSucceeded,
  OpenNoPath,
  OpenLimit,
  OpenPermission,
  ReceiveError,
  IdTimedOut,
  IdError,
  UnknownStatus,
  IdFailed,
  Iteration,
  ReadTimedOut,
  ReadError,
  Running,
  Generating,
  DiskSum,
  RandSum,
  Matched,
  Differ,
  Sleeping2,
  Passed,
  Failed,
  Exit,
  SectionNotMultiple,
  OffsetNotAligned,
  LengthNotMultiple,
  NumBytesNotMultiple, // the last one: kToolLineCount counts up to it
};
inline constexpr std::size_t kToolLineCount = static_cast<std::size_t>(ToolLine::NumBytesNotMultiple) + 1;

// How a line's text is built from its row's text.
enum class LineShape : std::uint8_t {
  Literal,   // exactly the row's text
  Sum,       // the row's text, then 32 lower-case hexadecimal digits ("%02x" per byte)
  Hex,       // the row's text, then "%x": lower-case hexadecimal, no leading zeros, 1 to 8 digits
  Iteration, // "Iteration %d: Reading %u bytes from offset %u"
  Exit,      // "exit(%d) called"
};

struct ToolLineRow {
  ToolLine id;
  std::string_view text;   // the whole line (Literal), or the text its fields follow
  std::string_view marker; // a line starting with this is the tool's (Iteration, Exit: a number must follow)
  LineShape shape;
  bool failureReport;      // the tool reports a failure with it (a read error, a set-up failure, a mismatch)
  bool neverInLoop;        // a check message the stress loop's own arguments never cause
  bool endsLine;           // printed with its line end (one line is not: the disc-ID failure)
};

// The rows' building blocks: a row's marker is its text unless given.
namespace console_lines_detail {

using namespace std::string_view_literals;
using L = ToolLine;
using S = LineShape;

constexpr bool kReport = true;
constexpr bool kNeverInLoop = true;

constexpr ToolLineRow row(ToolLine id, std::string_view text, LineShape shape = S::Literal, bool failureReport = false,
                          std::string_view marker = {}) {
  return ToolLineRow{id, text, marker.empty() ? text : marker, shape, failureReport, false, true};
}

constexpr ToolLineRow neverInLoop(ToolLine id, std::string_view text, std::string_view marker = {}) {
  ToolLineRow r = row(id, text, S::Literal, kReport, marker);
  r.neverInLoop = kNeverInLoop;
  return r;
}

constexpr ToolLineRow withoutLineEnd(ToolLineRow r) {
  r.endsLine = false;
  return r;
}

constexpr std::string_view kDoSleep = "(doSleep) "sv; // the marker of the pause's two lines

} // namespace console_lines_detail

// The table, indexed by ToolLine.
inline constexpr std::array<ToolLineRow, kToolLineCount> kToolLines = [] {
  using namespace console_lines_detail;
  return std::array<ToolLineRow, kToolLineCount>{
    row(L::QueueFailed, "Can't create reply queue - exit"sv, S::Literal, kReport),
    row(L::Starting, "Stress tests starting in 10 seconds"sv),
    row(L::Sleeping10, "(doSleep) Sleeping for 10 seconds."sv, S::Literal, false, kDoSleep),
    row(L::DoneSleeping, "(doSleep) Done sleeping."sv, S::Literal, false, kDoSleep),
    row(L::OpenSucceeded, "(DVDLowInit) VARN_Open succeeded"sv),
    row(L::OpenNoPath, "() Error: pathname does not exist"sv, S::Literal, kReport),
    row(L::OpenLimit, "(main) Error: connection limit has been reached"sv, S::Literal, kReport),
    row(L::OpenPermission, "(main) Error: calling thread lacks permission"sv, S::Literal, kReport),
    row(L::ReceiveError, "Receive error on replyQueue"sv, S::Literal, kReport),
    row(L::IdTimedOut, "ERROR - Command timed out"sv, S::Literal, kReport),
    row(L::IdError, "ERROR - Command had an error"sv, S::Literal, kReport),
    row(L::UnknownStatus, "ERROR - Unknown callback value 0x"sv, S::Hex, kReport),
    withoutLineEnd(row(L::IdFailed, "Read Disk ID FAILED - exiting!!!"sv, S::Literal, kReport)),
    row(L::Iteration, "Iteration "sv, S::Iteration),
    row(L::ReadTimedOut, "ERROR - Read command timed out"sv, S::Literal, kReport),
    row(L::ReadError, "ERROR - Read command had an error"sv, S::Literal, kReport),
    row(L::Running, "Running RNG forward."sv),
    row(L::Generating, "Generating random sequence"sv),
    row(L::DiskSum, "Disk MD5 Sum: "sv, S::Sum),
    row(L::RandSum, "Rand MD5 Sum: "sv, S::Sum),
    row(L::Matched, "Strings matched"sv),
    row(L::Differ, "Strings differ"sv, S::Literal, kReport),
    row(L::Sleeping2, "(doSleep) Sleeping for 2 seconds."sv, S::Literal, false, kDoSleep),
    row(L::Passed, "(dvd_main) Exiting normally (PASSED)"sv),
    row(L::Failed, "do_read_stress failed"sv, S::Literal, kReport),
    row(L::Exit, "exit("sv, S::Exit),
    neverInLoop(L::SectionNotMultiple, "(Error: disk section not a multiple of 32"sv, "(Error: disk section"sv),
    neverInLoop(L::OffsetNotAligned, "Error: disk offset is not word aligned"sv, "Error: disk offset"sv),
    neverInLoop(L::LengthNotMultiple, "Error: length is not a multiple of 32"sv),
    neverInLoop(L::NumBytesNotMultiple, "(fillBufWithRandom) Error: numBytes is not a multiple of 4"sv),
  };
}();

// Every row stands at its own index, so a line added to ToolLine without its row fails to build.
constexpr bool rowsInOrder() {
  for (std::size_t i = 0; i < kToolLineCount; ++i) {
    if (static_cast<std::size_t>(kToolLines[i].id) != i || kToolLines[i].text.empty()) return false;
  }
  return true;
}
static_assert(rowsInOrder(), "kToolLines must hold one row per ToolLine, in ToolLine's order");

constexpr const ToolLineRow& rowOf(ToolLine id) { return kToolLines[static_cast<std::size_t>(id)]; }

// The row whose marker the line starts with, or null: the line is not the tool's.
const ToolLineRow* toolLineOf(std::string_view line);

// Whether a line that is not the tool's is the start of one (a capture cut inside a tool line).
bool startsAToolLine(std::string_view line);

// Whether a line of the tool that does not parse may be a longer line cut by the end of the
// capture: not when it is already one of the literal lines, or a digest line with all its digits.
bool mayBeCut(std::string_view line);

// Whether the line is one of the tool's failure reports, whole and well formed.
bool isFailureReport(std::string_view line);

// The fields a line of the tool carries, by its row's shape.
struct ToolLineFields {
  std::int64_t number = 0, size = 0, offset = 0; // Iteration (number also Exit's status)
  Digest digest{};                                // Sum lines
};

// Whether the line is well formed for its row (the row's marker starts it); fills the fields.
bool parseFields(const ToolLineRow& row, std::string_view line, ToolLineFields& fields);

} // namespace report

#endif // REPORT_CONSOLE_LINES_H
