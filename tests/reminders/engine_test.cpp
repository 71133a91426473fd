// The reminder list: sources, order, status and preferences.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "reminders/reminders.hpp"

namespace movantra::reminders {
namespace {

using namespace testing;

// Nine in the morning rather than midnight, so day counts must not depend on the hour.
const Time kNow = day(2026, 3, 15) + std::chrono::hours(9);

// Passes "dokumente" as the last argument, which is the name that appears in the expected document
// links.
std::vector<Reminder> build(const http::Request& req, const std::vector<model::CarAnalysis>& cars,
                            const std::vector<model::UserDocument>& docs = {}, Time now = kNow) {
  return BuildReminders(req, cars, docs, now, "dokumente");
}

// A vehicle whose only source is a stated next inspection.
model::CarAnalysis inspected(std::string id, Time due) {
  auto a = vehicle(std::move(id));
  a.Car.MFKNextDue = due;
  a.Car.VehicleGroup = "trailer";  // trailers get no wheel change and no km intervals
  a.Car.Drivetrain = "elektro";    // and no exhaust test
  return a;
}

// Reduces the list to "vehicle:kind" strings, so that one comparison checks content and order. A
// document not tied to exactly one vehicle has no CarID and reads ":document".
std::vector<std::string> kinds(const std::vector<Reminder>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.CarID + ":" + r.Kind);
  return out;
}

TEST(ReminderStatus, ByTheHorizon) {
  auto req = requestIn("en");
  struct Case {
    int64_t days;
    const char* want;
  };
  // The default horizon is 30 days and includes its last day: 30 is soon, 31 is ok, and anything
  // below zero is overdue.
  for (const auto& c : {Case{0, "soon"}, Case{30, "soon"}, Case{31, "ok"}, Case{-1, "overdue"}})
    EXPECT_EQ(reminderStatus(req, c.days), c.want) << c.days;
  WithReminderHorizon(req, 0);
  EXPECT_EQ(reminderStatus(req, 31), "ok") << "a horizon of 0 keeps the default";
  // The horizon is stored in the request, so every later call with req uses 60 days; 45 turns to
  // "soon" where the default would say "ok".
  WithReminderHorizon(req, 60);
  EXPECT_EQ(reminderStatus(req, 45), "soon");
  EXPECT_EQ(reminderStatus(req, 61), "ok");
  EXPECT_EQ(reminderStatusClass("awaiting"), "car-status-mfk-awaiting");
  // An unknown status falls back to the neutral class instead of failing.
  EXPECT_EQ(reminderStatusClass("whatever"), "car-status-mfk-ok");
  EXPECT_EQ(reminderStatusLabel(req, "soon"), "due soon");
  EXPECT_EQ(formatDueDate(req, day(2026, 3, 16), 1), "due 2026-03-16 · 1 day");
  // The sign only selects the wording; the number is shown without it, so -5 reads as 5 days.
  EXPECT_EQ(formatDueDate(req, day(2026, 3, 10), -5), "overdue since 2026-03-10 (5 days)");
  // Day counts are grouped like every other figure.
  EXPECT_EQ(formatDueDate(req, day(2032, 3, 10), 2190), "due 2032-03-10 · 2,190 days");
  EXPECT_NE(formatDueDate(requestIn("de"), day(2032, 3, 10), -1234).find("(1'234 "), std::string::npos);
}

TEST(Reminders, InspectionSources) {
  auto req = requestIn("en");
  // A model year alone makes no inspection reminder.
  for (const auto& r : build(req, {vehicle("year-only", 2019)})) EXPECT_NE(r.Kind, "mfk");

  // Computed from the last inspection (+3 years), 3 days past.
  auto awaiting = inspected("a", {});
  // inspected() stored a default Time, which still counts as a stated date. Only an empty optional
  // lets the last inspection decide.
  awaiting.Car.MFKNextDue.reset();
  awaiting.Car.MFKLastDate = day(2023, 3, 12);
  // 400 days after kNow, far outside the horizon, so its status is ok and it sorts last.
  model::UserDocument far{.Title = "Vignette", .ValidTo = day(2027, 4, 19)};
  auto list = build(req, {awaiting, inspected("b", day(2026, 3, 10))}, {far});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].CarID, "b");
  EXPECT_EQ(list[0].Status, "overdue");
  EXPECT_EQ(list[2].Kind, "document");
  EXPECT_GT(list[2].DueInDays, 390);
  const Reminder& r = list[1];
  EXPECT_EQ(r.Kind, "mfk");
  EXPECT_EQ(r.Status, "awaiting") << "awaiting sorts after the overdue and soon items, before the others";
  // An inspection that awaits its convocation counts as open although it is not overdue, while a
  // distant document does not.
  EXPECT_TRUE(isOpenReminder(r));
  EXPECT_FALSE(isOpenReminder(list[2]));
  EXPECT_EQ(r.DueInDays, -3);
  EXPECT_EQ(r.Detail, "expected 2026-03-12 · awaiting convocation");
  EXPECT_EQ(r.Label, "MFK");
  EXPECT_EQ(r.Icon, "calendar-clock");
  EXPECT_EQ(r.LinkURL, "/fahrzeug/a");
  EXPECT_EQ(r.CarName, "Make a (2020)");
}

