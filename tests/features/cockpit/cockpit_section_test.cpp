// The dashboard's trend option and year switch.
#include <gtest/gtest.h>

#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/cockpit/section.hpp"

namespace movantra::features::cockpit {
namespace {

using namespace movantra::testing;

// Builds the trend option from hand-set monthly totals, parses the JSON and checks single points
// of its series, where index 0 is January and null leaves a month without a value; the switch test
// searches rendered links instead. Year and clock are passed separately, because a running year
// gets a projection and a finished one does not.
CockpitView viewOf(int64_t year, model::Time now) {
  CockpitView v;
  v.Year = year;
  v.Clock = [now] { return now; };
  return v;
}

// Seen on 20 January: January's 12.345 is rounded to 12.35 and carried to December as the
// projection, while February's 10 is held back as still to come. Cost per km is 10 / 3 = 3.33 for
// February, and null for January, which has no km.
TEST(CockpitTrend, RoundsPerKmAndProjectsFromJanuary) {
  auto v = viewOf(2026, local(2026, 1, 20, 12));
  v.Rollup.Monthly[0] = 12.345;
  v.Rollup.Monthly[1] = 10;
  v.Rollup.MonthlyKm[1] = 3;
  auto o = nlohmann::json::parse(buildCockpitTrendConfig(i18n::Localizer("en"), v));
  ASSERT_EQ(o["series"].size(), 3u);  // no previous-year series
  EXPECT_EQ(o["legend"]["data"].size(), 2u);
  EXPECT_EQ(o["series"][0]["data"][0], 12.35);
  EXPECT_TRUE(o["series"][0]["data"][1].is_null());
  EXPECT_TRUE(o["series"][1]["data"][0].is_null());
  EXPECT_EQ(o["series"][1]["data"][11], 12.35);
  EXPECT_EQ(o["series"][2]["data"][1], 3.33);
  EXPECT_TRUE(o["series"][2]["data"][0].is_null());
}

TEST(CockpitTrend, PastYearWithPreviousYearGhostBars) {
  auto v = viewOf(2025, local(2026, 3, 15, 12));
  // Only May is set. The previous year's bars turn a month of zero into null, whereas the finished
  // year itself shows 0 for December.
  v.Prev.Monthly[4] = 50;
  auto o = nlohmann::json::parse(buildCockpitTrendConfig(i18n::Localizer("en"), v));
  ASSERT_EQ(o["series"].size(), 4u);
  EXPECT_EQ(o["series"][0]["name"], "2024");
  EXPECT_EQ(o["series"][0]["barGap"], "-100%");
  EXPECT_TRUE(o["series"][0]["data"][0].is_null());
  EXPECT_EQ(o["series"][0]["data"][4], 50);
  EXPECT_EQ(o["series"][1]["data"][11], 0);
  for (const auto& p : o["series"][2]["data"]) EXPECT_TRUE(p.is_null());
  EXPECT_EQ(o["legend"]["data"].size(), 3u);
}

TEST(CockpitTrend, SwitchLinksAreAttributeEscaped) {
  web::Html h;
  cockpitTrendToggle(h, i18n::Localizer("en"), true, 2025);
  EXPECT_NE(h.str().find("href=\"/uebersicht?year=2025&amp;chart=alle#content-top\" "
                         "class=\"segmented__item segmented__item--active\" role=\"tab\" aria-selected=\"true\""),
            std::string::npos)
      << h.str();
  EXPECT_NE(h.str().find("href=\"/uebersicht?year=2025#content-top\" class=\"segmented__item\""), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::cockpit
