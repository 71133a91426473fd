/*
 * Checks the figures derived from a car analysis: trip distances and business share, client rates,
 * equity, the battery note, energy classes and the census curve. The tests fill plain model
 * structs by hand and compare numbers or finished labels, so rounding, signs and language formats
 * are part of what they pin. Where the functions are templates, small local structs supply the
 * fields they read.
 */
#include <gtest/gtest.h>

#include "model/civil.hpp"
#include "views/figures.hpp"
#include "views/trips.hpp"

namespace movantra::views {
namespace {

// A trip counts as running while EndedAt is empty, so the end date is set only on request; the day
// itself plays no part in these tests.
model::Trip trip(std::string id, bool ended, std::optional<double> km, std::string purpose = "private") {
  model::Trip t;
  t.ID = std::move(id);
  if (ended) t.EndedAt = model::dateOf(2024, 5, 1);
  t.DistanceKm = km;
  t.Purpose = std::move(purpose);
  return t;
}

TEST(Trips, OpenAndLogged) {
  model::CarAnalysis a;
  EXPECT_FALSE(OpenTrip(a));
  a.Trips = {trip("done1", true, 1), trip("run1", false, {}), trip("done2", true, 2), trip("run2", false, {})};
  // With two trips still running, the first in list order is returned; with none, the result tests
  // as false.
  EXPECT_EQ(OpenTrip(a)->ID, "run1");
  auto logged = LoggedTrips(a);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].ID, "done1");
  EXPECT_EQ(logged[1].ID, "done2");
}

TEST(Trips, DistanceAndBusinessShare) {
  struct Case {
    double business, other;
    int share;
  } cases[] = {{30, 70, 30}, {1, 2, 33}, {1, 7, 13}, {0, 0, 0}, {5, 0, 100}};
  // Shares are rounded to whole percent with halves going up: 1 of 8 km is 12.5 and gives 13. No
  // distance at all gives 0, and the 500 km of the running trip stay out of both figures.
  for (const auto& c : cases) {
    model::CarAnalysis a;
    a.Trips = {trip("b", true, c.business, "business"), trip("p", true, c.other),
               trip("running", false, 500, "business")};
    auto s = TripStats(a);
    EXPECT_EQ(s.BusinessSharePct, c.share) << c.business << "/" << c.other;
    EXPECT_DOUBLE_EQ(s.TotalKm, c.business + c.other);
  }

  model::CarAnalysis a;
  auto t = trip("t", true, 12.5, "business");
  // These readings are 100 km apart, yet the stated 12.5 km win. The next trip has no distance and
  // gets 1,030 - 1,000 = 30 km from its readings; readings that run backwards or lack an end add
  // nothing.
  t.StartOdometer = 100;
  t.EndOdometer = 200;
  auto odo = trip("o", true, {});
  odo.StartOdometer = 1000;
  odo.EndOdometer = 1030;
  auto backwards = trip("x", true, {}, "business");
  backwards.StartOdometer = 200;
  backwards.EndOdometer = 100;
  auto half = trip("h", true, {}, "Business");  // not exactly "business"
  half.StartOdometer = 0;
  a.Trips = {t, odo, backwards, half};
  auto s = TripStats(a);
  EXPECT_DOUBLE_EQ(s.TotalKm, 42.5);
  EXPECT_EQ(s.BusinessSharePct, 29);  // 12.5 of 42.5
  EXPECT_EQ(TripStats(model::CarAnalysis{}).TotalKm, 0);
}

