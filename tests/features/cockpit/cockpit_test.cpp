// The yearly roll-up and the overview's view record, in Europe/Zurich.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "car_fixtures.hpp"
#include "features/cockpit/view.hpp"

namespace movantra::features::cockpit {
namespace {

using namespace movantra::testing;
using model::CarAnalysis;

// Half a cent: the expected amounts below are written to two decimals, so 101.85 stands for
// anything from 101.845 to 101.855.
constexpr double kCent = 0.005;
const model::Time kNow = local(2026, 3, 15, 12);

// Gives the entry lines without touching its own amount, so the two may disagree. The tests use
// that to tell which of them was booked.
model::Entry withLines(model::Entry e, std::vector<std::pair<double, std::string>> lines) {
  for (auto& [amount, kind] : lines) e.Positions.push_back({.Amount = amount, .Kind = kind});
  return e;
}

TEST(Rollup, NothingToRollUp) {
  for (const auto& cars : {std::vector<CarAnalysis>{}, std::vector{carOf("a", {entry(day(2023, 5, 1), "fuel", 80)})}}) {
    auto r = carcharts::cockpitRollup(cars, 2025, kNow);
    EXPECT_EQ(r.Year, 2025);
    for (size_t k = 0; k < 12; ++k) {
      EXPECT_EQ(r.Monthly[k], 0);
      EXPECT_EQ(r.MonthlyKm[k], 0);
    }
    EXPECT_TRUE(r.ByCategory.empty());
    EXPECT_EQ(r.Total, 0);
    EXPECT_EQ(r.Km, 0);
  }
}

// A year is 8766 hours: a monthly 100 books by the hours of each local month,
// DST months and leap years included.
TEST(Rollup, MonthlyChargeByTheHoursOfEachMonth) {
  // The purchase in 2020 opens the ownership window before the years tested, so the charge runs
  // through the whole of each.
  auto car = carOf("a", {entry(day(2020, 1, 1), "buy", 1)}, {charge("insurance", 100, "month")});
  struct Case {
    int year;
    size_t month;  // 0 = January
    double want;
  } cases[] = {
      {2025, 0, 101.85},  // 744 h
      {2025, 1, 91.99},   // 672 h
      {2025, 2, 101.71},  // 743 h: clocks go forward on 30 March
      {2025, 9, 101.98},  // 745 h: clocks go back on 26 October
      {2024, 1, 95.28},   // 696 h in a leap year
  };
  // The rate is 100 * 12 / 8766 = 0.13689 per hour. January's 744 hours give 101.85, February's
  // 672 give 91.99, and the hour lost in March 2025 brings 743 hours to 101.71.
  for (auto c : cases)
    EXPECT_NEAR(carcharts::cockpitRollup(std::span(&car, 1), c.year, kNow).Monthly[c.month], c.want, kCent) << c.year;
  auto y2025 = carcharts::cockpitRollup(std::span(&car, 1), 2025, kNow);
  EXPECT_NEAR(y2025.Total, 1199.18, kCent);
  EXPECT_NEAR(y2025.ByCategory.at("insurance"), 1199.18, kCent);
  EXPECT_NEAR(carcharts::cockpitRollup(std::span(&car, 1), 2024, kNow).Total, 1202.46, kCent);
}

// Fixes the yearly factor of each known period, and that an unknown word or an empty string counts
// as one payment a year instead of failing or booking nothing.
TEST(Rollup, PeriodsPerYear) {
  struct Case {
    const char* period;
    double perYear;
  } cases[] = {{"week", 52}, {"month", 12}, {"quarter", 4}, {"year", 1}, {"fortnight", 1}, {"", 1}};
  for (auto c : cases) {
    auto car = carOf("a", {entry(day(2020, 1, 1), "buy", 1)}, {charge("tax", 10, c.period)});
    EXPECT_NEAR(carcharts::cockpitRollup(std::span(&car, 1), 2025, kNow).Total, 10 * c.perYear * 8760 / 8766, 1e-9)
        << c.period;
  }
}

TEST(Rollup, CurrentYearStopsChargesAtNowButTakesLaterEntries) {
  auto car = carOf("a", {entry(day(2020, 1, 1), "buy", 1), entry(day(2026, 5, 10), "cleaning", 50)},
                   {charge("insurance", 100, "month")});
  auto r = carcharts::cockpitRollup(std::span(&car, 1), 2026, kNow);
  EXPECT_NEAR(r.Monthly[0], 101.85, kCent);
  // From 1 March to noon on the 15th there are 14 * 24 + 12 = 348 hours, which at 1200 / 8766 per
  // hour gives about 47.64. Summer time starts later in the month, so no hour is missing from the
  // sum.
  EXPECT_NEAR(r.Monthly[2], 1200.0 * (14 * 24 + 12) / 8766, 1e-9);  // 1 March to 15 March noon
  EXPECT_NEAR(r.Monthly[3], 0, 1e-12);
  EXPECT_NEAR(r.Monthly[4], 50, 1e-12);
  EXPECT_NEAR(r.ByCategory.at("cleaning"), 50, 1e-12);
}

TEST(Rollup, ChargesFollowTheOwnershipWindowEntriesDoNot) {
  // Purchase and sale bound the monthly tax, 184 days or about 604. The entry of 40 is dated
  // before both, which shows that entries are booked by their date alone.
  auto buy = day(2024, 3, 1), sell = day(2024, 9, 1);
  auto car = carOf("a", {entry(day(2024, 2, 10), "werkstatt", 40), entry(buy, "buy", 9000), entry(sell, "sell", 7000)},
                   {charge("tax", 100, "month")});
  auto r = carcharts::cockpitRollup(std::span(&car, 1), 2024, kNow);
  EXPECT_NEAR(r.Monthly[0], 0, 1e-12);
  EXPECT_NEAR(r.Monthly[1], 40, 1e-12);  // before the purchase, still in its month
  for (size_t k = 9; k < 12; ++k) EXPECT_NEAR(r.Monthly[k], 0, 1e-12) << k;
  EXPECT_NEAR(r.ByCategory.at("tax"), 1200 * model::hoursBetween(buy, sell) / 8766, 1e-9);
  EXPECT_FALSE(r.ByCategory.contains("buy"));
  EXPECT_FALSE(r.ByCategory.contains("sell"));
}

// As soon as one line has a kind, the lines replace the entry's amount: 300 goes to tires, 150
// without a kind falls back to the entry's own category, and the lines of 0 and -20 are dropped.
// April therefore gets 450 from the first entry, not 500, plus 120 from the second.
TEST(Rollup, OperatingEntriesBookTheirLinesWhenOneHasAKind) {
  auto car = carOf("a", {withLines(entry(day(2025, 4, 3), "werkstatt", 500),
                                   {{300, "tires"}, {150, ""}, {0, "fee"}, {-20, "other"}}),
                         withLines(entry(day(2025, 4, 9), "cleaning", 120), {{100, ""}}),  // no kind: the entry
                         entry(day(2025, 4, 20), "", 70),                                  // no category: nothing
                         entry(day(2025, 6, 1), "electricity", 30.5), entry(day(2025, 6, 2), "fuel", -10)});
  auto r = carcharts::cockpitRollup(std::span(&car, 1), 2025, kNow);
  EXPECT_NEAR(r.Monthly[3], 450 + 120, 1e-12);
  // Comparing the whole map also proves that no key exists for fee, other or the empty category.
  // Unlike a negative line, the negative fuel entry is booked as it is.
  EXPECT_EQ(r.ByCategory, (std::map<std::string, double>{
                              {"cleaning", 120}, {"electricity", 30.5}, {"fuel", -10}, {"tires", 300}, {"werkstatt", 150}}));
  EXPECT_NEAR(r.Total, 590.5, 1e-12);
}

TEST(Rollup, EnergyGapAcrossNewYearSplitsByDuration) {
  CarAnalysis car = carOf("a", {entry(day(2020, 1, 1), "buy", 1)});
  // Twenty days cost 200, so a day costs 10: twelve days fall in December and eight in January.
  // The second gap has no length, so a split by duration would divide by zero; the third has a
  // length but costs nothing.
  car.EnergyStreams.push_back({.Category = "fuel", .Gaps = {gap(local(2024, 12, 20), local(2025, 1, 9), 200),
                                                            gap(local(2025, 2, 1), local(2025, 2, 1), 50),
                                                            gap(local(2025, 3, 1), local(2025, 3, 9), 0)}});
  auto y2024 = carcharts::cockpitRollup(std::span(&car, 1), 2024, kNow),
       y2025 = carcharts::cockpitRollup(std::span(&car, 1), 2025, kNow);
  EXPECT_NEAR(y2024.Monthly[11], 120, 1e-9);  // 12 of 20 days
  EXPECT_NEAR(y2024.Monthly[0], 0, 1e-12);    // nothing in the January of the first year
  EXPECT_NEAR(y2024.ByCategory.at("fuel"), 120, 1e-9);
  EXPECT_NEAR(y2025.Monthly[0], 80, 1e-9);
  EXPECT_NEAR(y2025.Total, 80, 1e-9);  // the empty and the free gap book nothing
}

TEST(Rollup, KilometresByMonthFromInterpolatedReadings) {
  // 2000 km between 15 January and 15 March (59 days); February's 28 days get 949.
  auto car = carOf("a", {entry(day(2025, 1, 15), "fuel", 50, 1000), entry(day(2025, 3, 15), "fuel", 60, 3000)});
  auto r = carcharts::cockpitRollup(std::span(&car, 1), 2025, kNow);
  EXPECT_EQ(r.MonthlyKm[1], 949);
  // The yearly figure is the sum of the rounded months. Here the roundings cancel out and give
  // 2000 again; with the two halves further down, 5 km driven become 6.
  EXPECT_EQ(r.Km, 2000);
  EXPECT_EQ(r.MonthlyKm[5], 0);

  // An entry saved without a reading (km 0) is no odometer point: no dip, no rise from 0.
  auto withBlank = car;
  // The blank entry goes between the two others, which keeps the list in date order. Were its 0
  // taken as a reading, the car would fall from 1000 to 0 and then appear to drive 3000 km up to
  // 15 March.
  withBlank.Entries.insert(withBlank.Entries.begin() + 1, entry(day(2025, 2, 15), "fuel", 55, 0));
  EXPECT_EQ(carcharts::cockpitRollup(std::span(&withBlank, 1), 2025, kNow).MonthlyKm, r.MonthlyKm);

  // Half a kilometre rounds away from zero: 2.5 + 2.5 gives 6.
  auto halves = carOf("b", {entry(local(2025, 2, 15), "fuel", 1, 100), entry(local(2025, 3, 15), "fuel", 1, 105)});
  auto h = carcharts::cockpitRollup(std::span(&halves, 1), 2025, kNow);
  EXPECT_EQ(h.MonthlyKm[1], 3);
  EXPECT_EQ(h.MonthlyKm[2], 3);
  EXPECT_EQ(h.Km, 6);

  // A falling stretch books nothing.
  auto falling = carOf("c", {entry(local(2025, 4, 1), "fuel", 1, 5000), entry(local(2025, 5, 1), "fuel", 1, 4000)});
  EXPECT_EQ(carcharts::cockpitRollup(std::span(&falling, 1), 2025, kNow).MonthlyKm[3], 0);

  // Without journal entries there is only the closing point.
  CarAnalysis bare = carOf("d", {}, {charge("tax", 10, "year")});
  bare.KmEnd = 5000;
  EXPECT_EQ(carcharts::odometerPoints(bare, kNow).size(), 1u);
  EXPECT_EQ(carcharts::cockpitRollup(std::span(&bare, 1), 2026, kNow).Km, 0);
}

// The roll-ups of many years from one pass are each year's roll-up to the
// bit: the same sums in the same order, the same categories.
TEST(Rollup, ManyYearsInOnePassEqualEachYearAlone) {
  // Many of these amounts are decimals that binary floating point cannot hold exactly, so adding
  // them in another order could change the last bits. The dates sit where a year may be misjudged:
  // 31 December, 1 January and 29 February.
  CarAnalysis a = carOf("a",
                        {entry(day(2022, 11, 3), "buy", 20000, 100),
                         withLines(entry(day(2023, 4, 9), "service", 450.35, 9000), {{300.1, "tires"}, {150.25, ""}}),
                         entry(day(2023, 12, 31), "fuel", 81.7, 12000), entry(day(2024, 1, 1), "fuel", 0.3, 12040),
                         entry(day(2024, 2, 29), "electricity", 12.05), entry(day(2025, 6, 2), "fuel", -10, 30000),
                         entry(day(2026, 2, 1), "repair", 1234.56, 41000)},
                        {charge("insurance", 1111.11, "year"), charge("tax", 37.3, "quarter")});
  a.EnergyStreams.push_back({.Category = "fuel", .Gaps = {gap(local(2023, 12, 20), local(2024, 1, 9), 200.01)}});
  CarAnalysis b = carOf("b",
                        {entry(day(2024, 5, 5), "buy", 9000, 50000), entry(day(2025, 7, 7), "vignette", 40),
                         entry(day(2025, 8, 8), "sell", 7000, 61000)},
                        {charge("parking_fixed", 95.5, "month")});
  const std::vector<CarAnalysis> cars{a, b};
  // The years come unsorted, with 2024 twice and with 2019, in which neither car has an entry. The
  // results must follow this list place by place, not sorted and not merged.
  const std::vector<int> years{2026, 2022, 2023, 2024, 2025, 2024, 2019};
  for (std::span<const CarAnalysis> set : {std::span<const CarAnalysis>(cars), std::span<const CarAnalysis>(&a, 1)}) {
    const uint64_t before = carcharts::rollupPasses();
    const auto all = carcharts::cockpitRollups(set, years, kNow);
    EXPECT_EQ(carcharts::rollupPasses() - before, 1u);
    ASSERT_EQ(all.size(), years.size());
    for (size_t i = 0; i < years.size(); ++i) {
      const auto one = carcharts::cockpitRollup(set, years[i], kNow);
      EXPECT_EQ(all[i].Year, one.Year);
      EXPECT_EQ(all[i].Monthly, one.Monthly) << years[i];
      EXPECT_EQ(all[i].MonthlyKm, one.MonthlyKm) << years[i];
      EXPECT_EQ(all[i].ByCategory, one.ByCategory) << years[i];
      EXPECT_EQ(all[i].Total, one.Total) << years[i];
      EXPECT_EQ(all[i].Km, one.Km) << years[i];
    }
  }
  EXPECT_TRUE(carcharts::cockpitRollups(cars, {}, kNow).empty());
}

TEST(Rollup, Interpolation) {
  // Two readings share 11 January. At that instant the later one in the list, 300, wins, so the
  // line climbs from 100 towards 200, jumps, and goes on from 300 to 500: 6 January gives 150 and
  // 16 January gives 400. Before the first and after the last point the value stays flat instead
  // of being extended.
  std::vector<carcharts::KmPoint> pts{
      {local(2025, 1, 1), 100}, {local(2025, 1, 11), 200}, {local(2025, 1, 11), 300}, {local(2025, 1, 21), 500}};
  struct Case {
    model::Time t;
    double want;
  } cases[] = {{local(2024, 6, 1), 100},     {local(2025, 1, 1), 100}, {local(2025, 1, 6), 150},
               {local(2025, 1, 11), 300},    {local(2025, 1, 16), 400}, {local(2025, 1, 21), 500},
               {local(2026, 1, 1), 500}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(carcharts::interpKm(pts, c.t), c.want) << model::formatRFC3339(c.t);
  EXPECT_EQ(carcharts::interpKm({}, kNow), 0);
}

TEST(Rollup, OwnershipWindow) {
  // A purchase starts the window even when an older entry exists; without one the first entry
  // does, and without a sale the window ends at now. A car with no entries gets an empty window at
  // now.
  auto buy = day(2021, 4, 1), first = day(2020, 1, 5), sell = day(2023, 7, 1);
  struct Case {
    CarAnalysis car;
    model::Time start, end;
  } cases[] = {
      {carOf("a", {entry(first, "fuel", 1), entry(buy, "buy", 1), entry(sell, "sell", 1)}), buy, sell},
      {carOf("b", {entry(first, "fuel", 1), entry(sell, "werkstatt", 1)}), first, kNow},
      {carOf("c", {}), kNow, kNow},
  };
  for (const auto& c : cases) {
    auto [s, e] = carcharts::ownershipWindow(c.car, kNow);
    EXPECT_EQ(s, c.start) << c.car.Car.ID;
    EXPECT_EQ(e, c.end) << c.car.Car.ID;
  }
}

TEST(Rollup, BucketsAndYear) {
  auto b = carcharts::bucketsFromMap({{"fuel", 300}, {"tax", 0}, {"fee", -5}, {"tires", 900}, {"cleaning", 20}});
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].Category, "tires");
  EXPECT_EQ(b[1].Category, "fuel");
  EXPECT_EQ(b[2].Category, "cleaning");
  EXPECT_TRUE(carcharts::bucketsFromMap({}).empty());
  EXPECT_EQ(carcharts::cockpitYear(2019), 2019);
  EXPECT_EQ(carcharts::cockpitYear(0), carcharts::localYear(model::now()));
  EXPECT_EQ(carcharts::cockpitYear(-3), carcharts::localYear(model::now()));
}

// ---- weekly series

TEST(Series, WeeksOfAPastYearAndTheFirstDaysOfTheCurrentOne) {
  auto car = carOf("a", {entry(day(2020, 1, 1), "buy", 1, 1000), entry(day(2025, 6, 1), "fuel", 80, 9000)},
                   {charge("tax", 10, "week")});
  // On the morning of 5 January the first week of 2026 is not over, so there is no point to draw
  // yet. The finished year 2025 has 365 days, 52 weeks and one day, hence 53 points.
  auto fifth = local(2026, 1, 5, 9);
  EXPECT_TRUE(carcharts::cockpitSeries({car}, 2026, fifth).empty());
  auto prev = carcharts::cockpitSeries({car}, 2025, fifth);
  ASSERT_EQ(prev.size(), 53u);
  EXPECT_NEAR(prev.back().Cost, 80 + 520 * 8760 / 8766.0, 1e-6);  // the whole year at the last point
  EXPECT_TRUE(carcharts::cockpitSeries({car}, 2027, fifth).empty());  // not begun

  auto v = buildCockpit({car}, 2026, {}, fifth);
  EXPECT_TRUE(v.Series.empty());
  EXPECT_EQ(v.PrevSeries.size(), 53u);
  EXPECT_EQ(v.CostSparkSVG(), "");
  EXPECT_EQ(v.KmSparkSVG(), "");
  EXPECT_EQ(v.PerKmSparkSVG(), "");
  EXPECT_NE(buildCockpit({car}, 2025, {}, fifth).CostSparkSVG(), "");
}

TEST(Series, KilometresNeverFall) {
  // The second reading falls from 1000 to 800. The series has to stay level through the dip, and
  // its end counts 2000 - 1000 = 1000 km; adding up the rises would give 1200.
  auto car = carOf("a", {entry(local(2025, 1, 10), "fuel", 1, 1000), entry(local(2025, 2, 10), "fuel", 1, 800),
                         entry(local(2025, 3, 10), "fuel", 1, 2000)});
  auto s = carcharts::cockpitSeries({car}, 2025, kNow);
  ASSERT_EQ(s.size(), 53u);
  for (size_t i = 1; i < s.size(); ++i) EXPECT_GE(s[i].Km, s[i - 1].Km) << i;
  EXPECT_DOUBLE_EQ(s.back().Km, 1000);  // from the start reading to the last
}

TEST(Series, CostUpToIncludesBothEnds) {
  auto from = local(2025, 1, 1), to = local(2025, 1, 8);
  auto car = carOf("a", {entry(from, "fuel", 10), entry(to, "cleaning", 5), entry(local(2025, 1, 8, 1), "fee", 99)});
  EXPECT_DOUBLE_EQ(carcharts::carCostUpTo(car, from, to, from, to), 15);
  car.Charges = {charge("tax", 8766, "year")};  // one per hour
  // The last two arguments bound the charge but not the entries: the entry of 1 January still
  // counts although the window opens on the 2nd. From there to 8 January are 6 * 24 = 144 hours at
  // 1 each, so the sum is 159.
  EXPECT_NEAR(carcharts::carCostUpTo(car, from, to, local(2025, 1, 2), kNow), 15 + 6 * 24, 1e-9);
}

// ---- view record

TEST(CockpitView, EmptyProfile) {
  auto v = buildCockpit({}, 2026, {}, kNow);
  EXPECT_EQ(v.Year, 2026);
  EXPECT_EQ(v.AvailableYears, (std::vector<int64_t>{2026}));
  EXPECT_EQ(v.Rollup.Total, 0);
  EXPECT_TRUE(v.Buckets.empty());
  EXPECT_EQ(v.Primary, nullptr);
  EXPECT_TRUE(v.OpenReminders.empty());
  EXPECT_TRUE(v.Recent.empty());
  EXPECT_TRUE(v.Series.empty() && v.PrevSeries.empty());
  EXPECT_FALSE(v.HasPrev || v.HasSoonest || v.ShowCostDelta() || v.ShowPerKmDelta() || v.ShowKmDelta() ||
               v.ShowPrimaryCostDelta());
}

TEST(CockpitView, PrimaryVehicle) {
  // Builds cars that differ just in what the choice depends on. The cases fix the order of it: a
  // car that is sold or scrapped is out, then the stored flag decides, then the rank, then the
  // place in the list.
  auto unsold = [](std::string id, bool primary, int64_t rank) {
    auto c = carOf(id, {entry(day(2025, 1, 1), "buy", 1)});
    c.Car.IsPrimary = primary;
    c.Rank = rank;
    return c;
  };
  auto sold = [&](std::string id, bool primary, int64_t rank) {
    auto c = unsold(id, primary, rank);
    c.IsSold = true;
    return c;
  };
  // Scrapped: a disposal date and no sale entry; the stored flag stays.
  auto scrapped = [&](std::string id, bool primary, int64_t rank) {
    auto c = unsold(id, primary, rank);
    c.Car.DisposedAt = day(2025, 6, 1);
    return c;
  };
  struct Case {
    std::vector<CarAnalysis> cars;
    std::string want;  // empty: none
  } cases[] = {
      {{unsold("r1", false, 1), unsold("p", true, 2)}, "p"},
      {{unsold("a", false, 2), unsold("r1", false, 1)}, "r1"},
      {{unsold("a", false, 0), unsold("b", false, 0)}, "a"},
      {{sold("p", true, 1), unsold("b", false, 0)}, "b"},
      {{sold("a", true, 1), sold("b", false, 0)}, ""},
      {{scrapped("p", true, 1), unsold("b", false, 0)}, "b"},
      {{scrapped("a", false, 1), unsold("b", false, 2)}, "b"},
  };
  for (const auto& c : cases) {
    // The reminder carries the wanted ID. In the case without a primary vehicle that ID is the
    // empty string, so a filter that merely compared it with an empty ID would return it;
    // PrimaryReminders must return nothing.
    auto v = buildCockpit(c.cars, 2026, {{.CarID = c.want, .DueInDays = 3, .Status = "soon"}}, kNow);
    EXPECT_EQ(v.Primary ? v.Primary->Car.ID : "", c.want);
    if (v.Primary) {
      EXPECT_EQ(v.Primary, &c.cars[size_t(v.Primary - c.cars.data())]);  // into the caller's list
    } else {
      EXPECT_TRUE(v.PrimaryReminders().empty());
      EXPECT_EQ(v.PrimaryCur.Total, 0);
      EXPECT_EQ(v.PrimaryPrev.Total, 0);
    }
  }
}

TEST(CockpitView, OpenRemindersKeepOverdueSoonAndAwaitingInOrder) {
  auto car = carOf("p", {entry(day(2025, 1, 1), "buy", 1)});
  // The reminders come unsorted and one belongs to another car. Four of the five are open, since
  // ok is dropped, and they must keep this order: the last one given, with -9, stays last although
  // it is the most pressing dated one.
  std::vector<Reminder> given{{.CarID = "x", .DueInDays = -4, .Status = "overdue"},
                              {.CarID = "p", .DueInDays = 2, .Status = "soon"},
                              {.CarID = "p", .DueInDays = 90, .Status = "ok"},
                              {.CarID = "p", .Label = "MFK", .DueInDays = -40, .Status = "awaiting"},
                              {.CarID = "p", .DueInDays = -9, .Status = "overdue"}};
  std::vector cars{car};  // the view refers into the list
  auto v = buildCockpit(cars, 2026, given, kNow);
  ASSERT_EQ(v.OpenReminders.size(), 4u);
  EXPECT_EQ(v.OpenReminders[0].DueInDays, -4);
  EXPECT_EQ(v.OpenReminders[2].Status, "awaiting");
  EXPECT_EQ(v.OpenReminders[3].DueInDays, -9);
  EXPECT_TRUE(v.HasSoonest);
  EXPECT_EQ(v.SoonestDueDays, -9) << "an awaiting inspection has no date to count to";
  EXPECT_EQ(v.Awaiting, "MFK");
  auto mine = v.PrimaryReminders();
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0].DueInDays, 2);

  // Alone, the awaiting inspection still makes one open item.
  auto alone = buildCockpit(cars, 2026, {given[3]}, kNow);
  EXPECT_EQ(alone.OpenReminders.size(), 1u);
  EXPECT_FALSE(alone.HasSoonest);
}

