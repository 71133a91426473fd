/*
 * Checks the cost charts of a car: charge mix, monthly spend, years compared, benchmark gauge and
 * cost per km. The tests build cars from dated entries or bare analyses, work out points, then
 * parse the chart option as JSON and compare it with numbers worked out by hand. Where figures
 * depend on time, the test passes its own "now", so the clock of the machine plays no part. An
 * option of "{}" stands for nothing to draw. The roll-up counter outlives a single call, so it is
 * compared by difference and not by value.
 */
#include <gtest/gtest.h>

#include "car_fixtures.hpp"
#include "chart_testing.hpp"

#include <limits>
#include "features/carcharts/chargemix.hpp"
#include "features/carcharts/gauge.hpp"
#include "features/carcharts/monthly.hpp"
#include "features/carcharts/multiyear.hpp"
#include "features/carcharts/rollup.hpp"
#include "features/carcharts/perkm.hpp"
#include "model/cost.hpp"
#include "model/inflation.hpp"

namespace movantra::features::carcharts {
namespace {

using namespace movantra::testing;
using model::CarAnalysis;
using nlohmann::json;

size_t countOf(const std::string& s, std::string_view what) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping matches would count too:
  // "aa" is found twice in "aaa".
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(ChargeMix, ColoursValuesAndLegend) {
  i18n::Localizer en("en");
  CarAnalysis car;
  const char* names[] = {"Home", "Work", "A", "B", "C", "D", "Seventh"};
  // Seven entries, one more than the palette has colours, with falling energies of 10, 9, 8 and so
  // on. The lines below overwrite single fields to reach the rounding and missing-price cases.
  for (int i = 0; i < 7; ++i) car.ChargeMix.push_back({names[i], 10.0 - i, 10, 0.3});
  car.ChargeMix[0].Kwh = 12.5;
  car.ChargeMix[1].Kwh = 0.4;
  car.ChargeMix[2].ChfPerKwh = 0.325;
  car.ChargeMix[3].ChfPerKwh = 0;
  auto o = parseOption(buildChargeMixConfig(en, car.ChargeMix));
  const auto& data = o["series"][0]["data"];
  // Energies are shown as whole numbers, with halves going up: 12.5 becomes 13, where rounding to
  // even would give 12. The 0.4 becomes 0 but keeps its slice, so later indexes do not shift.
  EXPECT_EQ(data[0]["value"], 13);
  EXPECT_EQ(data[1]["value"], 0);
  EXPECT_EQ(data[6]["itemStyle"]["color"], "var(--clr-buy)");
  EXPECT_EQ(data[5]["itemStyle"]["color"], "var(--clr-fixed)");
  EXPECT_EQ(data[6]["name"], "Seventh");

  web::Html h;
  ChargeMixDonut(h, en, car);
  const auto& s = h.str();
  // Two swatches in this colour mean the palette starts again: the seventh entry takes the same
  // colour as an earlier one.
  EXPECT_EQ(countOf(s, "style=\"background:var(--clr-buy)\""), 2u);
  // An entry with a price shows it to two places (0.325 as 0.33). An entry with price 0 falls back
  // to its share in percent, as B does on the next check.
  EXPECT_NE(s.find(">A</span> <span class=\"legend-amount\">0.33/kWh</span>"), std::string::npos) << s;
  EXPECT_NE(s.find(">B</span> <span class=\"legend-value\">10%</span>"), std::string::npos) << s;
  EXPECT_EQ(buildChargeMixConfig(en, {}), "{}");
}

TEST(MonthlySpend, MonthsOfTheWindow) {
  auto car = carOf("m", {entry(day(2025, 3, 15), "buy", 1000), entry(day(2025, 4, 2), "fuel", 80)});
  auto pts = carMonthlySpend(car, local(2026, 6, 10, 12));
  // Both end months count and months without entries get a point: March to December 2025 is 10,
  // January to June 2026 is 6, together 16.
  ASSERT_EQ(pts.size(), 16u);
  EXPECT_EQ(pts.front().Label, "2025-03");
  EXPECT_EQ(pts.back().Label, "2026-06");
  EXPECT_DOUBLE_EQ(pts[1].Cost, 80);

  // A sale closes the window at its own month, although "now" is more than a year later.
  auto sold = carOf("s", {entry(day(2025, 1, 5), "buy", 1000), entry(day(2025, 5, 10), "sell", 500)});
  auto s = carMonthlySpend(sold, local(2026, 6, 10, 12));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().Label, "2025-05");

