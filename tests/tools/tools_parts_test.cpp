// tests/tools/tools_parts_test.cpp - the front ends' pieces: number syntax, verdict recognition in the
// batched console stream, exit statuses, progress text, the streamed disc content.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/kernel.h"
#include "sim/memory.h"
#include "sim/pattern.h"
#include "tools/console_watch.h"
#include "tools/disc_content.h"
#include "tools/number_option.h"
#include "tools/progress.h"
#include "tools/run_outcome.h"

namespace {

TEST(ParseUnsigned, AcceptsDecimalAndHexOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"3", 3},
      {"010", 10},  // not octal
      {"100000", 100000},
      {"0x40BFFDC", 0x40BFFDC},
      {"0Xff", 255},
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"12abc", std::nullopt},
      {"0b11", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::parseUnsigned(c.text), c.value) << '"' << c.text << '"';
}

// A run's text as the tool prints it, one printf call per element.
const std::vector<std::string> kPassingTail = {
    "Strings matched\n", "(doSleep) Sleeping for 2 seconds.\n", "(doSleep) Done sleeping.\n",
    "(dvd_main) Exiting normally (PASSED)\n"};
const std::vector<std::string> kFailingTail = {"Rand MD5 Sum: ", "0123456789abcdef0123456789abcdef", "\n",
                                               "Strings differ\n", "do_read_stress failed\n"};

// Feeds each printf's text in batches of `batch` characters, as the console stream cuts it.
report::Verdict watch(const std::vector<std::string>& calls, std::size_t batch, std::string* passedOn = nullptr) {
  std::string out;
  tools::ConsoleWatch w([&out](const std::string& text) { out += text; });
  for (const std::string& call : calls) {
    for (std::size_t at = 0; at < call.size(); at += batch) w(call.substr(at, batch));
  }
  if (passedOn) *passedOn = out;
  return w.verdict();
}

TEST(ConsoleWatch, FindsTheVerdictWhateverTheBatches) {
  for (std::size_t batch = 1; batch <= 15; ++batch) {
    std::string passedOn;
    EXPECT_EQ(watch(kPassingTail, batch, &passedOn), report::Verdict::Passed) << batch;
    std::string whole;
    for (const std::string& call : kPassingTail) whole += call;
    EXPECT_EQ(passedOn, whole) << batch;
    EXPECT_EQ(watch(kFailingTail, batch), report::Verdict::Failed) << batch;
  }
}

TEST(ConsoleWatch, OnlyWholeVerdictLinesCount) {
  const std::vector<std::vector<std::string>> notVerdicts = {
      {"(dvd_main) Exiting normally (PASSED)"},  // no line end yet
      {"x(dvd_main) Exiting normally (PASSED)\n"},
      {"(dvd_main) Exiting normally (PASSED) \n"},
      {"Read Disk ID FAILED - exiting!!!", "do_read_stress failed\n"},  // continues an unended line
      {"do_read_stress failed!\n"},
      {std::string(100, 'x') + "do_read_stress failed\n"},
  };
  for (const auto& calls : notVerdicts) {
    EXPECT_EQ(watch(calls, 15), report::Verdict::Incomplete) << calls.front();
  }
  // A long line before a verdict does not hide it.
  EXPECT_EQ(watch({std::string(500, 'y') + "\n", "do_read_stress failed\n"}, 15), report::Verdict::Failed);
}

TEST(ExitStatus, VerdictDecidesThenTheWayTheRunEnded) {
  using sim::RunEnd;
  using report::Verdict;
  struct Case {
    RunEnd end;
    Verdict verdict;
    int status;
  };
  const Case cases[] = {
      {RunEnd::DestroyedThread, Verdict::Passed, 0},  {RunEnd::Exited, Verdict::Passed, 0},
      {RunEnd::DestroyedThread, Verdict::Failed, 1},  {RunEnd::Exited, Verdict::Failed, 1},
      {RunEnd::Stopped, Verdict::Incomplete, 3},      {RunEnd::DestroyedThread, Verdict::Incomplete, 4},
      {RunEnd::Returned, Verdict::Incomplete, 4},     {RunEnd::Exited, Verdict::Incomplete, 4},
      {RunEnd::Deadlock, Verdict::Incomplete, 5},     {RunEnd::Fault, Verdict::Incomplete, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tools::exitStatus(c.end, c.verdict), c.status) << sim::toString(c.end);
  }
}

