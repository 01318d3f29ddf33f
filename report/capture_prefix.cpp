// report/capture_prefix.cpp - the capture programs' prefix forms and the capture's time axis.
#include "report/capture_prefix.h"

namespace report {

namespace {

constexpr double kDay = 86400.0;
constexpr double kYear = 365.0 * kDay;
constexpr double kStepBeyond = 1800.0; // a forward jump this much over the largest gap is a clock step
constexpr double kEpochFloor = 1e8;    // seconds since the epoch have at least 9 digits (1973 on)
constexpr double kStartWindow = 60.0;  // a first stamp under a minute starts a count, not a clock

// Reads a line's start field by field; every reader leaves the position alone when it fails.
struct Cursor {
  std::string_view s;
  std::size_t at = 0;

  bool end() const { return at >= s.size(); }
  bool literal(std::string_view l) {
    if (s.substr(at, l.size()) != l) return false;
    at += l.size();
    return true;
  }
  bool peek(char c) const { return at < s.size() && s[at] == c; }
  bool ch(char c) {
    if (!peek(c)) return false;
    ++at;
    return true;
  }
  bool digit() const { return at < s.size() && s[at] >= '0' && s[at] <= '9'; }
  void spaces() {
    while (peek(' ')) ++at;
  }
  // Exactly n digits.
  bool fixed(int n, int& v) {
    if (at + static_cast<std::size_t>(n) > s.size()) return false;
    int x = 0;
    for (int k = 0; k < n; ++k) {
      const char c = s[at + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return false;
      x = x * 10 + (c - '0');
    }
    at += static_cast<std::size_t>(n);
    v = x;
    return true;
  }
  // An optional fraction: '.' and digits, the first 9 of them added to v (one division, not one a
  // digit); false, and nothing read, where none follows.
  bool fraction(std::uint32_t& digits, double& v) {
    static constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    digits = 0;
    if (!peek('.') || at + 1 >= s.size() || s[at + 1] < '0' || s[at + 1] > '9') return false;
    std::size_t k = at + 1;
    std::uint32_t units = 0, n = 0;
    for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k) {
      if (n < 9) units = units * 10 + static_cast<std::uint32_t>(s[k] - '0'), ++n;
    }
    at = k;
    digits = n;
    v += units / kScale[n];
    return true;
  }
  // 1 to 12 digits, then an optional fraction: seconds.
  bool seconds(double& v, std::uint32_t& digits, bool needFraction) {
    const std::size_t from = at;
    double x = 0;
    int n = 0;
    while (digit() && n < 12) {
      x = x * 10 + (s[at++] - '0');
      ++n;
    }
    if (n == 0) return (at = from, false);
    if (!fraction(digits, x) && needFraction) return (at = from, false);
    v = x;
    return true;
  }
  // hh:mm:ss with an optional fraction: seconds since midnight (hours up to 99 for counts).
  bool clock(double& v, std::uint32_t& digits, bool needFraction = false) {
    const std::size_t from = at;
    int h = 0, m = 0, sec = 0;
    if (!fixed(2, h) || !ch(':') || !fixed(2, m) || m > 59 || !ch(':') || !fixed(2, sec) || sec > 60) return (at = from, false);
    double part = 0;
    if (!fraction(digits, part) && needFraction) return (at = from, false);
    v = h * 3600.0 + m * 60.0 + sec + part;
    return true;
  }
  // YYYY-MM-DD: days since 1970-01-01.
  bool date(double& days) {
    const std::size_t from = at;
    int y = 0, m = 0, d = 0;
    if (!fixed(4, y) || !ch('-') || !fixed(2, m) || m < 1 || m > 12 || !ch('-') || !fixed(2, d) || d < 1 || d > 31) {
      return (at = from, false);
    }
    days = daysFromCivil(y, m, d);
    return true;
  }
  // "Mon dd" (or "Mon  d"): days since the start of a year without a leap day.
  bool monthDay(double& days) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::size_t from = at;
    if (at + 3 > s.size()) return false;
    int month = -1;
    for (int k = 0; k < 12; ++k) {
      if (s.substr(at, 3) == kMonths[k]) month = k;
    }
    if (month < 0) return false;
    at += 3;
    if (!ch(' ')) return (at = from, false);
    int d = 0;
    if (ch(' ')) {
      if (!fixed(1, d)) return (at = from, false);
    } else if (!fixed(2, d)) {
      return (at = from, false);
    }
    if (d < 1 || d > 31) return (at = from, false);
    days = kBefore[month] + d - 1;
    return true;
  }
  // An optional zone: Z, +hh:mm, +hhmm, +hh; the seconds to subtract for UTC.
  bool zone(double& offset) {
    offset = 0;
    if (ch('Z')) return true;
    if (!peek('+') && !peek('-')) return false;
    const std::size_t from = at;
    const double sign = s[at++] == '-' ? -1 : 1;
    int h = 0, m = 0;
    if (!fixed(2, h)) return (at = from, false);
    ch(':');
    if (!fixed(2, m)) m = 0;
    offset = sign * (h * 3600.0 + m * 60.0);
    return true;
  }
  // The end of a prefix: one space, or the end of the line; colour codes a terminal program wrote
  // around its stamp (ESC [ ... m) come before it.
  bool gap() {
    while (at + 1 < s.size() && s[at] == '\x1b' && s[at + 1] == '[') {
      std::size_t k = at + 2;
      while (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x20 && static_cast<unsigned char>(s[k]) <= 0x3F) ++k;
      if (k >= s.size()) break;
      at = k + 1;
    }
    return ch(' ') || end();
  }
  // A run of bytes up to the next space (journal's host name), at least one.
  bool word() {
    const std::size_t from = at;
    while (!end() && s[at] != ' ') ++at;
    return at > from;
  }
  // journal's identifier: a word ending in ':' ("kernel:", "agetty[412]:").
  bool ident() {
    const std::size_t from = at;
    if (!word() || s[at - 1] != ':') return (at = from, false);
    return true;
  }

