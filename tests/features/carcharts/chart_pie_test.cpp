/*
 * Checks the cost breakdown pie in its two forms: an SVG drawn on the server and an ECharts double
 * ring comparing two years. buildPieSlicePath and formatPercentage supply geometry and text,
 * buildPieSlices joins slices with links and colours, and renderBreakdownPie adds the legend.
 * CostPieCompare draws the rings when the previous year has costs and the SVG pie when it has
 * none. Most checks search the produced HTML for fragments, so attribute order and escaping
 * matter.
 */
#include <gtest/gtest.h>

#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/carcharts/compare.hpp"
#include "features/carcharts/pie.hpp"

namespace movantra::features::carcharts {
namespace {

using namespace movantra::testing;
using model::CostBucket;
using nlohmann::json;

size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Angles start at twelve o'clock and run clockwise: with centre 100 and radius 80, 0 degrees is
// (100, 20) and 270 degrees is (20, 100). The large-arc flag turns 1 above a half turn, so 270 has
// it and exactly 180 does not. A sweep of zero or less gives no path.
TEST(CostPie, SlicePaths) {
  struct Case {
    double start, sweep;
    const char* want;
  } cases[] = {
      {0, 270, "M 100.00 100.00 L 100.00 20.00 A 80.00 80.00 0 1 1 20.00 100.00 Z"},
      {270, 90, "M 100.00 100.00 L 20.00 100.00 A 80.00 80.00 0 0 1 100.00 20.00 Z"},
      {0, 180, "M 100.00 100.00 L 100.00 20.00 A 80.00 80.00 0 0 1 100.00 180.00 Z"},
      {180, 180, "M 100.00 100.00 L 100.00 180.00 A 80.00 80.00 0 0 1 100.00 20.00 Z"},
      {0, 0, ""},
      {0, -5, ""},
      // A full turn is the whole disc, not an arc between equal points.
      {0, 360, "M 100.00 20.00 A 80.00 80.00 0 1 1 100.00 180.00 A 80.00 80.00 0 1 1 100.00 20.00 Z"},
  };
  for (auto c : cases) EXPECT_EQ(buildPieSlicePath(100, 100, 80, c.start, c.sweep), c.want) << c.start;
}

TEST(CostPie, PercentageTexts) {
  // Shares below 1% keep one decimal, and that is decided before rounding, so 0.999 reads "1.0%"
  // while 1 reads "1%". Halves go to the even number: 12.5 gives 12 and 13.5 gives 14. A total of
  // zero or less gives "0%" instead of a division.
  struct Case {
    double part, total;
    const char* want;
  } cases[] = {{0.4, 100, "0.4%"}, {0.999, 100, "1.0%"}, {1, 100, "1%"}, {33.3, 100, "33%"},
               {12.5, 100, "12%"}, {13.5, 100, "14%"},   {5, 0, "0%"},   {5, -1, "0%"}};
  for (auto c : cases) EXPECT_EQ(formatPercentage(c.part, c.total), c.want) << c.part;
}

TEST(CostPie, SlicesLinkTitleAndColour) {
  i18n::Localizer en("en");
  std::vector<CostBucket> b{{"service", 75}, {"tax", 24.6}, {"fee", 0.4}};
  auto s = buildPieSlices(en, b, "car1");
  EXPECT_NE(s.find("href=\"/fahrzeug/car1?tab=fixkosten\""), std::string::npos) << s;
  EXPECT_NE(s.find("href=\"/fahrzeug/car1?tab=journal&amp;chart=fee\""), std::string::npos) << s;
  // The slice title rounds to a whole percent, unlike formatPercentage, which would give 0.4%
  // here.
  EXPECT_NE(s.find("<title>Fee: 0%</title>"), std::string::npos) << s;
  EXPECT_NE(s.find("style=\"fill:var(--clr-service-fill);stroke:var(--surface-raised);stroke-width:1.5;"
                   "cursor:pointer\""),
            std::string::npos);

  // A key with query characters stays inside the chart parameter.
  auto odd = buildPieSlices(en, {{"a&b#c", 1}}, "car1");
  // An unencoded & would start another parameter and # would start the fragment, cutting the key
  // short.
  EXPECT_NE(odd.find("tab=journal&amp;chart=a%26b%23c\""), std::string::npos) << odd;
  // A key without a colour of its own falls back to the asset colour.
  EXPECT_NE(odd.find("fill:var(--clr-asset-fill)"), std::string::npos);

  // Without a car id there is nothing to link to: the slices remain, but lose their anchors and
  // the pointer cursor.
  auto plain = buildPieSlices(en, b, "");
  EXPECT_EQ(count(plain, "<a "), 0u);
  EXPECT_EQ(count(plain, "cursor:pointer"), 0u);
  EXPECT_EQ(count(plain, "<path "), 3u);
  EXPECT_EQ(buildPieSlices(en, {{"fuel", 0}}, "x"), "");
}

TEST(CostPie, LegendAndEmptyPie) {
  i18n::Localizer en("en");
  web::Html h;
  renderBreakdownPie(h, en, {{"werkstatt", 99.6}, {"fuel", 0.4}}, true, "");
  const auto& s = h.str();
  // rfind with position 0 can match at the start alone, so this is a starts-with check.
  EXPECT_EQ(s.rfind("<div class=\"cost-pie-container\"><svg viewBox=\"0 0 200 200\" class=\"cost-pie-chart\">", 0), 0u)
      << s;
  EXPECT_NE(s.find("<span class=\"legend-value\">0.4%</span>"), std::string::npos) << s;
  EXPECT_NE(s.find("<span class=\"legend-amount\">CHF 100</span> <span class=\"legend-value\">100%</span>"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("<title>Fuel: 0%</title>"), std::string::npos);

  web::Html one;
  renderBreakdownPie(one, en, {{"fuel", 50}}, false, "c");
  EXPECT_NE(one.str().find("d=\"M 100.00 20.00 A 80.00 80.00 0 1 1 100.00 180.00"), std::string::npos) << one.str();
  EXPECT_EQ(count(one.str(), "legend-amount"), 0u);

  web::Html none;
  // The buckets cancel out to a total of 0, which leaves no shares to draw, so not even the
  // container is written.
  renderBreakdownPie(none, en, {{"fuel", 10}, {"repair", -10}}, true, "c");
  renderBreakdownPie(none, en, {}, true, "c");
  EXPECT_EQ(none.str(), "");
}

// Series 0 is the previous year and series 1 the current one. Both list the current year's
// categories first, then those found in the previous year alone: fuel, insurance, repair. A
// missing category is filled with 0, so an index means the same category in both rings.
TEST(CostCompare, RingsShareTheCategoryOrder) {
  i18n::Localizer en("en");
  std::vector<CostBucket> cur{{"fuel", 1200}, {"insurance", 800}};
  std::vector<CostBucket> prev{{"insurance", 900}, {"repair", 300}};
  auto o = parseOption(buildCockpitPieConfig(en, cur, prev, 2026, 2025));
  auto values = [&](int ring) {
    std::vector<int> v;
    for (const auto& it : o["series"][ring]["data"]) v.push_back(it["value"].get<int>());
    return v;
  };
  EXPECT_EQ(values(1), (std::vector<int>{1200, 800, 0}));
  EXPECT_EQ(values(0), (std::vector<int>{0, 900, 300}));
  EXPECT_EQ(o["series"][1]["data"][2]["name"], "Repair");
  EXPECT_EQ(o["series"][1]["name"], "2026");
  EXPECT_EQ(o["series"][0]["itemStyle"]["opacity"], 0.42);
  EXPECT_FALSE(o["series"][1]["itemStyle"].contains("opacity"));
  // Titles run the other way round from the series: the current year comes first.
  EXPECT_EQ(o["title"][0]["text"], "2026");
  EXPECT_EQ(o["title"][1]["text"], "2025");
  // ECharts fills the placeholders: {a} series name, {b} category, {c} value and {d} percentage.
  EXPECT_EQ(o["tooltip"]["formatter"], "{a} \u00b7 {b}: CHF {c} ({d}%)");

  auto rounded = parseOption(buildCockpitPieConfig(en, {{"fuel", 1234.5}, {"tax", 0.4}}, prev, 2026, 2025));
  EXPECT_EQ(rounded["series"][1]["data"][0]["value"], 1235);
  EXPECT_EQ(rounded["series"][1]["data"][1]["value"], 0);

  web::Html h;
  // The previous year's costs come before the current ones here, the reverse of
  // buildCockpitPieConfig. Both have the same type, so a swap would compile.
  CostPieCompare(h, en, prev, cur, true, 2026, 2025);
  const auto& s = h.str();
  EXPECT_EQ(s.rfind("<div class=\"cost-pie-container\"><qv-echarts class=\"cost-pie-echarts\" option=\"", 0), 0u);
  // The legend lists the current year's two categories; Repair, known from the previous year,
  // stays in the chart data alone.
  EXPECT_EQ(count(s, "legend-item"), 2u);
  EXPECT_EQ(count(s, ">Repair<"), 0u);
  EXPECT_NE(s.find("CHF 1,200"), std::string::npos) << s;
}

TEST(CostCompare, FallsBackToTheSvgPieWithoutAPreviousYear) {
  i18n::Localizer en("en");
  web::Html h;
  CostPieCompare(h, en, {}, {{"fuel", 1200}, {"insurance", 800}}, true, 2026, 2025);
  const auto& s = h.str();
  EXPECT_NE(s.find("class=\"cost-pie-chart\""), std::string::npos);
  EXPECT_EQ(count(s, "qv-echarts"), 0u);
  EXPECT_EQ(count(s, "<a "), 0u);
  EXPECT_EQ(count(s, "legend-amount"), 2u);
  // With costs in the previous year alone there is nothing current to compare, and nothing is
  // drawn.
  web::Html none;
  CostPieCompare(none, en, {{"fuel", 1}}, {}, true, 2026, 2025);
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace movantra::features::carcharts
