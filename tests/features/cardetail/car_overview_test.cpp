// The car page's overview tab, value tile, sold-car retrospective, damage
// impairment panel and the value dialogs' signals, on small analyses.
#include <gtest/gtest.h>

#include <chrono>

#include "car_fixtures.hpp"
#include "features/cardetail/value_modals.hpp"
#include "features/cardetail/impairments.hpp"
#include "features/cardetail/overview.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::cardetail {
namespace {

using movantra::testing::carOf;
using movantra::testing::day;
using movantra::testing::entry;

// The expected texts below, such as "1,234" and "Hail damage", hold for the English catalogue and
// its number format, so a change of language here breaks them.
i18n::Localizer en() { return i18n::NewLocalizer("en"); }

// Counts back from the real clock, so fixtures keep their distance from today however late the
// tests run. monthsAgo(0) is today, cut to the day.
model::Time monthsAgo(int n) { return model::truncateToDay(model::addMonths(model::now(), -n)); }

bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// Without the last two arguments the panel gets no insight and empty slots, which is the plain
// state most of the checks start from.
std::string overview(const model::CarAnalysis& a, const std::optional<InsightView>& insight = std::nullopt,
                     const OverviewSlots& slots = {}) {
  web::Html h;
  carOverviewPanel(h, en(), a, insight, slots);
  return h.str();
}

// Matches the whole heading element, because a word such as "Usage" or "Season" could also stand
// elsewhere in the page. If the heading markup changes, this string has to follow, or the checks
// that expect a tile fail.
std::string tileTitle(const char* title) { return std::string("<h4 class=\"tile-head__title\">") + title + "</h4>"; }

TEST(OverviewTab, EachTileUnderItsCondition) {
  // Each title here is checked in both directions for each case. A new optional tile needs its
  // title here and in the sets of the cases that show it, otherwise nothing tests when it appears.
  const char* const optional[] = {"Benchmark", "Monthly spending", "Cost/km over time", "Value over time",
                                  "Usage",     "Season",           "Modification ROI"};
  struct Case {
    const char* name;
    model::CarAnalysis car;
    std::set<std::string> shown;  // of the optional tiles
  };
  // The variants are copies that change a field or two, so a tile that comes or goes can be traced
  // to exactly that change.
  auto bare = carOf("b", {});
  auto gauge = bare;
  gauge.AdjTotalPerKmEconomic = 0.8;
  // Keeps the cost per km of 0.8 and changes the currency alone, which must be enough to drop the
  // benchmark.
  auto euro = gauge;
  euro.Car.Currency = "EUR";
  // The two entries fall in two different months, the smallest span for which the monthly tile is
  // expected.
  auto monthly = carOf("m", {entry(monthsAgo(3), "buy", 20000), entry(monthsAgo(2), "werkstatt", 300)});
  auto valued = monthly;
  valued.BuyPrice = 20000;
  valued.SellEstimate = {.Value = 15000, .HasValue = true};
  auto onlyValuation = bare;
  // No buy price and no estimate here: one recorded valuation has to be enough for the value tile.
  onlyValuation.Valuations = {{.ID = "v1", .Date = day(2024, 1, 1), .Value = 9000, .Source = "auction"}};
  auto driven = carOf("d", {entry(monthsAgo(14), "buy", 20000, 10000), entry(monthsAgo(1), "fuel", 80, 22000)});
  // Set by hand to agree with the two readings: 22000 - 10000 = 12000 km, starting at 10000. The
  // entries lie 13 months apart.
  driven.KmDriven = 12000;
  driven.KmStart = 10000;
  auto upgraded = carOf("u", {entry(day(2022, 1, 1), "upgrade", 1500)});
  // Replaces the fixed 2022 date with today, so the single entry falls in the current month and no
  // monthly tile is expected beside the upgrade return.
  upgraded.Entries.front().Date = monthsAgo(0);
  const Case cases[] = {
      {"a bare car shows only the fixed tiles", bare, {}},
      {"gauge with a cost per km in CHF", gauge, {"Benchmark"}},
      {"no gauge in another currency", euro, {}},
      {"monthly from two months", monthly, {"Monthly spending"}},
      {"value tile with a value curve", valued, {"Monthly spending", "Value over time"}},
      {"value tile with a valuation alone", onlyValuation, {"Value over time"}},
      {"usage per year and month, cost per km from the start reading", driven,
       {"Monthly spending", "Cost/km over time", "Usage", "Season"}},
      {"upgrade return", upgraded, {"Modification ROI"}},
  };
  for (const auto& c : cases) {
    const std::string html = overview(c.car);
    for (const char* fixed : {"Cost breakdown", "Cost per year"})
      EXPECT_TRUE(has(html, tileTitle(fixed))) << c.name << ": " << fixed;
    // Comparing for equality catches a tile that is missing as well as one that appears without
    // its condition.
    for (const char* tile : optional)
      EXPECT_EQ(has(html, tileTitle(tile)), c.shown.contains(tile)) << c.name << ": " << tile;
    EXPECT_FALSE(has(html, "chart.")) << c.name << ": a raw message key";
  }
}

// One analysis runs through three renderings. Changes pile up, so the later steps still carry the
// totals and the collector flag set at the start.
TEST(OverviewTab, SummaryRowsNarrativeAndTheAchievementSlot) {
  auto a = carOf("s", {});
  a.WorkshopTotal = 1234.4;
  a.WorkshopRepairTotal = 400;
  a.SellEstimate = {.Value = 8000, .Source = "degressive", .HasValue = true, .ImpairmentApplied = true};
  a.SuggestCollector = true;
  a.TotalCost = 15000;
  a.BuyPrice = 15000;  // the estimate is credited in full against it
  a.VehicleCostTotal = 15000;
  std::string html = overview(a);
  EXPECT_TRUE(has(html, "1,234</span><span class=\"summary-sub\">(of which repairs 400)</span>")) << html;
  // The three escaped bytes are the UTF-8 minus sign. The literal ends right after them because a
  // hex escape takes in every hex digit that follows, and the 8 of "8,000" would otherwise become
  // part of it.
  EXPECT_TRUE(has(html, "Residual Value (estimated): <span class=\"summary-value summary-value--asset\">\xE2\x88\x92"
                        "8,000</span><span class=\"summary-sub\">incl. value impairment</span>"));
  EXPECT_TRUE(has(html, "Net TCO (est.):"));
  EXPECT_FALSE(has(html, "Upgrade/Investment:"));
  EXPECT_FALSE(has(html, "class=\"cmp-bar\"")) << "no cost per km, no profile";
  EXPECT_FALSE(has(html, "insight-box"));

  // SuggestCollector is still true at this point, so the missing collector hint below comes from
  // the changed state and not from a cleared flag.
  a.SellEstimate.IsManual = true;
  a.IsSold = true;
  // Updating is true while the text is empty: the box depends on the narrative, not on a pending
  // update.
  html = overview(a, InsightView{.Narrative = "", .Updating = true});
  EXPECT_FALSE(has(html, "Residual Value")) << "a manual estimate hides the row, and the collector hint with it";
  EXPECT_FALSE(has(html, "collector"));
  EXPECT_TRUE(has(html, "Net TCO:"));
  EXPECT_FALSE(has(html, "insight-box")) << "an empty narrative shows no box";

  // Counts the calls of the slot, since a strip drawn twice would still satisfy a plain search for
  // its markup.
  int strips = 0;
  html = overview(a, InsightView{.Narrative = "Cheap to run.", .Updating = true},
                  {.achievementStrip = [&](web::Html& h, const i18n::Localizer&, const model::CarAnalysis&) {
                    ++strips;
                    // A marker class that serves only to find the slot's place in the page and
                    // compare it with the narrative's.
                    h.el("div", {{"class", "strip-slot"}});
                  }});
  EXPECT_EQ(strips, 1);
  EXPECT_LT(html.find("strip-slot"), html.find("Cheap to run. <span class=\"insight-box__updating\">updating"));
  EXPECT_TRUE(has(html, "href=\"/api/cars/s/report/maintenance.pdf\""));
}

// Equity is the value less what was paid: 12000 against 10000 gives +2,000. The valuations are
// stored oldest first on purpose, so that a log showing the newest first proves it was reordered.
model::CarAnalysis withEquity(double years, double value, double paid) {
  auto a = carOf("e", {});
  a.ViewerRole = "owner";
  a.YearsHeld = years;
  a.TotalCost = paid;
  a.SellEstimate = {.Value = value, .HasValue = true};
  a.Valuations = {{.ID = "v21", .Date = day(2021, 5, 1), .Value = 9000, .Source = "auction"},
                  {.ID = "v22", .Date = day(2022, 5, 1), .Value = 8000, .Source = "insurance"},
                  {.ID = "v23", .Date = day(2023, 5, 1), .Value = 7000, .Source = "appraisal"}};
  return a;
}

std::string tile(const model::CarAnalysis& a) {
  web::Html h;
  valueTile(h, en(), a);
  return h.str();
}

TEST(ValueTile, EquityHintsLogOrderAndTheViewer) {
  // The yearly sentence starts at exactly 1.0 years; 0.9 and 0.5 get the wording without a rate.
  // For two years under water the rate is (6000 - 10000) / 2, printed as 2,000/year cost without a
  // sign.
  struct Case {
    const char* name;
    double years, value, paid;
    std::string want;
  } cases[] = {
      {"under a year, above water", 0.9, 12000, 10000, "The current value exceeds everything spent."},
      {"a year exactly", 1.0, 12000, 10000, "Over 1.0 years: net +2,000/year."},
      {"a year, under water", 2.0, 6000, 10000, "Over 2.0 years: net 2,000/year cost"},
      {"under a year, under water", 0.5, 6000, 10000, "Everything spent, less what it is worth today."},
      {"net 0 is positive", 3.0, 10000, 10000,
       "equity__val equity__val--pos\">+0</span>"},
  };
  for (const auto& c : cases) EXPECT_TRUE(has(tile(withEquity(c.years, c.value, c.paid)), c.want)) << c.name;
  // The bar's width is the value as a share of the amount paid, 10000 / 10000 = 100 %. The next
  // check has 15000 / 10000 and must stop at the same width.
  EXPECT_TRUE(has(tile(withEquity(3, 10000, 10000)), "equity__bar-fill equity__bar-fill--pos\" style=\"width:100.00%"));
  EXPECT_TRUE(has(tile(withEquity(3, 15000, 10000)), "width:100.00%")) << "150 % fills the bar";

  const std::string html = tile(withEquity(2, 6000, 10000));
  const auto at2023 = html.find("2023-05-01"), at2022 = html.find("2022-05-01"), at2021 = html.find("2021-05-01");
  // Asserting the last position covers all three: with 2023 before 2022 before 2021, and 2021
  // found, none of the others can be npos.
  ASSERT_NE(at2021, std::string::npos);
  EXPECT_LT(at2023, at2022);
  EXPECT_LT(at2022, at2021);
  EXPECT_TRUE(has(html, "/api/valuations/v23"));
  EXPECT_TRUE(has(html, "/api/cars/e/valuations/new"));

  // Same figures with only the role changed. The viewer loses the links that add or edit
  // valuations but keeps the equity block and the appraisal report.
  auto viewer = withEquity(2, 6000, 10000);
  viewer.ViewerRole = "viewer";
  const std::string seen = tile(viewer);
  EXPECT_FALSE(has(seen, "valuations/new"));
  EXPECT_FALSE(has(seen, "/api/valuations/"));
  EXPECT_TRUE(has(seen, "report/appraisal.pdf"));
  EXPECT_TRUE(has(seen, "class=\"equity\""));
  // The estimate is still present, so it is the sold flag alone that removes the equity block.
  auto sold = withEquity(2, 6000, 10000);
  sold.IsSold = true;
  EXPECT_FALSE(has(tile(sold), "class=\"equity\""));
}

TEST(SoldRetro, DepreciationAndAccuracy) {
  model::CarAnalysis a;
  a.BuyPrice = 10000;
  a.SellPrice = 6000;
  a.YearsHeld = 4.0;
  // 14'610 over 1'461 days: CHF 10.00 a day, whatever the sale price.
  a.DaysHeld = 1461;
  a.VehicleCostTotal = 14610;
  a.IsSold = true;
  // Depreciation is 10000 - 6000 = 4000, which is 40 % of the buy price and 10 % a year over 4
  // years. The monthly cost is 10.00 a day times 30.4375 days, a twelfth of 365.25, giving
  // 304.375.
  auto r = buildSoldRetro(a);
  EXPECT_DOUBLE_EQ(r.DeprCHF, 4000);
  EXPECT_DOUBLE_EQ(r.DeprPctTot, 40);
  EXPECT_DOUBLE_EQ(r.DeprPctYr, 10);
  EXPECT_DOUBLE_EQ(r.PerMonth, 304.375);
  EXPECT_FALSE(r.HasAccuracy) << "no estimate";

  // The deviation is measured against the estimate: (6000 - 5000) / 5000 = +20 %. Dividing by the
  // sale price would print 16.7 % and 25.0 % for the first two cases. An exact hit carries a plus
  // sign.
  struct Case {
    double estimate, sold;
    std::string shown;
  } cases[] = {{5000, 6000, "+20.0%"}, {5000, 4000, "\xE2\x88\x92" "20.0%"}, {5000, 5000, "+0.0%"}};
  for (const auto& c : cases) {
    a.SellEstimate = {.Value = c.estimate, .HasValue = true};
    a.SellPrice = c.sold;
    web::Html h;
    soldRetrospectiveCard(h, en(), a);
    EXPECT_TRUE(has(h.str(), c.shown)) << c.shown << "\n" << h.str();
    // Stays the same for all three sale prices, because the monthly cost comes from the vehicle
    // costs and the days held.
    EXPECT_TRUE(has(h.str(), "about CHF 304 a month"));
  }
  // With no years held, both rates must be 0 instead of a division by zero. The days and costs
  // from above are still set, so the monthly figure has to look at the years too.
  a.YearsHeld = 0;
  r = buildSoldRetro(a);
  EXPECT_EQ(r.PerMonth, 0);
  EXPECT_EQ(r.DeprPctYr, 0);
  // The estimate of 5000 remains, yet without a sale price there is nothing to compare it with.
  a.SellPrice = 0;
  EXPECT_FALSE(buildSoldRetro(a).HasAccuracy);
}

// Puts the damage reason either on a position or on a service item, since an entry counts as
// damage through either of them. The shared date, 2024-03-05, lets the tests below look at ties.
model::Entry damaged(std::string id, std::string description, bool inPosition) {
  auto e = entry(day(2024, 3, 5), "werkstatt", 900, 45000);
  e.ID = std::move(id);
  e.Description = std::move(description);
  if (inPosition) e.Positions.push_back({.Description = "Bumper", .Amount = 900, .Reason = "damage"});
  else e.ServiceItems.push_back({.Item = "respray", .Reason = "damage"});
  return e;
}

TEST(ImpairmentPanel, SuggestionsRowsAndTheViewer) {
  auto a = carOf("c", {damaged("e1", "Parking bump", true), damaged("e2", "Hail repair", false),
                       damaged("e3", "Door dent", false), entry(day(2024, 4, 1), "werkstatt", 200)});
  a.Entries[3].ID = "e4";
  a.Entries[3].ServiceItems.push_back({.Item = "oil", .Reason = "wear"});
  a.ViewerRole = "editor";
  // Before any impairment exists, the three damage entries are open suggestions and the wear entry
  // is not among them.
  EXPECT_TRUE(UnlinkedDamageEntries(a).size() == 3);
  a.ValueImpairments = {
      {.ID = "i1", .OccurredOn = day(2024, 3, 5), .Kind = "hail", .Severity = "minor", .Repaired = true,
       .EntryID = "e2", .CreatedAt = day(2024, 3, 6)},
      {.ID = "i2", .OccurredOn = day(2024, 3, 5), .OdometerKm = 45000, .Kind = "flood", .Severity = "major",
       .ImpactPct = 0.0375, .EntryID = "e4", .Note = "left side", .CreatedAt = day(2024, 3, 7)}};
  const auto unlinked = UnlinkedDamageEntries(a);
  ASSERT_EQ(unlinked.size(), 2u) << "e2 is named; naming a wear entry hides nothing";
  // Both remaining entries carry the same date; the one stored later comes first.
  EXPECT_EQ(unlinked[0].ID, "e3");
  EXPECT_EQ(unlinked[1].ID, "e1");

  // A fixed time is passed in, so the haircuts in the rows do not drift with the day the test
  // runs.
  const model::Time now = day(2024, 3, 20);
  const auto rows = BuildImpairmentRows(en(), a, now);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ID, "i2") << "the later-created of one date first";
  EXPECT_EQ(rows[0].KmText, "45,000 km");
  // i1 has no odometer reading and shows an en dash in its place.
  EXPECT_EQ(rows[1].KmText, "\u2013");
  EXPECT_EQ(rows[0].KindLabel, "flood") << "an unknown kind as stored";
  EXPECT_EQ(rows[1].KindLabel, "Hail damage");
  EXPECT_EQ(rows[0].DateText, "2024-03-05");