  auto sums = carOf("c", {entry(day(2024, 1, 1), "buy", 0), entry(day(2024, 1, 10), "parking_adhoc", 10.004),
                          entry(day(2024, 2, 10), "parking_adhoc", 10.004),
                          entry(day(2024, 3, 10), "parking_adhoc", 10.004), entry(day(2024, 3, 20), "sell", 0)});
  auto c = carMonthlySpend(sums, local(2026, 6, 10, 12));
  ASSERT_EQ(c.size(), 3u);
  // The running total adds the unrounded amounts and rounds only for display: 20.008 gives 20.01
  // and 30.012 gives 30.01. Adding the rounded months would give 20.00 and 30.00.
  double cum[] = {10.00, 20.01, 30.01};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(c[i].Cost, 10);
    EXPECT_DOUBLE_EQ(c[i].Cum, cum[i]);
  }
}

// A kept analysis works its year figures out once per instant: repeat views
// make no roll-up pass and give the bytes of the first; another instant or
// a new analysis (what a write brings) is worked out afresh.
TEST(MonthlySpend, KeptAnalysisRollsUpOncePerInstant) {
  i18n::Localizer de("de");
  auto make = [](double fuel) {
    auto car = carOf("k", {entry(day(2023, 3, 15), "buy", 1000), entry(day(2024, 4, 2), "fuel", fuel)},
                     {charge("insurance", 600, "year")});
    // Switches on the keeping of year figures; the otherwise equal car built below without this
    // call supplies the reference output.
    car.Kept.keep();
    return car;
  };
  const model::Time at = local(2026, 6, 10, 12), later = local(2026, 6, 10, 12, 1);
  const CarAnalysis car = make(80);
  const CarAnalysis plain = carOf("k", {entry(day(2023, 3, 15), "buy", 1000), entry(day(2024, 4, 2), "fuel", 80)},
                                  {charge("insurance", 600, "year")});
  const std::span<const CarAnalysis> one(&car, 1), fresh(&plain, 1);
  const auto years = costYears(one, at);
  const std::string spend = buildMonthlySpendConfig(de, carMonthlySpend(plain, at));
  const std::string multi = buildMultiYearConfig(de, fresh, years, at);

  // Read after the reference charts are built, so that their passes stay out of the difference.
  const uint64_t before = rollupPasses();
  for (int view = 0; view < 4; ++view) {
    EXPECT_EQ(buildMonthlySpendConfig(de, carMonthlySpend(car, at)), spend);
    EXPECT_EQ(buildMultiYearConfig(de, one, years, at), multi);
  }
  // Eight charts are built in the loop but only two passes are made, one for the monthly figures
  // and one for the yearly ones, both at the first view.
  EXPECT_EQ(rollupPasses() - before, 2u);
  (void)carMonthlySpend(car, later);
  EXPECT_EQ(rollupPasses() - before, 3u);

  // Same id and same instant as the first car, only the fuel amount differs. Figures kept by id
  // and time alone would wrongly return the old charts here.
  const CarAnalysis written = make(95);
  EXPECT_NE(buildMonthlySpendConfig(de, carMonthlySpend(written, at)), spend);
  EXPECT_NE(buildMultiYearConfig(de, std::span<const CarAnalysis>(&written, 1), years, at), multi);
}

