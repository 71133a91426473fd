// The values behind the fixed-costs tab.
#include "features/tax/views.hpp"
#include "fixture.hpp"

namespace movantra::features::tax::testing {
namespace {

model::Time at(int y, int m, int d) { return model::dateOf(y, m, d); }

// ID, car and dates stay unset; the tests that need a start or an end date set it afterwards.
model::RecurringCharge charge(std::string category, double amount, std::string period, bool estimated = false) {
  model::RecurringCharge c;
  c.Category = std::move(category);
  c.Amount = amount;
  c.Period = std::move(period);
  c.IsEstimated = estimated;
  return c;
}

TEST(TaxViews, YearlyTotalOfTheActiveCharges) {
  auto ended = charge("insurance", 999, "year");
  ended.EndDate = at(2025, 12, 31);
  auto later = charge("parking", 50, "month");
  later.StartDate = at(2027, 1, 1);
  std::vector<model::RecurringCharge> charges = {charge("insurance", 100, "month"), charge("parking", 50, "quarter"),
                                                 charge("tax", 400, "year"), ended, later};
  // 100 a month is 1200, 50 a quarter is 200, and with the tax of 400 that makes 1800. One charge
  // ended in 2025 and another starts in 2027, so neither counts in June 2026.
  EXPECT_EQ(chargesCurrentAnnual(charges, at(2026, 6, 15)), 1800);
  // A period that is not known counts once a year, so 70 stays 70 and is not dropped.
  EXPECT_EQ(chargesCurrentAnnual({charge("other", 70, "fortnight")}, at(2026, 6, 15)), 70);
  EXPECT_FALSE(taxChargeEstimated(charges));
  EXPECT_EQ(taxChargeAmount(charges), 400);
  // Added at the end of the list: one estimated tax charge at any place turns the flag on, while
  // the amount is still taken from the first.
  charges.push_back(charge("tax", 10, "year", true));
  EXPECT_TRUE(taxChargeEstimated(charges));
  EXPECT_EQ(taxChargeAmount(charges), 400);  // the first tax charge in list order
}

TEST(TaxViews, Provenance) {
  TaxDB clock;  // pins the tax year
  i18n::Localizer en("en");
  // One kilogram above 3500, which brings in the federal heavy vehicle charge on top of the
  // cantonal tax.
  model::Car zh{.ID = "c1", .GrossWeightKg = 3501, .DisplacementCcm = 1984};
  zh.MFKCanton = "ZH";
  TaxProvenanceView v = taxProvenance(en, {charge("tax", 1580, "year", true)}, {}, zh);
  EXPECT_TRUE(v.Show);
  EXPECT_TRUE(v.Computable);
  EXPECT_FALSE(v.Overridden);
  EXPECT_EQ(v.Canton, "ZH");
  EXPECT_EQ(v.Basis, "Displacement + total weight");
  EXPECT_EQ(taxRulePeriod(en, v), "since 2014");
  // An assertion and not an expectation, because back() on an empty list is undefined.
  ASSERT_FALSE(v.Components.empty());
  EXPECT_EQ(v.Components.back().Label, "Flat-rate heavy vehicle charge (federal)");
  // CHF is already formatted text here. Parts that come to zero are left out of the list and not
  // shown as 0.
  for (const auto& c : v.Components) EXPECT_NE(c.CHF, "0") << c.Label;
  EXPECT_EQ(v.Notes.back(), "Includes CHF 650 federal flat-rate heavy vehicle charge; the canton only collects it");

  // The owner's figure, or no tax charge at all: overridden.
  EXPECT_TRUE(taxProvenance(en, {charge("tax", 500, "year")}, {}, zh).Overridden);
  EXPECT_TRUE(taxProvenance(en, {}, {}, zh).Overridden);
  // No canton: nothing shown, also with an estimated charge.
  model::Car none{.ID = "c2"};
  EXPECT_FALSE(taxProvenance(en, {charge("tax", 400, "year", true)}, {}, none).Show);

  TaxProvenanceView closed;
  closed.RuleFrom = 2022;
  closed.RuleTo = 2024;
  // A tariff with both years gives a range with an en dash; one without an end year reads "since",
  // as above.
  EXPECT_EQ(taxRulePeriod(en, closed), "2022\u20132024");
  EXPECT_EQ(taxRulePeriod(en, TaxProvenanceView{}), "");
}

TEST(TaxViews, PlateGroupBearerFromTheStoredInputs) {
  TaxDB db;
  db.car("a", "mfk_canton = 'ZH', plate_group_id = 'g1', displacement_ccm = 1400, gross_weight_kg = 1600");
  db.car("b", "mfk_canton = 'ZH', plate_group_id = 'g1', displacement_ccm = 1200, gross_weight_kg = 3000");
  InputsReader read = [&](std::string_view id) { return carTaxInputs(*db.writer, id); };
  // The member list carries only a few columns: displacement without weight
  // would name "a"; the stored inputs name "b", as the charges do.
  model::Car a{.ID = "a", .Make = "VW", .Model = "Golf", .DisplacementCcm = 1400};
  model::Car b{.ID = "b", .Name = "Transporter", .DisplacementCcm = 1200};
  a.MFKCanton = b.MFKCanton = "ZH";
  a.PlateGroupID = b.PlateGroupID = "g1";
  EXPECT_EQ(plateGroupTaxBearer({a, b}), "a");
  EXPECT_EQ(plateGroupTaxBearer({a, b}, read), "b");
  model::CarAnalysis an;
  an.Car = a;
  an.PlateGroup = {a, b};
  // The name is given from the point of view of an.Car: a is not the bearer, so it is told who is.
  EXPECT_EQ(plateGroupTaxBearerName(an, read), "Transporter");
  EXPECT_EQ(plateGroupPeerNames(an), "Transporter");
  an.Car = b;
  // For the bearer itself the name is empty, so there is nobody to refer to.
  EXPECT_EQ(plateGroupTaxBearerName(an, read), "");
  // a has no name of its own, so its make and model stand in.
  EXPECT_EQ(plateGroupPeerNames(an), "VW Golf");
  an.PlateGroup = {b};
  // A group of one has no bearer, even though the stored inputs would give b a tax.
  EXPECT_EQ(plateGroupTaxBearer(an.PlateGroup, read), "");
  EXPECT_EQ(plateGroupPeerNames(an), "");

  i18n::Localizer en("en");
  model::Car car = a;
  TaxProvenanceView v = taxProvenance(en, {charge("tax", 0, "year", true)}, {a, b}, car, read);
  EXPECT_TRUE(v.PlateGroupNonBearer);
  // The charge is 0, so the car is a non-bearer that owes no share; the two flags are independent
  // of each other.
  EXPECT_FALSE(v.PlateGroupPaysShare);
}

TEST(TaxViews, VeteranMileage) {
  i18n::Localizer en("en");
  model::Time now = at(2026, 6, 15);
  auto veteran = [&](int64_t km, model::Time since) {
    model::Car c;
    c.IsHistorical = true;
    c.VeteranSince = since;
    c.VeteranKm = 50000;
    c.CurrentKm = 50000 + km;
    return veteranMileageStatus(en, c, now);
  };
  const model::Time twoYears = now - std::chrono::hours(2 * 8766);  // a year of holding is 8766 hours
  // 8000 km in two years is 4000 a year, above the limit of 3000.
  VeteranMileageStatus over = veteran(8000, twoYears);
  EXPECT_TRUE(over.show);
  EXPECT_TRUE(over.over);
  EXPECT_EQ(over.avgPerYear, "4,000");
  // 5600 km in two years is 2800 a year. The remainder is reckoned over the whole time held: 2 ×
  // 3000 − 5600 = 400.
  VeteranMileageStatus near = veteran(5600, twoYears);
  EXPECT_TRUE(near.show);
  EXPECT_FALSE(near.over);
  EXPECT_EQ(near.avgPerYear, "2,800");
  EXPECT_EQ(near.remaining, "400");
  // 500 km a year is far from the limit, so there is nothing to show.
  EXPECT_FALSE(veteran(1000, twoYears).show);
  // Counted as a full year the average is 2900, close to the limit. Divided by the three and a
  // half months actually held, it would come to about 10,000.
  EXPECT_TRUE(veteran(2900, at(2026, 3, 1)).show);  // less than a year counts as one
  model::Car plain;
  // A car that is not marked as historical has no limit to keep.
  EXPECT_FALSE(veteranMileageStatus(en, plain, now).show);
}

}  // namespace
}  // namespace movantra::features::tax::testing