  web::Html h;
  carImpairmentPanel(h, en(), a, now);
  const std::string html = h.str();
  EXPECT_TRUE(has(html, "/api/cars/c/impairments/new?entry=e3"));
  // The escaped quote and bracket right after "new" pick out the general button; a suggestion's
  // link goes on with "?entry=" and would not match.
  EXPECT_TRUE(has(html, "/api/cars/c/impairments/new&#39;)"));
  EXPECT_TRUE(has(html, "/api/impairments/i2"));
  EXPECT_TRUE(has(html, "left side"));

  // The row data stays readable for a viewer, while the links to add or edit are gone.
  a.ViewerRole = "viewer";
  web::Html v;
  carImpairmentPanel(v, en(), a, now);
  EXPECT_FALSE(has(v.str(), "impairments/new"));
  EXPECT_FALSE(has(v.str(), "/api/impairments/"));
  EXPECT_TRUE(has(v.str(), "45,000 km"));

  // A repaired damage of today at 3.75 % prints 4; one with no haircut says so.
  model::ValueImpairment light{.OccurredOn = now, .Severity = "minor", .Repaired = true, .ImpactPct = 0.0375};
  EXPECT_EQ(ImpairmentHaircutText(en(), light, now), "currently ~\xE2\x88\x92" "4 % on residual");
  // The stored percentage is cleared as well, so the text can rest on the severity alone, and an
  // unknown one gives no haircut.
  light.Severity = "unknown";
  light.ImpactPct.reset();
  EXPECT_EQ(ImpairmentHaircutText(en(), light, now), "no residual effect");