TEST(MonthlySpend, ZoomFromTheTwentyFifthMonth) {
  i18n::Localizer en("en");
  struct Case {
    int months;
    bool zoom;
    int bottom;  // px: the legend below the plot, and the slider above it
  } cases[] = {{24, false, 30}, {25, true, 56}};
  // Each case is run with two sale dates: the first day of the following month, which adds a
  // point, and the tenth of the last month, which gives exactly c.months points. For 24 these are
  // 1 January 2026 and 10 December 2025.
  for (auto c : cases) {
    // Bought 1 Jan 2024, sold on the 1st of the month after the last one.
    auto car = carOf(
        "z", {entry(day(2024, 1, 1), "buy", 100), entry(day(2024 + c.months / 12, c.months % 12 + 1, 1), "sell", 10)});
    auto pts = carMonthlySpend(car, local(2030, 1, 1));
    auto o = parseOption(buildMonthlySpendConfig(en, car, local(2030, 1, 1)));
    // The sale month itself counts (its start equals the window end).
    EXPECT_EQ(pts.size(), static_cast<size_t>(c.months + 1)) << c.months;
    car = carOf("z", {entry(day(2024, 1, 1), "buy", 100),
                      entry(day(2024 + (c.months - 1) / 12, (c.months - 1) % 12 + 1, 10), "sell", 10)});
    ASSERT_EQ(carMonthlySpend(car, local(2030, 1, 1)).size(), static_cast<size_t>(c.months));
    o = parseOption(buildMonthlySpendConfig(en, car, local(2030, 1, 1)));
    EXPECT_EQ(o.contains("dataZoom"), c.zoom) << c.months;
    if (c.zoom) {
      EXPECT_EQ(o["dataZoom"].size(), 2u);
    }
    EXPECT_EQ(o["grid"]["bottom"], c.bottom);
    EXPECT_EQ(o["series"][0]["name"], "Spend/month");
    EXPECT_EQ(o["series"][1]["yAxisIndex"], 1);
    // The months in the language's form.
    auto de = parseOption(buildMonthlySpendConfig(i18n::Localizer("de"), car, local(2030, 1, 1)));
    EXPECT_EQ(de["xAxis"]["data"][0], "01.2024");
    EXPECT_EQ(o["xAxis"]["data"][0], "2024-01");
  }
  // Purchase and sale in the same month leave a single point, which is not drawn as a chart.
  auto single = carOf("o", {entry(day(2024, 5, 2), "buy", 1), entry(day(2024, 5, 20), "sell", 1)});
  EXPECT_EQ(buildMonthlySpendConfig(en, single, local(2030, 1, 1)), "{}");
}

TEST(BenchmarkGauge, LevelsScaleAndValue) {
  struct Level {
    double v;
    const char* level;
  } levels[] = {{0.35, "moderate"}, {0.75, "moderate"}, {0.3499, "low"}, {0.7501, "high"}};
  for (auto c : levels) EXPECT_EQ(benchmarkLevel(c.v), c.level) << c.v;
  struct Max {
    double v, m;
  } maxes[] = {{0.8, 1}, {1, 1}, {1.23, 1.3}, {1.2, 1.2}, {0.1 * 11, 1.1}, {1.2000001, 1.3}};
  for (auto c : maxes) EXPECT_DOUBLE_EQ(gaugeMax(c.v), c.m) << c.v;

  i18n::Localizer en("en");
  CarAnalysis car;
  car.AdjTotalPerKmEconomic = 1.23;
  auto o = parseOption(buildBenchmarkGaugeConfig(en, car));
  const auto& stops = o["series"][0]["axisLine"]["lineStyle"]["color"];
  // Colour stops are fractions of the scale, not costs. For 1.23 the scale ends at 1.3, so the
  // level limits fall at 0.35 / 1.3 = 0.2692 and 0.75 / 1.3 = 0.5769.
  EXPECT_NEAR(stops[0][0].get<double>(), 0.2692, 1e-4);
  EXPECT_NEAR(stops[1][0].get<double>(), 0.5769, 1e-4);
  EXPECT_EQ(stops[2][0], 1);
  EXPECT_EQ(o["series"][0]["data"][0]["name"], "expensive");
  EXPECT_EQ(o.size(), 1u);

  struct Shown {
    double v, want;
  } shown[] = {{0.555, 0.56}, {0.5249, 0.52}};
  for (auto c : shown) {
    car.AdjTotalPerKmEconomic = c.v;
    EXPECT_DOUBLE_EQ(parseOption(buildBenchmarkGaugeConfig(en, car))["series"][0]["data"][0]["value"].get<double>(),
                     c.want);
  }
  car.AdjTotalPerKmEconomic = 0;
  EXPECT_EQ(buildBenchmarkGaugeConfig(en, car), "{}");
  // An infinite figure, such as a division by zero kilometres would give, is treated like zero: no
  // gauge.
  car.AdjTotalPerKmEconomic = std::numeric_limits<double>::infinity();
  EXPECT_EQ(buildBenchmarkGaugeConfig(en, car), "{}");
}

