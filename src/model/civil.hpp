#pragma once
// Instants and civil dates. Every instant is UTC with microsecond resolution;
// a date is the instant of its midnight. Storage holds dates as "YYYY-MM-DD"
// text and date-times in the forms SQLite and RFC 3339 use.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movantra::model {

using Time = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr double kHoursPerYear = 8766.0;

struct CivilDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int year, int month, int day);
CivilDate civilFromDays(int64_t days);

// Midnight UTC of a civil date; the month and day must be valid.
Time dateOf(int year, int month, int day);
CivilDate civilOf(Time t);
int yearOf(Time t);
// Midnight of the day that holds t.
Time truncateToDay(Time t);

// The current instant.
Time now();

// Hours between two instants, with fraction (negative when b is before a).
double hoursBetween(Time a, Time b);
// Years of a span: hours / 8766, never below 0.
double yearsBetween(Time a, Time b);
// Whole calendar days from a to b (midnight to midnight), negative when b is earlier.
int64_t daysBetween(Time a, Time b);
Time addDays(Time t, int64_t days);
// The calendar date in Switzerland (UTC+1, summer time UTC+2 from 01:00 UTC on
// the last Sunday of March to 01:00 UTC on the last Sunday of October) of an
// instant, as the midnight of that date.
Time swissDate(Time t);
// Calendar days from today's Swiss date to the date of due: 0 on the day, 1
// the day before, -1 the day after. Every count of days left reads this.
int64_t calendarDaysUntil(Time due, Time now);
// Adds calendar months; a day past the end of the target month is clamped to its last day.
Time addMonths(Time t, int months);
Time addYears(Time t, int years);
// Adds years, months and days keeping the day of the month and letting an
// excess roll into the next month: 29 Feb 2024 + 3 years = 1 Mar 2027,
// 31 Jan 2026 + 1 month = 3 Mar 2026.
Time addDateOverflow(Time t, int years, int months, int days);

// "YYYY-MM-DD" with a valid month and day; anything else gives nullopt.
std::optional<Time> parseDate(std::string_view s);
std::string formatDate(Time t);

// Date-time text as SQLite and RFC 3339 write it, tried in this order after
// trimming blanks: "YYYY-MM-DD HH:MM:SS[.frac]±hh:mm", the same without
// offset, "YYYY-MM-DDTHH:MM:SS[.frac](Z|±hh:mm)", "YYYY-MM-DD HH:MM:SS". Times
// without an offset are UTC; blank text or any other form gives nullopt.
std::optional<Time> parseSQLiteTime(std::string_view s);
// A date alone, or any form of parseSQLiteTime.
std::optional<Time> parseDateOrTime(std::string_view s);
// "YYYY-MM-DD HH:MM:SS" in UTC, the form of SQLite's CURRENT_TIMESTAMP.
std::string formatSQLiteTime(Time t);
// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z".
std::string formatRFC3339(Time t);

}  // namespace movantra::model
