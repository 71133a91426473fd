// The energy and maintenance charts of the car page, checked on their
// parsed options.
#include <gtest/gtest.h>

#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/carcharts/energy.hpp"
#include "features/carcharts/maint.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "reminders/reminders.hpp"

namespace movantra::testing {
namespace {

using namespace features::carcharts;
using nlohmann::json;

i18n::Localizer en() { return i18n::NewLocalizer("en"); }

// Builds an energy entry for the tests below. A missing quantity stands for a fill that cannot be
// measured, km 0 for one without an odometer reading, and distance for a stored trip length that
// takes precedence over the odometer.
model::Entry fill(model::Time date, std::string category, double amount, std::optional<double> qty, int64_t km,
                  std::string unit = "", std::optional<int64_t> distance = std::nullopt) {
  auto e = entry(date, std::move(category), amount, km);
  e.Quantity = qty;
  e.Unit = std::move(unit);
  e.Distance = distance;
  return e;
}

// Strips a series down to its consumption figures, so that a whole series can be compared with a
// list in one step.
std::vector<double> values(const ConsumptionSeries& s) {
  std::vector<double> out;
  for (const auto& p : s.Points) out.push_back(p.Consumption);
  return out;
}

// Consumption is quantity / distance * 100 between fills of one category. The results are compared
// exactly, without a tolerance, so the points must already be rounded to two decimals: 35 l over
// 600 km is 5.833 and has to arrive as 5.83.
TEST(ConsumptionSeries, DistanceFromStoredValueOrOdometerAndPlausibilityCaps) {
  struct Case {
    const char* name;
    std::vector<model::Entry> fills;
    std::vector<double> want;  // of the first series; empty: no series
  };
  const auto d = [](int m, int dd) { return day(2025, m, dd); };
  // The first fill gives no point, as nothing precedes it. A stored distance of 500 km turns 35 l
  // into 7.0, yet the next fill still measures from the odometer, 11100 - 10600. A fill dropped by
  // the cap stays a base: 39.9 l is measured over the 100 km since 10100, as 200 km since 10000
  // would give 19.95. After the fill at km 0, 33 l over 11200 - 10600 gives 5.5. In the last case
  // the fill without a quantity leaves a single point, 5.83.
  const Case cases[] = {
      {"odometer difference",
       {fill(d(1, 1), "fuel", 80, 40, 10000), fill(d(2, 1), "fuel", 70, 35, 10600), fill(d(3, 1), "fuel", 70, 30, 11100)},
       {5.83, 6.0}},
      {"stored distance wins",
       {fill(d(1, 1), "fuel", 80, 40, 10000), fill(d(2, 1), "fuel", 70, 35, 10600, "", 500),
        fill(d(3, 1), "fuel", 70, 30, 11100)},
       {7.0, 6.0}},
      {"exactly 40 l/100 km is dropped",
       {fill(d(1, 1), "fuel", 80, 40, 10000), fill(d(2, 1), "fuel", 80, 40, 10100), fill(d(3, 1), "fuel", 70, 39.9, 10200),
        fill(d(4, 1), "fuel", 70, 30, 10700)},
       {39.9, 6.0}},
      {"exactly 80 kWh/100 km is dropped",
       {fill(d(1, 1), "electricity", 8, 20, 10000), fill(d(2, 1), "electricity", 8, 80, 10100),
        fill(d(3, 1), "electricity", 8, 18, 10200), fill(d(4, 1), "electricity", 8, 79.99, 10300)},
       {18.0, 79.99}},
      // A fill without a reading is no base: the next one measures from 10'600.
      {"km 0 is no base for the next fill",
       {fill(d(1, 1), "fuel", 80, 40, 10000), fill(d(2, 1), "fuel", 70, 35, 10600), fill(d(3, 1), "fuel", 60, 30, 0),
        fill(d(4, 1), "fuel", 60, 33, 11200)},
       {5.83, 5.5}},
      {"one measurable point is no series",
       {fill(d(1, 1), "fuel", 80, 40, 10000), fill(d(2, 1), "fuel", 70, 35, 10600), fill(d(3, 1), "fuel", 60, std::nullopt, 11000)},
       {}},
  };
  for (const auto& c : cases) {
    const auto all = buildConsumptionSeries(carOf("c", c.fills));
    if (c.want.empty()) {
      EXPECT_TRUE(all.empty()) << c.name;
      // The config is built from the same car to show that a missing series ends as the empty
      // option, not as a chart with bare axes.
      EXPECT_EQ(buildConsumptionConfig(en(), carOf("c", c.fills)), "{}") << c.name;
      continue;
    }
    // An assertion rather than an expectation, because all[0] below would be out of bounds on an
    // empty result.
    ASSERT_EQ(all.size(), 1u) << c.name;
    EXPECT_EQ(values(all[0]), c.want) << c.name;
  }
}

// Two energy streams with different units share one chart, and the order of the streams decides
// axis, legend and series index alike.
TEST(ConsumptionChart, PlugInHybridGetsTwoAxesAndTheRatedLine) {
  // Electricity is charged at 10100, 11100 and 12100 km and fuel filled at 10500, 11500 and 12500
  // km, so the streams interleave while the fills of each are 1000 km apart.
  std::vector<model::Entry> es;
  for (int i = 0; i < 3; ++i) {
    es.push_back(fill(day(2025, 2 + i, 1), "electricity", 9, 18, 10000 + i * 1000 + 100, "kWh"));
    es.push_back(fill(day(2025, 2 + i, 2), "fuel", 60, 30 + i, 10000 + i * 1000 + 500, i == 2 ? "" : "L"));
  }
  auto car = carOf("p", es);
  // Just the fuel figure is rated, so one stream gets a mark line and the other must do without.
  // The third decimal checks rounding, 6.456 to 6.46.
  car.Car.FuelConsumptionL100km = 6.456;
  const json o = parseOption(buildConsumptionConfig(en(), car));
  ASSERT_EQ(o["yAxis"].size(), 2u);
  EXPECT_EQ(o["yAxis"][0]["name"], "kWh/100 km") << "the first fill's stream comes first";
  EXPECT_EQ(o["yAxis"][1]["name"], "L/100 km") << "an empty unit keeps the one seen before";
  EXPECT_EQ(o["yAxis"][1]["position"], "right");
  EXPECT_EQ(o["yAxis"][1]["nameTextStyle"]["align"], "right");
  EXPECT_FALSE(o["yAxis"][1]["splitLine"]["show"]);
  EXPECT_EQ(o["legend"]["data"], json({"Electricity kWh/100 km", "Fuel L/100 km"}));
  EXPECT_EQ(o["series"][1]["yAxisIndex"], 1);
  EXPECT_FALSE(o["series"][0].contains("markLine")) << "no rated electricity consumption";
  EXPECT_EQ(o["series"][1]["markLine"]["data"][0]["yAxis"], 6.46);
  EXPECT_EQ(o["series"][1]["itemStyle"]["color"], "var(--clr-fuel-fill)");
  // The first point belongs to the second fuel fill: 31 l over 11500 - 10500 km is 3.1. Measured
  // from the charge at 11100 km it would be 7.75, so the streams are kept apart.
  EXPECT_EQ(o["series"][1]["data"][0], json({"2025-03-02", 3.1}));

  // The same unit text on both streams shares one axis.
  for (auto& e : car.Entries) e.Unit = "u";
  // Axes are made per unit text and not per category, so two streams with the same unit need a
  // single one.
  EXPECT_EQ(parseOption(buildConsumptionConfig(en(), car))["yAxis"].size(), 1u);
}

// Price is amount / quantity, and the odometer plays no part: all fills here have km 0. The
// charges give 7.20 / 24 = 0.30 and 5 / 20 = 0.25, while the amounts 0 and -3 are skipped.
TEST(PriceSeries, PricePerUnitOfPricedFills) {
  auto car = carOf("p", {fill(day(2025, 1, 1), "fuel", 45.50, 25.3, 0, "L"), fill(day(2025, 1, 5), "electricity", 7.20, 24, 0),
                         fill(day(2025, 1, 9), "electricity", 0, 20, 0), fill(day(2025, 1, 12), "electricity", 5, 20, 0),
                         fill(day(2025, 1, 20), "electricity", -3, 10, 0)});
  auto all = buildPriceSeries(car);
  ASSERT_EQ(all.size(), 1u) << "one priced fuel fill makes no series";
  EXPECT_EQ(all[0].Category, "electricity");
  // The charges carry no unit, so "kWh" is the fallback for the category.
  EXPECT_EQ(all[0].Unit, "kWh");
  ASSERT_EQ(all[0].Points.size(), 2u) << "free charges and refunds give no point";
  EXPECT_DOUBLE_EQ(all[0].Points[0].Price, 0.30);
  EXPECT_DOUBLE_EQ(all[0].Points[1].Price, 0.25);

  // A second priced fuel fill lifts fuel to two points and so to a series. It takes the first
  // place, which moves electricity to index 1.
  car.Entries.push_back(fill(day(2025, 2, 1), "fuel", 50, 25, 0));
  all = buildPriceSeries(car);
  ASSERT_EQ(all.size(), 2u);
  // 45.50 / 25.3 is 1.798, rounded to 1.80.
  EXPECT_DOUBLE_EQ(all[0].Points[0].Price, 1.80);
  const json o = parseOption(buildPriceConfig(en(), car));
  EXPECT_EQ(o["yAxis"][0]["name"], "CHF/L");
  EXPECT_EQ(o["yAxis"][1]["name"], "CHF/kWh");
  EXPECT_EQ(o["series"][1]["name"], "Electricity CHF/kWh");
  // The rated line belongs to the consumption chart; prices have nothing to compare with.
  EXPECT_FALSE(o["series"][0].contains("markLine"));
}

// Fuel fills 500 km apart whose consumption per month is given.
model::CarAnalysis monthly(const std::vector<std::pair<int, double>>& monthL100) {
  // The fill on the last day of 2023 is just the base for the first distance and adds no month of
  // its own.
  std::vector<model::Entry> es{fill(day(2023, 12, 31), "fuel", 50, 30, 10000)};
  int64_t km = 10000;
  for (const auto& [m, l100] : monthL100) {
    km += 500;
    // 500 km at l100 litres per 100 km takes l100 * 5 litres: 7.4 becomes 37 l, which the builder
    // turns back into 7.4.
    es.push_back(fill(day(2024, m, 10), "fuel", 50, l100 * 5, km));
  }
  return carOf("s", es);
}

// The delta compares the winter mean with the summer mean: (7.4 + 7.6) / 2 = 7.5 against 6.0 is
// 25% more. A stream needs four different calendar months before it is shown.
TEST(SeasonalConsumption, MonthlyAveragesAndTheWinterDelta) {
  auto four = buildSeasonalConsumption(monthly({{1, 7.4}, {2, 7.6}, {7, 6.0}, {8, 6.0}}));
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0].Months, 4);
  auto delta = seasonalWinterDelta(four);
  // The delta is optional, so it is asserted before it is dereferenced.
  ASSERT_TRUE(delta);
  EXPECT_NEAR(*delta, 25, 1e-9);
  // The data has a slot for each calendar month, with null where no fill was measured. Leaving the
  // gaps out would move July's 6.0 to the third position.
  const json o = parseOption(buildSeasonalConfig(en(), monthly({{1, 7.4}, {2, 7.6}, {7, 6.0}, {8, 6.0}})));
  EXPECT_EQ(o["series"][0]["data"], json({7.4, 7.6, nullptr, nullptr, nullptr, nullptr, 6.0, 6.0, nullptr, nullptr,
                                          nullptr, nullptr}));
  EXPECT_EQ(o["xAxis"]["data"].size(), 12u);

