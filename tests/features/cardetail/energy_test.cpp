// The charge row and the energy tab as rendered HTML.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "features/journal/charges_tab.hpp"
#include "features/journal/energy_tab.hpp"
#include "features/cardetail/page.hpp"

namespace movantra::features::cardetail {
namespace {

model::Time day(int y, int m, int d) { return model::dateOf(y, m, d); }

// Accepts any callable that takes a web::Html&, so rows, panels and logs with different arguments
// share one way to become a string.
std::string html(auto&& fn) {
  web::Html h;
  fn(h);
  return h.str();
}

// Left out, both dates stay empty, which the row shows as the entire period. The category is fixed
// to insurance; tests that need another one overwrite it.
model::RecurringCharge charge(std::string period, double amount, std::optional<model::Time> start = {},
                              std::optional<model::Time> end = {}) {
  return {.ID = "R1", .CarID = "C1", .Category = "insurance", .Amount = amount, .Period = std::move(period),
          .StartDate = start, .EndDate = end};
}

TEST(ChargeRow, AmountsRangeAndActions) {
  struct Case {
    std::string lang, period;
    double amount;
    std::optional<model::Time> start, end;
    // The amount per period is expected with two decimals, the amount per year rounded to whole
    // units.
    std::string perPeriod, perYear, range;
  };
  // The yearly figure is the amount times the periods in a year: 10 x 52 = 520, 250.5 x 4 = 1,002
  // and 99.99 x 12 = 1199.88, shown as 1'200. The German format groups thousands with an
  // apostrophe, which appears as &#39; because the HTML output escapes it.
  const std::vector<Case> cases = {
      {"en", "week", 10, {}, {}, "10.00", "520", "entire period"},
      {"de", "week", 10, {}, {}, "10.00", "520", "ganze Dauer"},
      {"en", "quarter", 250.5, {}, day(2025, 12, 31), "250.50", "1,002", "until 2025-12-31"},
      {"de", "month", 99.99, {}, day(2025, 12, 31), "99.99", "1&#39;200", "bis 31.12.2025"},
      {"de", "year", 1180, {}, {}, "1&#39;180.00", "1&#39;180", "ganze Dauer"},
      {"de", "year", 0, day(2024, 1, 1), day(2025, 12, 31), "0.00", "0", "01.01.2024 \u2013 31.12.2025"},
      {"en", "year", 1100, day(2024, 1, 1), {}, "1,100.00", "1,100", "from 2024-01-01"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, as the loop would otherwise report the same line for
    // all of them.
    SCOPED_TRACE(c.lang + " " + c.period + " " + c.range);
    auto loc = i18n::NewLocalizer(c.lang);
    std::string out = html(
        [&](web::Html& h) { journal::ChargeRow(h, loc, charge(c.period, c.amount, c.start, c.end)); });
    EXPECT_NE(out.find("<td class=\"entry-amount\">" + c.perPeriod + "</td>"), std::string::npos) << out;
    EXPECT_NE(out.find("<td class=\"entry-amount entry-amount--fixed\">" + c.perYear + "</td>"), std::string::npos);
    EXPECT_NE(out.find("<td class=\"entry-date\">" + c.range + "</td>"), std::string::npos) << out;
    // The confirm-payment button only for a charge with a start date.
    EXPECT_EQ(out.find("/confirm/new") != std::string::npos, c.start.has_value());
    // Insurance uses the fixed-cost colour; the estimated tax charge after the loop is expected in
    // a different one.
    EXPECT_NE(out.find("var(--clr-fixed-fill)"), std::string::npos);
  }
  auto est = charge("year", 500);
  est.Category = "tax";
  est.IsEstimated = true;
  std::string out = html([&](web::Html& h) { journal::ChargeRow(h, i18n::NewLocalizer("en"), est); });
  EXPECT_NE(out.find(">estimated</span>"), std::string::npos);
  EXPECT_NE(out.find("var(--clr-buy-fill)"), std::string::npos);
}

TEST(ChargeFormModal, StartsAsTheChargeIsStored) {
  // A null pointer means a new charge: the amount is null, so the field starts empty instead of at
  // 0, and the period starts at a year.
  EXPECT_EQ(journal::chargeFormSignals(nullptr),
            R"({"category":"insurance","amount":null,"period":"year","start_date":"","end_date":""})");
  auto c = charge("month", 12.5, day(2024, 3, 1));
  // An open end is written as an empty string, not as null, just like the two dates of a new
  // charge.
  EXPECT_EQ(journal::chargeFormSignals(&c),
            R"({"category":"insurance","amount":12.5,"period":"month","start_date":"2024-03-01","end_date":""})");
}

// The unit follows the category: only the exact text "electricity" gives kWh, anything else
// litres. An empty quantity stands for a fill whose amount of fuel was not noted.
model::Entry fill(std::string id, model::Time d, int64_t km, double amount, std::optional<double> qty,
                  std::string category = "fuel") {
  model::Entry e;
  e.ID = std::move(id);
  e.CarID = "C1";
  e.Date = d;
  e.Km = km;
  e.Amount = amount;
  e.Quantity = qty;
  e.Category = std::move(category);
  e.Unit = e.Category == "electricity" ? "kWh" : "L";
  e.Description = "fill " + e.ID;
  return e;
}

// The rows of the energy table in order: "gap:<to date>" or "fill:<id>".
std::vector<std::string> tableRows(const std::string& out) {
  std::vector<std::string> rows;
  // Group 1 is the entry's id and matches only on fill rows; otherwise group 2 holds the date a
  // gap ends. The pattern knows the English label "Gap:" and dates with dashes, so it does not fit
  // the German output.
  std::regex row(R"re(<tr (?:id="entry-([A-Za-z0-9]+)" class="entry-row"|class="entry-row entry-row--gap")>(?:<td colspan="2">Gap: [0-9-]+ – ([0-9-]+))?)re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it)
    rows.push_back((*it)[1].matched ? "fill:" + (*it)[1].str() : "gap:" + (*it)[2].str());
  return rows;
}

TEST(EnergyTab, GapsStandAboveTheFillsTheyClose) {
  model::CarAnalysis a;
  a.Car.ID = "C1";
  // F2 and F3 share a date, so the gap ending that day has to stand above both of them. W1, with a
  // capital "Fuel" and an odometer of 0, is expected to get no row.
  a.Entries = {fill("F1", day(2024, 3, 11), 10000, 80, 40), fill("F2", day(2024, 3, 12), 10600, 2000.4, 1234.4),
               fill("F3", day(2024, 3, 12), 10700, 50, std::nullopt), fill("W1", day(2024, 3, 12), 0, 9, 1, "Fuel")};
  // The amounts lie close to rounding limits: 1234.56 and 1234.6 both print as 1,235, and 6.84 as
  // 6.8. The third gap ends after the last fill, so no fill closes it and it must come last.
  a.EnergyStreams = {
      {.Category = "fuel", .Unit = "L", .Actual = 1234.56, .Gap = 0, .Total = 1234.56, .MeasuredConsumption = 6.84,
       .Gaps = {{.FromDate = day(2024, 3, 1), .ToDate = day(2024, 3, 11), .Km = 300, .Unit = "L", .Consumption = 7,
                 .Cost = 1234.6},
                {.FromDate = day(2024, 3, 11), .ToDate = day(2024, 3, 12), .Km = 1200, .Unit = "L", .Consumption = 7,
                 .Cost = 40},
                {.FromDate = day(2024, 3, 12), .ToDate = day(2024, 6, 30), .Km = 1500, .Unit = "L", .Consumption = 7,
                 .Cost = 60}}}};
  auto en = i18n::NewLocalizer("en");
  // 2024 is an earlier year: opened, its rows follow its sums.
  const std::set<std::string, std::less<>> open = {journal::EnergyYearKey("C1", 2024)};
  // The year is passed as opened because its rows would otherwise be folded away, leaving
  // tableRows nothing to find for 2024.
  std::string out = html([&](web::Html& h) { journal::carEnergyPanel(h, en, a, {}, open); });
  EXPECT_EQ(tableRows(out), (std::vector<std::string>{"gap:2024-03-11", "fill:F1", "gap:2024-03-12", "fill:F2",
                                                       "fill:F3", "gap:2024-06-30"}));
  // The quantity 1234.4 is printed without a thousands separator, unlike the money amounts.
  EXPECT_NE(out.find(">1234 L</td>"), std::string::npos);
  // Price per litre is the amount over the quantity: 2000.4 / 1234.4 = 1.6205, shown as 1.62.
  EXPECT_NE(out.find(">1.62/L</td>"), std::string::npos);
  EXPECT_NE(out.find("<span class=\"energy-split__total\">CHF 1,235</span>"), std::string::npos);
  EXPECT_NE(out.find("~CHF 1,235 estimated"), std::string::npos);
  EXPECT_NE(out.find("6.8 L/100km measured"), std::string::npos);
  // The stream's estimated share is 0, so the split bar must not draw a part for it, even though
  // the gaps themselves carry costs.
  EXPECT_EQ(out.find("energy-split__part--est"), std::string::npos);
  // A fill without a quantity: a dash in both cells.
  EXPECT_NE(out.find("<td class=\"entry-desc\">\u2013</td><td class=\"entry-desc\">\u2013</td>"), std::string::npos);
  auto de = i18n::NewLocalizer("de");
  out = html([&](web::Html& h) { journal::carEnergyPanel(h, de, a, {}, open); });
  EXPECT_NE(out.find("~CHF 1&#39;235 geschätzt"), std::string::npos);
  EXPECT_NE(out.find("<span class=\"energy-split__total\">CHF 1&#39;235</span>"), std::string::npos);

  // Without fills only the hint, also when the analysis holds gaps.
  a.Entries.resize(0);
  out = html([&](web::Html& h) { journal::carEnergyPanel(h, en, a, {}); });
  EXPECT_NE(out.find("No fills or charges logged yet."), std::string::npos);
  EXPECT_EQ(out.find("entry-row"), std::string::npos);
}

TEST(EnergyTab, EarlierYearsFoldIntoTheirSums) {
  model::CarAnalysis a;
  a.Car.ID = "C1";
  // One fill in 2024, two in 2025 and one in 2026. F3 is electricity, so the sums of 2025 have to
  // keep two units apart.
  a.Entries = {fill("F1", day(2024, 5, 1), 1000, 80, 40), fill("F2", day(2025, 2, 1), 2000, 60, 30),
               fill("F3", day(2025, 8, 1), 3000, 30, 100, "electricity"), fill("F4", day(2026, 1, 10), 4000, 40, 20)};
  // The first gap starts in 2024 but is closed by F2 and so counts to 2025. The second has no fill
  // after it.
  a.EnergyStreams = {{.Category = "fuel",
                      .Unit = "L",
                      .Gaps = {{.FromDate = day(2024, 5, 1), .ToDate = day(2025, 2, 1), .Km = 600, .Unit = "L"},
                               {.FromDate = day(2026, 1, 10), .ToDate = day(2026, 6, 30), .Km = 900, .Unit = "L"}}}};
  // A gap goes with the fill that closes it, the trailing gap with the current year.
  EXPECT_EQ(journal::EnergyRowYears(journal::EnergyRows(a), 2026),
            (std::vector<int>{2024, 2025, 2025, 2025, 2026, 2026}));
  // With 2027 as the current year only the trailing gap moves there, although it ends in June
  // 2026. F4 stays in its own year.
  EXPECT_EQ(journal::EnergyRowYears(journal::EnergyRows(a), 2027),
            (std::vector<int>{2024, 2025, 2025, 2025, 2026, 2027}));

  struct Case {
    std::string lang;
    std::set<std::string, std::less<>> open;
    std::vector<std::string> rows;
    std::string sums2025;
  };
  // The sums of 2025 add 60 + 30 = 90.00 and count two fills; the gap of that year is not counted.
  // The second case also passes a key for 2024 of car C2, which must not open the same year of C1.
  const std::vector<Case> cases = {
      {"en",
       {},
       {"fill:F4", "gap:2026-06-30"},
       "<td colspan=\"2\" class=\"entry-desc\">30 L \u00b7 100 kWh</td>"
       "<td class=\"entry-amount\">90.00</td><td class=\"entry-desc\">2 fills</td>"},
      {"en",
       {journal::EnergyYearKey("C1", 2025), journal::EnergyYearKey("C2", 2024)},
       {"gap:2025-02-01", "fill:F2", "fill:F3", "fill:F4", "gap:2026-06-30"},
       "2 fills"},
      {"de", {}, {"fill:F4", "gap:30.06.2026"}, "2 Tankungen/Ladungen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang + " " + std::to_string(c.open.size()));
    auto loc = i18n::NewLocalizer(c.lang);
    // The current year is given as 2026, so the years that fold do not change with the clock.
    std::string out = html([&](web::Html& h) { journal::EnergyLog(h, loc, a, c.open, 2026); });
    std::vector<std::string> rows;
    // Wider than the pattern in tableRows: it takes any label up to the colon and dates with dots,
    // because the German case goes through it too.
    std::regex row(R"re(<tr (?:id="entry-([A-Za-z0-9]+)" class="entry-row"|class="entry-row entry-row--gap")>(?:<td colspan="2">[^:]+: [0-9.-]+ – ([0-9.-]+))?)re");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it)
      rows.push_back((*it)[1].matched ? "fill:" + (*it)[1].str() : "gap:" + (*it)[2].str());
    EXPECT_EQ(rows, c.rows);
    EXPECT_NE(out.find(c.sums2025), std::string::npos) << out;
    // One sums row per earlier year, each with its own toggle.
    int folds = 0;
    // Searching on from one past the last hit counts the rows without finding the same one again.
    // The years 2024 and 2025 keep their sums row whether opened or not.
    for (auto at = out.find("entry-row--year"); at != std::string::npos; at = out.find("entry-row--year", at + 1))
      ++folds;
    EXPECT_EQ(folds, 2);
    // Spells out the key that EnergyYearKey builds from car and year. An opened year must offer
    // the link to close it, a folded one the link to open it.
    const bool open2025 = c.open.contains("C1:2025");
    EXPECT_NE(out.find(fmt::format("/api/cars/C1/energy/year/{}?year=2025", open2025 ? "close" : "open")),
              std::string::npos);
    // No case opens 2024 of this car, so its link to open is expected throughout.
    EXPECT_NE(out.find("/api/cars/C1/energy/year/open?year=2024"), std::string::npos);
    EXPECT_NE(out.find("id=\"energy-log-C1\""), std::string::npos);
    // The rows' edit buttons carry their id; the log has the one handler.
    EXPECT_NE(out.find("data-row=\"F4\""), std::string::npos);
    int handlers = 0;
    for (auto at = out.find("/api/entries/"); at != std::string::npos; at = out.find("/api/entries/", at + 1)) ++handlers;
    EXPECT_EQ(handlers, 1);
  }
}

TEST(EnergyFillModal, PointsAndSignals) {
  std::vector<model::Entry> entries = {fill("B", day(2024, 3, 31), 13000, 1, 1), fill("Z", day(2024, 3, 5), 0, 1, 1),
                                       fill("A", day(2024, 3, 1), 10000, 1, 1)};
  // Points come out in order of date and reading although B is stored first. Z is dropped for its
  // reading of 0. Dates become milliseconds since 1970 in UTC, so 2024-03-01 is 1709251200000.
  EXPECT_EQ(journal::odoPointsJSON(entries), "[[1709251200000,10000],[1711843200000,13000]]");
  auto en = i18n::NewLocalizer("en");
  // A null entry asks for the signals of a new fill, with the last reading and today's date handed
  // in.
  EXPECT_EQ(
      journal::energyFillSignals(en, nullptr, 13000, "2024-04-02").find(R"("type":"energy")") != std::string::npos,
      true);
  auto stored = fill("E", day(2024, 3, 11), 11000, 55, 30, "electricity");
  stored.Vendor = "Garage";
  stored.Positions = {{.Description = "Charge", .Amount = 55}};
  // Parsed rather than compared as text, so the order of the keys does not matter here. The stored
  // date must win over the 2024-04-02 passed as today's.
  auto s = nlohmann::json::parse(journal::energyFillSignals(en, &stored, 0, "2024-04-02"));
  EXPECT_EQ(s["vendor"], "Garage");
  EXPECT_EQ(s["unit"], "kWh");
  EXPECT_EQ(s["quantity"], 30.0);
  EXPECT_EQ(s["art"], "");
  EXPECT_EQ(s["date"], "2024-03-11");
  // This signal is a string that holds JSON of its own, not a nested array, so it is read as text
  // before searching it.
  EXPECT_NE(s["positions_json"].get<std::string>().find("Charge"), std::string::npos);
  // Only the presence of these keys is checked, whatever their values.
  EXPECT_TRUE(s.contains("done") && s.contains("batch_id") && s.contains("_srcPrice"));
}

}  // namespace
}  // namespace movantra::features::cardetail