// All five items fall due on 30 April 2026, so the day cannot order them. The expected order is
// the one in which they are built: inspection, exhaust test and service per vehicle, then the
// documents. The sort must therefore keep equal items in place.
TEST(Reminders, EqualDaysKeepTheBuildOrder) {
  auto req = requestIn("en");
  Time due = day(2026, 4, 30);
  auto first = vehicle("first", 1990);
  first.Car.MFKNextDue = due;
  first.Car.AbgasNextDue = due;
  first.ServiceIntervals = {{.ID = "s", .Item = "brake_fluid", .NextDueDate = due}};
  auto second = inspected("second", due);
  // With exactly one vehicle ID the document takes that vehicle's name and links to the documents
  // tab on its page.
  model::UserDocument doc{.Title = "Insurance", .ValidTo = due, .CarIDs = {"second"}};
  auto list = build(req, {first, second}, {doc});
  EXPECT_EQ(kinds(list), (std::vector<std::string>{"first:mfk", "first:abgas", "first:service", "second:mfk",
                                                   "second:document"}));
  EXPECT_EQ(list[4].CarName, "Make second (2020)");
  EXPECT_EQ(list[4].LinkURL, "/fahrzeug/second?tab=dokumente");
  EXPECT_EQ(list[1].Label, "Emissions service");
  EXPECT_EQ(list[2].Label, "Brake fluid");
}

TEST(Reminders, SoldVehiclesKeepOnlyTheirDocuments) {
  auto req = requestIn("en");
  auto sold = inspected("s", day(2026, 4, 1));
  // Drops the vehicle's own reminders: the inspection on 1 April would otherwise head the list.
  sold.IsSold = true;
  // Several IDs name no single vehicle, so the reminder has an empty CarID, gives the number of
  // vehicles instead and links to the general documents page.
  model::UserDocument shared{.Title = "Fleet <policy> & co", .ValidTo = day(2026, 5, 1), .CarIDs = {"s", "x", "y"}};
  model::UserDocument loose{.Title = "Licence", .ValidTo = day(2026, 6, 1)};
  // Without an end of validity there is nothing to remind of, so two of the three documents
  // remain.
  model::UserDocument undated{.Title = "Manual"};
  auto list = build(req, {sold}, {shared, loose, undated});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].CarID, "");
  EXPECT_EQ(list[0].CarName, "covers 3 vehicles");
  EXPECT_EQ(list[0].LinkURL, "/dokumente");
  // The label carries the title unescaped, so code that puts it into HTML has to escape it.
  EXPECT_EQ(list[0].Label, "Fleet <policy> & co");
  EXPECT_EQ(list[1].CarName, "");
  EXPECT_EQ(list[1].LinkURL, "/dokumente");
}