TEST(Trips, Clients) {
  model::CarAnalysis a;
  a.TripClients.resize(2);
  a.TripClients[0].ID = "k1";
  a.TripClients[0].Name = "Muster AG";
  a.TripClients[1].ID = "k1";
  a.TripClients[1].Name = "Second";
  // Two clients share this ID; the first in the list wins.
  EXPECT_EQ(clientName(std::string("k1"), a), "Muster AG");
  EXPECT_EQ(clientName(std::string("k2"), a), "");
  EXPECT_EQ(clientName(std::nullopt, a), "");

  model::TripClient c;
  c.Currency = "CHF";
  // The rate is stored in hundredths of the currency, and the fraction keeps two digits: 5 becomes
  // 0.05.
  for (auto [rp, want] : {std::pair{70, "0.70 CHF/km"}, {5, "0.05 CHF/km"}, {1234, "12.34 CHF/km"}, {0, "0.00 CHF/km"}}) {
    c.DefaultRateRpPerKm = rp;
    EXPECT_EQ(clientRateLabel(c), want);
  }
  c.DefaultRateRpPerKm = 45;
  c.Currency = "EUR";
  EXPECT_EQ(clientRateLabel(c), "0.45 EUR/km");
}

TEST(Equity, FiguresOfTheMoneyPutIn) {
  model::CarAnalysis a;
  a.TotalCost = 15000;
  a.FuelCost = 5000;
  a.SellEstimate.HasValue = true;
  a.SellEstimate.Value = 25000;
  a.YearsHeld = 2;
  auto e = buildEquity(a);
  EXPECT_TRUE(e.Available);
  EXPECT_EQ(e.Paid, 20000);
  // 25,000 of value against 20,000 paid would be 125 percent; the share is capped at 100, while
  // the net amount keeps the full surplus.
  EXPECT_EQ(e.SharePct, 100);
  EXPECT_EQ(e.Net, 5000);
  EXPECT_EQ(e.NetPerYear, 2500);

  a.TotalCost = 40000;
  a.FuelCost = 0;
  a.SellEstimate.Value = 10000;
  a.YearsHeld = 4;
  e = buildEquity(a);
  EXPECT_EQ(e.SharePct, 25);
  EXPECT_EQ(e.Net, -30000);
  EXPECT_EQ(e.NetPerYear, -7500);
  a.YearsHeld = 0;
  EXPECT_EQ(buildEquity(a).NetPerYear, 0);

  // Each copy breaks one condition. The figures must then be 0 as well, even where an estimate of
  // 10,000 is still stored.
  auto sold = a;
  sold.IsSold = true;
  auto noValue = a;
  noValue.SellEstimate.HasValue = false;
  auto zeroValue = a;
  zeroValue.SellEstimate.Value = 0;
  auto nothingPaid = a;
  nothingPaid.TotalCost = 0;
  for (const auto& x : {sold, noValue, zeroValue, nothingPaid}) {
    auto f = buildEquity(x);
    EXPECT_FALSE(f.Available);
    EXPECT_EQ(f.Paid, 0);
    EXPECT_EQ(f.Value, 0);
  }
}

TEST(Equity, BatteryNote) {
  i18n::Localizer de("de"), en("en");
  model::SellPriceEstimate e;
  // The two fields differ in scale: the gap is already in percent (4.26 prints as +4.3), the
  // adjustment is a fraction (0.031 prints as +3.1).
  e.SohGapPct = 4.26;
  e.SohAdjPct = 0.031;
  EXPECT_EQ(sohResidualInsight(de, e), "");
  e.SohApplied = true;
  EXPECT_EQ(sohResidualInsight(de, e), "Batterie über Alterserwartung (+4.3% SoH) → Restwert +3.1% (geschätzt)");
  // A gap of exactly zero takes the "above" wording and a plus sign.
  e.SohGapPct = 0;
  e.SohAdjPct = 0;
  EXPECT_EQ(sohResidualInsight(en, e), "Battery above age expectation (+0.0% SoH) → residual value +0.0% (estimated)");
  e.SohGapPct = -7.5;
  e.SohAdjPct = -0.052;
  EXPECT_EQ(sohResidualInsight(de, e), "Batterie unter Alterserwartung (-7.5% SoH) → Restwert -5.2% (geschätzt)");
}

struct Sheet {
  std::string EfficiencyClass;
};

