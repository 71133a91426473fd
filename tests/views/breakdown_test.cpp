/*
 * Checks how a car's totals become cost segments per kilometre, their bar shares and a monthly
 * cost, and how the view options reach links and captions. Most cost tests start from one sold car
 * and change single figures, so the expected values can be worked out by hand. The toggles in
 * ViewOpts choose the segments, travel in the query string and decide the caption; a missing
 * toggle counts with its default.
 */
#include <gtest/gtest.h>

#include "views/breakdown.hpp"

namespace movantra::views {
namespace {

// The worked example: 20,000 km in 2 years, bought for 30,000, sold for
// 18,000; 5,000 of upkeep, 1,000 of upgrades, 4,000 each of fixed costs and
// energy (indexed).
model::CarAnalysis example() {
  model::CarAnalysis a;
  a.Car.ID = "C1";
  a.KmDriven = 20000;
  a.YearsHeld = 2;
  a.IsSold = true;
  a.AdjBuyPrice = 30000;
  a.AdjSellPrice = 18000;
  a.AdjUpgradeTotal = 1000;
  // Includes the 1,000 of upgrades, which are taken out again for the upkeep segment: (6,000 -
  // 1,000) / 20,000 km = 0.25.
  a.AdjOperatingTotal = 6000;
  a.AdjFixedTotal = 4000;
  a.AdjEnergyTotal = 4000;
  // Already a rate per kilometre, unlike the totals above, so it is not divided by the distance.
  a.AdjImputedCapitalCostPerKm = 0.07;
  return a;
}

TEST(CostBreakdown, WorkedExampleShares) {
  auto bar = costBreakdown(defaultBreakdownOpts(), example());
  struct Want {
    const char* key;
    double val, pct;
  } want[] = {{"depreciation", 0.60, 46.15}, {"upkeep", 0.25, 19.23}, {"invest", 0.05, 3.85},
              {"fixed", 0.20, 15.38},        {"energy", 0.20, 15.38}};
  ASSERT_EQ(bar.Segs.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(bar.Segs[i].Key, want[i].key);
    EXPECT_NEAR(bar.Segs[i].Val, want[i].val, 1e-9) << want[i].key;
    EXPECT_NEAR(bar.Segs[i].Pct, want[i].pct, 0.005) << want[i].key;
  }
  EXPECT_EQ(cssWidth(bar.Segs[0].Pct), "width:46.15%");
  EXPECT_NEAR(bar.Total, 1.30, 1e-9);
  EXPECT_NEAR(bar.PerMonth, 1083.33, 0.005);
  EXPECT_EQ(bar.Appreciation, 0);

  i18n::Localizer de("de");
  EXPECT_EQ(costBarTitle(de, bar), "Wertverlust 0.600 · Unterhalt 0.250 · Investitionen 0.050 · Fixkosten 0.200 · Energie 0.200");
  EXPECT_EQ(costBarTitle(de, CostBar{}), "");
}

TEST(CostBreakdown, SwitchesAndOddFigures) {
  auto a = example();
  EXPECT_TRUE(costBreakdown(BreakdownOpts{}, a).Segs.empty());
  // Appreciation reduces other costs and is no segment itself, so switched on alone it leaves
  // everything at zero.
  auto none = costBreakdown(BreakdownOpts{.Appreciation = true}, a);
  EXPECT_EQ(none.Total, 0);
  EXPECT_EQ(none.PerMonth, 0);
  EXPECT_EQ(none.Appreciation, 0);

  // The capital switch adds the imputed interest, as the view options' toggle does.
  ViewOpts v;
  v.Toggles["seg_capital"] = true;
  auto withCapital = costBreakdown(breakdownOptsFrom(v), a);
  ASSERT_EQ(withCapital.Segs.size(), 6u);
  EXPECT_EQ(withCapital.Segs[5].Key, "capital");
  EXPECT_NEAR(ComparisonTotalPerKm(v, a), 1.37, 1e-9);

  // Never driven: no rate and no monthly cost.
  a.KmDriven = 0;
  auto parked = costBreakdown(defaultBreakdownOpts(), a);
  // The segments stay in the list with a value of 0, so a distance of zero must not reach a
  // division.
  for (const auto& s : parked.Segs) EXPECT_EQ(s.Val, 0) << s.Key;
  EXPECT_EQ(parked.Total, 0);
  EXPECT_EQ(parked.PerMonth, 0);

  // Negative fixed costs (a refund): a negative segment without share that lowers the total.
  a = example();
  a.AdjFixedTotal = -2000;
  auto neg = costBreakdown(defaultBreakdownOpts(), a);
  EXPECT_NEAR(neg.Segs[3].Val, -0.10, 1e-9);
  EXPECT_EQ(neg.Segs[3].Pct, 0);
  double sum = 0;
  for (const auto& s : neg.Segs) sum += s.Pct;
  // Shares are measured against the positive segments, here 1.10, and not against the total of
  // 1.00; otherwise the drawn parts would add up to more than 100 percent.
  EXPECT_NEAR(sum, 100, 1e-9);
  EXPECT_NEAR(neg.Total, 0.60 + 0.25 + 0.05 - 0.10 + 0.20, 1e-9);
}

TEST(CostBreakdown, AppreciationOffsetsOnlyWithDepreciation) {
  auto a = example();
  // 4,000 above the purchase price: the 1,000 of upgrades are covered, 3,000
  // over 20,000 km are the appreciation; upkeep stays as spent.
  a.AdjSellPrice = 34000;
  auto on = defaultBreakdownOpts();
  auto plain = costBreakdown(on, a);
  EXPECT_EQ(plain.Segs[0].Val, 0);
  EXPECT_NEAR(plain.Segs[1].Val, 0.25, 1e-12);
  // The gain covers the upgrades even while the appreciation switch is off; the switch decides
  // only about the 3,000 that remain.
  EXPECT_EQ(plain.Segs[2].Val, 0);
  EXPECT_EQ(plain.Appreciation, 0);
  double base = plain.Total;
  EXPECT_NEAR(base, 0.25 + 0.20 + 0.20, 1e-12);
  on.Appreciation = true;
  auto bar = costBreakdown(on, a);
  EXPECT_NEAR(bar.Appreciation, 0.15, 1e-12);
  EXPECT_NEAR(bar.Total, base - 0.15, 1e-12);
  // 20,000 km in 2 years are 10,000 a year, so at 0.50 per kilometre this is about 416.67 a month.
  EXPECT_NEAR(bar.PerMonth, 10000 * bar.Total / 12, 1e-9);
  // Without the depreciation segment the gain is not counted, although its own switch is still on.
  on.Depreciation = false;
  EXPECT_EQ(costBreakdown(on, a).Appreciation, 0);
}

TEST(SectionLinks, CarryTheViewOptions) {
  const std::string def =
      "/vergleich?sort_field=all_in&sort_desc=false&list_sort_field=buy_date&list_sort_desc=true"
      "&seg_depreciation=true&seg_upkeep=true&seg_invest=true&seg_fixed=true&seg_energy=true"
      "&seg_capital=false&seg_appreciation=false";
  ViewOpts v;
  EXPECT_EQ(sectionURL("/vergleich", v, ""), def);
  EXPECT_EQ(sectionURL("/vergleich", v, "monthly"), def + "&chart=monthly");
  v.Toggles.clear();  // missing keys count with their defaults
  EXPECT_EQ(sectionURL("/vergleich", v, ""), def);

  // The key is missing from the emptied map, so its default of false is what gets flipped.
  std::string flipped = toggleURL("/vergleich", v, "", "seg_capital");
  std::string want = def;
  // 17 is the length of "seg_capital=false".
  want.replace(want.find("seg_capital=false"), 17, "seg_capital=true");
  EXPECT_EQ(flipped, want);
  EXPECT_TRUE(v.Toggles.empty());  // the caller's options stay as they were
  ViewOpts capital;
  capital.Toggles["seg_capital"] = true;
  EXPECT_EQ(toggleURL("/vergleich", capital, "", "seg_capital"), def);
  // An unknown key changes nothing and is not added to the link.
  EXPECT_EQ(toggleURL("/vergleich", v, "", "seg_unknown"), def);

  // Values from the query cannot break out of their parameter.
  ViewOpts odd;
  odd.SortField = "a&b=c d\"";
  EXPECT_EQ(sectionURL("/f", odd, "x#y").substr(0, 31), "/f?sort_field=a%26b%3Dc%20d%22&");
  EXPECT_TRUE(sectionURL("/f", odd, "x#y").ends_with("&chart=x%23y"));
}

TEST(ComparisonScope, NamesTheCountedCosts) {
  i18n::Localizer en("en"), de("de");
  ViewOpts v;
  EXPECT_EQ(comparisonScope(en, v), "Full cost · inflation-adjusted, 2026 prices");
  EXPECT_EQ(comparisonScope(de, v), "Vollkosten · inflationsbereinigt, Preise 2026");

  ViewOpts all;
  for (const auto& row : segmentToggles) all.Toggles[std::string(row.Key)] = true;
  EXPECT_EQ(comparisonScope(en, all), "Full cost + capital · incl. appreciation · inflation-adjusted, 2026 prices");

  ViewOpts only;
  // Each toggle is set to false explicitly, since an empty map would bring back the defaults and
  // read "Full cost".
  for (const auto& row : segmentToggles) only.Toggles[std::string(row.Key)] = false;
  EXPECT_EQ(comparisonScope(en, only), "No cost type · inflation-adjusted, 2026 prices");
  only.Toggles["seg_capital"] = true;
  EXPECT_EQ(comparisonScope(en, only), "Capital · inflation-adjusted, 2026 prices");
  only.Toggles["seg_capital"] = false;
  only.Toggles["seg_fixed"] = true;
  only.Toggles["seg_energy"] = true;
  // With just some of the standard costs on, the caption lists them by name instead of "Full
  // cost".
  EXPECT_EQ(comparisonScope(en, only), "Fixed + Energy · inflation-adjusted, 2026 prices");
}

TEST(ComparisonScope, CardTransition) {
  model::Car c;
  c.ID = "01HX";
  // A view transition name must be unique among the elements shown, which the car's ID provides.
  EXPECT_EQ(cardTransition(c), "view-transition-name: comparison-card-01HX");
}

}  // namespace
}  // namespace movantra::views