TEST(Reminders, ServiceIntervalsScaleByDrivingStyle) {
  auto req = requestIn("en");
  struct Case {
    double style;
    const char* detail;
  };
  // The style scales the 15,000 km interval: 1 gives a factor of 1.3 and 19,500 km, 0 gives 0.7
  // and 10,500 km, and 0.5 leaves it unchanged. The last change was at the current odometer
  // reading, so the full interval is left.
  for (const auto& c : {Case{1, "estimated: in 19,500 km"}, Case{0, "estimated: in 10,500 km"},
                        Case{0.5, "estimated: in 15,000 km"}}) {
    auto a = inspected("c", day(2027, 1, 1));
    // inspected() makes a trailer, for which an interval in km alone would be skipped.
    a.Car.VehicleGroup = "car";
    a.Car.DrivingStyle = c.style;
    a.KmEnd = 100000;
    a.ServiceIntervals = {{.ID = "s", .Item = "oil", .EveryKm = 15000, .LastKm = 100000}};
    auto list = build(req, {a});
    ASSERT_EQ(list.size(), 2u) << c.style;
    EXPECT_EQ(list[1].Kind, "service");
    EXPECT_EQ(list[1].Detail, c.detail) << c.style;
    // Without a daily distance the km cannot be turned into days and 365 is used. The inspection
    // on 1 January 2027 is 292 days away, which is why the service comes second.
    EXPECT_EQ(list[1].DueInDays, 365) << "no daily distance";
  }
}

TEST(Reminders, TrailerKmOnlyIntervalsAreSkipped) {
  auto req = requestIn("en");
  auto trailer = vehicle("t");
  trailer.Car.VehicleGroup = "trailer";
  trailer.KmEnd = 20000;
  trailer.Entries = {entry(day(2022, 5, 1), 10000, "tires", "Neue Pneus")};
  trailer.ServiceIntervals = {{.ID = "a", .Item = "tires", .EveryKm = 10000}};
  EXPECT_TRUE(build(req, {trailer}).empty());
  // With months set as well, the interval counts for a trailer too, and its km side is then shown:
  // 10,000 + 10,000 - 20,000 leaves 0 km.
  trailer.ServiceIntervals[0].EveryMonths = 60;
  auto list = build(req, {trailer});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Kind, "service");
  EXPECT_EQ(list[0].Icon, "wrench");
  EXPECT_EQ(list[0].Detail, "estimated: in 0 km or in 412 days") << "2022-05-01 + 60 months, from 15.03.2026";
}

