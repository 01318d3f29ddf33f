// tests/report/capture_gen.cpp - capture artefacts laid over a real console log.
#include "tests/report/capture_gen.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "tests/report/sim_logs.h" // splitLines

namespace capture_gen {

namespace {

// A point in time split into calendar fields, with month counted from 1. The text helpers below
// take the fields they print from it.
struct Broken {
  int year, month, day, hour, minute;
  double second; // with its fraction
};

// Splits seconds since the epoch into UTC fields, so the stamps don't depend on the time zone of
// the machine running the tests. Floor keeps the part added back to the seconds in 0 to below 1,
// even for a time before the epoch.
Broken broken(double at) {
  const double whole = std::floor(at);
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec + (at - whole)};
}

// "ss" or "ss.fff" with `digits` fraction digits (truncated, as the programs print them).
std::string secondsText(double s, unsigned digits) {
  // Seconds and fraction are cut from one integer, so they can't disagree: 59.9996 with 3 digits
  // becomes 59999 and prints 59.999, where rounding would give 60.000. The added 1e-6 covers
  // products that land just under a whole number: 1.005 * 1000 comes out slightly below 1005 and
  // would otherwise print as 01.004.
  const double scale = std::pow(10.0, digits);
  const long long units = static_cast<long long>(std::floor(s * scale + 1e-6));
  char text[48];
  if (digits == 0) {
    std::snprintf(text, sizeof text, "%02lld", units);
  } else {
    // The fraction is padded with zeros to its full width: 1.0625 with 3 digits gives 1062 units,
    // printed as 01.062.
    std::snprintf(text, sizeof text, "%02lld.%0*lld", units / static_cast<long long>(scale), static_cast<int>(digits),
                  units % static_cast<long long>(scale));
  }
  return text;
}

// The day is dropped, so the text starts again at 00:00:00 after 24 hours. This also holds for
// count(), which passes a duration as if it were a time since the epoch: 10.125 gives
// 00:00:10.125.
std::string clock(double at, unsigned digits) {
  const Broken b = broken(at);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:", b.hour, b.minute);
  return text + secondsText(b.second, digits);
}

std::string date(double at) {
  const Broken b = broken(at);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", b.year, b.month, b.day);
  return text;
}

std::string monthDay(double at) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Broken b = broken(at);
  char text[16];
  // The month is 1-based and the table 0-based, hence the - 1.
  std::snprintf(text, sizeof text, "%s %02d", months[b.month - 1], b.day);
  return text;
}

// A count of seconds as hh:mm:ss.fff (tio's and ts's counts since the start or the line before).
std::string count(double s, unsigned digits) { return clock(s, digits); }

std::string fixed(double s, unsigned digits) {
  char text[48];
  // Cut to the wanted digits before printing, because %.*f alone rounds: 0.1875 with 3 digits must
  // give 0.187, as secondsText() does, and not 0.188.
  std::snprintf(text, sizeof text, "%.*f", static_cast<int>(digits), std::floor(s * std::pow(10.0, digits) + 1e-6) / std::pow(10.0, digits));
  return text;
}

// The parts joined (appended one by one).
template <class... Parts>
std::string cat(const Parts&... parts) {
  // The parts may be strings or C strings, char arrays included; a char array is taken up to its
  // terminating NUL.
  std::string s;
  (s.append(parts), ...);
  return s;
}

} // namespace

// The times depend on the line index alone, so a longer log begins with the same times as a
// shorter one.
std::vector<double> lineTimes(std::size_t lines) {
  // Bursts and pauses as a run prints them: most lines close together, every seventh after a
  // pause of a few seconds, one 10-second pause near the start.
  std::vector<double> t(lines);
  double now = 0;
  for (std::size_t k = 0; k < lines; ++k) {
    if (k > 0) now += k == 2 ? 10.0 : k % 7 == 0 ? 2.125 : 0.0625 * static_cast<double>(k % 3 + 1);
    t[k] = now;
  }
  return t;
}