TEST(BenchmarkGauge, OnlyForFrancs) {
  i18n::Localizer en("en");
  struct Case {
    const char* currency;
    double v;
    bool shown;
  } cases[] = {{"", 0.5, true}, {"CHF", 0.5, true}, {"EUR", 0.5, false}, {"chf", 0.5, false}, {"CHF", 0, false}};
  for (auto c : cases) {
    CarAnalysis car;
    car.Car.Currency = c.currency;
    car.AdjTotalPerKmEconomic = c.v;
    web::Html h;
    BenchmarkGaugeChart(h, en, car);
    EXPECT_EQ(h.str().find("<qv-echarts") == 0, c.shown) << c.currency << " " << c.v;
  }
}

// Bought for 30'000 at 20'000 km, valued 25'000 a month later; a service, a
// fill, a wash without a reading; insurance and a parking space.
CarAnalysis timelineCar(bool sold, model::Time now) {
  std::vector<model::Entry> es = {entry(day(2025, 1, 1), "buy", 30000, 20000),
                                  entry(day(2025, 3, 1), "service", 1000, 25000),
                                  entry(day(2025, 6, 1), "fuel", 90, 30000), entry(day(2025, 7, 1), "wash", 50, 0)};
  es[2].Quantity = 50;
  if (sold) es.push_back(entry(day(2025, 12, 1), "sell", 27000, 40000));
  model::Car c;
  c.ID = "t";
  // Ends the timeline of the owned car at 45'000 km; the sold one ends at the 40'000 km of its
  // sale entry.
  c.CurrentKm = 45000;
  c.Drivetrain = "benzin";
  c.FuelConsumptionL100km = 7;
  c.FuelPricePerL = 1.8;
  model::Valuation v;
  // Dated before the service, so this is the value that applies at the first timeline point.
  v.Date = day(2025, 2, 1);
  v.Value = 25000;
  v.Source = "appraisal";
  return model::AnalyzeCarWithParams(c, es, {charge("insurance", 100, "month"), charge("parking_fixed", 50, "month")},
                                     model::AnalysisParams{}, {}, {v}, {}, now);
}

TEST(CostPerKm, EachPointIsTheBreakdownAsOfItsDate) {
  const auto now = local(2026, 3, 15, 12);
  for (bool sold : {true, false}) {
    SCOPED_TRACE(sold ? "sold" : "owned");
    const auto car = timelineCar(sold, now);
    auto pts = getCostPerKmTimeline(car, now);
    ASSERT_EQ(pts.size(), 3u);  // service, fill, the breakdown; the wash has no reading
    // At the service: 30'000 + 1'000 spent less the value of 25'000 then,
    // charges (parking too) accrued for two months, over 5'000 km.
    const double months2 = model::hoursBetween(day(2025, 1, 1), day(2025, 3, 1)) / 8766;
    const double f = model::InflationFactor(2025);
    EXPECT_EQ(pts[0].Date, "2025-03-01");
    // Inflation raises the money spent but not the valuation. Without it the figure would be
    // (31'000 - 25'000) / 5'000 = 1.20 per km.
    EXPECT_NEAR(pts[0].VehiclePerKm, (31000 * f - 25000) / 5000, 1e-9);
    // Despite its name, months2 holds years, hence the factor 12 on the monthly 150. The 59 days
    // are 1'416 hours or about 0.16 years, so roughly 291 in charges before inflation.
    EXPECT_NEAR(pts[0].NetPerKm - pts[0].VehiclePerKm, 150 * 12 * months2 * f / 5000, 1e-9);
    // Energy is the one part not taken as of the date: the average over all kilometres driven is
    // added to each point alike.
    const double energy = car.AdjEnergyTotal / double(car.KmDriven);
    EXPECT_GT(energy, 0);
    for (const auto& p : pts) EXPECT_NEAR(p.TotalPerKm - p.NetPerKm, energy, 1e-9) << p.Date;
    // The last point is the headline figure, at the sale or today.
    EXPECT_EQ(pts.back().Date, sold ? "2025-12-01" : "2026-03-15");
    EXPECT_EQ(pts.back().Km, sold ? 40000 : 45000);
    EXPECT_NEAR(pts.back().TotalPerKm, car.AdjTotalPerKm, 1e-12);
    EXPECT_NEAR(pts.back().NetPerKm, car.AdjCostPerKm, 1e-12);
    auto o = parseOption(buildCostPerKmConfig(i18n::Localizer("en"), car, now));
    EXPECT_EQ(o["series"][0]["name"], "Vehicle");
    EXPECT_EQ(o["xAxis"]["data"].size(), 3u);
    if (sold) {
      o = parseOption(buildCostPerKmConfig(i18n::Localizer("fr"), car, now));
      EXPECT_EQ(o["xAxis"]["data"], json({"01.03.2025", "01.06.2025", "01.12.2025"}));
    }
  }

  // Entries before the purchase entry get no fixed share.
  auto early = carOf("e", {entry(day(2019, 6, 1), "service", 100, 25000), entry(day(2020, 1, 1), "buy", 30000)},
                     {charge("insurance", 1000, "year")});
  // The purchase entry carries no reading, so the start is set by hand; the service at 25'000 km
  // then has a distance to be divided by.
  early.KmStart = 20000;
  auto e = getCostPerKmTimeline(early, now);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_DOUBLE_EQ(e[0].NetPerKm, e[0].VehiclePerKm);
}

