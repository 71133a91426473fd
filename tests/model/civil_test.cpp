/*
 * Checks the conversion between day numbers and calendar dates, the arithmetic built on it, and
 * the parsing and formatting of dates and times. Day 0 is 1970-01-01, and dates before it must
 * work as well as later ones. Two ways of adding months are held apart: one clamps to the end of a
 * shorter month, the other rolls over into the next. Parsers report bad input as an empty
 * optional, so the cases compare optionals directly.
 */
#include <gtest/gtest.h>

#include "model/civil.hpp"

namespace movantra::model {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::seconds;

TEST(Civil, DaysRoundTripAcrossEras) {
  // Covers a day far before year 0, both sides of the epoch, the leap days 2000-02-29 (11016) and
  // 2024-02-29 (19782), and 9999-12-31 (2932896).
  for (int64_t d : {-800000LL, -719468LL, -1LL, 0LL, 1LL, 11016LL, 19782LL, 2932896LL}) {
    CivilDate c = civilFromDays(d);
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), d) << d;
  }
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(civilFromDays(-1), (CivilDate{1969, 12, 31}));
  EXPECT_EQ(civilFromDays(daysFromCivil(2000, 2, 29)), (CivilDate{2000, 2, 29}));
  EXPECT_EQ(civilFromDays(daysFromCivil(1000, 1, 1)), (CivilDate{1000, 1, 1}));
}

TEST(Civil, DayArithmetic) {
  EXPECT_EQ(daysBetween(dateOf(2024, 1, 1), dateOf(2025, 1, 1)), 366);
  EXPECT_EQ(daysBetween(dateOf(2025, 1, 1), dateOf(2024, 12, 31)), -1);
  // The time of day does not count, only the calendar days.
  EXPECT_EQ(daysBetween(dateOf(2024, 1, 1) + hours(23), dateOf(2024, 1, 2) + hours(1)), 1);
  EXPECT_EQ(formatDate(addDays(dateOf(2024, 2, 28), 1)), "2024-02-29");
  // This moment lies 19 hours before the epoch, so the day has to be rounded down; rounding
  // towards zero would give 1970-01-01.
  EXPECT_EQ(formatDate(truncateToDay(dateOf(1969, 12, 31) + hours(5))), "1969-12-31");
  // Four digits of year, zero-padded, and years beyond them as they come.
  EXPECT_EQ(formatDate(dateOf(987, 3, 4)), "0987-03-04");
  EXPECT_EQ(formatDate(dateOf(10000, 10, 10)), "10000-10-10");

  struct Case {
    Time from;
    int months;
    const char* want;
  };
  // A day the target month lacks is clamped to its last day, so 31 January plus one month is 29
  // February in 2024 and 28 February in 2023. Negative counts cross years: January 2024 less 13
  // months is December 2022.
  for (const auto& c : std::vector<Case>{{dateOf(2024, 1, 31), 1, "2024-02-29"},
                                         {dateOf(2023, 1, 31), 1, "2023-02-28"},
                                         {dateOf(2024, 3, 31), -1, "2024-02-29"},
                                         {dateOf(2024, 11, 15), 3, "2025-02-15"},
                                         {dateOf(2024, 1, 15), -13, "2022-12-15"},
                                         {dateOf(2024, 2, 29), 12, "2025-02-28"}})
    EXPECT_EQ(formatDate(addMonths(c.from, c.months)), c.want) << formatDate(c.from) << " " << c.months;
  EXPECT_EQ(formatDate(addYears(dateOf(2020, 2, 29), 4)), "2024-02-29");
  // The overflowing form keeps the day and rolls the excess into the next month.
  struct Overflow {
    Time from;
    int years, months, days;
    const char* want;
  };
  // 31 January 2026 plus one month is "31 February"; with 28 days in that month, the 3 left over
  // give 3 March. In leap year 2024 the same step gives 2 March. Going back works alike: "31
  // November" becomes 1 December.
  for (const auto& c : std::vector<Overflow>{{dateOf(2024, 2, 29), 3, 0, 0, "2027-03-01"},
                                             {dateOf(2024, 2, 29), 4, 0, 0, "2028-02-29"},
                                             {dateOf(2026, 1, 31), 0, 1, 0, "2026-03-03"},
                                             {dateOf(2024, 1, 31), 0, 1, 0, "2024-03-02"},
                                             {dateOf(2025, 12, 31), 0, -1, 0, "2025-12-01"},
                                             {dateOf(2025, 6, 5), 0, 24, 0, "2027-06-05"},
                                             {dateOf(2025, 12, 30), 0, 0, 3, "2026-01-02"}})
    EXPECT_EQ(formatDate(addDateOverflow(c.from, c.years, c.months, c.days)), c.want) << formatDate(c.from);
  EXPECT_EQ(addDateOverflow(dateOf(2024, 2, 29) + hours(5), 1, 0, 0), dateOf(2025, 3, 1) + hours(5));
  // A year counts as 8766 hours, which is 365.25 days, so calendar years come out slightly above
  // or below 1. A reversed range gives 0, not a negative number.
  EXPECT_DOUBLE_EQ(yearsBetween(dateOf(2024, 1, 1), dateOf(2024, 1, 1) + hours(8766)), 1.0);
  EXPECT_EQ(yearsBetween(dateOf(2025, 1, 1), dateOf(2024, 1, 1)), 0);
}