  static double daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097.0 + doe - 719468.0;
  }
};

bool done(Cursor& c, PrefixMatch& m) {
  if (!c.gap()) return false;
  m.length = c.at;
  return true;
}

// An ISO 8601 date and time (T or a space between): seconds since the epoch, the zone applied.
bool dateTime(Cursor& c, PrefixMatch& m, bool needZone, char separator = 'T') {
  double days = 0, t = 0, offset = 0;
  if (!c.date(days) || !c.ch(separator) || !c.clock(t, m.fractionDigits)) return false;
  if (!c.zone(offset) && needZone) return false;
  m.value = days * kDay + t - offset;
  return true;
}

// The journal's host and identifier after its stamp.
bool journalTail(Cursor& c, PrefixMatch& m) {
  if (!c.ch(' ') || !c.word() || !c.ch(' ') || !c.ident()) return false;
  return done(c, m);
}

// LAVA's log line: - {"dt": "2026-12-24T10:00:01.123456", "lvl": "target", "msg": "..."}
bool lava(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  if (!c.literal("- {\"dt\": \"") || !dateTime(c, m, false) || !c.literal("\", \"lvl\": \"")) return false;
  const std::size_t level = c.at;
  c.at = std::min(line.find('"', level), line.size());
  const std::string_view lvl = line.substr(level, c.at - level);
  if (!c.ch('"') || !c.literal(", \"msg\": ")) return false;
  m.length = line.size();
  if (lvl != "target" || !c.ch('"')) {
    m.foreign = true;
    return true;
  }
  // The string runs to its closing quote: the first one after an even run of backslashes.
  const std::size_t from = c.at;
  std::size_t close = line.find('"', from);
  for (;;) {
    if (close == std::string_view::npos) return false;
    std::size_t slashes = 0;
    while (close - slashes > from && line[close - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) break;
    close = line.find('"', close + 1);
  }
  m.message = line.substr(from, close - from);
  m.jsonString = true;
  return true;
}

bool journalIso(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  return dateTime(c, m, true) && m.fractionDigits > 0 && journalTail(c, m);
}

bool journalPrecise(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  double days = 0, t = 0;
  if (!c.monthDay(days) || !c.ch(' ') || !c.clock(t, m.fractionDigits, true)) return false;
  m.value = days * kDay + t;
  m.period = kYear;
  return journalTail(c, m);
}

bool journalMonotonic(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  if (!c.ch('[')) return false;
  c.spaces();
  if (!c.seconds(m.value, m.fractionDigits, true) || !c.ch(']')) return false;
  return journalTail(c, m);
}

// grabserial: [elapsed delta], elapsed in seconds or as a time of day.
bool grabserial(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  if (!c.ch('[')) return false;
  c.spaces();
  if (c.clock(m.value, m.fractionDigits, true)) {
    m.period = kDay;
  } else if (!c.seconds(m.value, m.fractionDigits, true)) {
    return false;
  }
  double delta = 0;
  std::uint32_t digits = 0;
  if (!c.ch(' ')) return false;
  c.spaces();
  if (!c.seconds(delta, digits, true) || !c.ch(']')) return false;
  return done(c, m);
}

bool minicom(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  return c.ch('[') && dateTime(c, m, false, ' ') && c.ch(']') && done(c, m);
}

bool tioIso(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  return c.ch('[') && dateTime(c, m, false) && c.ch(']') && done(c, m);
}

bool tioClock(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  m.period = kDay;
  return c.ch('[') && c.clock(m.value, m.fractionDigits) && c.ch(']') && done(c, m);
}

bool tioSeconds(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  return c.ch('[') && c.seconds(m.value, m.fractionDigits, false) && c.ch(']') && done(c, m);
}

bool iso(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  return dateTime(c, m, false) && done(c, m);
}

bool tsDefault(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  double days = 0, t = 0;
  if (!c.monthDay(days) || !c.ch(' ') || !c.clock(t, m.fractionDigits)) return false;
  m.value = days * kDay + t;
  m.period = kYear;
  return done(c, m);
}

bool tsClock(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  m.period = kDay;
  return c.clock(m.value, m.fractionDigits) && c.ch(' ') && (m.length = c.at, true);
}

// ts's %.s (or %s with all its digits): seconds since the epoch, or since the start with -s / -i.
bool tsSeconds(std::string_view line, PrefixMatch& m) {
  Cursor c{line};
  if (!c.seconds(m.value, m.fractionDigits, false)) return false;
  if (m.fractionDigits == 0 && c.at < 9) return false;
  return c.ch(' ') && (m.length = c.at, true);
}

} // namespace