TEST(Reminders, WheelChangeAndTyreAge) {
  auto req = requestIn("en");
  struct Swap {
    Time changed;
    const char* due;
  };
  // Changeovers fall on 15 April and 15 October, and the due date is the first of these after the
  // last change. A change on 10 April is still followed by 15 April; one on 15 April itself moves
  // on to October.
  for (const auto& c : {Swap{day(2025, 10, 20), "2026-04-15"}, Swap{day(2026, 4, 10), "2026-04-15"},
                        Swap{day(2026, 4, 15), "2026-10-15"}}) {
    auto a = vehicle("w");
    a.Car.Drivetrain = "elektro";
    // A stored interval replaces the default ones, and this one has no figures, so it yields no
    // service reminder. Together with the electric drivetrain this leaves the wheel change alone
    // in the list.
    a.ServiceIntervals = {{.ID = "none", .Item = "brake_fluid"}};
    a.Entries = {entry(c.changed, 0, "werkstatt", "", {{.Item = "seasonal_swap"}})};
    // The clock is set before the change on purpose: counted from 1 January 2025 the next date
    // would be 15 April 2025, so the result shows that the last change decides.
    auto list = build(req, {a}, {}, day(2025, 1, 1));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Icon, "rotate-ccw");
    EXPECT_EQ(list[0].Label, "Wheel changeover (summer/winter)");
    EXPECT_NE(list[0].Detail.find(c.due), std::string::npos) << list[0].Detail;
    a.Car.VehicleGroup = "truck";
    EXPECT_TRUE(build(req, {a}, {}, day(2025, 1, 1)).empty()) << "no wheel change for a truck";
  }

  // A set of DOT week 10/2021 (8 March 2021) is due in March 2027.
  auto a = vehicle("y");
  a.Car.Drivetrain = "elektro";
  a.ServiceIntervals = {{.ID = "none", .Item = "brake_fluid"}};
  // A four-digit DOT code holds week and year, so "1021" is week 10 of 2021. The three-digit form
  // is from before 2000 and gives no date.
  a.Entries = {entry(day(2021, 4, 1), 0, "werkstatt", "", {{.Item = "tires", .Set = "Sommer", .DOT = "1021"}}),
               entry(day(2021, 5, 1), 0, "werkstatt", "", {{.Item = "tires", .Set = "Alt", .DOT = "109"}})};
  EXPECT_TRUE(build(req, {a}, {}, day(2026, 3, 1)).empty()) << "more than 365 days left; a pre-2000 DOT never";
  // Tyres are due six years after their date, here on 8 March 2027. That is 372 days from 1 March
  // 2026 and still hidden, but 363 days from 10 March and so within the 365-day limit.
  auto list = build(req, {a}, {}, day(2026, 3, 10));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Label, "Tire age (Sommer)");
  EXPECT_EQ(list[0].Detail, "due 2027-03 (DOT)");
  EXPECT_EQ(list[0].Icon, "hourglass");
  list = build(req, {a}, {}, day(2027, 4, 1));
  EXPECT_EQ(list[0].Detail, "overdue since 2027-03 (DOT)");
  // Without a DOT code the entry's date of 1 April 2021 counts, which gives April 2027 and the
  // wording "ab Kauf". Without a set name the label loses its brackets.
  a.Entries[0].ServiceItems[0].DOT = "";
  a.Entries[0].ServiceItems[0].Set = "";
  a.Entries.pop_back();
  list = build(requestIn("de"), {a}, {}, day(2027, 1, 1));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Label, "Reifenalter");
  EXPECT_EQ(list[0].Detail, "fällig 04.2027 (ab Kauf)");
}

TEST(Reminders, PaymentsStepFromTheStartAndStopAtTheEnd) {
  auto req = requestIn("en");
  struct Case {
    const char* name;
    model::RecurringCharge charge;
    Time now;
    const char* want;  // "" for no reminder
  };
  using model::RecurringCharge;
  // Steps are counted from the start date, not from the previous step: 31 January plus two months
  // is 31 March, whereas going on from the shortened 28 February would give the 28th. A confirmed
  // payment is due one period after the confirmation, even if that has passed. The weekly row
  // gives 22 March because kNow is 09:00 on the 15th, later than the step on that day; the
  // leap-year row has its clock at midnight and keeps today.
  const Case cases[] = {
      {"month ends stay month ends", RecurringCharge{.Period = "month", .StartDate = day(2026, 1, 31)}, kNow,
       "2026-03-31"},
      {"through a leap February", RecurringCharge{.Period = "month", .StartDate = day(2024, 1, 31)}, day(2024, 3, 15),
       "2024-03-31"},
      {"the step lands on today", RecurringCharge{.Period = "month", .StartDate = day(2024, 1, 31)}, day(2024, 2, 29),
       "2024-02-29"},
      {"confirmed + one year", RecurringCharge{.Period = "year", .StartDate = day(2020, 1, 1),
                                               .LastConfirmedDate = day(2026, 1, 1)}, kNow, "2027-01-01"},
      {"confirmed + one month, clamped", RecurringCharge{.Period = "month", .StartDate = day(2020, 1, 31),
                                                         .LastConfirmedDate = day(2026, 1, 31)}, kNow, "2026-02-28"},
      {"quarter", RecurringCharge{.Period = "quarter", .StartDate = day(2025, 11, 30)}, kNow, "2026-05-30"},
      {"week", RecurringCharge{.Period = "week", .StartDate = day(2026, 3, 1)}, kNow, "2026-03-22"},
      {"unknown period counts as a year", RecurringCharge{.Period = "biennial", .StartDate = day(2024, 2, 29)}, kNow,
       "2027-02-28"},
      {"a start ahead is the due date", RecurringCharge{.Period = "month", .StartDate = day(2026, 5, 3)}, kNow,
       "2026-05-03"},
      {"due on the end date", RecurringCharge{.Period = "month", .StartDate = day(2026, 1, 31),
                                              .EndDate = day(2026, 3, 31)}, kNow, "2026-03-31"},
      {"ended before the due date", RecurringCharge{.Period = "month", .StartDate = day(2026, 1, 31),
                                                    .EndDate = day(2026, 3, 1)}, kNow, ""},
      {"no start date", RecurringCharge{.Period = "month"}, kNow, ""},
  };
  for (const auto& c : cases) {
    auto a = inspected("p", day(2030, 1, 1));
    // Removes the only source that inspected() sets, so whatever is in the list comes from the
    // charge.
    a.Car.MFKNextDue.reset();
    auto charge = c.charge;
    charge.Category = "insurance";
    a.Charges = {charge};
    auto list = build(req, {a}, {}, c.now);
    if (!*c.want) {
      EXPECT_TRUE(list.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0].Kind, "payment");
    EXPECT_EQ(list[0].Icon, "banknote");
    // Searches for the date only, since the detail wraps it in words and a day count.
    EXPECT_NE(list[0].Detail.find(c.want), std::string::npos) << c.name << ": " << list[0].Detail;
  }
  auto a = inspected("p", day(2030, 1, 1));
  a.Charges = {{.Category = "insurance", .Period = "month", .StartDate = day(2026, 1, 1)}};
  // The inspection of 2030 is still set here but sorts behind the payment, so index 0 is the
  // charge.
  EXPECT_EQ(build(req, {a})[0].Label, "Insurance – Payment");
}