TEST(CostPerKm, LongJournalIsThinnedToABoundedChart) {
  std::vector<model::Entry> entries{entry(day(2010, 1, 1), "buy", 30000, 1000)};
  for (int i = 1; i <= 3000; ++i)
    entries.push_back(entry(day(2010, 1, 1) + std::chrono::hours(24 * i), "fuel", 80, 1000 + i * 50));
  auto car = carOf("long", entries);
  car.KmStart = 1000;
  car.IsSold = true;
  const auto pts = getCostPerKmTimeline(car, local(2026, 1, 1));
  // 3'001 entries give 3'000 points: the purchase lies at the starting reading, with no distance
  // driven yet.
  ASSERT_EQ(pts.size(), 3000u);  // the timeline keeps every point
  auto o = parseOption(buildCostPerKmConfig(i18n::Localizer("en"), car, local(2026, 1, 1)));
  const auto& labels = o["xAxis"]["data"];
  ASSERT_EQ(labels.size(), kCostPerKmChartPoints);
  EXPECT_EQ(labels.front(), pts.front().Date);
  EXPECT_EQ(labels.back(), pts.back().Date);
  // Each series must be thinned exactly like the labels, or values would stand under the wrong
  // dates.
  for (const auto& s : o["series"]) EXPECT_EQ(s["data"].size(), kCostPerKmChartPoints);
  std::vector<CostPerKmPoint> few(3);
  EXPECT_EQ(thinCostPerKmPoints(few, kCostPerKmChartPoints).size(), 3u);
  // Both ends are kept even when the limit is smaller, so a limit of 1 still gives two points.
  EXPECT_EQ(thinCostPerKmPoints(pts, 1).size(), 2u);
}

TEST(CostPerKm, ElementAndEmptyTimelines) {
  i18n::Localizer en("en");
  auto one = carOf("o", {entry(day(2020, 1, 1), "buy", 1, 100)});
  one.KmStart = 100;
  web::Html h;
  CostPerKmChart(h, en, one);
  // A car with a starting reading but no distance yet still gets its element with an empty option,
  // while the blank analysis below writes nothing at all.
  EXPECT_EQ(h.str(), "<qv-echarts option=\"{}\"></qv-echarts>");
  web::Html none;
  CostPerKmChart(none, en, CarAnalysis{});
  EXPECT_EQ(none.str(), "");
  auto noStart = timelineCar(false, local(2026, 1, 1));
  // A starting reading of 0 means unknown. Distances cannot be worked out from it, so even a car
  // with a full journal gets no points.
  noStart.KmStart = 0;
  EXPECT_TRUE(getCostPerKmTimeline(noStart, local(2026, 1, 1)).empty());
}

}  // namespace
}  // namespace movantra::features::carcharts