  // Four measured fills, but two of them fall in January, so months are counted and not points.
  EXPECT_TRUE(buildSeasonalConsumption(monthly({{1, 7.4}, {1, 7.0}, {2, 7.6}, {7, 6.0}})).empty())
      << "three calendar months make no stream";
  EXPECT_EQ(buildSeasonalConfig(en(), monthly({{1, 7.4}, {2, 7.6}, {7, 6.0}})), "{}");

  // A delta needs data on both sides and a winter above the summer. 5.9 in winter against 6.0
  // gives none. April and October do not count as summer, or 7.5 against 6.0 would give one here.
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> months;
  } none[] = {{"winter below summer", {{1, 5.9}, {2, 5.9}, {7, 6.0}, {9, 6.0}}},
              {"no summer data", {{1, 7.4}, {2, 7.6}, {4, 6.0}, {10, 6.0}}}};
  for (const auto& c : none) {
    auto s = buildSeasonalConsumption(monthly(c.months));
    // The series itself still exists in both cases; just the comparison is left out.
    ASSERT_EQ(s.size(), 1u) << c.name;
    EXPECT_FALSE(seasonalWinterDelta(s)) << c.name;
  }

  // The tab writes the figure with no decimals under the chart.
  web::Html h;
  EnergyChartsBlock(h, en(), monthly({{1, 7.4}, {2, 7.6}, {7, 6.0}, {8, 6.0}}));
  EXPECT_NE(h.str().find("uses about 25% more"), std::string::npos) << h.str();
  EXPECT_NE(h.str().find("Consumption by season"), std::string::npos);
  // A single fill can draw no chart, and the block then writes nothing at all, not even a heading.
  web::Html empty;
  EnergyChartsBlock(empty, en(), carOf("e", {fill(day(2024, 1, 1), "fuel", 50, 30, 1000)}));
  EXPECT_EQ(empty.str(), "");
}

