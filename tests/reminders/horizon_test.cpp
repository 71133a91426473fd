// Service intervals: the last completion from the journal and the horizon.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "model/cost.hpp"
#include "reminders/reminders.hpp"

namespace movantra::reminders {
namespace {

using namespace testing;
using model::ServiceItemTag;

// An interval without stated figures; 0 switches off the km or the months side.
EffInterval oil(int64_t km, int64_t months) { return {.item = "oil", .everyKm = km, .everyMonths = months}; }

// The oil change of the worked example: tagged on 1 March 2025 at 100000 km.
model::CarAnalysis oilCar() {
  auto a = vehicle("c1");
  a.Entries = {entry(day(2025, 3, 1), 100000, "werkstatt", "Service", {{.Item = "oil"}})};
  // 12,000 km after the change, so a 15,000 km interval has 3,000 km left.
  a.KmEnd = 112000;
  return a;
}

// Joins the two halves under test: intervalLastDone finds the last completion, and its values with
// their known flags go on to serviceHorizonFor. The daily distance is passed in, so a test can
// choose it freely.
std::optional<ServiceHorizon> horizon(const http::Request& req, const model::CarAnalysis& a, const EffInterval& iv,
                                      double daily, Time now) {
  auto last = intervalLastDone(a, iv);
  return serviceHorizonFor(req, iv.item, iv.everyKm, iv.everyMonths, last.km, last.kmKnown, last.dateKnown, daily, iv,
                           last.date, a.KmEnd, now);
}

TEST(Horizon, WhicheverSideComesFirst) {
  Time now = day(2026, 2, 1);
  auto de = requestIn("de"), en = requestIn("en");
  auto a = oilCar();
  auto h = horizon(de, a, oil(15000, 12), 20, now);
  ASSERT_TRUE(h);
  // Twelve months end on 1 March 2026, 28 days away; 3,000 km at 20 km a day take 150 days. The
  // smaller number wins, while the detail names both sides.
  EXPECT_EQ(h->days, 28) << "the date side (28) beats the km side (150)";
  EXPECT_EQ(h->detail, "geschätzt: in 3'000 km oder in 28 Tagen");
  EXPECT_EQ(horizon(en, a, oil(15000, 12), 20, now)->detail, "estimated: in 3,000 km or in 28 days");

  struct Case {
    const char* name;
    EffInterval iv;
    double daily;
    int64_t kmEnd;
    int64_t days;
    const char* detail;
  };
  EffInterval statedDate = oil(15000, 12);
  // Replaces the computed date of 1 March. At 10 km a day the km side takes 300 days, so the 181
  // days to the stated date win.
  statedDate.nextDueDate = day(2026, 8, 1);
  EffInterval statedKm = oil(15000, 0);
  // Replaces the computed 115,000 km: 500 km are left, which is 10 days at 50 km a day.
  statedKm.nextDueKm = 112500;
  // Without a daily distance the km side counts as 365 days, even when it is overdue, so the
  // kilometres then show only in the detail text.
  const Case cases[] = {
      {"no months, no daily distance: 365 days", oil(15000, 0), 0, 112000, 365, "estimated: in 3,000 km"},
      {"km side only, with a daily distance", oil(15000, 0), 20, 112000, 150, "estimated: in 3,000 km"},
      {"km overdue", oil(15000, 0), 0, 116500, 365, "estimated: 1,500 km overdue"},
      {"stated due date and computed km side", statedDate, 10, 112000, 181,
       "estimated: in 3,000 km or in 181 days"},
      {"stated due km", statedKm, 50, 112000, 10, "estimated: in 500 km"},
      {"a single day", oil(0, 12), 0, 112000, 1, "estimated: in 1 day"},
  };
  for (const auto& c : cases) {
    a.KmEnd = c.kmEnd;
    // The single-day row needs its own clock: 28 February 2026 is one day before the twelve months
    // end.
    Time at = c.days == 1 ? day(2026, 2, 28) : now;
    auto got = horizon(en, a, c.iv, c.daily, at);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->days, c.days) << c.name;
    EXPECT_EQ(got->detail, c.detail) << c.name;
  }
  a.KmEnd = 112000;
  auto overdue = horizon(en, a, oil(0, 6), 0, now);
  // Six months after 1 March 2025 is 1 September, 153 days before now.
  EXPECT_EQ(overdue->detail, "estimated: 153 days overdue");
  EXPECT_FALSE(horizon(en, a, oil(0, 0), 20, now)) << "neither side";
  EXPECT_FALSE(horizon(en, vehicle("empty"), oil(15000, 12), 20, now)) << "nothing known";
}

TEST(Horizon, ACarFirstRecordedAtItsOdometerIsNotDueInDays) {
  // No buy entry: first recorded 26 days ago at 52'350 km, with an oil change
  // at 50'000 km before that; the odometer says 52'600 now.
  const Time now = day(2026, 12, 16);
  model::Car car;
  car.ID = "c1";
  car.CurrentKm = 52600;
  std::vector<model::Entry> entries = {entry(day(2026, 11, 20), 52350, "werkstatt", "Ölwechsel")};
  // Runs the real analysis instead of setting totals by hand, because the point is which distance
  // it takes as driven: 52,600 - 52,350 = 250 km, not the whole odometer reading.
  const auto a = model::AnalyzeCarWithParams(car, entries, {}, model::AnalysisParams{}, {}, {}, {}, now);
  EXPECT_EQ(a.KmDriven, 250);
  const double daily = dailyDistance(a);
  EXPECT_LT(daily, 20) << "250 km in 26 days, not 52'600";
  auto h = horizon(requestIn("en"), a, oil(15000, 12), daily, now);
  ASSERT_TRUE(h);
  // 250 km in 26 days is just under 10 km a day. With 52,600 km taken as driven it would be about
  // 2,023 a day, and the 14,750 km left would be used up in some 7 days.
  EXPECT_GT(h->days, 7);
}

TEST(Horizon, StatedDueDateOutlivesALaterCompletion) {
  // Stated: last km 90000 and due on 1 May 2026; a tagged change at 100000 km follows.
  auto a = oilCar();
  EffInterval iv = oil(15000, 12);
  iv.lastKm = 90000;
  iv.nextDueDate = day(2026, 5, 1);
  auto last = intervalLastDone(a, iv);
  // The journal's 100,000 km is above the stated 90,000 km and replaces it.
  EXPECT_EQ(last.km, 100000);
  auto h = serviceHorizonFor(requestIn("en"), "oil", 15000, 12, last.km, last.kmKnown, last.dateKnown, 0, iv,
                             last.date, a.KmEnd, day(2026, 2, 1));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->days, 89) << "to the stated date, not to 1 March 2026";
  // 100,000 + 15,000 - 112,000 leaves 3,000 km; counted from the stated 90,000 km it would be
  // 7,000 km overdue. So the two sides can rest on different sources.
  EXPECT_EQ(h->detail, "estimated: in 3,000 km or in 89 days") << "the km side counts from the new completion";
}