const std::array<PrefixForm, kPrefixFormCount> kPrefixForms = {{
    {"LAVA", TimeKind::Absolute, &lava},
    {"journalctl short-iso-precise", TimeKind::Absolute, &journalIso},
    {"journalctl short-precise", TimeKind::Absolute, &journalPrecise},
    {"journalctl short-monotonic", TimeKind::SinceStart, &journalMonotonic},
    {"grabserial", TimeKind::SinceStart, &grabserial},
    {"minicom", TimeKind::Absolute, &minicom},
    {"tio ISO 8601", TimeKind::Absolute, &tioIso},
    {"tio", TimeKind::None, &tioClock},
    {"tio epoch", TimeKind::None, &tioSeconds},
    {"ISO 8601", TimeKind::Absolute, &iso},
    {"moreutils ts", TimeKind::Absolute, &tsDefault},
    {"moreutils ts %.T", TimeKind::None, &tsClock},
    {"moreutils ts %.s", TimeKind::None, &tsSeconds},
}};

void TimeAxis::start(const PrefixForm& form, const PrefixMatch& first) {
  kind_ = form.kind;
  undecided_ = false;
  started_ = false;
  if (kind_ == TimeKind::None) {
    // One shape for a clock and a count: a first stamp past the epoch floor (seconds) or a minute
    // into the day (a time of day) is a clock; a small one counts from the start, unless a later
    // stamp goes back, which only a delta does.
    const bool clock = first.period > 0 ? first.value >= kStartWindow : first.value >= kEpochFloor;
    kind_ = clock ? TimeKind::Absolute : TimeKind::SinceStart;
    undecided_ = !clock;
  }
  // grabserial's elapsed time given as a time of day is the wall clock.
  if (form.kind == TimeKind::SinceStart && first.period > 0 && first.value >= kStartWindow) kind_ = TimeKind::Absolute;
}

bool TimeAxis::place(const PrefixMatch& m, CaptureFacts& facts, double& seconds) {
  ++stamps_;
  if (!started_) {
    started_ = true;
    raw_ = m.value;
    seconds_ = m.value;
    sum_ = m.value;
    seconds = seconds_;
    return !undecided_;
  }
  if (undecided_) {
    // Both readings are kept until the stamps tell them apart; a count since the start never goes back.
    sum_ += m.value;
    if (m.value < raw_) {
      kind_ = TimeKind::Delta;
      undecided_ = false;
      seconds_ = sum_;
      seconds = seconds_;
      return true;
    }
    if (m.value - raw_ > maxGap_) maxGap_ = m.value - raw_;
    raw_ = m.value;
    seconds_ = m.value;
    seconds = seconds_;
    if (stamps_ < kUndecidedStamps) return false;
    undecided_ = false; // a count since the start
    return true;
  }
  seconds = place(m, facts);
  return true;
}

double TimeAxis::place(const PrefixMatch& m, CaptureFacts& facts) {
  double gap = 0;
  if (kind_ == TimeKind::Delta) {
    gap = m.value;
  } else {
    double stamp = m.value + roll_;
    if (m.period > 0 && stamp < raw_ - m.period / 2) {
      // The stamp from the new roll-over as every later one is (not the old sum plus a period,
      // whose rounding differs): equal stamps stay equal, 0 s apart.
      roll_ += m.period;
      stamp = m.value + roll_;
      ++facts.midnightRolls;
    }
    gap = stamp - raw_;
    raw_ = stamp;
  }
  if (gap < 0 || gap > maxGap_ + kStepBeyond) {
    ++facts.timeSteps;
    return seconds_;
  }
  if (gap > maxGap_) maxGap_ = gap;
  seconds_ += gap;
  return seconds_;
}

} // namespace report