// The maintenance builders take a request instead of a localizer, because the language and the
// switched-off reminder kinds both travel in it.
http::Request requestIn(std::string_view lang) {
  http::Request req;
  i18n::WithLocalizer(req, i18n::Localizer(lang));
  return req;
}

// A trailer with electric drive: its only reminders are the inspection's.
model::CarAnalysis inspectedTrailer() {
  auto car = carOf("t", {});
  car.Car.VehicleGroup = "trailer";
  car.Car.Drivetrain = "elektro";
  return car;
}

// Covers how events are named, coloured and placed, then what happens when reminders are switched
// off. The same request serves all the builds.
TEST(MaintenanceTimeline, DoneAndDueRowsAroundTheTodayLine) {
  // A fixed time at noon keeps the today line and the overdue days independent of the day the test
  // runs.
  const model::Time now = local(2026, 3, 15, 12);
  auto req = requestIn("en");
  auto car = inspectedTrailer();
  // The first visit has neither type nor items and falls back to "Service". The second has an item
  // unknown to the catalogue, whose raw key is then shown as its name.
  car.ServiceVisits = {{.Date = day(2025, 6, 1)}, {.Date = day(2025, 9, 1), .Items = {"no_such_item"}}};
  car.Car.MFKNextDue = day(2026, 3, 3);  // 12 days overdue
  const json o = parseOption(buildMaintenanceConfig(req, car, now));
  const auto& data = o["series"][0]["data"];
  // Two visits and one due inspection. The checks below index up to 2, so a wrong size has to stop
  // the test.
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0]["name"], "Service");
  EXPECT_EQ(data[1]["name"], "no_such_item");
  EXPECT_EQ(data[0]["value"], json({"2025-06-01", "Done"}));
  EXPECT_EQ(data[0]["itemStyle"]["color"], "var(--text-3)");
  EXPECT_EQ(data[2]["value"], json({"2026-03-03", "Due"})) << "12 days before today";
  // An overdue inspection takes the repair colour; the one further down, worked out from the last
  // inspection, takes the accent colour.
  EXPECT_EQ(data[2]["itemStyle"]["color"], "var(--clr-repair-fill)");
  EXPECT_EQ(data[2]["label"]["position"], "bottom") << "clear of the today label above";
  // The first and last labels are aligned inwards.
  EXPECT_EQ(data[0]["label"]["align"], "left");
  EXPECT_EQ(data[1]["label"]["align"], "center");
  EXPECT_EQ(data[2]["label"]["align"], "right");
  EXPECT_EQ(o["series"][0]["markLine"]["data"][0]["xAxis"], "2026-03-15");
  EXPECT_EQ(o["yAxis"]["data"], json({"Done", "Due"}));
  EXPECT_EQ(o["xAxis"]["axisLabel"]["hideOverlap"], true) << "year labels that would touch are left out";

  // An inspection computed from the last one, not yet convoked: accent.
  auto awaiting = inspectedTrailer();
  // With a last inspection and no date for the next, the car gives two events: the inspection
  // passed and the next one due. With the visit that makes three.
  awaiting.Car.MFKLastDate = day(2023, 3, 12);
  awaiting.ServiceVisits = {{.Date = day(2025, 6, 1), .ServiceType = "Jahresservice"}};
  const json a = parseOption(buildMaintenanceConfig(req, awaiting, now));
  ASSERT_EQ(a["series"][0]["data"].size(), 3u);
  EXPECT_EQ(a["series"][0]["data"][0]["name"], "Jahresservice");
  // The inspection of 2023 stands after the visit of 2025, so the data is not sorted by date.
  EXPECT_EQ(a["series"][0]["data"][1]["name"], "Inspection passed");
  EXPECT_EQ(a["series"][0]["data"][2]["itemStyle"]["color"], "var(--accent)");

  // A long name is shortened at a word on the chart; the tooltip keeps it whole.
  auto longName = inspectedTrailer();
  longName.ServiceVisits = {{.Date = day(2025, 6, 1), .ServiceType = "Zahnriemen (inkl. Spannrolle/Wasserpumpe)"},
                            {.Date = day(2025, 9, 1), .ServiceType = "Öl"}};
  const json l = parseOption(buildMaintenanceConfig(req, longName, now));
  EXPECT_EQ(l["series"][0]["data"][0]["name"], "Zahnriemen (inkl. Spannrolle/Wasserpumpe)");
  // The cut falls after a whole word and the ellipsis follows without a space. The name checked
  // above keeps the full text.
  EXPECT_EQ(l["series"][0]["data"][0]["label"]["formatter"], "Zahnriemen (inkl.\u2026");

  // Switched-off kinds leave the chart; one event alone draws nothing.
  reminders::WithDisabledReminderKinds(req, {{"mfk", true}});
  // The disabled kind stays in req, so this step has to follow the builds that expect an
  // inspection. The due row goes and the two visits remain.
  EXPECT_EQ(buildMaintenanceTimeline(req, car, now).size(), 2u);
  // Removing one of the two visits leaves a single event, which is below the minimum for a chart.
  car.ServiceVisits.pop_back();
  EXPECT_EQ(buildMaintenanceConfig(req, car, now), "{}");
}

