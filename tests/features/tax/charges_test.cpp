// The estimated tax charge: seeding, refreshing, the owner's figure and the
// owner's choice of having none.
#include <thread>

#include "features/journal/commands.hpp"
#include "fixture.hpp"

namespace movantra::features::tax::testing {
namespace {

// A fragment for the SET part of an UPDATE, used both to create the car and to change it later.
// The engine's figure for this car is 308, the amount most expectations rest on.
constexpr const char* kZH = "mfk_canton = 'ZH', displacement_ccm = 1984, gross_weight_kg = 1950, drivetrain = 'benzin'";

// An expected string holds the amount and is_estimated: 0 is the owner's figure, 1 the engine's
// and 2 a placeholder. The engine's figure comes first, even when it is 0. Without one, the form
// figure is stored as the owner's if there is one, or else a placeholder of 400; a backfill, which
// passes false, then seeds nothing.
TEST(EstimatedTax, SeedsOnce) {
  struct Case {
    const char* name;
    std::string set;
    bool placeholder;
    double fallback;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"engine figure wins over the form figure", kZH, true, 850, {"308 1"}},
      {"engine figure without placeholder (backfill)", kZH, false, 0, {"308 1"}},
      {"no canton: the form figure is the owner's", "", true, 850, {"850 0"}},
      {"no canton, no figure: placeholder", "", true, 0, {"400 2"}},
      {"backfill never seeds a placeholder", "", false, 0, {}},
      {"exempt electric car gets 0 as an estimate", "mfk_canton = 'ZH', drivetrain = 'elektro'", true, 850, {"0 1"}},
      {"unknown canton is not a figure", "mfk_canton = 'zh', displacement_ccm = 1984", true, 0, {"400 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaxDB db;
    db.car("c1", c.set);
    refreshEstimatedTax(*db.writer, "c1", c.placeholder, c.fallback);
    refreshEstimatedTax(*db.writer, "c1", c.placeholder, c.fallback);  // a second refresh seeds nothing more
    EXPECT_EQ(db.charges("c1"), c.want);
  }
  TaxDB db;
  refreshEstimatedTax(*db.writer, "missing", true, 850);  // no car: nothing, no failure
  // The fallback of -1 keeps a failed query from passing as an empty table.
  EXPECT_EQ(db.writer->queryValue<int64_t>("SELECT COUNT(*) FROM recurring_charges").value_or(-1), 0);
}

// Takes one charge through its states in order, each step starting from the row the last one left:
// placeholder, engine's figure, estimate without a canton, owner's figure.
TEST(EstimatedTax, FollowsTheEngineButNeverTheOwnersFigure) {
  TaxDB db;
  db.car("c1");
  refreshEstimatedTax(*db.writer, "c1", true, 0);
  EXPECT_EQ(db.charges("c1"), std::vector<std::string>{"400 2"});
  // The canton entered: the placeholder becomes the engine's figure.
  db.must(std::string("UPDATE cars SET ") + kZH + " WHERE id = 'c1'");
  // The placeholder argument is false here, which shows that it governs seeding only and not the
  // update of a charge that exists.
  refreshEstimatedTax(*db.writer, "c1", false, 0);
  EXPECT_EQ(db.charges("c1"), std::vector<std::string>{"308 1"});
  // The canton removed: the estimate keeps its last amount.
  db.must("UPDATE cars SET mfk_canton = NULL WHERE id = 'c1'");
  // The form figure of 999 is ignored as well, because there is already a charge.
  refreshEstimatedTax(*db.writer, "c1", true, 999);
  EXPECT_EQ(db.charges("c1"), std::vector<std::string>{"308 1"});
  // The owner's figure survives every refresh.
  db.must(std::string("UPDATE cars SET ") + kZH + " WHERE id = 'c1'");
  db.must("UPDATE recurring_charges SET amount = 555, is_estimated = 0 WHERE car_id = 'c1'");
  refreshEstimatedTax(*db.writer, "c1", true, 0);
  // The refresh over the plate group is a second way to the same row and has to respect the
  // owner's figure too.
  refreshPlateGroupTax(*db.writer, "c1");
  EXPECT_EQ(db.charges("c1"), std::vector<std::string>{"555 0"});
}

// The creation time decides: the charge from January goes from 100 to 308, while the one from May
// keeps 200 although it is also marked as an estimate.
TEST(EstimatedTax, OnlyTheOldestTaxChargeIsRefreshed) {
  TaxDB db;
  db.car("c1", kZH);
  db.charge("old", "c1", "tax", 100, 1, "2024-01-01 10:00:00");
  db.charge("new", "c1", "tax", 200, 1, "2024-05-01 10:00:00");
  refreshEstimatedTax(*db.writer, "c1", true, 0);
  EXPECT_EQ(db.charges("c1"), (std::vector<std::string>{"308 1", "200 1"}));
  // Deleting one of two does not suppress.
  db.must("DELETE FROM recurring_charges WHERE id = 'old'");
  // Called after the deletion, as the program would. The newer tax charge is still there, so no
  // suppression is recorded.
  journal::suppressTaxCharge(*db.writer, "c1");
  EXPECT_FALSE(taxChargeSuppressed(*db.writer, "c1"));
}

TEST(EstimatedTax, DeletingTheLastChargeStopsSeedingUntilOneIsAdded) {
  TaxDB db;
  db.car("c1", kZH);
  refreshEstimatedTax(*db.writer, "c1", true, 0);
  db.must("DELETE FROM recurring_charges WHERE car_id = 'c1'");
  // The charge has to be deleted first, since suppression takes hold only when no tax charge is
  // left. From then on neither kind of refresh may bring one back.
  journal::suppressTaxCharge(*db.writer, "c1");
  EXPECT_TRUE(taxChargeSuppressed(*db.writer, "c1"));
  refreshEstimatedTax(*db.writer, "c1", true, 850);
  refreshPlateGroupTax(*db.writer, "c1");
  EXPECT_TRUE(db.charges("c1").empty());
  // The owner adds one: the suppression is cleared and the estimate follows again.
  db.charge("mine", "c1", "tax", 0, 2);
  journal::clearTaxChargeSuppression(*db.writer, "c1");
  refreshEstimatedTax(*db.writer, "c1", true, 0);
  EXPECT_EQ(db.charges("c1"), std::vector<std::string>{"308 1"});
}

// All threads share one writer. Looking for a charge and inserting it must act as one step, or two
// threads could both find none and leave two rows.
TEST(EstimatedTax, ConcurrentRefreshesSeedOneCharge) {
  TaxDB db;
  db.car("c1", kZH);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { refreshEstimatedTax(*db.writer, "c1", true, 0); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(db.charges("c1"), std::vector<std::string>{"308 1"});
}

TEST(TaxInputs, FromTheStoredCar) {
  TaxDB db;
  // Both cars are in plate group g1, but the second is disposed, so at first the group does not
  // count for c1.
  db.car("c1",
         "mfk_canton = 'BE', vehicle_group = 'trailer', displacement_ccm = 1200, power_kw = 55.5, "
         "gross_weight_kg = 1800, kerb_weight_kg = 1300, emission_class = 6, drivetrain = 'Benzin', "
         "first_registration = '2021-03-04', is_historical = 1, efficiency_class = 'B', co2_gkm = 0, "
         "payload_kg = 500, seats = 4, category = 'caravan', plate_group_id = 'g1'");
  db.car("c2", "plate_group_id = 'g1', disposed_at = '2025-01-01'");
  auto in = carTaxInputs(*db.writer, "c1");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Canton, "BE");
  EXPECT_EQ(in->Group, "trailer");
  EXPECT_EQ(in->DisplacementCcm, 1200);
  EXPECT_EQ(in->PowerKw, 55.5);
  EXPECT_EQ(in->GrossWeightKg, 1800);
  EXPECT_EQ(in->KerbWeightKg, 1300);
  EXPECT_EQ(in->EuroClass, 6);
  EXPECT_EQ(in->Drivetrain, cantontax::Drivetrain::Unknown);  // the words are case-sensitive
  EXPECT_EQ(in->FirstRegistration, (model::CivilDate{2021, 3, 4}));
  EXPECT_TRUE(in->IsHistorical);
  EXPECT_EQ(in->EfficiencyClass, "B");
  // A stored CO2 value of 0 means unknown, not an emission of zero; the 120 further down counts as
  // known.
  EXPECT_FALSE(in->CO2Known);
  EXPECT_EQ(in->PayloadKg, 500);
  EXPECT_EQ(in->Seats, 4);
  EXPECT_TRUE(in->IsCaravan);
  EXPECT_FALSE(in->IsSemiTrailer);
  // NOLINTBEGIN(bugprone-unchecked-optional-access): the inputs are asserted above and found below
  EXPECT_FALSE(in->OnPlateGroup);  // the only partner is disposed
  db.must("UPDATE cars SET disposed_at = NULL WHERE id = 'c2'");
  EXPECT_TRUE(carTaxInputs(*db.writer, "c1")->OnPlateGroup);
  // NOLINTEND(bugprone-unchecked-optional-access)
  EXPECT_FALSE(carTaxInputs(*db.writer, "none"));

  model::Car car{.ID = "c1", .Category = "tractor_unit", .Drivetrain = "diesel", .MFKCanton = "ZH",
                 .VehicleGroup = "truck", .GrossWeightKg = 18000, .CO2Gkm = 120, .PlateGroupID = "g1"};
  cantontax::Inputs fromCar = taxInputsFromCar(car);
  EXPECT_TRUE(fromCar.IsTractorUnit);
  EXPECT_TRUE(fromCar.CO2Known);
  EXPECT_EQ(fromCar.Drivetrain, cantontax::Drivetrain::Diesel);
  // Built from the car alone, without a look at the other cars, so a plate group id by itself does
  // not show that there is an active partner.
  EXPECT_FALSE(fromCar.OnPlateGroup);
}

TEST(TaxInputs, CostCurveTaxFunctionSwapsTheCanton) {
  model::Car car{.GrossWeightKg = 1950, .DisplacementCcm = 1984};
  car.MFKCanton = "BE";
  // The function keeps the car's data but takes the canton from each call, so the car's own BE
  // plays no part in the figure for ZH. A canton without rules is reported by a confidence of 0.
  model::AnnualTaxFunc tax = annualTaxFuncFor(car);
  model::AnnualTax zh = tax(2026, "ZH");
  EXPECT_EQ(zh.CHF, 308);
  EXPECT_EQ(zh.Confidence, 2);
  EXPECT_EQ(tax(2026, "XX").Confidence, 0);
}

}  // namespace
}  // namespace movantra::features::tax::testing