TEST(Reminders, DisabledKinds) {
  // Stands in for the settings store: gives the value for a known key and otherwise the caller's
  // default, which must leave a kind switched on.
  auto settings = [](std::map<std::string, std::string> values) {
    return [values](std::string_view key, std::string_view def) {
      auto it = values.find(std::string(key));
      return it == values.end() ? std::string(def) : it->second;
    };
  };
  EXPECT_TRUE(DisabledReminderKinds(settings({})).empty());
  EXPECT_TRUE(DisabledReminderKinds(settings({{"remind_mfk", "0"}})).empty()) << "only \"false\" switches off";
  EXPECT_EQ(DisabledReminderKinds(settings({{"remind_payment", "false"}, {"remind_document", "false"}})),
            (DisabledKinds{{"document", true}, {"payment", true}}));

  auto a = vehicle("k", 1990);  // inspection, exhaust test, service, wheel change, tyre age and payment
  a.Car.MFKNextDue = day(2026, 6, 1);
  a.ServiceIntervals = {{.ID = "s", .Item = "brake_fluid", .NextDueDate = day(2026, 6, 1)}};
  // The changeover is due on 15 April 2026 and the tyres of week 10/2020 in March 2026, so both
  // are near enough to appear.
  a.Entries = {entry(day(2025, 10, 20), 0, "werkstatt", "", {{.Item = "seasonal_swap"}}),
               entry(day(2020, 4, 1), 0, "werkstatt", "", {{.Item = "tires", .Set = "S", .DOT = "1020"}})};
  a.Charges = {{.Category = "tax", .Period = "year", .StartDate = day(2020, 6, 1)}};
  model::UserDocument doc{.Title = "Doc", .ValidTo = day(2026, 7, 1)};
  auto req = requestIn("en");
  auto all = build(req, {a}, {doc});
  EXPECT_EQ(all.size(), 7u);
  // Wheel change and tyre age carry the kind "service" as well, so this one switch removes three
  // of the seven items.
  WithDisabledReminderKinds(req, DisabledReminderKinds(settings({{"remind_service", "false"}})));
  auto left = build(req, {a}, {doc});
  // Inspection and payment both fall on 1 June 2026 and keep their build order; the document
  // follows on 1 July.
  EXPECT_EQ(kinds(left), (std::vector<std::string>{"k:mfk", "k:payment", ":document", "k:abgas"}))
      << "service, wheel change and tyre age are gone; the exhaust test stays";
}

}  // namespace
}  // namespace movantra::reminders