TEST(LastCompletion, JournalAndStatedFigures) {
  auto tagged = [](Time d, int64_t km) { return entry(d, km, "werkstatt", "", {{.Item = "oil"}}); };
  // A mounted winter set since 68000 km on a vehicle at 80000 km.
  model::Entry swap = entry(day(2025, 10, 20), 68000, "werkstatt", "Radwechsel",
                            {{.Item = "seasonal_swap", .Mounted = "Winter"}});
  EffInterval statedKm = oil(15000, 12);
  statedKm.lastKm = 90000;
  // The km is lower than the tagged change's but the date is later, and the date decides.
  EffInterval statedLater = oil(15000, 12);
  statedLater.lastKm = 95000;
  statedLater.lastDate = day(2025, 6, 1);
  struct Case {
    const char* name;
    std::vector<model::Entry> entries;
    EffInterval iv;
    int64_t km;      // -1: not known
    Time date;       // {}: not known
  };
  // Tags rank above keywords, even when the tagged entry is older; among tagged entries the latest
  // wins. Keywords count only in workshop entries. For tyres the distance of the mounted set is
  // used: 80,000 - 12,000 = 68,000 km, with no date known for it.
  const Case cases[] = {
      {"untagged workshop entry by keyword",
       {entry(day(2025, 4, 2), 70000, "werkstatt", "Ölwechsel und Filter")}, oil(15000, 12), 70000, day(2025, 4, 2)},
      {"the same text on a fuel entry does not count",
       {entry(day(2025, 4, 2), 70000, "fuel", "Ölwechsel und Filter")}, oil(15000, 12), -1, {}},
      {"a tagged change beats a later untagged one",
       {tagged(day(2024, 1, 5), 60000), entry(day(2025, 4, 2), 70000, "werkstatt", "Ölwechsel")}, oil(15000, 12), 60000,
       day(2024, 1, 5)},
      {"the latest tagged change wins",
       {tagged(day(2024, 1, 5), 60000), tagged(day(2025, 1, 5), 75000)}, oil(15000, 12), 75000, day(2025, 1, 5)},
      {"a tagged change above a stated km wins", {tagged(day(2025, 3, 1), 100000)}, statedKm, 100000, day(2025, 3, 1)},
      {"a stated date later than the tagged change keeps the stated values", {tagged(day(2025, 3, 1), 100000)},
       statedLater, 95000, day(2025, 6, 1)},
      {"tyres: the mounted set ran 12000 km", {swap}, {.item = "tires", .everyKm = 40000}, 68000, {}},
      {"tyres by entry kind", {entry(day(2024, 9, 1), 50000, "tires", "")}, {.item = "tires", .everyKm = 40000}, 50000,
       day(2024, 9, 1)},
  };
  for (const auto& c : cases) {
    auto a = vehicle("c1");
    a.Entries = c.entries;
    a.KmEnd = 80000;
    auto got = intervalLastDone(a, c.iv);
    EXPECT_EQ(got.kmKnown, c.km >= 0) << c.name;
    // The km value means something only when its flag is set, so it is compared only then; the
    // same goes for the date below.
    if (c.km >= 0) {
      EXPECT_EQ(got.km, c.km) << c.name;
    }
    EXPECT_EQ(got.dateKnown, c.date != Time{}) << c.name;
    if (c.date != Time{}) {
      EXPECT_EQ(model::formatDate(got.date), model::formatDate(c.date)) << c.name;
    }
  }
}