// Built on the first call and kept until the program ends, so references to its entries stay
// valid. A name can occur more than once, with another time kind, digit count or zone suffix. In a
// new entry, digits and timeKind must agree with what its lambda prints; the lambdas must capture
// nothing, since stamp is a plain function pointer.
const std::vector<Form>& forms() {
  static const std::vector<Form> table = {
      {"tio", "absolute", 3, [](double at, double, double) { return cat("[", clock(at, 3), "] "); }},
      {"tio", "since-start", 3, [](double, double since, double) { return cat("[", count(since, 3), "] "); }},
      {"tio", "delta", 3, [](double, double, double delta) { return cat("[", count(delta, 3), "] "); }},
      {"tio ISO 8601", "absolute", 3, [](double at, double, double) { return cat("[", date(at), "T", clock(at, 3), "] "); }},
      {"tio epoch", "absolute", 3, [](double at, double, double) { return cat("[", fixed(at, 3), "] "); }},
      {"minicom", "absolute", 0, [](double at, double, double) { return cat("[", date(at), " ", clock(at, 0), "] "); }},
      {"minicom", "absolute", 3, [](double at, double, double) { return cat("[", date(at), " ", clock(at, 3), "] "); }},
      {"grabserial", "since-start", 6,
       [](double, double since, double delta) { return cat("[", fixed(since, 6), " ", fixed(delta, 6), "] "); }},
      {"grabserial", "absolute", 6,
       [](double at, double, double delta) { return cat("[", clock(at, 6), " ", fixed(delta, 6), "] "); }},
      {"moreutils ts", "absolute", 0, [](double at, double, double) { return cat(monthDay(at), " ", clock(at, 0), " "); }},
      {"moreutils ts", "absolute", 6, [](double at, double, double) { return cat(monthDay(at), " ", clock(at, 6), " "); }},
      {"moreutils ts %.s", "absolute", 6, [](double at, double, double) { return cat(fixed(at, 6), " "); }},
      {"moreutils ts %.T", "absolute", 6, [](double at, double, double) { return cat(clock(at, 6), " "); }},
      {"moreutils ts %.T", "since-start", 0, [](double, double since, double) { return cat(count(since, 0), " "); }}, // ts -s
      {"moreutils ts %.s", "delta", 6, [](double, double, double delta) { return cat(fixed(delta, 6), " "); }},      // ts -i %.s
      {"journalctl short-precise", "absolute", 6,
       [](double at, double, double) { return cat(monthDay(at), " ", clock(at, 6), " devhost varn[1234]: "); }},
      {"journalctl short-iso-precise", "absolute", 6,
       [](double at, double, double) { return cat(date(at), "T", clock(at, 6), "+0000 devhost varn[1234]: "); }},
      {"journalctl short-monotonic", "since-start", 6,
       [](double, double since, double) {
         char text[32];
         // The count starts at 12.5 rather than 0 and is right-aligned in 12 columns: the first
         // line gets "[   12.500000] ".
         std::snprintf(text, sizeof text, "[%12s] ", fixed(since + 12.5, 6).c_str());
         return cat(text, std::string("devhost varn[1234]: "));
       }},
      {"ISO 8601", "absolute", 6, [](double at, double, double) { return cat(date(at), "T", clock(at, 6), "+00:00 "); }},
      {"ISO 8601", "absolute", 6, [](double at, double, double) { return cat(date(at), "T", clock(at, 6), " "); }},
  };
  return table;
}

std::string withPrefix(const std::string& log, const Form& form) {
  const std::vector<std::string> lines = report_test::splitLines(log);
  const std::vector<double> t = lineTimes(lines.size());
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    out += form.stamp(kStart + t[k], t[k], k == 0 ? 0.0 : t[k] - t[k - 1]) + lines[k] + "\n";
  }
  return out;
}

std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be escaped as control
    // characters; as unsigned they are passed on unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", u);
      out += e;
    } else {
      out += c;
    }
  }
  return out;
}

std::string asLava(const std::string& log) {
  const std::vector<std::string> lines = report_test::splitLines(log);
  const std::vector<double> t = lineTimes(lines.size());
  // The opening record has the same time as the first log line, whose offset is 0. Its message
  // holds escaped quotes, so a reader has to undo escapes even when the log has none.
  std::string out = "- {\"dt\": \"" + date(kStart) + "T" + clock(kStart, 6) +
                    "\", \"lvl\": \"info\", \"msg\": \"start: 1.1 boot (timeout 00:05:00) \\\"Iteration 0\\\"\"}\n";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const double at = kStart + t[k];
    out += "- {\"dt\": \"" + date(at) + "T" + clock(at, 6) + "\", \"lvl\": \"target\", \"msg\": \"" + jsonEscaped(lines[k]) +
           "\"}\n";
    if (k % 50 == 3) out += "- {\"dt\": \"" + date(at) + "T" + clock(at, 6) + "\", \"lvl\": \"debug\", \"msg\": {\"case\": \"x\"}}\n";
  }
  return out;
}

std::string withLineEnds(const std::string& log, const std::string& end) {
  std::string out;
  // The last line gets the ending too.
  for (const std::string& line : report_test::splitLines(log)) out += line + end;
  return out;
}

std::string inFront(const std::string& log, std::size_t n, const std::string& text) {
  std::vector<std::string> lines = report_test::splitLines(log);
  // n must be from 1 to the number of lines; it is not checked here.
  lines[n - 1] = text + lines[n - 1];
  return report_test::joinLines(lines);
}

std::string lineBefore(const std::string& log, std::size_t n, const std::string& line) {
  std::vector<std::string> lines = report_test::splitLines(log);
  // n may also be one more than the number of lines, which puts the new line at the end; with n =
  // 1 it comes first.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(n - 1), line);
  return report_test::joinLines(lines);
}

} // namespace capture_gen
