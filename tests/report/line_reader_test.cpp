// tests/report/line_reader_test.cpp - a console log's bytes as numbered lines, whatever the pieces.
#include "report/line_reader.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks that report::LineReader gives the same lines and the same counts of line ends however the
// bytes are cut into pieces, then checks what shownText makes of odd bytes. Each input goes
// through feed in pieces of several sizes and then finish, so an end such as CR CR LF is also met
// split between calls. Lines are compared field by field, and a failure prints a text's size, not
// its bytes, which keeps the very long cases readable.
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

// The text is copied out of each RawLine inside the callback, so the result does not depend on the
// reader's storage. The piece size must not be 0, or the loop would never advance.
std::vector<Line> read(const std::string& bytes, std::size_t piece) {
  std::vector<Line> out;
  const auto take = [&](const report::RawLine& l) {
    out.push_back({l.number, std::string(l.text), l.cut, l.last, l.endByte});
  };
  report::LineReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at), take);
  }
  // Only finish tells the reader that no more bytes come, so the "b" of "a\nb" can be marked as
  // last no earlier than here.
  reader.finish(take);
  // The count takes in the line ends too: "a\r\nbb\r\n" is 7 bytes although its texts hold 3.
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
  // endByte is the offset just past a line's end, counting bytes dropped from a cut line: limit +
  // 10 bytes of 'x' and an LF end at limit + 11. Two CRs are one end only if an LF follows:
  // "a\r\r\n" is one line, "a\r\rb" has an empty line between.
  const std::vector<Case> cases = {
      {"LF", "a\nbb\n", {{1, "a", false, false, 2}, {2, "bb", false, false, 5}}},
      {"CR LF", "a\r\nbb\r\n", {{1, "a", false, false, 3}, {2, "bb", false, false, 7}}},
      {"a CR alone ends a line", "a\rb\n", {{1, "a", false, false, 2}, {2, "b", false, false, 4}}},
      {"CR alone throughout", "a\rbb\r", {{1, "a", false, false, 2}, {2, "bb", false, false, 5}}},
      {"LF CR", "a\n\rb\n\r", {{1, "a", false, false, 2}, {2, "b", false, false, 5}}},
      {"CR CR LF", "a\r\r\nb\r\r\n", {{1, "a", false, false, 4}, {2, "b", false, false, 8}}},
      {"two CRs before text: an empty line", "a\r\rb",
       {{1, "a", false, false, 2}, {2, "", false, false, 3}, {3, "b", false, true, 4}}},
      {"mixed in one log", "a\nb\r\nc\rd\n\re\r\r\n",
       {{1, "a", false, false, 2}, {2, "b", false, false, 5}, {3, "c", false, false, 7}, {4, "d", false, false, 9},
        {5, "e", false, false, 14}}},
      {"empty CR LF lines", "\r\n\r\n", {{1, "", false, false, 2}, {2, "", false, false, 4}}},
      {"empty lines", "\n\n", {{1, "", false, false, 1}, {2, "", false, false, 2}}},
      {"a last line without its end", "a\nb", {{1, "a", false, false, 2}, {2, "b", false, true, 3}}},
      {"a CR after the last LF is part of its end", "a\n\r", {{1, "a", false, false, 2}}},
      {"NUL and other bytes pass", std::string("\0\xff\x1b[0m\n", 7), {{1, std::string("\0\xff\x1b[0m", 6), false, false, 7}}},
      {"a line past the limit keeps its start", longLine + "\nz\n",
       {{1, longLine.substr(0, limit), true, false, limit + 11}, {2, "z", false, false, limit + 13}}},
      {"a cut line ends at its CR LF", std::string(limit + 5, 'y') + "\r\n",
       {{1, std::string(limit, 'y'), true, false, limit + 7}}},
      {"CR CR LF just at the limit", std::string(limit - 1, 'y') + "\r\r\n",
       {{1, std::string(limit - 1, 'y'), false, false, limit + 2}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "a\r\r\n" is split after the first CR by pieces of 2, after the second by pieces of 3, and
    // at every byte by pieces of 1.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 20}) {
      EXPECT_EQ(read(c.bytes, piece), c.lines) << "pieces of " << piece;
    }
  }
}

TEST(LineReader, LineEndsCountedByKind) {
  struct Case {
    const char* bytes;
    report::LineEnds ends; // lf, crlf, cr, lfcr, crcrlf
  };
  // The unended "f" adds to no count, and the two CRs of "a\r\rb" count as two lone CRs.
  const Case cases[] = {
      {"a\nb\n", {2, 0, 0, 0, 0}},
      {"a\r\nb\r\n", {0, 2, 0, 0, 0}},
      {"a\rb\r", {0, 0, 2, 0, 0}},
      {"a\n\rb\n\r", {0, 0, 0, 2, 0}},
      {"a\r\r\nb\r\r\n", {0, 0, 0, 0, 2}},
      {"a\nb\r\nc\rd\n\re\r\r\nf", {1, 1, 1, 1, 1}},
      {"a\r\rb", {0, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
      report::LineReader reader;
      const std::string bytes = c.bytes;
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at), [](const report::RawLine&) {});
      }
      reader.finish([](const report::RawLine&) {});
      EXPECT_EQ(reader.ends(), c.ends) << c.bytes << " in pieces of " << piece;
    }
  }
}

TEST(LineReader, ShownTextIsBoundedAndPrintable) {
  // Control bytes and bytes that are not UTF-8 as \xHH, valid UTF-8 kept, a tab kept.
  EXPECT_EQ(report::shownText(std::string("a\0b\x7f\tc", 6)), "a\\x00b\\x7f\tc");
  // The bound holds for the whole result, so 500 bytes come back as exactly kShownText.
  EXPECT_EQ(report::shownText(std::string(500, 'q')).size(), report::kShownText);
  EXPECT_EQ(report::shownText("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(report::shownText("\xff\xfe\xc3"), "\\xff\\xfe\\xc3");
  EXPECT_EQ(report::shownText("\xed\xa0\x80"), "\\xed\\xa0\\x80"); // a UTF-16 surrogate is not UTF-8
  EXPECT_EQ(report::shownText("\x1b[0mok"), "\\x1b[0mok");
}

} // namespace