// The line that explains a run without a verdict says where a halt outside exit was.
TEST(EndReport, HaltsSayWhereTheThreadHalted) {
  struct Case {
    const char* name;
    void (*end)(sim::Kernel&);
    report::Verdict verdict;
    const char* report;
  };
  const Case cases[] = {
      {"exit's spin", [](sim::Kernel& k) { k.halt(3); }, report::Verdict::Incomplete,
       "the tool halted in exit(3) without a verdict"},
      {"a spin outside exit",
       [](sim::Kernel& k) { k.haltElsewhere(0, "in a branch to itself at 0x0001029c, outside exit"); },
       report::Verdict::Incomplete, "the tool halted in a branch to itself at 0x0001029c, outside exit, without a verdict"},
      {"a spin outside exit after the verdict",
       [](sim::Kernel& k) { k.haltElsewhere(0, "in a branch to itself at 0x0001029c, outside exit"); },
       report::Verdict::Failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::HostMemory memory;
    sim::Kernel kernel(memory);
    c.end(kernel);
    EXPECT_EQ(kernel.end(), sim::RunEnd::Exited);
    EXPECT_EQ(tools::endReport(kernel, c.verdict), c.report);
  }
}

TEST(Progress, Text) {
  EXPECT_EQ(tools::formatDuration(0), "0s");
  EXPECT_EQ(tools::formatDuration(59), "59s");
  EXPECT_EQ(tools::formatDuration(61), "1m01s");
  EXPECT_EQ(tools::formatDuration(3600), "1h00m");
  EXPECT_EQ(tools::formatDuration(200010), "2d07h33m");
  EXPECT_EQ(tools::iterationProgressText(0, 100000, 10000000, 0.0), "iteration 0/100000, virtual time 10s");
  EXPECT_EQ(tools::iterationProgressText(50, 100, 110000000, 5.0), "iteration 50/100, virtual time 1m50s, 10.0 it/s, 5s left");
  EXPECT_EQ(tools::iterationProgressText(100, 100, 210000000, 5.0), "iteration 100/100, virtual time 3m30s, 20.0 it/s");
  // The time left is rounded up: work to go never shows as "0s left".
  EXPECT_EQ(tools::iterationProgressText(999, 1000, 10000000, 1.0), "iteration 999/1000, virtual time 10s, 999.0 it/s, 1s left");
  EXPECT_EQ(tools::iterationProgressText(50, 100, 110000000, 5.5), "iteration 50/100, virtual time 1m50s, 9.1 it/s, 6s left");
  EXPECT_EQ(tools::byteProgressText("writing", 0, 0x40BFFDC), "writing 0 of 64 MB (0%)");
  EXPECT_EQ(tools::byteProgressText("checking", 12u << 20, 64u << 20), "checking 12 of 64 MB (18%)");
  EXPECT_EQ(tools::byteProgressText("writing", 0, 0), "writing 0 of 0 MB (100%)");
  // With the rate so far: nothing until there is one, the time left rounded up.
  EXPECT_EQ(tools::byteProgressText("writing", 0, 64u << 20, 1.0), "writing 0 of 64 MB (0%)");
  EXPECT_EQ(tools::byteProgressText("writing", 16u << 20, 64u << 20, 0.0), "writing 16 of 64 MB (25%)");
  EXPECT_EQ(tools::byteProgressText("writing", 16u << 20, 64u << 20, 2.0), "writing 16 of 64 MB (25%), 8.0 MB/s, 6s left");
  EXPECT_EQ(tools::byteProgressText("checking", 63u << 20, 64u << 20, 630.0), "checking 63 of 64 MB (98%), 0.1 MB/s, 10s left");
  EXPECT_EQ(tools::byteProgressText("checking", 64u << 20, 64u << 20, 2.0), "checking 64 of 64 MB (100%), 32.0 MB/s");
}

// Any line shown goes out at the same pace as the run's and is cleared the same way.
TEST(Progress, ShownLine) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* terminal = open_memstream(&data, &size);
  ASSERT_NE(terminal, nullptr);
  tools::ProgressLine line(terminal, 0, false);
  line.show("varn-disc: writing 0 of 64 MB (0%)");
  line.show("varn-disc: writing 1 of 64 MB (1%)");  // within the redraw interval: not drawn
  line.clear();
  line.show("varn-disc: writing 2 of 64 MB (3%)");  // after the end: nothing
  std::fclose(terminal);
  const std::string text = "varn-disc: writing 0 of 64 MB (0%)";
  EXPECT_EQ(std::string(data, size), "\r" + text + "\r" + std::string(text.size(), ' ') + "\r");
  std::free(data);
}

// What the progress line writes: drawn with '\r', taken away before output on a shared terminal,
// drawn again only at a line start, cleared for good at the end.
TEST(Progress, LineOnASharedTerminal) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* terminal = open_memstream(&data, &size);
  ASSERT_NE(terminal, nullptr);
  std::string written;
  auto take = [&] {
    std::fflush(terminal);
    std::string now(data, size);
    std::string fresh = now.substr(written.size());
    written = now;
    return fresh;
  };
  tools::ProgressLine line(terminal, 100, true);
  const std::string text = "iteration 0/100, virtual time 10s";
  const std::string erased = "\r" + std::string(text.size(), ' ') + "\r";
  line.update(0, 10000000);
  EXPECT_EQ(take(), "\r" + text);
  line.update(1, 12000000);  // within the redraw interval: nothing
  EXPECT_EQ(take(), "");
  line.beforeOutput();
  EXPECT_EQ(take(), erased);
  line.afterOutput(false);  // the output line is not finished: no '\r' over it
  line.beforeOutput();
  EXPECT_EQ(take(), "");
  line.afterOutput(true);
  EXPECT_EQ(take(), "\r" + text);
  line.clear();
  EXPECT_EQ(take(), erased);
  line.update(5, 20000000);
  line.afterOutput(true);
  EXPECT_EQ(take(), "");
  std::fclose(terminal);
  std::free(data);
}

// The streamed content against the simulator's own disc, cut into pieces of awkward sizes: each
// cycle of sizes ends pieces at every position inside a pattern word.
TEST(DiscContent, MatchesTheTestDiscInAnyPieces) {
  const std::vector<std::vector<std::size_t>> cycles = {{1}, {3}, {4}, {7}, {1021}, {65536}, {1, 2, 3, 5, 8, 13, 1024}};
  const std::size_t end = sim::kPatternBase + 3 * 65536 + 5;
  for (const auto& cycle : cycles) {
    tools::DiscContent content;
    std::vector<std::uint8_t> got(end);
    std::size_t at = 0;
    for (std::size_t k = 0; at < end; ++k) {
      const std::size_t n = std::min(cycle[k % cycle.size()], end - at);
      content.next(got.data() + at, n);
      at += n;
    }
    EXPECT_EQ(content.offset(), end);
    EXPECT_EQ(std::memcmp(got.data(), sim::testDisc(), end), 0) << "pieces of " << cycle.front();
  }
}

} // namespace
