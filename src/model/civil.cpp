/*
 * Converts between instants, civil dates and text by integer arithmetic on microseconds since
 * 1970. The day count is the hub: daysFromCivil and civilFromDays translate it, and month
 * arithmetic, Swiss dates, parsing and formatting build on them. Division rounds down throughout
 * the day and month arithmetic, which keeps instants before 1970 on the right day. Parsers return
 * nullopt on bad text, while the arithmetic functions expect valid dates.
 */
#include "model/civil.hpp"
#include "core/text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace movantra::model {

using std::chrono::microseconds;

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must be 1 to 12.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity where plain division rounds toward zero. One microsecond before
// 1970 gives day -1, so it falls on 31 December 1969 and not on 1 January 1970.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads exactly n ASCII digits at s[pos].
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // Written only on success, so a failed read leaves the caller's variable as it was.
  out = v;
  return true;
}

// Checks only the first ten characters and accepts text after them, which readDateTime relies on;
// parseDate adds its own length test.
bool readDate(std::string_view s, int& y, int& m, int& d) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return false;
  // The month test has to come first, since daysInMonth would otherwise read outside its table.
  return m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

// Parses "YYYY-MM-DD<sep>HH:MM:SS[.frac][zone]" where zone is what the form
// allows: none, a numeric offset with colon, or Z.
enum class Zone { None, Offset, OffsetOrZ };