// Gives each item its own tag, in the order passed, with no reason set. The order matters because
// the first tag decides the group.
model::Entry workshop(double amount, std::vector<std::string> items, std::string kind = "werkstatt") {
  auto e = entry(day(2024, 5, 1), std::move(kind), amount);
  for (auto& i : items) e.ServiceItems.push_back({.Item = std::move(i)});
  return e;
}

// An entry's whole amount goes to the group of its first tag: 900 counts as brakes although tires
// is tagged too. No tag and an unknown tag both land in "Other workshop", 300 + 200 = 500.
// Bodywork gets 400 - 400 = 0 and disappears. The oil tag on a fuel entry adds nothing, so the
// engine group has just the 100 of the service entry.
TEST(SpendBySystem, GroupOfTheFirstTagAndTheColourCycle) {
  auto car = carOf("w", {workshop(300, {}), workshop(200, {"no_such_item"}), workshop(900, {"brake_fluid", "tires"}),
                         workshop(400, {"respray"}, "repair"), workshop(-400, {"respray"}), workshop(500, {"oil"}, "fuel"),
                         workshop(700, {"tires"}, "tires"), workshop(100, {"oil"}, "service")});
  const auto tiles = spendBySystem(en(), car);
  ASSERT_EQ(tiles.size(), 3u) << "bodywork sums to 0; fuel and tyre kinds never count";
  // Tiles come in falling order of amount: 900, 500, 100.
  EXPECT_EQ(tiles[0].Label, "Brakes");
  EXPECT_EQ(tiles[1].Label, "Other workshop");
  EXPECT_DOUBLE_EQ(tiles[1].Amount, 500);
  EXPECT_EQ(tiles[2].Label, "Engine / Drivetrain");

  // Eight groups take the colours up to index 7, more than the car above yields.
  std::vector<SystemSpend> eight;
  for (int i = 0; i < 8; ++i) eight.push_back({"g" + std::to_string(i), 100.0 - i});
  const json o = parseOption(buildSpendBySystemConfig(en(), eight));
  EXPECT_EQ(o["series"][0]["data"][7]["itemStyle"]["color"], "var(--clr-service-fill)");
  EXPECT_EQ(o["series"][0]["data"][6]["itemStyle"]["color"], "var(--clr-repair-fill)");
  EXPECT_TRUE(lintOption(o, stylesheetTokens()).empty()) << "label colours are stylesheet tokens";
  // Each tile's label carries its amount grouped in whole francs.
  const std::vector<SystemSpend> big = {{"Motor / Antrieb", 1635.5}, {"Bremsen", 12.4}};
  // 1635.5 rounds up to 1636 and 12.4 down to 12. The thousands separator follows the language, an
  // apostrophe in German and a comma in English, while the currency stays in front.
  for (const auto& [lang, want] : {std::pair{"de", "Motor / Antrieb\nCHF 1'636"}, std::pair{"en", "Motor / Antrieb\nCHF 1,636"}}) {
    const json t = parseOption(buildSpendBySystemConfig(i18n::NewLocalizer(lang), big));
    EXPECT_EQ(t["series"][0]["data"][0]["label"]["formatter"], want) << lang;
    EXPECT_EQ(t["series"][0]["data"][1]["label"]["formatter"], "Bremsen\nCHF 12");
  }
}

