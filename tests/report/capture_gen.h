// tests/report/capture_gen.h - captures made from a real console log: the artefacts a capture
// program and a serial line add (time-stamp prefixes of each capture program's forms, line ends,
// noise, foreign text in front of lines), laid over the log line by line.
#ifndef TESTS_REPORT_CAPTURE_GEN_H
#define TESTS_REPORT_CAPTURE_GEN_H

#include <cstddef>
#include <string>
#include <vector>

namespace capture_gen {

// The clock of a generated capture: line k (0-based) is stamped at kStart + times[k] seconds,
// times from lineTimes().
constexpr double kStart = 1766570401.123456; // 2026-12-24T10:00:01.123456Z
std::vector<double> lineTimes(std::size_t lines);

// A prefix form as a capture program writes it, and what the reader must say of it.
struct Form {
  const char* name;     // the reader's name of the form
  const char* timeKind; // "absolute", "since-start" or "delta"
  unsigned digits;      // fraction digits the stamps carry
  // The prefix of a line stamped at `at` seconds since the epoch, `since` seconds since the first
  // line and `delta` seconds since the line before.
  std::string (*stamp)(double at, double since, double delta);
};
const std::vector<Form>& forms();

// Each line of log (LF-ended) given the form's prefix, stamped with lineTimes().
std::string withPrefix(const std::string& log, const Form& form);
// Each line as one of LAVA's log records, with records of LAVA's own (lvl "info") in between.
std::string asLava(const std::string& log);
// Each line ended with `end` instead of LF.
std::string withLineEnds(const std::string& log, const std::string& end);
// Text put in front of line n (1-based) of log.
std::string inFront(const std::string& log, std::size_t n, const std::string& text);
// A line of its own inserted before line n (1-based).
std::string lineBefore(const std::string& log, std::size_t n, const std::string& line);
// A JSON string's content for text (the escapes LAVA's records use).
std::string jsonEscaped(const std::string& text);

} // namespace capture_gen

#endif // TESTS_REPORT_CAPTURE_GEN_H
