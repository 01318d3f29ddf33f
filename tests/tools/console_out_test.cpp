// tests/tools/console_out_test.cpp - console text reaches standard output a whole line at a time;
// the end of a run writes or drops the rest; a failed write is kept.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/console_out.h"

namespace {

// What reaches the stream after each batch, and at the end.
struct Written {
  std::vector<std::string> afterEach;
  std::string atEnd;
};

Written feed(const std::vector<std::string>& batches, bool finish, bool quiet = false) {
  Written w;
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  auto contents = [&] {
    std::fflush(file);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fseek(file, 0, SEEK_END);
    return text;
  };
  tools::ConsoleOut out(file, nullptr, quiet);
  for (const std::string& batch : batches) {
    out.write(batch);
    w.afterEach.push_back(contents());
  }
  if (finish) {
    out.finish();
  } else {
    out.abandon();
  }
  w.atEnd = contents();
  EXPECT_EQ(out.error(), 0);
  std::fclose(file);
  return w;
}

TEST(ConsoleOut, WritesWholeLinesOnly) {
  // The tool's batches are cut anywhere: inside a line, across several lines.
  const Written w = feed({"Rand MD5 Sum: ", "0123", "4567\nStrings", " matched\n(doSleep) Sleep", "ing\n"}, true);
  EXPECT_EQ(w.afterEach, (std::vector<std::string>{"", "", "Rand MD5 Sum: 01234567\n", "Rand MD5 Sum: 01234567\nStrings matched\n",
                                                   "Rand MD5 Sum: 01234567\nStrings matched\n(doSleep) Sleeping\n"}));
  EXPECT_EQ(w.atEnd, w.afterEach.back());
}

TEST(ConsoleOut, TheEndWritesOrDropsTheUnfinishedLine) {
  const std::vector<std::string> batches = {"Read Disk ID\n", "Read Disk ID FAILED - exiting!!!"};
  EXPECT_EQ(feed(batches, true).atEnd, "Read Disk ID\nRead Disk ID FAILED - exiting!!!");
  EXPECT_EQ(feed(batches, false).atEnd, "Read Disk ID\n");
}

// A line that never ends is not held without limit: past 64 KiB it is written as it is.
TEST(ConsoleOut, AnEndlessLineIsWrittenOnceLong) {
  const std::string piece(1000, 'A');
  std::vector<std::string> batches(70, piece);
  const Written w = feed(batches, false);
  EXPECT_EQ(w.afterEach[63], "");
  EXPECT_EQ(w.afterEach[65], std::string(66 * 1000, 'A'));
  EXPECT_EQ(w.atEnd, std::string(66 * 1000, 'A'));  // the rest, shorter, dropped at an interrupted end
}

TEST(ConsoleOut, QuietWritesNothing) {
  const Written w = feed({"Iteration 0\n", "tail"}, true, true);
  EXPECT_EQ(w.atEnd, "");
}

TEST(ConsoleOut, KeepsTheFirstWriteError) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  tools::ConsoleOut out(full, nullptr, false);
  out.write("a line\n");
  EXPECT_EQ(out.error(), ENOSPC);
  std::fclose(full);
}

} // namespace
