// The arithmetic behind the card figures: annual buckets, the trend, the
// measured consumption, charging bars, the data-sheet figures and layout,
// row sizing and shortening.
#include <gtest/gtest.h>

#include "features/sharecards/sharecards.hpp"
#include "fixture.hpp"

using namespace movantra;
using namespace movantra::features::sharecards;

namespace {

// Made on first use: the catalogues are not ready during static start-up.
const i18n::Localizer& locDe() {
  static const i18n::Localizer l("de");
  return l;
}
const i18n::Localizer& locEn() {
  static const i18n::Localizer l("en");
  return l;
}

TEST(Buckets, ShareAndFillInTableOrderOnTies) {
  model::CarAnalysis a;
  a.YearsHeld = 2;
  a.FuelCost = 2'000;  // 1000 a year, tie with the insurance bucket
  a.WorkshopTotal = 6'000;
  a.FixedByCategory = {{"insurance", 2'000}};
  auto b = jahresbilanzBuckets(locEn(), a);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].label, "WORKSHOP");
  EXPECT_EQ(b[1].label, "ENERGY");
  EXPECT_EQ(b[2].label, "INSURANCE");
  EXPECT_EQ(b[0].pct, 60);
  EXPECT_EQ(b[1].pct, 20);
  EXPECT_EQ(b[2].pct, 20);
  EXPECT_DOUBLE_EQ(b[0].frac, 1);
  EXPECT_NEAR(b[1].frac, 0.333, 0.001);
  EXPECT_DOUBLE_EQ(b[0].annual, 3'000);
}

TEST(Buckets, YearsAtLeastOneAndTheSaleValueOfDepreciation) {
  struct Case {
    const char* name;
    double years, buy, sell, estimate;
    bool sold, hasEstimate;
    double depreciation;  // per year; 0: no bucket
  } cases[] = {
      {"short holding divides by one", 0.4, 30'000, 20'000, 0, true, false, 10'000},
      {"sold uses its price", 2, 30'000, 20'000, 26'000, true, true, 5'000},
      {"unsold uses the estimate", 2, 30'000, 20'000, 26'000, false, true, 2'000},
      {"unsold without estimate uses the price", 2, 30'000, 20'000, 0, false, false, 5'000},
      {"gain gives no bucket", 2, 30'000, 32'000, 0, true, false, 0},
  };
  for (const auto& k : cases) {
    model::CarAnalysis a;
    a.YearsHeld = k.years;
    a.BuyPrice = k.buy;
    a.SellPrice = k.sell;
    a.IsSold = k.sold;
    a.SellEstimate.HasValue = k.hasEstimate;
    a.SellEstimate.Value = k.estimate;
    auto b = jahresbilanzBuckets(locEn(), a);
    if (k.depreciation == 0) {
      EXPECT_TRUE(b.empty()) << k.name;
      continue;
    }
    ASSERT_EQ(b.size(), 1u) << k.name;
    EXPECT_EQ(b[0].label, "DEPRECIATION");
    EXPECT_DOUBLE_EQ(b[0].annual, k.depreciation) << k.name;
    EXPECT_EQ(b[0].pct, 100);
  }
}

TEST(Trend, PercentWithTrueMinusAndDashWithoutLastYear) {
  EXPECT_EQ(trendText(1'500, 2'000), "\u221225%");
  EXPECT_EQ(trendText(2'000, 2'000), "+0%");
  EXPECT_EQ(trendText(2'250, 2'000), "+13%");  // 12.5 rounds half up
  EXPECT_EQ(trendText(1'500, 0), "\u2013");
}

TEST(Trend, YearCostSkipsPurchaseAndSaleAndCountsNewYearsDay) {
  model::CarAnalysis a;
  model::Entry buy{.ID = "b", .Date = model::dateOf(2024, 3, 1), .Amount = 30'000};
  model::Entry sell{.ID = "s", .Date = model::dateOf(2024, 9, 1), .Amount = 20'000};
  a.BuyEntry = buy;
  a.SellEntry = sell;
  a.Entries = {buy, sell, {.ID = "x", .Date = model::dateOf(2024, 1, 1), .Amount = 120},
               {.ID = "y", .Date = model::dateOf(2024, 12, 31), .Amount = 80},
               {.ID = "z", .Date = model::dateOf(2025, 1, 1), .Amount = 999}};
  EXPECT_DOUBLE_EQ(yearOperatingCost(2024, a), 200);
  EXPECT_DOUBLE_EQ(yearOperatingCost(2025, a), 999);
}

TEST(Efficiency, MeasuredStreamChoice) {
  auto stream = [](const char* cat, const char* unit, double m) {
    return model::EnergyStream{.Category = cat, .Unit = unit, .MeasuredConsumption = m};
  };
  struct Case {
    const char* name;
    double fuelCost, elecCost;
    std::vector<model::EnergyStream> streams;
    std::string unit;
    double value;
  } cases[] = {
      {"plug-in hybrid prefers fuel", 500, 300, {stream("fuel", "L", 4.1), stream("electricity", "kWh", 18)}, "L", 4.1},
      {"hybrid without fuel figure", 500, 300, {stream("fuel", "L", 0), stream("electricity", "kWh", 18)}, "kWh", 18},
      {"electric uses electricity", 0, 300, {stream("fuel", "L", 5), stream("electricity", "kWh", 16.5)}, "kWh", 16.5},
      {"last stream of a category", 500, 0, {stream("fuel", "L", 9), stream("fuel", "L", 6)}, "L", 6},
      {"nothing measured", 500, 0, {}, "", 0},
  };
  for (const auto& k : cases) {
    model::CarAnalysis a;
    a.EnergyStreams = k.streams;
    a.EnergyByCategory = {{"fuel", k.fuelCost}, {"electricity", k.elecCost}};
    auto [unit, v] = effizienzMeasured(a);
    EXPECT_EQ(unit, k.unit) << k.name;
    EXPECT_DOUBLE_EQ(v, k.value) << k.name;
  }
}

TEST(Efficiency, ChargeBarsLargestFirstWithoutEmptyShares) {
  model::CarAnalysis a;
  a.ChargeMix = {{.Label = "Zuhause", .Pct = 37.5}, {.Label = "Leer", .Pct = 0}, {.Label = "Schnell", .Pct = 62.5},
                 {.Label = "Arbeit", .Pct = 37.5}};
  auto bars = effizienzChargeBars(a);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].Label, "Schnell");
  EXPECT_EQ(bars[1].Label, "Zuhause");
  EXPECT_EQ(bars[2].Label, "Arbeit");
}

TEST(Compare, PercentAgainstTheOtherCar) {
  EXPECT_EQ(compareText(12, 15), "\u221220%");
  EXPECT_EQ(compareText(15, 12), "+25%");
  EXPECT_EQ(compareText(0, 15), "");
  EXPECT_EQ(compareText(12, 0), "");
}

TEST(Steckbrief, PowerAndRecordFigures) {
  EXPECT_EQ(powerPS(110), 150);
  EXPECT_EQ(powerPS(0), 0);
  model::Car c;
  c.PowerKw = 110;
  c.KerbWeightKg = 1500;
  c.DisplacementCcm = 1998;
  auto s = steckbriefSpecs(locDe(), c);
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[0], (CardStat{"150 PS", "LEISTUNG"}));
  EXPECT_EQ(s[1], (CardStat{"10.0 kg/PS", "LEISTUNGSGEWICHT"}));
  EXPECT_EQ(s[2], (CardStat{"2.0 L", "HUBRAUM"}));
  EXPECT_EQ(s[3], (CardStat{"1'500 kg", "LEERGEWICHT"}));

  model::Car ev;
  ev.ConsumptionKwh100km = 16.8;
  ev.GrossWeightKg = 3500;
  ev.IsHistorical = true;
  auto e = steckbriefSpecs(locDe(), ev);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], (CardStat{"16.8 kWh", "VERBRAUCH / 100 KM"}));
  EXPECT_EQ(e[1], (CardStat{"3'500 kg", "GESAMTGEWICHT"}));
  EXPECT_EQ(e[2], (CardStat{"Veteran", "KATEGORIE"}));
}

TEST(Steckbrief, AtMostNineRecordFiguresPowerToColour) {
  model::Car c;
  c.PowerKw = 100;
  c.KerbWeightKg = 1400;
  c.DisplacementCcm = 1400;
  c.FuelConsumptionL100km = 5;
  c.ElectricRangeKm = 49.5;
  c.Seats = 4;
  c.EmissionClass = 6;
  c.Color = "Rot";
  c.IsHistorical = true;
  c.MFKCanton = "zh";
  auto s = steckbriefSpecs(locDe(), c);
  ASSERT_EQ(s.size(), 9u);
  EXPECT_EQ(s[4], (CardStat{"50 km", "ELEKTRISCHE REICHWEITE"}));
  EXPECT_EQ(s[7].num, "Euro 6");
  EXPECT_EQ(s[8], (CardStat{"Rot", "FARBE"}));
}

TEST(Steckbrief, YearFromModelYearElseFirstRegistration) {
  model::Car c;
  EXPECT_EQ(steckbriefYear(c), 0);
  c.FirstRegistration = model::dateOf(1987, 4, 1);
  EXPECT_EQ(steckbriefYear(c), 1987);
  c.ModelYear = 1988;
  EXPECT_EQ(steckbriefYear(c), 1988);
}

TEST(Steckbrief, SheetFiguresSkipBlankRowsAndTakeTheLastOfAKey) {
  EXPECT_TRUE(ecocSpecs(locDe(), std::nullopt).empty());
  tgdata::SpecSheet sheet;
  sheet.Sections = {{.TitleKey = "a", .Rows = {{"specsheet.top_speed", "   "}, {"specsheet.co2_wltp", "170 g/km"}}},
                    {.TitleKey = "b", .Rows = {{"specsheet.co2_wltp", "158 g/km"}}}};
  auto s = ecocSpecs(locDe(), sheet);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], (CardStat{"158 g/km", "CO2"}));
}

TEST(Steckbrief, LayoutByRows) {
  struct Case {
    int n;
    SteckbriefLayout want;
  } cases[] = {{1, {1, 1630, 1586, 826}}, {3, {1, 1630, 1586, 826}},  {4, {2, 1474, 1430, 670}},
               {9, {3, 1318, 1274, 514}}, {10, {4, 1162, 1118, 358}}, {12, {4, 1162, 1118, 358}}};
  for (const auto& k : cases) EXPECT_EQ(steckbriefLayoutFor(k.n), k.want) << k.n;
}

// A fake width of half the size per character.
TEST(Sizing, OneSizeForTheRowAndEachGridFigureOnItsOwn) {
  auto width = [](const std::string& t, double size) { return double(t.size()) * size * 0.5; };
  double col = 904.0 / 3;  // 301.33; figures must be at most 281.33
  // "1234567" is 294 px at 84, 280 at 80.
  EXPECT_EQ(statRowSize({{"1234567", ""}, {"1", ""}, {"2", ""}}, col, width), 80);
  EXPECT_EQ(statRowSize({{"1", ""}}, 904, width), 84);
  EXPECT_EQ(statRowSize({{std::string(40, 'x'), ""}}, col, width), 44);
  // The grid allows 285.33: "123456789012" is 300 at 50, 282 at 47.
  EXPECT_EQ(specFigureSize("123456789012", width), 47);
  EXPECT_EQ(specFigureSize(std::string(40, 'x'), width), 32);
  EXPECT_EQ(specFigureSize("1", width), 50);
}

TEST(Sizing, ShortenByCharactersWithEllipsis) {
  auto width = [](const std::string& t) {
    double n = 0;
    for (unsigned char ch : t) n += (ch & 0xC0) != 0x80;
    return n * 10;
  };
  EXPECT_EQ(truncWith("GOLF", 40, width), "GOLF");
  EXPECT_EQ(truncWith("GOLF GTI", 60, width), "GOLF…");  // "GOLF " trimmed before the ellipsis
  EXPECT_EQ(truncWith("ÄÖÜÄÖÜ", 30, width), "ÄÖ…");
  EXPECT_EQ(truncWith("GOLF", 15, width), "…");
}

TEST(Foot, DomainFromTheBaseURLElseTheProductSite) {
  EXPECT_EQ(footDomain("https://garage.example.org:8443/app"), "GARAGE.EXAMPLE.ORG");
  EXPECT_EQ(footDomain("http://user@cars.local/"), "CARS.LOCAL");
  EXPECT_EQ(footDomain(""), "MOVANTRA.CH");
}

}  // namespace