TEST(Civil, ParseDate) {
  EXPECT_EQ(parseDate("2025-03-01"), dateOf(2025, 3, 1));
  // The form is strict: two-digit month and day, a day that exists in that year, and nothing after
  // it, not even a space.
  for (const char* bad : {"", "2025-3-01", "2025-02-30", "2023-02-29", "2025-13-01", "2025-00-10", "03/2025",
                          "2025-03-01 ", "2025-03-01T00:00:00Z", "20a5-03-01"})
    EXPECT_FALSE(parseDate(bad).has_value()) << bad;
  EXPECT_EQ(formatDate(dateOf(812, 7, 4)), "0812-07-04");
}

TEST(Civil, ParseSQLiteTimeForms) {
  Time base = dateOf(2024, 5, 6) + hours(7) + std::chrono::minutes(8) + seconds(9);
  struct Case {
    const char* in;
    std::optional<Time> want;
  };
  // Without an offset the space form is read as UTC, while the T form needs a zone. Offsets are
  // taken off: 09:08:09+02:00 is 07:08:09. Up to nine fraction digits are accepted and cut to
  // microseconds, so .123456789 gives 123456, not the rounded 123457.
  std::vector<Case> cases = {
      {"2024-05-06 07:08:09", base},
      {"  2024-05-06 07:08:09\n", base},
      {"2024-05-06 07:08:09.5", base + microseconds(500000)},
      {"2024-05-06 09:08:09+02:00", base},
      {"2024-05-06 05:08:09.123456789-02:00", base + microseconds(123456)},
      {"2024-05-06T07:08:09Z", base},
      {"2024-05-06T08:08:09.25+01:00", base + microseconds(250000)},
      {"2024-05-06T07:08:09", std::nullopt},
      {"2024-05-06", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2024-05-06 24:00:00", std::nullopt},
      {"2024-05-06 07:08:09.1234567890", std::nullopt},
      {"2024-05-06 07:08:09+0200", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSQLiteTime(c.in), c.want) << c.in;
  // The bare date that parseSQLiteTime refuses above is accepted here, as midnight.
  EXPECT_EQ(parseDateOrTime("2024-05-06"), dateOf(2024, 5, 6));
  EXPECT_EQ(formatSQLiteTime(base), "2024-05-06 07:08:09");
  // Trailing zeros of the fraction are dropped, so 250000 microseconds print as .25; the next
  // check shows that a single-digit microsecond count survives the round trip.
  EXPECT_EQ(formatRFC3339(base + microseconds(250000)), "2024-05-06T07:08:09.25Z");
  EXPECT_EQ(parseSQLiteTime(formatRFC3339(base + microseconds(7))), base + microseconds(7));
}

}  // namespace
}  // namespace movantra::model
