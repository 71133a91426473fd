// Inspection and exhaust-test due dates and the MFK badge.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "reminders/reminders.hpp"

namespace movantra::reminders {
namespace {

using namespace testing;
using model::Car;
using model::formatDate;

// A petrol passenger car by default, so both the inspection and the exhaust-test rules can apply
// to it; year 0 stands for an unknown model year.
Car car(int64_t modelYear, std::string group = "car") {
  Car c;
  c.ModelYear = modelYear;
  c.VehicleGroup = std::move(group);
  c.Drivetrain = "benzin";
  return c;
}

TEST(Inspection, NextDueAfterAPassedOne) {
  Car historical = car(2022);
  historical.IsHistorical = true;
  struct Case {
    const char* name;
    Car car;
    Time last;
    const char* want;
  };
  // The age at the last inspection picks the interval: 2024 - 2020 = 4 gives three years, 2027 -
  // 2020 = 7 gives two. A truck gets one year and a historical car six, whatever their age, and an
  // unknown model year counts like an older car with two. 29 February 2024 plus three years has no
  // such day in 2027 and becomes 1 March.
  const Case cases[] = {
      {"younger than 7 years", car(2020), day(2024, 5, 10), "2027-05-10"},
      {"exactly 7 years", car(2020), day(2027, 5, 10), "2029-05-10"},
      {"truck", car(2015, "truck"), day(2025, 3, 10), "2026-03-10"},
      {"historical, even when young", historical, day(2025, 3, 10), "2031-03-10"},
      {"no model year", car(0), day(2024, 5, 10), "2026-05-10"},
      {"29 February rolls into March", car(2020), day(2024, 2, 29), "2027-03-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDate(mfkComputeNextDue(c.last, c.car)), c.want) << c.name;
}

// Each car drops the source that won before it, which shows the ranking: convocation, stated next
// due, computed from the last inspection, then the model year. The dates are chosen so that every
// source gives a different result.
TEST(Inspection, TheDateThatCounts) {
  Car all = car(2018);
  all.MFKConvocationDate = day(2026, 6, 1);
  all.MFKNextDue = day(2026, 5, 1);
  all.MFKLastDate = day(2024, 5, 1);
  Car stated = all;
  stated.MFKConvocationDate.reset();
  stated.MFKNextDue = day(2025, 1, 1);  // earlier than the computed 2027-05-01
  Car last = stated;
  last.MFKNextDue.reset();
  struct Case {
    const char* name;
    Car car;
    const char* want;  // "" for none
  };
  // The computed row is 1 May 2024 plus three years, as the 2018 car was six then. Without any
  // inspection the first one falls on 1 January, five years after the model year for a car and one
  // year for a truck.
  const Case cases[] = {
      {"convocation first", all, "2026-06-01"},
      {"stated next due, even when earlier", stated, "2025-01-01"},
      {"computed from the last", last, "2027-05-01"},
      {"first inspection by model year", car(2021), "2026-01-01"},
      {"a truck's first inspection", car(2021, "truck"), "2022-01-01"},
      {"no model year", car(0), ""},
  };
  for (const auto& c : cases) {
    auto due = mfkEffectiveDue(c.car);
    EXPECT_EQ(due ? formatDate(*due) : "", c.want) << c.name;
  }
}

// The tile treats a passed date by its source: one derived from the model year alone disappears,
// while one computed from a real inspection stays. The 2019 car would have been due on 1 January
// 2024, so it shows nothing until a last inspection is set.
TEST(Inspection, StatisticTileDate) {
  Time now = day(2026, 3, 1);
  EXPECT_EQ(mfkStatDue(false, car(2022), now), day(2027, 1, 1)) << "model-year date still ahead";
  EXPECT_EQ(mfkStatDue(false, car(2019), now), std::nullopt) << "model-year date passed";
  Car last = car(2019);
  last.MFKLastDate = day(2023, 1, 10);  // due 2026-01-10, passed
  EXPECT_EQ(mfkStatDue(false, last, now), day(2026, 1, 10));
  EXPECT_EQ(mfkStatDue(true, last, now), std::nullopt) << "sold";
  EXPECT_EQ(mfkStatDue(false, car(0), now), std::nullopt);
}

TEST(Inspection, BadgeTextAndClass) {
  // Ten in the morning, so that a due date of today already lies behind the clock and must still
  // count as 0 days.
  Time now = day(2026, 3, 1) + std::chrono::hours(10);
  auto req = requestIn("en");
  // These three helpers set one date source each, so a row's label can come only from that source
  // or the model year.
  auto withNext = [](Time t) {
    Car c = car(2019);
    c.MFKNextDue = t;
    return c;
  };
  auto withLast = [](Time t) {
    Car c = car(2019);
    c.MFKLastDate = t;
    return c;
  };
  auto withConvocation = [](Time t) {
    Car c = car(2019);
    c.MFKConvocationDate = t;
    return c;
  };
  Time today = day(2026, 3, 1);
  struct Case {
    const char* name;
    Car car;
    const char* label;
    const char* cls;
  };
  // The first two rows share the date 19 February 2026 but not the outcome: a stated date that has
  // passed is overdue, a computed one (2023 plus three years) only awaits the convocation. The
  // limit for "soon" is 90 days inclusive, and a convocation has its own wording whether it is
  // ahead or passed.
  const Case cases[] = {
      {"stated date 10 days ago", withNext(plusDays(today, -10)), "Inspection overdue (2026-02-19)",
       "car-status-mfk-overdue"},
      {"computed date 10 days ago", withLast(day(2023, 2, 19)),
       "Inspection expected (2026-02-19) · awaiting convocation", "car-status-mfk-awaiting"},
      {"due today counts as 0", withNext(today), "Inspection due soon: 2026-03-01", "car-status-mfk-soon"},
      {"90 days left", withNext(plusDays(today, 90)), "Inspection due soon: 2026-05-30", "car-status-mfk-soon"},
      {"91 days left", withNext(plusDays(today, 91)), "Inspection OK until 2026-05-31", "car-status-mfk-ok"},
      {"convocation 120 days ahead", withConvocation(plusDays(today, 120)), "📬 Convocation: 2026-06-29 (120 days)",
       "car-status-mfk-ok"},
      {"convocation tomorrow", withConvocation(plusDays(today, 1)), "📬 Convocation: 2026-03-02 (1 day)",
       "car-status-mfk-soon"},
      {"convocation passed", withConvocation(plusDays(today, -2)), "📬 Convocation 2026-02-27 – overdue!",
       "car-status-mfk-overdue"},
      {"no date at all", car(0), "", "car-status-mfk-ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MFKBadgeLabel(req, c.car, now), c.label) << c.name;
    EXPECT_EQ(MFKBadgeClass(c.car, now), c.cls) << c.name;
  }
  // mfkEffectiveDue does give this car a date, 1 January 2026, so the badge cannot simply test for
  // a due date.
  EXPECT_FALSE(MFKBadgeVisible(car(2021))) << "a model year alone shows no badge";
  EXPECT_TRUE(MFKBadgeVisible(withLast(today)));
  auto de = requestIn("de");
  EXPECT_EQ(MFKBadgeLabel(de, withNext(plusDays(today, 200)), now), "MFK gültig bis 17.09.2026");
}

TEST(Inspection, DaysLeftCountCalendarDaysInSwitzerland) {
  // Instants as UTC wall-clock times: Zurich is UTC+1 in winter, UTC+2 in summer.
  auto utc = [](int y, int m, int d, int h, int min) {
    return day(y, m, d) + std::chrono::hours(h) + std::chrono::minutes(min);
  };
  // Both sides are taken as Zurich calendar dates before subtracting. From 06:30 UTC on 18
  // December to 31 December are fewer than 13 times 24 hours, yet 13 is wanted; 23:30 UTC is
  // already 19 December in Zurich, which leaves 13 days to 1 January instead of 14. The rows for
  // 29 March and 25 October cover days of 23 and 25 hours.
  struct Case {
    const char* name;
    Time now, due;
    int64_t want;
  } cases[] = {
      {"07:30 on 18.12.2026 to 31.12.2026", utc(2026, 12, 18, 6, 30), day(2026, 12, 31), 13},
      {"07:30 to 01.01.2027", utc(2026, 12, 18, 6, 30), day(2027, 1, 1), 14},
      {"07:30 to 17.12.2028", utc(2026, 12, 18, 6, 30), day(2028, 12, 17), 730},
      {"07:30 to today", utc(2026, 12, 18, 6, 30), day(2026, 12, 18), 0},
      {"07:30 to yesterday", utc(2026, 12, 18, 6, 30), day(2026, 12, 17), -1},
      {"23:30 on 18.12 to 01.01.2027", utc(2026, 12, 18, 22, 30), day(2027, 1, 1), 14},
      {"00:30 on 19.12 (23:30 UTC) to 01.01.2027", utc(2026, 12, 18, 23, 30), day(2027, 1, 1), 13},
      {"00:30 on 29.03.2026, before the clocks go forward", utc(2026, 3, 28, 23, 30), day(2026, 3, 30), 1},
      {"23:30 on 29.03.2026, summer time", utc(2026, 3, 29, 21, 30), day(2026, 3, 30), 1},
      {"01:30 on 25.10.2026, still summer time", utc(2026, 10, 24, 23, 30), day(2026, 10, 26), 1},
      {"23:30 on 25.10.2026, winter time again", utc(2026, 10, 25, 22, 30), day(2026, 10, 26), 1},
      {"00:30 on 26.10.2026", utc(2026, 10, 25, 23, 30), day(2026, 10, 26), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(daysLeft(c.due, c.now), c.want) << c.name;
  // A week across each change of the clocks has seven days.
  EXPECT_EQ(daysLeft(day(2026, 4, 2), utc(2026, 3, 26, 11, 0)), 7);
  EXPECT_EQ(daysLeft(day(2026, 10, 29), utc(2026, 10, 22, 11, 0)), 7);
}

TEST(ExhaustTest, NextDueDates) {
  // The petrol pair sits on either side of the split: model year 1986 is tested every 12 months,
  // 1987 every 24. A diesel gets 24 months even when older.
  Car petrol86 = car(1986), petrol87 = car(1987), diesel80 = car(1980);
  diesel80.Drivetrain = "diesel";
  Car diesel95 = car(1995);
  diesel95.Drivetrain = "diesel";
  // With no last test the cycle runs from here in steps of 24 months, so it falls in May of odd
  // years; the first one after March 2026 is the end of May 2027.
  diesel95.FirstRegistration = day(1995, 5, 12);
  Car stated = car(1990);
  // The stated date wins over the last test, which would lead to January 2027, and is not moved to
  // the end of its month.
  stated.AbgasNextDue = day(2026, 5, 10);
  stated.AbgasLastDate = day(2025, 1, 1);
  Car noYear = car(0);
  noYear.FirstRegistration = day(1984, 7, 1);
  Time now = day(2026, 3, 1);
  struct Case {
    const char* name;
    Car car;
    std::optional<Time> last;  // none: the effective date
    const char* want;
  };
  const Case cases[] = {
      {"petrol 1986: 12 months, month end", petrol86, day(2025, 6, 5), "2026-06-30"},
      {"petrol 1987: 24 months", petrol87, day(2025, 6, 5), "2027-06-30"},
      {"diesel 1980: 24 months", diesel80, day(2025, 6, 5), "2027-06-30"},
      {"diesel 1995 by its cycle from first registration", diesel95, std::nullopt, "2027-05-31"},
      {"stated next due as stored", stated, std::nullopt, "2026-05-10"},
      {"first registration stands in for the model year", noYear, day(2025, 6, 5), "2026-06-30"},
  };
  for (const auto& c : cases) {
    // A row without a last date must have an effective one, because the optional is dereferenced
    // unchecked.
    Time got = c.last ? abgasComputeNextDue(*c.last, c.car) : *abgasEffectiveDue(c.car, now);
    EXPECT_EQ(formatDate(got), c.want) << c.name;
  }
  EXPECT_EQ(formatDate(endOfMonth(day(2024, 2, 15))), "2024-02-29");
  // The time of day is dropped: 05:00 on 31 December gives the plain date.
  EXPECT_EQ(endOfMonth(day(2024, 12, 31) + std::chrono::hours(5)), day(2024, 12, 31));
  EXPECT_EQ(abgasEffectiveDue(car(2005), now), std::nullopt);
  // A start far in the past stops after 5000 steps.
  EXPECT_EQ(abgasNextCycleAfter(day(-9000, 1, 1), now, car(1990)), day(1000, 1, 1));
}

TEST(ExhaustTest, WhoTakesPart) {
  Car electric = car(1995);
  electric.Drivetrain = "elektro";
  // A recorded test would bring in a petrol car of this age or younger, but the electric
  // drivetrain rules it out first.
  electric.AbgasLastDate = day(2024, 1, 1);
  Car exempt = car(1990);
  exempt.AbgasExempt = true;
  Car tested = car(2005);
  tested.AbgasLastDate = day(2024, 1, 1);
  Car registered = car(0);
  registered.FirstRegistration = day(1997, 3, 1);
  struct Case {
    const char* name;
    Car car;
    bool want;
  };
  // By age alone, 1998 is in and 2005 is out. A recorded last test brings the 2005 car in, and the
  // first registration replaces a missing model year. The exempt car is from 1990, so only its
  // flag can keep it out.
  const Case cases[] = {{"electric, even with dates", electric, false}, {"exempt", exempt, false},
                        {"petrol 2005 without dates", car(2005), false}, {"petrol 2005 with a last test", tested, true},
                        {"1998 and older", car(1998), true},           {"first registration 1997", registered, true},
                        {"no year", car(0), false}};
  for (const auto& c : cases) EXPECT_EQ(abgasReminderApplies(c.car), c.want) << c.name;
}

}  // namespace
}  // namespace movantra::reminders
