// The value and usage charts, checked on their parsed options.
#include <gtest/gtest.h>

#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/carcharts/value.hpp"
#include "i18n/i18n.hpp"

namespace movantra::testing {
namespace {

using namespace features::carcharts;
using nlohmann::json;

i18n::Localizer english() { return i18n::NewLocalizer("en"); }

// Noon is far enough from midnight that the local day and the UTC day are both 14 March, the date
// the curves below end on.
const model::Time kUsageNow = local(2026, 3, 14, 12);

// A car bought at price on date, with a sale estimate; a new price and model
// year give it a modelled residual value.
model::CarAnalysis valued(model::Time bought, double price, double estimate, bool modelled = false) {
  auto car = carOf("v", {entry(bought, "buy", price, 1000)});
  car.BuyPrice = price;
  car.SellEstimate.Value = estimate;
  // An estimate of 0 stands for a car without one, which lets a caller ask for the empty chart.
  car.SellEstimate.HasValue = estimate > 0;
  if (modelled) {
    // Half as much again as the price puts the modelled value above what was paid at first, 45000
    // for a price of 30000, so that the cap at the price has something to cut.
    car.Car.NewPrice = price * 1.5;
    car.Car.ModelYear = model::yearOf(bought);
  }
  return car;
}

// Takes the date out of points of the form [date, value]; a first element that is not a text makes
// the conversion throw.
std::vector<std::string> dates(const json& data) {
  std::vector<std::string> out;
  for (const auto& p : data) out.push_back(p[0]);
  return out;
}

// Three months after 31 January is 31 April, which overflows to 1 May. The next step starts from
// that date and not from the purchase, so 1 August follows rather than 31 July.
TEST(ValueCurve, QuarterlySamplesWithDayOverflowAndTheProjection) {
  const json o = parseOption(buildDepreciationConfig(english(), valued(day(2025, 1, 31), 30000, 20000, true), kUsageNow));
  const auto curve = dates(o["series"][0]["data"]);
  // Must stop the test when it fails, since the next check reads four elements from the start.
  ASSERT_GE(curve.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(curve.begin(), curve.begin() + 4),
            (std::vector<std::string>{"2025-01-31", "2025-05-01", "2025-08-01", "2025-11-01"}));
  // The curve closes on now itself instead of on the next full quarter, and the projection runs on
  // for four years from there.
  EXPECT_EQ(curve.back(), "2026-03-14");
  EXPECT_EQ(o["series"][1]["name"], "Projection");
  EXPECT_EQ(dates(o["series"][1]["data"]).back(), "2030-03-14");
  EXPECT_EQ(o["series"][0]["markPoint"]["data"][1]["name"], "today");
  // Today's mark sits on the sale estimate of 20000, not on a modelled value.
  EXPECT_EQ(o["series"][0]["markPoint"]["data"][1]["coord"], json({"2026-03-14", 20000.0}));
  for (const auto& p : o["series"][0]["data"]) EXPECT_LE(p[1].get<double>(), 30000) << "capped at the price";

  // A purchase on 1 September 2026 lies after now, which leaves a single point at now instead of
  // an empty or backward curve.
  const json future = parseOption(buildDepreciationConfig(english(), valued(day(2026, 9, 1), 30000, 20000, true), kUsageNow));
  EXPECT_EQ(dates(future["series"][0]["data"]), std::vector<std::string>{"2026-03-14"});

  EXPECT_EQ(buildDepreciationConfig(english(), valued(day(2025, 1, 31), 30000, 0), kUsageNow), "{}") << "no estimate, not sold";
}

TEST(ValueCurve, AxisRangeFromPaddedExtremesAndTheFlatCurveMend) {
  struct Case {
    const char* name;
    double price, estimate, min, max;
  } cases[] = {
      {"lo 800, hi 30'000: the minimum stops at 0, steps of 10'000", 30000, 800, 0, 40000},
      {"a flat curve on 5'000 is widened by 1'000", 5000, 5000, 4000, 6000},
      {"flat on 1'000: the minimum stays at 0", 1000, 1000, 0, 2000},
  };
  // The cars have no modelled value, so the curve is level at the estimate while the price still
  // counts towards the range: 800 and 30000 give 0 to 40000. Where both are 5000 the range would
  // have no height, hence 4000 to 6000.
  for (const auto& c : cases) {
    const json o = parseOption(buildDepreciationConfig(english(), valued(day(2024, 1, 1), c.price, c.estimate), kUsageNow));
    EXPECT_EQ(o["yAxis"]["min"], c.min) << c.name;
    EXPECT_EQ(o["yAxis"]["max"], c.max) << c.name;
    // The range must be a whole number of steps, as 40000 is four steps of 10000, or the top label
    // would miss the end of the axis.
    EXPECT_EQ(std::fmod(c.max - c.min, o["yAxis"]["interval"].get<double>()), 0) << c.name << ": ends on a step";
  }
}

TEST(ValueCurve, SoldCarValuationsAndDamageLines) {
  auto car = valued(day(2020, 1, 1), 30000, 18000, true);
  car.Valuations = {{.Date = day(2022, 5, 1), .Value = 21000}};
  car.ValueImpairments = {{.OccurredOn = day(2021, 6, 3)}};
  auto o = parseOption(buildDepreciationConfig(english(), car, kUsageNow));
  // Series 0 is the curve, 1 the projection and 2 the valuations. The modelled curve is drawn
  // fainter here, where real valuations stand beside it.
  EXPECT_EQ(o["legend"]["data"], json({"Residual value", "Valuation"}));
  EXPECT_EQ(o["series"][0]["markLine"]["data"][0]["xAxis"], "2021-06-03");
  EXPECT_EQ(o["series"][0]["lineStyle"]["opacity"], 0.45);
  EXPECT_EQ(o["series"][2]["data"][0], json({"2022-05-01", 21000.0}));

  // The car was built without a sale, so the entry, its copy in SellEntry, the flag and the price
  // are set by hand and have to agree.
  car.Entries.push_back(entry(day(2024, 2, 1), "sell", 15000));
  car.SellEntry = car.Entries.back();
  car.IsSold = true;
  car.SellPrice = 15000;
  o = parseOption(buildDepreciationConfig(english(), car, kUsageNow));
  EXPECT_EQ(o["series"].size(), 2u) << "no projection once sold";
  // The second mark moves from today's estimate to the date and price of the sale.
  EXPECT_EQ(o["series"][0]["markPoint"]["data"][1]["name"], "Sold");
  EXPECT_EQ(o["series"][0]["markPoint"]["data"][1]["coord"], json({"2024-02-01", 15000.0}));

  // Without a modelled value the curve is the estimate and no damage shows.
  auto flat = valued(day(2020, 1, 1), 30000, 18000);
  flat.ValueImpairments = {{.OccurredOn = day(2021, 6, 3)}};
  o = parseOption(buildDepreciationConfig(english(), flat, kUsageNow));
  EXPECT_FALSE(o["series"][0].contains("markLine"));
  // The estimate holds from the first point on, even at the purchase, where 30000 was paid.
  EXPECT_EQ(o["series"][0]["data"][0][1], 18000.0);
}

TEST(CarValueAt, LatestValuationThenModelThenEstimate) {
  auto car = valued(day(2020, 1, 1), 30000, 12000, true);
  // Two valuations share the latest date, to settle which of them counts.
  car.Valuations = {{.Date = day(2021, 1, 1), .Value = 9000}, {.Date = day(2023, 1, 1), .Value = 7000},
                    {.Date = day(2023, 1, 1), .Value = 6000}};
  EXPECT_DOUBLE_EQ(carValueAt(day(2024, 1, 1), car), 7000) << "the first of the latest date";
  // The valuations of 2023 lie after the date asked for and are passed over, which leaves the one
  // of 2021.
  EXPECT_DOUBLE_EQ(carValueAt(day(2022, 1, 1), car), 9000);
  EXPECT_DOUBLE_EQ(carValueAt(day(2020, 1, 1), car), 30000) << "modelled 45'000 new, cut to the price";
  auto bare = valued(day(2020, 1, 1), 30000, 12000);
  // With neither a valuation nor a new price to model from, the sale estimate is used, and 0 once
  // that is gone too.
  EXPECT_DOUBLE_EQ(carValueAt(day(2024, 1, 1), bare), 12000);
  bare.SellEstimate.HasValue = false;
  EXPECT_DOUBLE_EQ(carValueAt(day(2024, 1, 1), bare), 0);
}

TEST(Usage, CalendarBoundsInUtcAndTheAverageLine) {
  // 2'000 km to 31 December, 48 km over the turn of the year: midnight UTC
  // (01:00 in Zurich) splits them 24 and 24.
  auto car = carOf("u", {entry(day(2022, 7, 1), "buy", 20000, 10000), entry(day(2022, 12, 31), "fuel", 80, 12000),
                         entry(day(2023, 1, 2), "fuel", 80, 12048)});
  // Has to match the entries: 12048 less 10000.
  car.KmDriven = 2048;
  const auto years = carKmPerYear(car, local(2024, 3, 1, 12));
  ASSERT_EQ(years.size(), 3u);
  EXPECT_EQ(years[0].Year, 2022);
  // 2000 km up to 31 December and 24 of the 48 km after it; that the sum looks like a year is
  // chance.
  EXPECT_EQ(years[0].Km, 2024);
  EXPECT_EQ(years[1].Km, 24);
  EXPECT_EQ(years[2].Km, 0) << "a year without driving is still listed";
  const auto months = carSeasonalKm(car, local(2024, 3, 1, 12));
  ASSERT_EQ(months.size(), 12u);
  // Each month is averaged over the years owned in it: January in 2023 and
  // 2024, December in 2022 and 2023.
  EXPECT_EQ(months[0].Km, 12);
  // 2000 × 30 / 183 is about 328; with the 24 km that makes 352, and half of it is 176.
  EXPECT_EQ(months[11].Km, 176) << "30 of 183 days of 2'000 km, and 31 December's 24 km, over two years";
  EXPECT_EQ(months[2].Km, 0);

  // Three years at 12'000 km a year: about 1'000 a month, not 3'000.
  auto steady = carOf("s", {entry(day(2021, 1, 1), "buy", 20000, 10000), entry(day(2024, 1, 1), "fuel", 80, 46000)});
  steady.KmDriven = 36000;
  // Local midnight is still 31 December in UTC, so January 2024 doesn't count as a fourth January,
  // which would pull that month down to about 765.
  const auto perMonth = carSeasonalKm(steady, local(2024, 1, 1, 0));
  ASSERT_EQ(perMonth.size(), 12u);
  int64_t year = 0;
  for (const auto& m : perMonth) {
    // The months differ in length: at 32.9 km a day February has about 920 and a month of 31 days
    // about 1019, hence the margin of 90.
    EXPECT_NEAR(m.Km, 1000, 90) << "month " << m.Month;
    year += m.Km;
  }
  // Rounding twelve months to whole kilometres can shift the sum by a few.
  EXPECT_NEAR(year, 12000, 20);
  const json seasonal = parseOption(buildSeasonalUsageConfig(english(), perMonth));
  EXPECT_EQ(seasonal["series"][0]["name"], "km/month");

  // Without driven kilometres both lists are empty, although the entries still carry mileages.
  car.KmDriven = 0;
  EXPECT_TRUE(carKmPerYear(car, kUsageNow).empty());
  EXPECT_TRUE(carSeasonalKm(car, kUsageNow).empty());

  const json o = parseOption(buildKmYearConfig(english(), {{2021, 10001}, {2022, 10002}}));
  // The mean is 10001.5, and the fraction is dropped rather than rounded up.
  EXPECT_EQ(o["series"][0]["markLine"]["data"][0]["yAxis"], 10001);
  // The average is written grouped, as the page writes figures.
  EXPECT_EQ(o["series"][0]["markLine"]["label"]["formatter"], "\xC3\x98 10,001");
  EXPECT_EQ(o["xAxis"]["data"], json({"2021", "2022"}));
}

TEST(UpgradeRoi, InvestedStepsReachTheEndOfTheHolding) {
  auto car = valued(day(2020, 1, 1), 30000, 20000, true);
  // Added out of date order on purpose: the sums must follow the dates, 1000 in 2021 and then 1500
  // in 2022.
  car.Entries.push_back(entry(day(2022, 6, 15), "upgrade", 500));
  car.Entries.push_back(entry(day(2021, 3, 1), "upgrade", 1000));
  const auto points = carUpgradeCumulative(car);
  const json o = parseOption(buildUpgradeRoiConfig(english(), points, car, kUsageNow));
  // The third point repeats the last sum at now, so the line doesn't stop at the last upgrade.
  EXPECT_EQ(o["series"][0]["data"], json::array({json::array({"2021-03-01", 1000.0}), json::array({"2022-06-15", 1500.0}), json::array({"2026-03-14", 1500.0})}));
  EXPECT_EQ(o["series"][1]["data"].back()[0], "2026-03-14");
  EXPECT_EQ(o["series"][1]["data"][1][0], "2020-04-01");

  // A valuation mid-holding lifts the value line from its date on.
  car.Valuations = {{.Date = day(2023, 1, 1), .Value = 40000}};
  // The points can be used again because a valuation changes the value line and not the sum
  // invested. Its 40000 is not cut to the price of 30000.
  const json lifted = parseOption(buildUpgradeRoiConfig(english(), points, car, kUsageNow));
  EXPECT_EQ(lifted["series"][1]["data"].back()[1], 40000.0);

  // An upgrade on the sale date adds no end point.
  car.Entries.push_back(entry(day(2024, 5, 1), "sell", 20000));
  // Copied before the next entry is added, since back() would then be the upgrade.
  car.SellEntry = car.Entries.back();
  car.Entries.push_back(entry(day(2024, 5, 1), "upgrade", 100));
  const json sold = parseOption(buildUpgradeRoiConfig(english(), carUpgradeCumulative(car), car, kUsageNow));
  // The sums are 1000, 1500 and 1600, the last already on the sale date; a closing point there
  // would double it.
  EXPECT_EQ(sold["series"][0]["data"].size(), 3u);
  EXPECT_EQ(buildUpgradeRoiConfig(english(), {}, car, kUsageNow), "{}");
}

TEST(CollectionTrend, QuarterlyTotalAndTheChangeAgainstLastYear) {
  auto a = valued(day(2010, 5, 1), 40000, 20000);
  // A year before now a was worth 25000 and now it is 20000; with 25000 for b at both dates the
  // totals are 50000 and 45000, a change of -10 %.
  a.Valuations = {{.Date = day(2025, 3, 1), .Value = 25000}, {.Date = day(2026, 1, 1), .Value = 20000}};
  auto b = valued(day(2015, 5, 1), 40000, 25000);
  b.Valuations = {{.Date = day(2025, 3, 1), .Value = 25000}};
  auto sold = valued(day(2012, 1, 1), 9000, 5000);
  // Marked as sold, this car stays out of the totals despite its estimate of 5000.
  sold.IsSold = true;
  const auto s = buildCollectionSeries({a, b, sold}, kUsageNow);
  // Six years of four quarters and the closing point at now, although the purchases go back to
  // 2010.
  ASSERT_EQ(s.Points.size(), 25u);
  EXPECT_EQ(s.Points[0].Date, "2020-03-14");
  EXPECT_EQ(s.Points[1].Date, "2020-06-14");
  EXPECT_EQ(s.Points.back().Date, "2026-03-14");
  EXPECT_DOUBLE_EQ(s.Current, 45000);
  EXPECT_DOUBLE_EQ(s.YearAgo, 50000);
  web::Html h;
  CollectionValueTrend(h, english(), {a, b, sold}, kUsageNow);
  EXPECT_NE(h.str().find("class=\"collection__yoy collection__yoy--neg\" title=\"vs last year\">\xE2\x88\x92"
                         "10.0%</span>"),
            std::string::npos)
      << h.str();

  // One qualifying vehicle: no panel. Bought on 31 January and 3 February:
  // 1 May follows, with the second car in it.
  web::Html none;
  CollectionValueTrend(none, english(), {a, sold}, kUsageNow);
  EXPECT_EQ(none.str(), "");
  // The price of 1 does not limit these estimates. The first point has one car, the second both:
  // 9000 + 8000 = 17000.
  const auto young = buildCollectionSeries({valued(day(2025, 1, 31), 1, 9000), valued(day(2025, 2, 3), 1, 8000)}, kUsageNow);
  EXPECT_TRUE(young.HasYearAgo);
  ASSERT_GE(young.Points.size(), 2u);
  EXPECT_EQ(young.Points[0].Date, "2025-01-31");
  EXPECT_DOUBLE_EQ(young.Points[0].Value, 9000);
  EXPECT_EQ(young.Points[1].Date, "2025-05-01");
  EXPECT_DOUBLE_EQ(young.Points[1].Value, 17000);
  // Both cars were bought after 14 March 2025, so there is no total a year ago to compare with.
  const auto recent = buildCollectionSeries({valued(day(2025, 6, 1), 1, 9000), valued(day(2025, 7, 3), 1, 8000)}, kUsageNow);
  EXPECT_FALSE(recent.HasYearAgo);
  web::Html noChange;
  CollectionValueTrend(noChange, english(), {valued(day(2025, 6, 1), 1, 9000), valued(day(2025, 7, 3), 1, 8000)}, kUsageNow);
  // The panel still shows the worth and leaves out just the change.
  EXPECT_EQ(noChange.str().find("collection__yoy"), std::string::npos);
  EXPECT_NE(noChange.str().find("collection__worth-val"), std::string::npos);
}

}  // namespace
}  // namespace movantra::testing