// The month starts are local midnights; they must agree with mktime in zones
// with summer time on either hemisphere and over a zone whose offset changed.
TEST(CockpitCalendar, MonthStartsAreLocalMidnights) {
  const char* old = getenv("TZ");
  // Copied because setenv may change or free the text that getenv pointed to.
  std::string saved = old ? old : "";
  for (const char* zone : {"Europe/Zurich", "America/Sao_Paulo", "Pacific/Apia", "UTC"}) {
    setenv("TZ", zone, 1);
    tzset();
    // Month 13 is January of the next year, so the end of a month can be asked for as the start of
    // month + 1, December included. mktime carries month index 12 over in the same way.
    for (int year = 1975; year <= 2035; ++year)
      for (int month = 1; month <= 13; ++month) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = 1;
        // A negative value lets mktime find out whether summer time holds on that date; with 0 the
        // months in summer time would come out an hour late.
        tm.tm_isdst = -1;
        model::Time want(std::chrono::seconds(std::mktime(&tm)));
        ASSERT_EQ(carcharts::localMonthStart(year, month), want) << zone << " " << year << "-" << month;
      }
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(CockpitView, ProjectionAndComparisons) {
  CockpitView v;
  v.Year = 2026;
  auto start = carcharts::localMonthStart(2026, 1), end = carcharts::localMonthStart(2027, 1);
  // The view asks its Clock for the time, so the test can place it at exactly a quarter of the
  // year. 5000 km in a quarter project to 20000, and the comparison uses that figure: 2000 above
  // last year's 18000.
  v.Clock = [=] { return start + (end - start) / 4; };
  v.Rollup.Km = 5000;
  v.Rollup.Total = 1500;
  v.Prev.Km = 18000;
  v.Prev.Total = 6000;
  v.HasPrev = true;
  EXPECT_DOUBLE_EQ(v.elapsedFraction(), 0.25);
  EXPECT_EQ(v.ProjectedKm(), 20000);
  EXPECT_TRUE(v.IsKmProjected());
  EXPECT_TRUE(v.ShowKmDelta());
  EXPECT_EQ(v.KmDelta(), 2000);
  // The cost is compared as it stands, not projected: 1500 against 6000 is 75 per cent less. Per
  // kilometre it is 0.30 against 0.333, also from the unprojected figures.
  EXPECT_DOUBLE_EQ(v.CostDeltaPct(), -75);
  EXPECT_DOUBLE_EQ(v.PerKmDelta(), 0.3 - 6000.0 / 18000);
  EXPECT_TRUE(v.ShowPerKmDelta());

  v.Clock = [=] { return start; };  // the first instant of the year
  // Nothing of the year has passed, so a projection would divide by zero; the driven distance is
  // returned as it is.
  EXPECT_EQ(v.elapsedFraction(), 0);
  EXPECT_EQ(v.ProjectedKm(), 5000);

  v.Year = 2025;  // a past year
  v.Clock = [] { return kNow; };
  EXPECT_EQ(v.elapsedFraction(), 1);
  EXPECT_EQ(v.ProjectedKm(), 5000);
  EXPECT_FALSE(v.IsKmProjected());
}

TEST(CockpitView, PreviousYearWithCostButNoKilometres) {
  auto car = carOf("a", {entry(day(2025, 5, 1), "cleaning", 100), entry(day(2026, 2, 1), "cleaning", 50)});
  auto v = buildCockpit({car}, 2026, {}, kNow);
  EXPECT_TRUE(v.HasPrev);
  EXPECT_TRUE(v.ShowCostDelta());
  EXPECT_DOUBLE_EQ(v.CostDeltaPct(), -50);
  EXPECT_FALSE(v.ShowKmDelta());
  EXPECT_EQ(v.CostPerKm(), 0);
  EXPECT_FALSE(v.ShowPerKmDelta());
  EXPECT_EQ(v.PerKmSparkSVG(), "");
  EXPECT_EQ(v.Buckets.size(), 1u);
  EXPECT_TRUE(v.ShowPrimaryCostDelta());
  EXPECT_DOUBLE_EQ(v.PrimaryCostDeltaPct(), -50);
  EXPECT_EQ(v.AvailableYears, (std::vector<int64_t>{2026, 2025}));
}

TEST(CockpitView, PrimaryMonthlyBars) {
  auto car = carOf("a", {entry(day(2025, 3, 1), "fuel", 40), entry(day(2026, 1, 9), "fuel", 60),
                         entry(day(2026, 2, 9), "fuel", 30)});
  auto v = buildCockpit({car}, 2026, {}, kNow);
  auto svg = cockpitSparkSVG(v);
  EXPECT_NE(svg.find("class=\"haupt-spark\""), std::string::npos) << svg;
  // Accented bars up to March, the current month: January and February hold costs.
  auto past = v;
  past.Clock = [] { return local(2027, 6, 1); };
  EXPECT_NE(cockpitSparkSVG(past), svg);
}

// A kept list works the view's figures out once per year and instant; the
// view of a repeat render is the first one's, and a list with a written car
// (a new list) is worked out afresh.
TEST(CockpitView, KeptListDerivesOncePerYearAndInstant) {
  auto fleet = [](double fuel) {
    std::vector<CarAnalysis> cars{
        carOf("a",
              {entry(day(2024, 5, 1), "buy", 9000, 1000), entry(day(2025, 5, 1), "fuel", 60, 5000),
               entry(day(2026, 2, 1), "fuel", fuel, 8000)},
              {charge("insurance", 900, "year")}),
        carOf("b", {entry(day(2025, 3, 1), "cleaning", 40), entry(day(2026, 1, 9), "werkstatt", 310.55, 1200)})};
    // The marks are set on the cars in their final list. Returning the vector moves it as a whole,
    // without copying a car, so the marks survive; the plain copy made further down loses them.
    for (auto& c : cars) c.Kept.keep();
    return cars;
  };
  auto same = [](const CockpitView& x, const CockpitView& y) {
    EXPECT_EQ(x.Rollup.Monthly, y.Rollup.Monthly);
    EXPECT_EQ(x.Rollup.ByCategory, y.Rollup.ByCategory);
    EXPECT_EQ(x.Prev.Monthly, y.Prev.Monthly);
    EXPECT_EQ(x.PrimaryCur.Monthly, y.PrimaryCur.Monthly);
    EXPECT_EQ(x.AvailableYears, y.AvailableYears);
    EXPECT_EQ(x.CostSparkSVG(), y.CostSparkSVG());
    EXPECT_EQ(x.KmSparkSVG(), y.KmSparkSVG());
    EXPECT_EQ(cockpitSparkSVG(x), cockpitSparkSVG(y));
    EXPECT_EQ(x.Recent.size(), y.Recent.size());
    ASSERT_TRUE(x.Primary && y.Primary);
    EXPECT_EQ(x.Primary->Car.ID, y.Primary->Car.ID);
  };
  const auto kept = fleet(80);
  auto plain = kept;  // copies are not kept
  const CockpitView want = buildCockpit(plain, 2026, {}, kNow);
  const uint64_t before = carcharts::rollupPasses();
  for (int view = 0; view < 3; ++view) {
    const CockpitView v = buildCockpit(kept, 2026, {}, kNow);
    same(v, want);
    EXPECT_EQ(v.Primary, &kept[0]);
  }
  // Three builds of the same year and instant cost two passes in total, not two each.
  EXPECT_EQ(carcharts::rollupPasses() - before, 2u);  // the fleet and its primary car
  (void)buildCockpit(kept, 2026, {}, kNow + std::chrono::minutes(1));
  // One minute later the figures may differ, as charges run to now, so the kept ones do not apply
  // and two more passes are due.
  EXPECT_EQ(carcharts::rollupPasses() - before, 4u);

  const auto written = fleet(95);
  EXPECT_NE(buildCockpit(written, 2026, {}, kNow).Rollup.Total, want.Rollup.Total);
}

}  // namespace
}  // namespace movantra::features::cockpit
