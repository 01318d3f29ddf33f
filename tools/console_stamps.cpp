// tools/console_stamps.cpp - time stamps before the console's lines, in the capture programs' forms.
#include "tools/console_stamps.h"

#include <cstdio> // std::snprintf

namespace tools {

namespace {

// Turns microsecond times into the text stamps put before console lines. Times are counted from
// 1970 in UTC, and the date helpers convert between day numbers and calendar dates with integer
// arithmetic alone. parseStartTime gives the start, stampText formats one stamp from the start and
// the time since it, and ConsoleStamps::apply inserts stamps into text that comes in pieces. Its
// line state and previous stamp time carry over between calls, so the pieces must come in order.
struct Named {
  const char* name;
  StampForm form;
};
constexpr Named kForms[] = {
    {"tio", StampForm::Tio},       {"minicom", StampForm::Minicom}, {"iso", StampForm::Iso},
    {"ts", StampForm::Ts},         {"ts-s", StampForm::TsSince},    {"grabserial", StampForm::Grabserial},
};

constexpr std::int64_t kDayUs = std::int64_t{86400} * 1000000;

// Days since 1970-01-01 of a civil date, and back (the proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day last: January 2027 belongs to 2026
  // here.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so the 399 makes a negative year round down and keeps yoe
  // within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: 24 December is month 9, so 1379 / 5 + 24 - 1 = 298.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 1 March of year 0 to
  // 1970-01-01. For 2026-12-24, 5 * 146097 + 9794 - 719468 = 20811.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the era's last day:
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the day-of-year formula above: day 298 gives month 9, then 298 - 275 + 1 = 24, so 24
  // December.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// A moment split into its date and time of day (UTC).
struct Moment {
  Civil date;
  unsigned hour, minute, second, micro;
};
Moment momentOf(std::int64_t unixUs) {
  std::int64_t days = unixUs / kDayUs;
  std::int64_t inDay = unixUs % kDayUs;
  // A time before 1970 leaves a negative remainder: -1 us becomes day -1 at 23:59:59.999999.
  if (inDay < 0) {
    inDay += kDayUs;
    --days;
  }
  const auto s = static_cast<unsigned>(inDay / 1000000);
  return {civilFromDays(days), s / 3600, s / 60 % 60, s % 60, static_cast<unsigned>(inDay % 1000000)};
}

} // namespace

std::optional<StampForm> stampFormNamed(const std::string& name) {
  for (const Named& n : kForms) {
    if (name == n.name) return n.form;
  }
  return std::nullopt;
}

const char* stampFormNames() { return "tio, minicom, iso, ts, ts-s, grabserial"; }

bool parseStartTime(const std::string& text, std::int64_t& unixUs, std::string& error) {
  // Set before the checks so that each early return leaves the message in place; unixUs is written
  // only on success.
  error = "bad start time \"" + text + "\" (YYYY-MM-DDThh:mm:ss[.ffffff], UTC)";
  // The fixed part, digit by digit: sscanf would take signs and spaces.
  const char* shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < 19) return false;
  for (std::size_t i = 0; i < 19; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  auto num = [&text](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(text[at + i] - '0');
    return v;
  };
  unsigned micro = 0;
  if (text.size() > 19) {
    if (text[19] != '.' || text.size() == 20 || text.size() > 26) return false;
    // Runs over six places whatever the text's length, so missing digits count as zeros: ".5"
    // gives 500000.
    for (std::size_t i = 20; i < 26; ++i) {
      unsigned digit = 0;
      if (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') return false;
        digit = static_cast<unsigned>(text[i] - '0');
      }
      micro = micro * 10 + digit;
    }
  }
  const unsigned year = num(0, 4), month = num(5, 2), day = num(8, 2);
  const unsigned hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  const std::int64_t days = daysFromCivil(year, month, day);
  // daysFromCivil accepts a day past the month's end and runs on into the next month, so 30
  // February 2026 comes back as 2 March and the days differ.
  if (civilFromDays(days).day != day) return false;  // 31 April, 29 February of a common year
  unixUs = days * kDayUs + (std::int64_t{hour} * 3600 + minute * 60 + second) * 1000000 + micro;
  error.clear();
  return true;
}

std::string stampText(StampForm form, std::int64_t startUnixUs, std::uint64_t sinceStartUs, std::uint64_t previousUs) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Moment m = momentOf(startUnixUs + static_cast<std::int64_t>(sinceStartUs));
  const auto year = static_cast<long long>(m.date.year);
  char out[64];
  switch (form) {
    case StampForm::Tio:
      // Integer division cuts the time: 999999 us shows as .999 and never carries into the
      // seconds.
      std::snprintf(out, sizeof out, "[%02u:%02u:%02u.%03u] ", m.hour, m.minute, m.second, m.micro / 1000);
      break;
    case StampForm::Minicom:
      std::snprintf(out, sizeof out, "[%04lld-%02u-%02u %02u:%02u:%02u.%03u] ", year, m.date.month, m.date.day, m.hour,
                    m.minute, m.second, m.micro / 1000);
      break;
    case StampForm::Iso:
      std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02u.%06u+00:00 ", year, m.date.month, m.date.day,
                    m.hour, m.minute, m.second, m.micro);
      break;
    case StampForm::Ts:
      std::snprintf(out, sizeof out, "%s %02u %02u:%02u:%02u ", kMonths[m.date.month - 1], m.date.day, m.hour, m.minute,
                    m.second);
      break;
    case StampForm::TsSince: {
      const std::uint64_t s = sinceStartUs / 1000000;
      std::snprintf(out, sizeof out, "%02u:%02u:%02u ", static_cast<unsigned>(s / 3600 % 24),
                    static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
      break;
    }
    case StampForm::Grabserial: {
      // The earlier time is capped at this one, so the unsigned subtraction gives 0 rather than
      // wrapping when previousUs is later.
      const std::uint64_t delta = sinceStartUs - (previousUs < sinceStartUs ? previousUs : sinceStartUs);
      std::snprintf(out, sizeof out, "[%llu.%06llu %llu.%06llu] ", static_cast<unsigned long long>(sinceStartUs / 1000000),
                    static_cast<unsigned long long>(sinceStartUs % 1000000),
                    static_cast<unsigned long long>(delta / 1000000), static_cast<unsigned long long>(delta % 1000000));
      break;
    }
  }
  return out;
}

std::string ConsoleStamps::apply(const std::string& text, std::uint64_t sinceStartUs) {
  std::string out;
  out.reserve(text.size() + 40);
  std::size_t from = 0;
  while (from < text.size()) {
    // A stamp waits for the line's first byte. Text that ends in '\n' leaves it to the next call,
    // with that call's time, and a line split over two calls gets only one.
    if (atLineStart_) {
      out += stampText(form_, startUnixUs_, sinceStartUs, previousUs_);
      previousUs_ = sinceStartUs;
      atLineStart_ = false;
    }
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      out.append(text, from, std::string::npos);
      break;
    }
    out.append(text, from, end + 1 - from);
    atLineStart_ = true;
    from = end + 1;
  }
  return out;
}

} // namespace tools
