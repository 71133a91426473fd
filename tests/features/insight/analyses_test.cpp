// The option builders and panels of the comparison and analyses pages, on
// small vehicle records and parsed options.
#include <gtest/gtest.h>

#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/insight/analyses.hpp"
#include "features/insight/comparison.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::insight {
namespace {

using movantra::testing::carOf;
using movantra::testing::day;
using movantra::testing::entry;
using movantra::testing::local;
using movantra::testing::parseOption;

// Built on use: the catalogues are loaded after static initialisation.
i18n::Localizer de() { return i18n::Localizer("de"); }

model::CarAnalysis named(std::string id, std::string name) {
  auto a = carOf(id, {});
  a.Car.Nickname = name;
  return a;
}

// Ranks count from 1 in the order given. The result points into cars, so the vector must outlive
// it and must not grow while it is in use; the tests call order(cars) again after each push_back.
views::CarOrder order(const std::vector<model::CarAnalysis>& cars) {
  views::CarOrder out;
  int64_t rank = 0;
  for (const auto& a : cars) out.push_back({&a, ++rank});
  return out;
}

// Upkeep 0.2346, fixed -0.05 and energy 0.12345 CHF/km over 1000 km.
model::CarAnalysis perKm(std::string id, std::string currency = "CHF") {
  auto a = named(id, id);
  a.KmDriven = 1000;
  // The three rates build on each other: upkeep alone 0.2346, with the fixed costs 0.1846, with
  // energy 0.30805.
  a.AdjVehicleCostPerKm = 0.2346;
  a.AdjCostPerKm = 0.2346 - 0.05;
  a.AdjTotalPerKm = a.AdjCostPerKm + 0.12345;
  // The totals are the single rates times the 1000 km, for example 0.2346 * 1000 = 234.6, so rates
  // and totals agree.
  a.AdjOperatingTotal = 234.6;
  a.AdjFixedTotal = -50;
  a.AdjEnergyTotal = 123.45;
  a.Car.Currency = currency;
  return a;
}

TEST(ComparisonBar, RoundsClampsAndCarriesTheBandOnlyInCHF) {
  // The second car has no currency. It must count as CHF, because the band is expected below
  // although one of the two cars names none.
  std::vector<model::CarAnalysis> cars = {perKm("a"), perKm("b", "")};
  auto o = parseOption(buildComparisonBarConfig(de(), order(cars), views::ViewOpts{}));
  ASSERT_TRUE(o.is_object());
  ASSERT_EQ(o["series"].size(), 5u);
  std::vector<std::string> names;
  for (const auto& s : o["series"]) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Wertverlust", "Unterhalt", "Investitionen", "Fixkosten", "Energie"}));
  EXPECT_EQ(o["legend"]["data"].size(), 5u);
  // Rates are rounded to three decimals: 0.2346 becomes 0.235, and the energy's 0.12345 becomes
  // 0.123.
  EXPECT_EQ(o["series"][1]["data"][0].get<double>(), 0.235);
  EXPECT_EQ(o["series"][3]["data"][0].get<double>(), 0.0);  // negative fixed costs
  EXPECT_EQ(o["series"][4]["data"][1].get<double>(), 0.123);
  for (const auto& s : o["series"]) EXPECT_EQ(s["stack"], "cost");
  // The first series carries the line and the area for the whole chart; the second is checked to
  // have no line of its own.
  EXPECT_EQ(o["series"][0]["markLine"]["data"][0]["xAxis"], 0.7);
  EXPECT_EQ(o["series"][0]["markArea"]["data"][0][1]["xAxis"], 0.75);
  EXPECT_FALSE(o["series"][1].contains("markLine"));
  EXPECT_EQ(o["yAxis"]["data"], (nlohmann::json{"a", "b"}));

  // One EUR car among the CHF ones is enough to drop both line and area from the chart.
  cars.push_back(perKm("c", "EUR"));
  o = parseOption(buildComparisonBarConfig(de(), order(cars), views::ViewOpts{}));
  EXPECT_FALSE(o["series"][0].contains("markArea"));
  EXPECT_FALSE(o["series"][0].contains("markLine"));

  // Only fixed and energy on: the band sits on the fixed series.
  views::ViewOpts v;
  // Toggles not named here keep their defaults, which leaves fixed and energy on.
  for (auto k : {"seg_depreciation", "seg_upkeep", "seg_invest"}) v.Toggles[k] = false;
  // Switched on, and still only the fixed and energy series come out.
  v.Toggles["seg_appreciation"] = true;
  // Takes the EUR car out again; with it there would be no band to look for.
  cars.pop_back();
  o = parseOption(buildComparisonBarConfig(de(), order(cars), v));
  ASSERT_EQ(o["series"].size(), 2u);
  EXPECT_EQ(o["series"][0]["name"], "Fixkosten");
  EXPECT_TRUE(o["series"][0].contains("markLine"));
  EXPECT_EQ(buildComparisonBarConfig(de(), {}, v), "{}");
}

TEST(ComparisonBar, NoChartBelowTwoVehicles) {
  // A single car has nothing to be compared with, so nothing is written, not even an empty
  // container.
  std::vector<model::CarAnalysis> cars = {perKm("a")};
  web::Html h;
  ComparisonBarChart(h, de(), order(cars), views::ViewOpts{});
  EXPECT_EQ(h.str(), "");
}

TEST(OwnershipTimeline, HeightWindowAndBars) {
  // One and two rows give the same height, so a small chart does not shrink below 120.
  EXPECT_EQ(ownershipChartHeight(1), 120);
  EXPECT_EQ(ownershipChartHeight(2), 120);
  EXPECT_EQ(ownershipChartHeight(5), 222);

  // A fixed time, so that neither the end of the open period nor the window depends on the day of
  // the run.
  const model::Time now = local(2026, 3, 14, 12);
  auto held = carOf("held", {entry(day(2019, 5, 2), "buy", 20000, 1000), entry(day(2024, 1, 1), "fuel", 80, 30000)});
  held.OwnershipPeriods = {{.Start = day(2019, 5, 2), .End = now, .Open = true}};
  auto sold = carOf("sold", {entry(day(2021, 3, 1), "buy", 9000, 1000), entry(day(2025, 8, 20), "sell", 4000, 9000)});
  sold.OwnershipPeriods = {{.Start = day(2021, 3, 1), .End = day(2025, 8, 20)}};
  // Has neither a purchase nor an ownership period and gets no row, so three cars make two rows.
  auto noBuy = carOf("nobuy", {entry(day(2020, 1, 1), "fuel", 50, 100)});
  // sold is listed ahead of held, yet held, bought in 2019, has to come out in the first row and
  // sold, bought in 2021, in the second.
  std::vector<model::CarAnalysis> cars = {sold, noBuy, held};
  auto ord = order(cars);
  EXPECT_EQ(ownershipRowCount(ord), 2);
  auto w = ownershipFleetWindow(ord, now);
  ASSERT_TRUE(w);
  auto ms = [](model::Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  // The window is widened to whole calendar years: from 1 January of the year of the first
  // purchase, 2019, to the 1 January after now, 2027.
  EXPECT_EQ(w->first, ms(local(2019, 1, 1)));
  EXPECT_EQ(w->second, ms(local(2027, 1, 1)));

  auto o = parseOption(buildOwnershipGanttConfig(de(), ord, w->first, w->second));
  EXPECT_EQ(o["kind"], "gantt");
  ASSERT_EQ(o["rows"].size(), 2u);
  EXPECT_EQ(o["rows"][0]["name"], held.Car.DisplayName());
  ASSERT_EQ(o["bars"].size(), 2u);
  // The first bar belongs to held, whose period is open: it is marked as ongoing and its range
  // ends in "heute" instead of a month.
  EXPECT_TRUE(o["bars"][0]["ongoing"].get<bool>());
  EXPECT_EQ(o["bars"][0]["range"], "05.2019 – heute");
  EXPECT_EQ(o["bars"][1]["range"], "03.2021 – 08.2025");
  EXPECT_EQ(o["bars"][1]["row"], 1);
  // The temporary vector lives until the end of this whole expression, long enough for the
  // pointers that order takes into it. Without a purchase there is no window.
  EXPECT_FALSE(ownershipFleetWindow(order({noBuy}), now));
}

TEST(MonthlyKm, PartMonthsScaledToWholeMonths) {
  // The middle entry has an odometer value of 0, which must not be taken as a reading: the
  // distance runs from 10000 to 12000 across it.
  auto a = carOf("a", {entry(day(2024, 3, 15), "fuel", 80, 10000), entry(day(2024, 4, 2), "fuel", 80, 0),
                       entry(day(2024, 5, 15), "fuel", 80, 12000)});
  auto b = carOf("b", {entry(day(2024, 1, 10), "fuel", 50, 500), entry(day(2024, 1, 20), "fuel", 50, 500),
                       entry(day(2024, 2, 10), "fuel", 50, 500)});
  std::vector<model::CarAnalysis> cars = {a, b};
  auto o = parseOption(buildMonthlyKmConfig(de(), order(cars)));
  ASSERT_TRUE(o.is_object());
  // The axis covers a's months alone. b has entries in January and February, but without a series
  // it does not widen the axis.
  EXPECT_EQ(o["xAxis"]["data"], (nlohmann::json{"2024-03", "2024-04", "2024-05"}));
  ASSERT_EQ(o["series"].size(), 1u);  // one odometer value only: no series
  // 2000 km in the 61 days from 15 March to 15 May: 32.79 km a day.
  const auto& d = o["series"][0]["data"];
  // March has 31 days and May too: 31 * 32.79 is 1016, although the readings cover only a part of
  // either month. April's 30 days give 984.
  EXPECT_EQ(d[0][1].get<double>(), 1016);
  EXPECT_EQ(d[1][1].get<double>(), 984);
  EXPECT_EQ(d[2][1].get<double>(), 1016);
  EXPECT_EQ(buildMonthlyKmConfig(de(), order({b})), "{}");
}

// The points are written into the text by hand: the text must be what the
// option writer itself makes of it, also when a name holds what the points
// are placed by, and with months one car lacks written as 0.
TEST(MonthlyKm, TextIsWhatTheOptionWriterWrites) {
  // a runs from November to February and b from January to March, so each lacks months that the
  // other has and the axis crosses the turn of the year.
  auto a = carOf("a", {entry(day(2023, 11, 5), "fuel", 80, 1000), entry(day(2024, 2, 20), "fuel", 80, 4100)});
  a.Car.Nickname = R"(Der "data":[] Wagen)";
  // The jump to 123456789 gives monthly figures in the tens of millions, so the writing of large
  // numbers is compared as well.
  auto b = carOf("b", {entry(day(2024, 1, 10), "fuel", 50, 500), entry(day(2024, 3, 10), "fuel", 50, 123456789)});
  std::vector<model::CarAnalysis> cars = {a, b};
  const std::string text = buildMonthlyKmConfig(de(), order(cars));
  // ordered_json keeps the keys in the order of the text. Plain json sorts them, and its dump
  // could differ from a correct text.
  auto o = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(o.dump(), text);
  ASSERT_EQ(o["series"].size(), 2u);
  EXPECT_EQ(o["series"][0]["name"], R"(Der "data":[] Wagen)");
  for (const auto& s : o["series"]) EXPECT_EQ(s["data"].size(), o["xAxis"]["data"].size());
  EXPECT_EQ(o["series"][1]["data"][0], (nlohmann::json{"2023-11", 0.0}));
}

// A value of 0 stands for no estimate, since HasValue is set only above 0. paid goes into the
// total cost, the other side of the comparison with the value.
model::CarAnalysis valued(std::string id, double value, double paid, bool sold = false) {
  auto a = named(id, id);
  a.SellEstimate = {.Value = value, .HasValue = value > 0};
  a.TotalCost = paid;
  a.IsSold = sold;
  a.KmDriven = 1000;
  return a;
}

TEST(CollectionValue, MembersOrderTotalAndScatterAxes) {
  // Three of the five count: "sold" stays out in spite of its high value, and "none" has no
  // estimate.
  std::vector<model::CarAnalysis> cars = {valued("a", 8000, 9000), valued("b", 12000, 0), valued("c", 8000, 7000),
                                          valued("sold", 50000, 1000, true), valued("none", 0, 1000)};
  auto [members, total] = buildCollection(order(cars));
  ASSERT_EQ(members.size(), 3u);
  // The highest value comes first; a and c tie at 8000 and keep their order in the list. The total
  // is 12000 + 8000 + 8000 = 28000.
  EXPECT_EQ(members[0].Name, "b");
  EXPECT_EQ(members[1].Name, "a");
  EXPECT_EQ(members[2].Name, "c");
  EXPECT_EQ(total, 28000);
  web::Html h;
  CollectionValue(h, de(), order(cars));
  EXPECT_NE(h.str().find("<span class=\"collection__worth-val\">28&#39;000</span>"), std::string::npos) << h.str();
  EXPECT_NE(h.str().find("Einsatz vs. Wert"), std::string::npos);

  // b has a total cost of 0 and drops out here although it is a member of the collection, which
  // leaves a and c.
  auto scatter = buildScatterCars(order(cars));
  ASSERT_EQ(scatter.size(), 2u);
  auto o = parseOption(buildScatterConfig(de(), scatter));
  EXPECT_EQ(o["xAxis"]["max"], 10000.0);
  // a cost 9000 and is worth 8000, so it gets the repair colour; c cost 7000 for the same value
  // and gets the sell colour.
  EXPECT_EQ(o["series"][1]["data"][0]["itemStyle"]["color"], "var(--clr-repair-fill)");
  EXPECT_EQ(o["series"][1]["data"][1]["itemStyle"]["color"], "var(--clr-sell-fill)");
  // The axis ends at the next multiple of 5000 above the figure, not at the figure itself: 10000
  // gives 15000. A figure of 0 still gives 5000, so the axis has a length.
  for (auto [m, c] : {std::pair{12000.0, 15000.0}, {10000.0, 15000.0}, {4000.0, 5000.0}, {0.0, 5000.0}}) {
    auto axes = parseOption(buildScatterConfig(de(), {{"x", m, m / 2, 0}}));
    EXPECT_EQ(axes["yAxis"]["max"], c) << m;
  }
}

TEST(PastCarsLeague, TiesKeepListOrderAndDisposedCarsEnter) {
  auto past = [](std::string id, double perKm, bool sold, bool disposed, int64_t km = 1000) {
    auto a = named(id, id);
    a.IsSold = sold;
    if (disposed) a.Car.DisposedAt = day(2024, 1, 1);
    a.KmDriven = km;
    a.AdjTotalPerKm = perKm;
    a.BuyPrice = 10000;
    a.SellPrice = 12500;  // sold above the purchase price
    return a;
  };
  // "held" is neither sold nor disposed of and "nokm" has no distance, so both stay out although
  // their rates of 0.1 and 0.05 would put them on top.
  std::vector<model::CarAnalysis> cars = {past("x", 0.412, true, false), past("y", 0.298, true, false),
                                          past("held", 0.1, false, false), past("z", 0.298, false, true),
                                          past("nokm", 0.05, true, false, 0)};
  auto league = buildPastCars(cars);
  ASSERT_EQ(league.size(), 3u);
  // The lowest rate leads. y and z tie at 0.298 and stay as listed, and z enters by its disposal
  // date without having been sold.
  EXPECT_EQ(league[0].Car->ID, "y");
  EXPECT_EQ(league[1].Car->ID, "z");
  EXPECT_EQ(league[2].Car->ID, "x");
  EXPECT_EQ(league[2].Rank, 3);
  web::Html h;
  analysesHistory(h, de(), cars);
  EXPECT_NE(h.str().find("href=\"/fahrzeug/z\""), std::string::npos);
  EXPECT_NE(h.str().find("<td class=\"entry-amount\">0.412</td>"), std::string::npos);
  // The loss is 10000 - 12500 = -2500, written with the minus sign U+2212 in its UTF-8 bytes. The
  // literal is split after the escape because the digit 2 would otherwise be read as part of the
  // hex escape.
  EXPECT_NE(h.str().find("<td class=\"entry-amount\">\xE2\x88\x92"
                         "2&#39;500</td>"),
            std::string::npos)
      << "a gain is a loss below 0, with the minus sign";
  web::Html empty;
  // cars[2] is the car still held, so the league is empty and a hint appears in place of the
  // table.
  analysesHistory(empty, de(), {cars[2]});
  EXPECT_NE(empty.str().find("section-hint"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::insight

namespace movantra::features::insight {
namespace {

// Renders the whole section into a string. The chart defaults to "km", the value that the form's
// hidden field is checked for.
std::string vergleich(const std::vector<model::CarAnalysis>& cars, const views::ViewOpts& v,
                      std::string_view chart = "km") {
  web::Html h;
  ComparisonSection(h, de(), order(cars), v, chart);
  return h.str();
}

TEST(ComparisonSection, SortFormCarriesTheWholeView) {
  std::vector<model::CarAnalysis> cars = {perKm("a"), perKm("b")};
  struct Case {
    std::string field;
    std::string selected;  // empty: no option selected
    std::string heading;
  };
  // An empty field and "adj_total_per_km" both select the all_in option. An unknown field selects
  // none, but the heading still falls back to the cost per kilometre.
  for (const auto& c : std::vector<Case>{{"all_in", "all_in", "Kosten pro Kilometer"},
                                         {"adj_total_per_km", "all_in", "Kosten pro Kilometer"},
                                         {"", "all_in", "Kosten pro Kilometer"},
                                         {"km_driven", "km_driven", "Laufleistung"},
                                         {"bogus", "", "Kosten pro Kilometer"}}) {
    views::ViewOpts v;
    v.SortField = c.field;
    auto b = vergleich(cars, v);
    EXPECT_NE(b.find("<h2 class=\"section-head__title\">" + c.heading + "</h2>"), std::string::npos) << c.field;
    size_t n = 0;
    // Counts the hits instead of looking for one, so a second selected option would be noticed.
    // The search goes on at at + 1, or it would find the same place again.
    for (size_t at = b.find(" selected>"); at != std::string::npos; at = b.find(" selected>", at + 1)) ++n;
    EXPECT_EQ(n, c.selected.empty() ? 0u : 1u) << c.field;
    if (!c.selected.empty()) {
      EXPECT_NE(b.find("<option value=\"" + c.selected + "\" selected>"), std::string::npos) << c.field;
    }
  }
  // All seven toggles with their defaults, the chart carried on.
  auto b = vergleich(cars, views::ViewOpts{});
  // One unbroken string, so the order of the fields is fixed as well and nothing may stand between
  // them. Capital and appreciation are off by default, the other five on.
  EXPECT_NE(b.find("<input type=\"hidden\" name=\"chart\" value=\"km\">"
                   "<input type=\"hidden\" name=\"sort_desc\" value=\"false\">"
                   "<input type=\"hidden\" name=\"seg_depreciation\" value=\"true\">"
                   "<input type=\"hidden\" name=\"seg_upkeep\" value=\"true\">"
                   "<input type=\"hidden\" name=\"seg_invest\" value=\"true\">"
                   "<input type=\"hidden\" name=\"seg_fixed\" value=\"true\">"
                   "<input type=\"hidden\" name=\"seg_energy\" value=\"true\">"
                   "<input type=\"hidden\" name=\"seg_capital\" value=\"false\">"
                   "<input type=\"hidden\" name=\"seg_appreciation\" value=\"false\">"
                   "<input type=\"hidden\" name=\"list_sort_field\" value=\"buy_date\">"
                   "<input type=\"hidden\" name=\"list_sort_desc\" value=\"true\">"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("sort_desc=true"), std::string::npos);  // the direction button flips it
}

TEST(ComparisonSection, CardsWithTogglesOffAndNegativeSegments) {
  std::vector<model::CarAnalysis> cars = {perKm("a"), perKm("b")};
  // Only b has a photo time, so a shows the placeholder and b an image whose address carries a v
  // parameter.
  cars[1].Car.PhotoUpdatedAt = day(2025, 1, 2);
  auto b = vergleich(cars, views::ViewOpts{});
  EXPECT_EQ(b.find("cmp-seg--fixed\" style"), std::string::npos);  // negative: in the legend, not in the bar
  // The fixed rate is -50 over 1000 km, shown with three decimals and a plain hyphen, unlike the
  // minus sign in the history table.
  EXPECT_NE(b.find("<span class=\"cmp-legend__val\">-0.050</span>"), std::string::npos) << b;
  EXPECT_NE(b.find("cmp-card__img cmp-card__img--ph"), std::string::npos);
  EXPECT_NE(b.find("<img class=\"cmp-card__img\" src=\"/api/cars/b/photo/medium?v="), std::string::npos);
  EXPECT_NE(b.find("<span class=\"cmp-card__rank\">2</span>"), std::string::npos);

  views::ViewOpts off;
  // Goes over the program's own table of toggles, so one added there is switched off here too; the
  // count of 7 below then has to follow.
  for (const auto& row : views::segmentToggles) off.Toggles[std::string(row.Key)] = false;
  b = vergleich(cars, off);
  // With nothing to add up the figure is 0.000, and the bar and the legend stay in the page as
  // empty elements, while the monthly figure is left out.
  EXPECT_NE(b.find("<span class=\"cmp-hero__val\">0.000</span>"), std::string::npos);
  EXPECT_NE(b.find("<div class=\"cmp-bar\" aria-hidden=\"true\"></div><ul class=\"cmp-legend\"></ul>"),
            std::string::npos);
  EXPECT_EQ(b.find("cmp-hero__month"), std::string::npos);
  size_t offPills = 0;
  // The closing quote is part of the search, so only class attributes that end in this name are
  // counted.
  for (size_t at = b.find("cmp-filter--off\""); at != std::string::npos; at = b.find("cmp-filter--off\"", at + 1))
    ++offPills;
  EXPECT_EQ(offPills, 7u);
  EXPECT_NE(b.find("Keine Kostenart"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::insight