TEST(EnergyLabel, ClassPair) {
  model::Car car;
  car.EfficiencyClass = "c ";
  car.FirstRegistration = model::dateOf(2015, 3, 1);
  Sheet sheet{" d"};
  auto v = efficiencyClassPair(&sheet, car);
  EXPECT_TRUE(v.Show);
  EXPECT_EQ(v.AtReg, "C");
  EXPECT_EQ(v.Today, "D");
  EXPECT_EQ(v.Year, 2015);
  EXPECT_TRUE(v.Drifted);
  EXPECT_TRUE(v.Hedged);

  // A null pointer carries no type to deduce, so the template argument is spelled out.
  v = efficiencyClassPair<Sheet>(nullptr, car);
  EXPECT_EQ(v.Today, "");
  EXPECT_FALSE(v.Drifted);
  sheet.EfficiencyClass = "C";
  EXPECT_FALSE(efficiencyClassPair(&sheet, car).Drifted);
  // "X" is no valid class, so it does not count as a change from C.
  sheet.EfficiencyClass = "X";
  EXPECT_FALSE(efficiencyClassPair(&sheet, car).Drifted);

  // Depends on the year of first registration alone, with 2012 and 2019 both inside the range.
  for (auto [year, hedged] : {std::pair{2011, false}, {2012, true}, {2019, true}, {2020, false}}) {
    car.FirstRegistration = model::dateOf(year, 6, 30);
    EXPECT_EQ(efficiencyClassPair<Sheet>(nullptr, car).Hedged, hedged) << year;
  }
  car.FirstRegistration.reset();
  EXPECT_EQ(efficiencyClassPair<Sheet>(nullptr, car).Year, 0);

  for (auto bad : {"H", "", "AB", " "}) {
    car.EfficiencyClass = bad;
    auto off = efficiencyClassPair(&sheet, car);
    EXPECT_FALSE(off.Show) << bad;
    EXPECT_EQ(off.AtReg, "") << bad;
  }
  EXPECT_EQ(EffChipClass(" b "), "eff-chip--b");
  EXPECT_EQ(EffChipClass("G"), "eff-chip--g");
}

struct StockPoint {
  std::string Date;
  int Count = 0;
};
struct Rarity {
  std::vector<StockPoint> Stock;
};

TEST(Census, CurvePoints) {
  // Only the first and the last entry survive: a date must be eight digits and a real day, which
  // rules out dashes, an empty text, 30 February and seven digits.
  Rarity r{{{"20230101", 1234}, {"2023-07-01", 5}, {"", 5}, {"20230230", 5}, {"2023010", 5}, {"19700102", 7}}};
  auto de = censusCurvePoints(i18n::Localizer("de"), &r);
  ASSERT_EQ(de.size(), 2u);
  // Milliseconds since 1970 at midnight UTC; 2 January 1970 is therefore 86,400,000. The points
  // keep the order of the list and are not sorted by date.
  EXPECT_EQ(de[0].Millis, 1672531200000);
  EXPECT_EQ(de[0].Count, 1234);
  EXPECT_EQ(de[0].Tip, "01.01.2023 · 1'234");
  EXPECT_EQ(de[1].Millis, 86400000);
  auto en = censusCurvePoints(i18n::Localizer("en"), &r);
  EXPECT_EQ(en[0].Tip, "2023-01-01 · 1,234");
  EXPECT_TRUE(censusCurvePoints<Rarity>(i18n::Localizer("de"), nullptr).empty());
  Rarity empty;
  EXPECT_TRUE(censusCurvePoints(i18n::Localizer("de"), &empty).empty());
}

TEST(Census, Seasonal) {
  Rarity both{{{"20150115", 1}, {"20160715", 1}}};
  Rarity janOnly{{{"20150115", 1}, {"20160101", 1}}};
  // Six digits are enough to read the month, and a bare year must not break the check.
  Rarity shortDates{{{"2015", 1}, {"201607", 1}, {"201501", 1}}};
  EXPECT_TRUE(censusIsSeasonal(&both));
  EXPECT_FALSE(censusIsSeasonal(&janOnly));
  EXPECT_TRUE(censusIsSeasonal(&shortDates));
  EXPECT_FALSE(censusIsSeasonal<Rarity>(nullptr));
}

}  // namespace
}  // namespace movantra::views
