/*
 * Pins the wording and icon names that the views give for numbers, vehicle groups, body styles,
 * comparison metrics and sell estimates. The text functions take a Localizer, so the same key is
 * checked in several languages; the icon lookups take none. Keys match exactly, and each lookup
 * has its own answer for an unknown one.
 */
#include <gtest/gtest.h>

#include "views/format.hpp"

namespace movantra::views {
namespace {

TEST(Format, SwissNumbers) {
  for (auto lang : {"de", "fr", "it"}) {
    i18n::Localizer loc(lang);
    EXPECT_EQ(formatThousands(loc, 1234567), "1'234'567") << lang;
    EXPECT_EQ(formatInt(loc, 1234567), "1'234'567") << lang;
  }
  i18n::Localizer de("de"), en("en");
  EXPECT_EQ(formatThousands(en, 1234567), "1,234,567");
  EXPECT_EQ(formatThousands(de, -1234), "-1'234");
  EXPECT_EQ(formatThousands(de, 999), "999");
  EXPECT_EQ(formatThousands(de, 0), "0");
  // The last argument is the number of decimals, and the value is rounded to it: 1234567.891 at
  // two gives .89, -1083.333 at none gives -1,083.
  EXPECT_EQ(formatCHF(de, 1234567.891, 2), "1'234'567.89");
  EXPECT_EQ(formatCHF(en, -1083.333, 0), "-1,083");
  EXPECT_EQ(formatFloat(de, 1234.5678, 3), "1234.568");  // never grouped
}

TEST(Format, VehicleGroups) {
  i18n::Localizer de("de"), en("en");
  EXPECT_EQ(vehicleGroupLabel(de, "moto"), "Motorrad");
  EXPECT_EQ(vehicleGroupLabel(en, "rv"), "RV");
  EXPECT_EQ(vehicleGroupLabel(de, "Moto"), "PKW");  // case matters
  EXPECT_EQ(vehicleGroupLabel(en, ""), "Car");
  EXPECT_EQ(vehicleGroupIcon("rv"), "rv-truck");
  EXPECT_EQ(vehicleGroupIcon("bus"), "car");
}

TEST(Format, BodyStylesAndIcons) {
  for (auto lang : {"de", "fr", "it", "en"}) EXPECT_EQ(formatCategory(i18n::Localizer(lang), "suv"), "SUV") << lang;
  i18n::Localizer de("de"), en("en");
  EXPECT_EQ(formatCategory(de, "station_wagon"), "Kombi");
  EXPECT_EQ(formatCategory(en, "kastenwagen"), "Panel Van");
  EXPECT_EQ(formatCategory(de, "semi_trailer"), "Sattelanhänger");
  // An unknown key comes back unchanged, so a hyphen, a capital or a leading space is enough to
  // miss the match.
  for (auto key : {"station-wagon", "Sedan", " suv", ""}) EXPECT_EQ(formatCategory(de, key), key);

  // The body style decides first: suv beats moto, and sedan beats truck. For "other", an empty
  // style or an unknown one such as "station-wagon" the group decides, and an unknown group such
  // as "bus" ends at the car icon.
  struct Case {
    const char* body;
    const char* group;
    const char* icon;
  } cases[] = {
      {"suv", "moto", "car-suv"},          {"suv", "", "car-suv"},
      {"other", "moto", "motorcycle"},     {"", "bus", "car"},
      {"tractor_unit", "car", "tractor-unit"}, {"station-wagon", "trailer", "trailer"},
      {"sedan", "truck", "car"},
  };
  for (const auto& c : cases) {
    model::Car car;
    car.Category = c.body;
    car.VehicleGroup = c.group;
    EXPECT_EQ(categoryIcon(car), c.icon) << c.body << "/" << c.group;
  }
}

TEST(Format, MetricAndEstimateLabels) {
  i18n::Localizer de("de"), en("en");
  EXPECT_EQ(comparisonMetricLabel(de, "cost_per_km"), "Kosten pro Kilometer");
  EXPECT_EQ(comparisonMetricLabel(de, ""), "Kosten pro Kilometer");
  EXPECT_EQ(comparisonMetricLabel(en, "years_held"), "Ownership duration");
  EXPECT_EQ(comparisonMetricLabel(de, "repair_total"), "Reparaturkosten");

  model::SellPriceEstimate e;
  e.Source = "degressive";
  EXPECT_EQ(sellEstimateMethodLabel(de, e), "geschätzt");
  e.Source = "collector";
  EXPECT_EQ(sellEstimateMethodLabel(en, e), "Collector value");
  // Sources without a label of their own, the empty one included, read as manual.
  for (auto src : {"", "valuation", "manual"}) {
    e.Source = src;
    EXPECT_EQ(sellEstimateMethodLabel(de, e), "manuell") << src;
  }
}

}  // namespace
}  // namespace movantra::views