TEST(LastCompletion, KeywordsMatchWhereAWordBegins) {
  struct Case {
    const char* description;
    const char* item;
    bool found;
  };
  // A keyword has to start a word, so the "oil" inside "Spoiler" does not count, but what follows
  // it is free, as in "Ölwechsel". "Motoröl" is found while "Getriebeöl" and "Hydrauliköl" are
  // not, so a plain search for "öl" would be wrong. Capital umlauts, an umlaut written as letter
  // plus combining mark, and an invalid byte in the text must not prevent a match.
  const Case cases[] = {
      {"Spoiler montiert", "oil", false},
      {"Toilettenpapier", "oil", false},
      {"Motoröl nachgefüllt", "oil", true},
      {"ÖLWECHSEL bei 80'000", "oil", true},
      {"Motoro\xCC\x88l (decomposed)", "oil", true},
      {"Oil change", "oil", true},
      {"Bremsflüssigkeit ersetzt", "brake_fluid", true},
      {"Bremsflüssigkeitswechsel", "brake_fluid", true},
      {"Bremsbeläge vorne", "brake_fluid", false},
      {"Getriebeöl gewechselt", "oil", false},
      {"Hydrauliköl", "oil", false},
      {"Motoröl", "oil", true},
      {"Ölwechsel", "oil", true},
      {"Ölfilter", "oil", true},
      {"Winterreifen montiert", "tires", true},
      {"Pneus gewechselt", "tires", true},
      {"Räder eingelagert", "tires", true},
      {"Pollenfilter", "cabin_filter", true},
      {"Scheibenwischer", "cabin_filter", false},
      {"Zahnriemen", "timing_belt", false},  // no keywords: only tags find it
      {"bad \xFF byte, öl", "oil", true},
  };
  for (const auto& c : cases) {
    auto a = vehicle("c1");
    a.Entries = {entry(day(2025, 1, 1), 1000, "werkstatt", c.description)};
    // The interval has no stated km, so kmKnown can only come from the entry's text.
    auto got = intervalLastDone(a, {.item = c.item, .everyKm = 10000});
    EXPECT_EQ(got.kmKnown, c.found) << c.description << " / " << c.item;
  }
}

TEST(Intervals, StoredOrDefaultsNeverMixed) {
  auto a = vehicle("c1");
  auto defaults = effectiveIntervals(a);
  ASSERT_FALSE(defaults.empty());
  // An empty id marks a default interval; stored ones keep their own.
  for (const auto& iv : defaults) EXPECT_TRUE(iv.id.empty()) << iv.item;
  EXPECT_EQ(defaults.front().item, "oil");
  a.ServiceIntervals = {{.ID = "si1", .Item = "brake_fluid", .EveryMonths = 24, .NextDueKm = 120000}};
  auto stored = effectiveIntervals(a);
  // One stored interval is enough to drop all the defaults, so oil is gone here although nothing
  // replaces it.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "si1");
  // A due km alone is enough to count as stated; no date is needed.
  EXPECT_TRUE(stored[0].hasStatedDue());
  EXPECT_DOUBLE_EQ(drivingStyleFactor(1), 1.3);
  EXPECT_DOUBLE_EQ(drivingStyleFactor(0), 0.7);
  // Styles outside 0 to 1 are clamped: 7 acts like 1 and -1 like 0.
  EXPECT_DOUBLE_EQ(drivingStyleFactor(7), 1.3);
  EXPECT_DOUBLE_EQ(drivingStyleFactor(-1), 0.7);
}

}  // namespace
}  // namespace movantra::reminders