  auto none = carOf("n", {damaged("e9", "Scratch", true)});
  none.ViewerRole = "owner";
  web::Html empty;
  carImpairmentPanel(empty, en(), none, now);
  EXPECT_TRUE(has(empty.str(), "No value impairments recorded yet"));
  EXPECT_TRUE(has(empty.str(), "impairments/new?entry=e9")) << "suggestions show above the empty hint";
}

TEST(ValueDialogSignals, DefaultsAndThePrefill) {
  // Compared as exact text, so key order counts. Unset numbers are null, while unset texts are
  // empty strings.
  EXPECT_EQ(cardetail::valuationSignals(), R"({"value":null,"date":"","source":"self_estimate","note":""})");
  EXPECT_EQ(cardetail::impairmentSignals(std::nullopt),
            R"({"occurred_on":"","odometer_km":null,"kind":"accident","severity":"moderate","repaired":true,)"
            R"("impact_pct":null,"note":"","entry_id":""})");
  EXPECT_EQ(cardetail::impairmentSignals(cardetail::ImpairmentPrefill{"e1", "2024-03-05", 45000, "Front <b>"}),
            R"({"occurred_on":"2024-03-05","odometer_km":45000,"kind":"accident","severity":"moderate",)"
            R"("repaired":true,"impact_pct":null,"note":"Front \u003cb\u003e","entry_id":"e1"})");
  EXPECT_TRUE(has(cardetail::impairmentSignals(cardetail::ImpairmentPrefill{"e1", "2024-03-05", std::nullopt, ""}),
                  R"("odometer_km":null)"));
  web::Html h;
  // The hint follows from a prefill being given at all; the odometer of 0 does not suppress it.
  cardetail::ImpairmentModal(h, en(), "c", cardetail::ImpairmentPrefill{"e1", "2024-03-05", 0, "x"});
  EXPECT_TRUE(has(h.str(), "Pre-filled from the damage repair"));
  web::Html plain;
  cardetail::ImpairmentModal(plain, en(), "c", std::nullopt);
  EXPECT_FALSE(has(plain.str(), "Pre-filled"));
  // The options follow the model's order.
  EXPECT_LT(plain.str().find("value=\"structural\""), plain.str().find("value=\"hail\""));
}

}  // namespace
}  // namespace movantra::features::cardetail