// Whether an entry is a repair depends on its kind and on the reasons of its tags, and the years
// in between are filled in.
TEST(RepairsPerYear, DamageOrWearTagsCountAndEmptyYearsAreZero) {
  // Puts one oil tag on the entry for each reason; an empty list leaves it untagged.
  auto tagged = [](int y, std::string kind, std::vector<std::string> reasons, double amount) {
    auto e = entry(day(y, 4, 1), std::move(kind), amount);
    for (auto& r : reasons) e.ServiceItems.push_back({.Item = "oil", .Reason = std::move(r)});
    return e;
  };
  // In 2019 one "wear" among the reasons is enough, while "preventive" alone is not, so the count
  // is 1. "age" does not count in 2020. In 2022 the repair counts by its kind without a tag, and
  // the upgrade is left out despite "damage". The amounts of 999 mark the entries that must not
  // show up in a sum.
  auto car = carOf("r", {entry(day(2018, 1, 10), "buy", 20000), tagged(2019, "werkstatt", {"preventive", "wear"}, 300),
                         tagged(2019, "werkstatt", {"preventive"}, 999), tagged(2020, "service", {"age"}, 999),
                         tagged(2022, "repair", {}, 450.255), tagged(2022, "upgrade", {"damage"}, 999)});
  const auto years = carRepairsPerYear(car, local(2024, 6, 1));
  // The range runs from the purchase in 2018 to the year of the given time, 2024, both included,
  // so index 4 is 2022.
  ASSERT_EQ(years.size(), 7u);
  EXPECT_EQ(years.front().Year, 2018);
  EXPECT_EQ(years.back().Year, 2024);
  EXPECT_EQ(years[1].Count, 1);
  EXPECT_DOUBLE_EQ(years[1].Spend, 300);
  EXPECT_EQ(years[2].Count, 0);
  EXPECT_EQ(years[4].Count, 1);
  const json o = parseOption(buildReliabilityConfig(en(), years));
  EXPECT_EQ(o["series"][1]["data"][4], 450.26);
  EXPECT_EQ(o["xAxis"]["data"][0], "2018");
  // Without a single counted repair the result is empty rather than a row of zeros.
  EXPECT_TRUE(carRepairsPerYear(carOf("n", {tagged(2020, "werkstatt", {"age"}, 1)})).empty());
}

}  // namespace
}  // namespace movantra::testing
