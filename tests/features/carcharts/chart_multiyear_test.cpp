/*
 * Checks how a fleet's costs become a stacked bar chart with one bar per calendar year. costYears
 * picks the years from the cars' entries, multiYearSegData sums each cost segment per year, and
 * buildMultiYearConfig turns both into chart JSON that MultiYearCostChart writes into a page
 * element. The option helper runs years and config in that order against one fixed time, so
 * results don't depend on the day the tests run.
 */
#include <gtest/gtest.h>

#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/carcharts/multiyear.hpp"

namespace movantra::features::carcharts {
namespace {

using namespace movantra::testing;
using model::CarAnalysis;
using nlohmann::json;

const model::Time kMultiYearNow = local(2026, 3, 15, 12);

// Hands the same time to costYears and to the config builder; two different times could disagree
// about the last year to draw.
json option(const std::vector<CarAnalysis>& cars, const char* lang = "en") {
  return parseOption(buildMultiYearConfig(i18n::Localizer(lang), cars, costYears(cars, kMultiYearNow), kMultiYearNow));
}

// A car without a sale is counted up to the current time, so the one bought in 2020 carries the
// list to 2026. The full span from 1975 would be 52 years; the list keeps the newest 41, 1986 to
// 2026.
TEST(MultiYear, YearsCovered) {
  std::vector wide{carOf("old", {entry(day(1975, 5, 1), "buy", 1), entry(day(1980, 1, 1), "sell", 1)}),
                   carOf("new", {entry(day(2020, 1, 1), "buy", 1)})};
  auto years = costYears(wide, kMultiYearNow);
  ASSERT_EQ(years.size(), 41u);
  EXPECT_EQ(years.front(), 1986);
  EXPECT_EQ(years.back(), 2026);

  // Bought and sold within 2024, so no later year is added although the current time is in 2026.
  std::vector once{carOf("a", {entry(day(2024, 2, 1), "buy", 1), entry(day(2024, 11, 1), "sell", 1)})};
  EXPECT_EQ(costYears(once, kMultiYearNow), (std::vector<int>{2024}));
  EXPECT_TRUE(costYears({}, kMultiYearNow).empty());
  auto zero = carOf("z", {entry(model::Time{}, "fuel", 1)});  // a window from the zero date counts for nothing
  EXPECT_TRUE(costYears(std::span(&zero, 1), model::Time{}).empty());
  // Years go onto the axis as strings, to be read as category labels and not as numbers.
  EXPECT_EQ(option(once, "de").at("/xAxis/data"_json_pointer), json({"2024"}));
}

TEST(MultiYear, CategoriesFallIntoSegments) {
  // Parking is split by kind: parking_fixed counts as fixed, parking_adhoc as upkeep. The empty
  // category also lands in upkeep, so an entry without a category still shows up in the sums.
  struct Case {
    const char* category;
    const char* segment;
  } cases[] = {{"tax", "fixed"},           {"vignette", "fixed"},   {"insurance", "fixed"},
               {"parking_fixed", "fixed"}, {"fuel", "energy"},      {"electricity", "energy"},
               {"upgrade", "invest"},      {"werkstatt", "upkeep"}, {"parking_adhoc", "upkeep"},
               {"tires", "upkeep"},        {"", "upkeep"}};
  for (auto c : cases) EXPECT_EQ(multiYearSegment(c.category), c.segment) << c.category;

  std::vector cars{carOf(
      "a",
      {entry(day(2023, 1, 1), "buy", 1), entry(day(2023, 2, 1), "parking_adhoc", 30),
       entry(day(2023, 3, 1), "fuel", 70), entry(day(2023, 4, 1), "electricity", 5),
       entry(day(2023, 5, 1), "upgrade", 400), entry(day(2024, 5, 1), "tires", -20), entry(day(2025, 1, 1), "sell", 1)},
      {charge("insurance", 876.6, "year")})};
  // Each segment's values follow the position in the years argument: index 0 is 2023 and index 1
  // is 2024.
  auto seg = multiYearSegData(cars, {2023, 2024}, kMultiYearNow);
  ASSERT_EQ(seg.size(), 4u);
  // The purchase of 1 in the same year is left out, otherwise this would be 31.
  EXPECT_DOUBLE_EQ(seg["upkeep"][0], 30);
  EXPECT_DOUBLE_EQ(seg["upkeep"][1], -20);  // credits reduce the sum
  EXPECT_DOUBLE_EQ(seg["energy"][0], 75);
  EXPECT_DOUBLE_EQ(seg["invest"][0], 400);
  // A yearly charge is spread by hours over a year of 365.25 days, 8766 hours. The leap year 2024
  // has 8784, so 876.6 becomes 878.4, slightly more than the yearly amount.
  EXPECT_NEAR(seg["fixed"][1], 876.6 * 8784 / 8766, 1e-9);
}

TEST(MultiYear, Option) {
  std::vector cars{carOf("a",
                         {entry(day(2021, 3, 1), "buy", 1), entry(day(2021, 6, 1), "fuel", 95.555),
                          entry(day(2021, 7, 1), "werkstatt", 640), entry(day(2023, 8, 1), "upgrade", 1200),
                          entry(day(2023, 9, 1), "sell", 1)},
                         {charge("insurance", 1000, "year", day(2021, 1, 1), day(2021, 12, 31))})};
  auto o = option(cars);
  EXPECT_EQ(o.at("/tooltip"_json_pointer), json::parse(R"({"trigger":"axis","axisPointer":{"type":"shadow"}})"));
  EXPECT_EQ(o.at("/legend/data"_json_pointer), json({"Upkeep", "Investments", "Energy", "Fixed"}));
  EXPECT_EQ(o.at("/legend/bottom"_json_pointer), 0) << "below the plot, clear of the unit";
  EXPECT_EQ(o.at("/legend/left"_json_pointer), "center");
  EXPECT_EQ(o.at("/grid"_json_pointer),
            json::parse(R"({"left":"3%","right":"4%","bottom":52,"top":30,"containLabel":true})"));
  EXPECT_EQ(o.at("/xAxis"_json_pointer), json::parse(R"({"type":"category","data":["2021","2022","2023"]})"));
  EXPECT_EQ(o.at("/yAxis"_json_pointer), json::parse(R"({"type":"value","name":"CHF"})"));
  const auto& series = o.at("/series"_json_pointer);
  ASSERT_EQ(series.size(), 4u);
  // Listed in legend order, since the loop compares colour, name and series by the same index.
  const char* colours[] = {"var(--clr-service-fill)", "var(--clr-upgrade-fill)", "var(--clr-fuel-fill)",
                           "var(--clr-fixed-fill)"};
  for (size_t i = 0; i < 4; ++i) {
    // ECharts ties a legend entry to its series by name, so a differing text would leave the entry
    // without effect.
    EXPECT_EQ(series[i]["name"], o["legend"]["data"][i]);
    EXPECT_EQ(series[i]["type"], "bar");
    // Bars sharing one stack name are piled up; different names would put them side by side.
    EXPECT_EQ(series[i]["stack"], "cost");
    EXPECT_EQ(series[i]["itemStyle"]["color"], colours[i]);
    EXPECT_EQ(series[i]["data"].size(), 3u);
  }
  EXPECT_EQ(series[2]["data"], json({95.56, 0.0, 0.0}));  // rounded; the empty years show 0
  EXPECT_EQ(series[1]["data"], json({0.0, 0.0, 1200.0}));
  EXPECT_TRUE(lintOption(o, stylesheetTokens()).empty());
  EXPECT_EQ(option(cars, "de").at("/legend/data"_json_pointer),
            json({"Unterhalt", "Investitionen", "Energie", "Fixkosten"}));
}

// The choice is made on the unrounded sum: 0.004 is above zero and keeps Upkeep, though its bar is
// rounded to 0. Energy at -15 is dropped, as are the segments without costs.
TEST(MultiYear, OnlySegmentsWithASumAboveZeroAreShown) {
  std::vector cars{carOf("a", {entry(day(2024, 2, 1), "buy", 1), entry(day(2024, 3, 1), "parking_adhoc", 0.004),
                               entry(day(2024, 4, 1), "fuel", -15), entry(day(2024, 11, 1), "sell", 1)})};
  auto o = option(cars);
  EXPECT_EQ(o.at("/legend/data"_json_pointer), json({"Upkeep"}));
  ASSERT_EQ(o.at("/series"_json_pointer).size(), 1u);
  EXPECT_EQ(o.at("/series/0/data"_json_pointer), json({0.0}));  // shown, rounded to 0
}

TEST(MultiYear, NothingWithoutYears) {
  const i18n::Localizer en("en");
  EXPECT_EQ(buildMultiYearConfig(en, {}, {}, kMultiYearNow), "{}");
  web::Html h;
  MultiYearCostChart(h, en, {}, {});
  EXPECT_EQ(h.str(), "");
  std::vector cars{carOf("a", {entry(day(2024, 2, 1), "fuel", 10)})};
  MultiYearCostChart(h, en, cars, {2024});
  // The JSON sits inside an attribute, so its quotes are escaped. Comparing raw text also pins
  // tooltip as the first key, which the comparisons of parsed JSON can't see.
  EXPECT_TRUE(h.str().starts_with("<qv-echarts option=\"{&#34;tooltip&#34;")) << h.str();
  EXPECT_TRUE(h.str().ends_with("\"></qv-echarts>"));
}

}  // namespace
}  // namespace movantra::features::carcharts
