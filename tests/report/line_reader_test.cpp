// tests/report/line_reader_test.cpp - a console log's bytes as numbered lines, whatever the pieces.
#include "report/line_reader.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Line {
  std::uint64_t number;
  std::string text;
  bool cut, last;
  std::uint64_t endByte;
  friend bool operator==(const Line&, const Line&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Line& l) {
    return out << l.number << ":" << l.text.size() << " bytes" << (l.cut ? ", cut" : "") << (l.last ? ", last" : "")
               << ", to byte " << l.endByte;
  }
};

std::vector<Line> read(const std::string& bytes, std::size_t piece) {
  std::vector<Line> out;
  const auto take = [&](const report::RawLine& l) {
    out.push_back({l.number, std::string(l.text), l.cut, l.last, l.endByte});
  };
  report::LineReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at), take);
  }
  reader.finish(take);
  EXPECT_EQ(reader.bytes(), bytes.size());
  return out;
}

TEST(LineReader, LinesWhateverThePieces) {
  const std::size_t limit = report::LineReader::kLineLimit;
  const std::string longLine(limit + 10, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  };
  const std::vector<Case> cases = {
      {"LF", "a\nbb\n", {{1, "a", false, false, 2}, {2, "bb", false, false, 5}}},
      {"CR LF", "a\r\nbb\r\n", {{1, "a", false, false, 3}, {2, "bb", false, false, 7}}},
      {"a CR inside a line stays", "a\rb\n", {{1, "a\rb", false, false, 4}}},
      {"empty lines", "\n\n", {{1, "", false, false, 1}, {2, "", false, false, 2}}},
      {"a last line without its end", "a\nb", {{1, "a", false, false, 2}, {2, "b", false, true, 3}}},
      {"a last line of a CR alone", "a\n\r", {{1, "a", false, false, 2}, {2, "", false, true, 3}}},
      {"NUL and other bytes pass", std::string("\0\xff\x1b[0m\n", 7), {{1, std::string("\0\xff\x1b[0m", 6), false, false, 7}}},
      {"a line past the limit keeps its start", longLine + "\nz\n",
       {{1, longLine.substr(0, limit), true, false, limit + 11}, {2, "z", false, false, limit + 13}}},
      {"a cut line keeps its CR", std::string(limit - 1, 'y') + "\r\r\n",
       {{1, std::string(limit - 1, 'y') + "\r", true, false, limit + 2}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 20}) {
      EXPECT_EQ(read(c.bytes, piece), c.lines) << "pieces of " << piece;
    }
  }
}

TEST(LineReader, ShownTextIsBoundedAndPrintable) {
  EXPECT_EQ(report::shownText(std::string("a\0b\x7f\tc", 6)), "a?b?\tc");
  EXPECT_EQ(report::shownText(std::string(500, 'q')).size(), report::kShownText);
  EXPECT_EQ(report::shownText("\xc3\xa9"), "\xc3\xa9"); // bytes above 0x7f are left to the writers
}

} // namespace
