// tests/report/console_lines_test.cpp - the checker's table of the tool's console lines against what
// varn-sim's runs print, and the grammar's order of them.
#include "report/console_lines.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/grammar.h"
#include "tests/report/sim_logs.h"

namespace {

using report::ToolLine;
using report::ToolLineRow;
using Args = std::vector<std::string>;

// A well-formed line of each row, as the tool prints it.
std::string example(const ToolLineRow& row) {
  switch (row.shape) {
    case report::LineShape::Literal: return std::string(row.text);
    case report::LineShape::Sum: return std::string(row.text) + "b8a95499f3f09d6b19ade058b64c5db0";
    case report::LineShape::Hex: return std::string(row.text) + "3";
    case report::LineShape::Iteration: return "Iteration 0: Reading 393440 bytes from offset 739980";
    case report::LineShape::Exit: return "exit(0) called";
  }
  return {};
}

// Runs whose console text holds every line the stress loop's run can print, between them.
const std::vector<Args> kRuns = {
    {"--stop-after", "2"},
    {"--fault", "corrupt=5@iter#3"},
    {"--fault", "status=2@iter#0.1,status=16@iter#0.2,status=7@iter#0.3,recv-fail@iter#0.4,corrupt=1@iter#1"},
    {"--fault", "status=2@disc-id,destroy-returns", "--stop-after", "1"},
    {"--fault", "status=16@disc-id"},
    {"--fault", "status=0@disc-id"},
    {"--fault", "recv-fail@disc-id"},
    {"--fault", "open=-6"},
    {"--fault", "open=-5"},
    {"--fault", "open=-1"},
    {"--fault", "queue#0=-1"},
    {"--fault", "destroy-returns,corrupt=1@iter#0"},
};

TEST(ConsoleLines, EveryLineOfRealRunsIsAWellFormedRowAndEveryRowIsPrinted) {
  // Differential: the table is the checker's own statement of the tool's lines, so it is held
  // against what the tool prints. Every line of these runs is a row's, and every row the stress
  // loop can print turns up in one of them.
  // (The short build of the tool runs to the PASSED verdict in three iterations.)
  std::vector<std::string> logs = {report_test::shortSimRun({}).out};
  for (const Args& args : kRuns) logs.push_back(report_test::simLog(args));
  std::set<ToolLine> seen;
  for (const std::string& log : logs) {
    ASSERT_FALSE(log.empty());
    for (std::string line : report_test::splitLines(log)) {
      const ToolLineRow* row = report::toolLineOf(line);
      // The disc-ID failure has no line end: the next line of the tool follows it on its line.
      if (row != nullptr && !row->endsLine && line.size() > row->text.size()) {
        seen.insert(row->id);
        line.erase(0, row->text.size());
        row = report::toolLineOf(line);
      }
      ASSERT_NE(row, nullptr) << line;
      report::ToolLineFields fields;
      EXPECT_TRUE(report::parseFields(*row, line, fields)) << line;
      EXPECT_FALSE(row->neverInLoop) << line;
      seen.insert(row->id);
    }
  }
  for (const ToolLineRow& row : report::kToolLines) {
    if (!row.neverInLoop) {
      EXPECT_EQ(seen.count(row.id), 1u) << "never printed: " << row.text;
    }
  }
}

TEST(ConsoleLines, EachRowIsFoundByItsOwnLine) {
  for (const ToolLineRow& row : report::kToolLines) {
    const std::string line = example(row);
    const ToolLineRow* found = report::toolLineOf(line);
    ASSERT_NE(found, nullptr) << line;
    EXPECT_EQ(found->id, row.id) << line;
    report::ToolLineFields fields;
    EXPECT_TRUE(report::parseFields(row, line, fields)) << line;
  }
}

TEST(ConsoleLines, FieldsParseAsTheToolPrintsThem) {
  struct Case {
    std::string line;
    bool wellFormed;
  };
  const std::vector<Case> cases = {
      {"Iteration -1: Reading 0 bytes from offset 0", true},
      {"Iteration 01: Reading 0 bytes from offset 0", false},     // "%d" has no leading zero
      {"Iteration 1: Reading -32 bytes from offset 0", false},    // "%u" has no sign
      {"Iteration 1: Reading 4294967296 bytes from offset 0", false},
      {"Iteration 2147483648: Reading 0 bytes from offset 0", false},
      {"Iteration 1: Reading 32 bytes from offset 4 ", false},
      {"Disk MD5 Sum: B8a95499f3f09d6b19ade058b64c5db0", false}, // "%02x" is lower case
      {"Disk MD5 Sum: b8a95499f3f09d6b19ade058b64c5db", false},
      {"ERROR - Unknown callback value 0xffffffff", true},
      {"ERROR - Unknown callback value 0x0", true},
      {"ERROR - Unknown callback value 0x03", false},
      {"ERROR - Unknown callback value 0x100000000", false},
      {"exit(-2147483648) called", true},
      {"exit(-0) called", false},
      {"(doSleep) Sleeping for 3 seconds.", false},
  };
  for (const Case& c : cases) {
    const ToolLineRow* row = report::toolLineOf(c.line);
    ASSERT_NE(row, nullptr) << c.line;
    report::ToolLineFields fields;
    EXPECT_EQ(report::parseFields(*row, c.line, fields), c.wellFormed) << c.line;
  }
  report::ToolLineFields fields;
  ASSERT_TRUE(report::parseFields(report::rowOf(ToolLine::Iteration), "Iteration 7: Reading 32 bytes from offset 4", fields));
  EXPECT_EQ(fields.number, 7);
  EXPECT_EQ(fields.size, 32);
  EXPECT_EQ(fields.offset, 4);
}

TEST(ConsoleLines, WhatIsTheToolsAndWhatMayBeCut) {
  struct Case {
    std::string line;
    bool tool;        // toolLineOf finds a row
    bool startsOne;   // the start of a tool line (a last line cut short)
    bool failure;     // one of the tool's failure reports
  };
  const std::vector<Case> cases = {
      {"Strings differ", true, false, true},
      {"Strings matched", true, false, false},
      {"Strings", false, true, false},
      {"Iteration", false, true, false},
      {"Iteration x", false, false, false},
      {"exit(", false, true, false},
      {"exit(0) called", true, false, false},
      {"(doSleep) Sleeping for 3 seconds.", true, false, false},
      {"Read Disk ID FAILED - exiting!!!Iteration 0: Reading 393440 bytes from offset 739980", true, false, true},
      {"ERROR - Unknown callback value 0x3", true, false, true},
      {"ERROR - Unknown callback value 0xZ", true, false, false},
      {"Error: length is not a multiple of 32", true, false, true},
      {"Error: len", false, true, false},
      {"U-Boot 2020.01", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report::toolLineOf(c.line) != nullptr, c.tool) << c.line;
    if (!c.tool) {
      EXPECT_EQ(report::startsAToolLine(c.line), c.startsOne) << c.line;
    }
    EXPECT_EQ(report::isFailureReport(c.line), c.failure) << c.line;
  }
  EXPECT_FALSE(report::mayBeCut("Strings matched"));
  EXPECT_FALSE(report::mayBeCut("Disk MD5 Sum: b8a95499f3f09d6b19ade058b64c5db0"));
  EXPECT_TRUE(report::mayBeCut("Disk MD5 Sum: b8a95499f3f09d6b19ade058b64c5d"));
  EXPECT_TRUE(report::mayBeCut("Iteration 3: Reading 5"));
}

TEST(Grammar, EveryLineTheLoopCanPrintHasItsPlaceInTheRun) {
  // A row without a transition would make every line of it a contradiction.
  for (const ToolLineRow& row : report::kToolLines) {
    bool taken = false;
    for (int s = 0; s <= static_cast<int>(report::Stage::Ended); ++s) {
      taken = taken || report::readToolLine(static_cast<report::Stage>(s), row, example(row)).accepted;
    }
    EXPECT_EQ(taken, !row.neverInLoop) << row.text;
  }
}

TEST(Grammar, AStageSaysWhatItExpected) {
  using report::Stage;
  const report::GrammarStep matched =
      report::readToolLine(Stage::Compare, report::rowOf(ToolLine::Matched), "Strings matched");
  EXPECT_TRUE(matched.accepted);
  EXPECT_EQ(matched.event, report::Event::Matched);
  EXPECT_EQ(matched.next, Stage::PauseSleeping);

  const report::GrammarStep early = report::readToolLine(Stage::Open, report::rowOf(ToolLine::Matched), "Strings matched");
  EXPECT_FALSE(early.accepted);
  EXPECT_EQ(early.contradiction, "");
  EXPECT_EQ(report::unexpectedLine(Stage::Open, false), "expected the open's result, found a different line of the tool");
  EXPECT_EQ(report::unexpectedLine(Stage::IterationLine, true),
            "expected the verdict after the last iteration, found a different line of the tool");

  const std::string damaged = "Disk MD5 Sum: b8a95499";
  EXPECT_EQ(report::readToolLine(Stage::DiskSum, report::rowOf(ToolLine::DiskSum), damaged).contradiction,
            "a damaged \"Disk MD5 Sum\" line (32 lower-case hex digits expected)");
  EXPECT_EQ(report::readToolLine(Stage::Compare, report::rowOf(ToolLine::LengthNotMultiple),
                                 "Error: length is not a multiple of 32")
                .contradiction,
            "a check message the tool never prints with the stress loop's sections");
}

} // namespace