std::optional<Time> readDateTime(std::string_view s, char sep, bool allowFrac, Zone zone) {
  int y, mo, d, h, mi, se;
  if (!readDate(s, y, mo, d)) return std::nullopt;
  if (s.size() < 19 || s[10] != sep || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (!digits(s, 11, 2, h) || !digits(s, 14, 2, mi) || !digits(s, 17, 2, se)) return std::nullopt;
  // A second of 60 is refused, so text with a leap second does not parse.
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t pos = 19;
  int64_t frac = 0;
  if (allowFrac && pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // Microseconds that the next digit is worth: ".25" adds 200,000 and then 50,000. After six
    // digits the scale is 0, so digits seven to nine are read but dropped without rounding, and a
    // tenth rejects the text.
    int64_t scale = 100'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - start >= 9) return std::nullopt;
      if (scale > 0) {
        frac += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int64_t offsetSeconds = 0;
  if (zone == Zone::None) {
    if (pos != s.size()) return std::nullopt;
  } else {
    if (pos >= s.size()) return std::nullopt;
    if (zone == Zone::OffsetOrZ && s[pos] == 'Z' && pos + 1 == s.size()) {
      pos = s.size();
    } else {
      char sign = s[pos];
      int oh, om;
      // The exact length test precedes the reads further on, which keeps them inside the text and
      // rules out anything after the offset.
      if ((sign != '+' && sign != '-') || pos + 6 != s.size() || s[pos + 3] != ':' ||
          !digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
        return std::nullopt;
      offsetSeconds = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    }
  }
  // Subtracting the offset turns local time into UTC: 00:30 at +02:00 becomes 22:30 of the day
  // before.
  int64_t us = daysFromCivil(y, mo, d) * kMicrosPerDay +
               ((h * 3600 + mi * 60 + se) - offsetSeconds) * kMicrosPerSecond + frac;
  return Time(microseconds(us));
}

}  // namespace

int64_t daysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;
  // Months count from March as 0, which puts the leap day at the end of the counted year, so the
  // month formula needs no leap-year case.
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t z) {
  z += 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // 145999 / 365 = 399; without the corrections it would give year 400, outside the era.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

Time dateOf(int year, int month, int day) {
  return Time(microseconds(daysFromCivil(year, month, day) * kMicrosPerDay));
}

static int64_t dayNumber(Time t) { return floorDiv(t.time_since_epoch().count(), kMicrosPerDay); }

CivilDate civilOf(Time t) { return civilFromDays(dayNumber(t)); }
int yearOf(Time t) { return civilOf(t).year; }
Time truncateToDay(Time t) { return Time(microseconds(dayNumber(t) * kMicrosPerDay)); }

Time now() { return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now()); }

double hoursBetween(Time a, Time b) {
  return static_cast<double>((b - a).count()) / (3600.0 * kMicrosPerSecond);
}

double yearsBetween(Time a, Time b) {
  double h = hoursBetween(a, b);
  return h > 0 ? h / kHoursPerYear : 0;
}

// Counts midnights passed, not spans of 24 hours: 23:59 to 00:01 the next day is 1.
int64_t daysBetween(Time a, Time b) { return dayNumber(b) - dayNumber(a); }

Time addDays(Time t, int64_t days) { return t + microseconds(days * kMicrosPerDay); }

namespace {

// 01:00 UTC on the last Sunday of the month (31 days long: March, October).
Time lastSundayOneUTC(int year, int month) {
  const int64_t last = daysFromCivil(year, month, 31);
  // 1970-01-01 was a Thursday: weekday 0 = Sunday is (days + 4) mod 7.
  const int64_t weekday = ((last + 4) % 7 + 7) % 7;
  return Time(microseconds((last - weekday) * kMicrosPerDay + int64_t(3600) * kMicrosPerSecond));
}

}  // namespace

Time swissDate(Time t) {
  // The UTC year is enough to find both changeovers, since the turn of the year lies in winter
  // time either way.
  const int year = yearOf(t);
  const bool summer = t >= lastSundayOneUTC(year, 3) && t < lastSundayOneUTC(year, 10);
  // The shift comes before the truncation: 22:30 UTC on 1 July is already 2 July in Switzerland.
  return truncateToDay(t + std::chrono::hours(summer ? 2 : 1));
}

// Only now is shifted to Swiss time; due is taken as a stored date, whose UTC day already is the
// date meant.
int64_t calendarDaysUntil(Time due, Time now) { return daysBetween(swissDate(now), truncateToDay(due)); }

Time addMonths(Time t, int months) {
  CivilDate c = civilOf(t);
  auto timeOfDay = t - truncateToDay(t);
  // Counting months from year 0 carries over year ends in both directions: January 2024 less one
  // month is 24287, which gives year 2023 and month 12.
  int64_t total = static_cast<int64_t>(c.year) * 12 + (c.month - 1) + months;
  int y = static_cast<int>(floorDiv(total, 12));
  int m = static_cast<int>(total - static_cast<int64_t>(y) * 12) + 1;
  int d = std::min(c.day, daysInMonth(y, m));
  return dateOf(y, m, d) + timeOfDay;
}

Time addYears(Time t, int years) { return addMonths(t, years * 12); }

Time addDateOverflow(Time t, int years, int months, int days) {
  CivilDate c = civilOf(t);
  auto timeOfDay = t - truncateToDay(t);
  int64_t total = static_cast<int64_t>(c.year + years) * 12 + (c.month - 1) + months;
  int y = static_cast<int>(floorDiv(total, 12));
  int m = static_cast<int>(total - static_cast<int64_t>(y) * 12) + 1;
  // Adds the days to the first of the target month, as a day count may run past the month's end
  // while a civil date may not.
  int64_t day = daysFromCivil(y, m, 1) + (c.day - 1) + days;
  return Time(microseconds(day * kMicrosPerDay)) + timeOfDay;
}

std::optional<Time> parseDate(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || !readDate(s, y, m, d)) return std::nullopt;
  return dateOf(y, m, d);
}

std::string formatDate(Time t) {
  CivilDate c = civilOf(t);
  // The buffer below has room for four year digits and no sign, so other years take the general
  // formatter.
  if (c.year < 0 || c.year > 9999) return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
  // The common case by hand: charts write a date for every point.
  const auto digit = [](int v) { return char('0' + v % 10); };
  const char text[10] = {digit(c.year / 1000), digit(c.year / 100), digit(c.year / 10), digit(c.year), '-',
                         digit(c.month / 10),  digit(c.month),      '-',                digit(c.day / 10),
                         digit(c.day)};
  return std::string(text, sizeof text);
}

std::optional<Time> parseSQLiteTime(std::string_view s) {
  s = trimLineSpace(s);
  if (s.empty()) return std::nullopt;
  // Each attempt must consume the whole text, so a form never accepts a prefix of another one.
  if (auto t = readDateTime(s, ' ', true, Zone::Offset)) return t;
  if (auto t = readDateTime(s, ' ', true, Zone::None)) return t;
  if (auto t = readDateTime(s, 'T', true, Zone::OffsetOrZ)) return t;
  return std::nullopt;
}

std::optional<Time> parseDateOrTime(std::string_view s) {
  if (auto d = parseDate(s)) return d;
  return parseSQLiteTime(s);
}

std::string formatSQLiteTime(Time t) {
  int64_t us = t.time_since_epoch().count();
  // Both terms round down, so the seconds of the day stay within 0 to 86399 before 1970 too.
  int64_t secs = floorDiv(us, kMicrosPerSecond) - dayNumber(t) * 86'400;
  return fmt::format("{} {:02d}:{:02d}:{:02d}", formatDate(t), secs / 3600, secs / 60 % 60, secs % 60);
}

std::string formatRFC3339(Time t) {
  int64_t us = t.time_since_epoch().count();
  int64_t frac = us - floorDiv(us, kMicrosPerSecond) * kMicrosPerSecond;
  std::string s = formatSQLiteTime(t);
  s[10] = 'T';
  if (frac != 0) {
    // Padding to six digits keeps leading zeros before the trailing ones go: 1500 microseconds
    // become "001500" and then ".0015".
    std::string f = fmt::format("{:06d}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "Z";
}

}  // namespace movantra::model
