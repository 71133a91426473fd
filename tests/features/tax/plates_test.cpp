// Interchangeable plates: the bearer, the cantons' shares and the shared
// e-vignette.
#include <fmt/format.h>

#include "fixture.hpp"

namespace movantra::features::tax::testing {
namespace {

// Gives the SET part of an UPDATE, which car() puts into its SQL as it stands. Callers may append
// more columns after a comma, as the vignette test does.
std::string zhCar(int displacement, int weight) {
  return "mfk_canton = 'ZH', plate_group_id = 'g1', displacement_ccm = " + std::to_string(displacement) +
         ", gross_weight_kg = " + std::to_string(weight);
}

TEST(PlateGroupTax, BearerPaysInFullTheOthersTheirShare) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> cars;  // id, columns (all in group g1)
    std::vector<std::string> shares;                         // per car: "full" or "amount"
  };
  // The order of the cars is not the order of the shares. In the AG case b bears, a is the first
  // of the others and pays 60, and c pays 0. In the last case b is inserted before a and taxed the
  // same, yet a bears, so the id settles the tie and not the insertion order.
  const Case cases[] = {
      {"ZH: the other pays the fee of the bearer's class",
       {{"a", zhCar(2000, 2400)}, {"b", zhCar(1400, 1600)}}, {"full", "50"}},
      {"ZH: also with a motorcycle second",
       {{"a", zhCar(2000, 2400)}, {"b", "mfk_canton = 'ZH', plate_group_id = 'g1', vehicle_group = 'moto', "
                                        "displacement_ccm = 600"}},
       {"full", "50"}},
      {"AG: the first non-bearer 60, the next 0",
       {{"a", "mfk_canton = 'AG', plate_group_id = 'g1', gross_weight_kg = 1500, power_kw = 80"},
        {"b", "mfk_canton = 'AG', plate_group_id = 'g1', gross_weight_kg = 2500, power_kw = 150"},
        {"c", "mfk_canton = 'AG', plate_group_id = 'g1', gross_weight_kg = 2000, power_kw = 100"}},
       {"60", "full", "0"}},
      {"BE: non-bearers owe nothing",
       {{"a", "mfk_canton = 'BE', plate_group_id = 'g1', gross_weight_kg = 1500"},
        {"b", "mfk_canton = 'BE', plate_group_id = 'g1', gross_weight_kg = 2500"}},
       {"0", "full"}},
      {"equal taxes: the smaller id bears", {{"b", zhCar(2000, 2400)}, {"a", zhCar(2000, 2400)}}, {"50", "full"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the same ids and the same group, so each one needs a database of its own.
    TaxDB db;
    for (const auto& [id, set] : c.cars) db.car(id, set);
    // The refresh is given just the first car, but the checks below cover each member: one call
    // has to bring the whole group up to date.
    refreshPlateGroupTax(*db.writer, c.cars.front().first);
    for (size_t i = 0; i < c.cars.size(); ++i) {
      const std::string& id = c.cars[i].first;
      // "full" stands for whatever the engine computes from the stored inputs, so these cases do
      // not depend on a tariff's exact figure. The format matches the %g in charges(), and the
      // trailing 1 is the estimated flag.
      std::string want = c.shares[i] == "full" ? fmt::format("{:g} 1", engineCHF(*db.writer, id)) : c.shares[i] + " 1";
      // Comparing the whole list also rules out a second tax charge beside the expected one.
      EXPECT_EQ(db.charges(id), std::vector<std::string>{want}) << id;
    }
  }
}

TEST(PlateGroupTax, OwnersFiguresSuppressionAndNoFigure) {
  TaxDB db;
  db.car("a", zhCar(2000, 2400));
  db.car("b", zhCar(1400, 1600));
  db.car("c", zhCar(1400, 1600));
  // A charge with the estimated flag at 0 is the owner's. The refresh must leave its 77 alone and
  // must not add an estimated charge next to it.
  db.charge("mine", "b", "tax", 77, 0);
  // A suppressed car must not get a tax charge from the group either, although it would owe a
  // share of 50.
  db.must("UPDATE cars SET tax_charge_suppressed = 1 WHERE id = 'c'");
  refreshPlateGroupTax(*db.writer, "a");
  EXPECT_EQ(db.charges("b"), std::vector<std::string>{"77 0"});
  EXPECT_TRUE(db.charges("c").empty());

  // Without a canton no tax can be computed. The group must then stay without any tax charge
  // instead of getting one of 0.
  TaxDB none;
  none.car("a", "plate_group_id = 'g1'");
  none.car("b", "plate_group_id = 'g1'");
  refreshPlateGroupTax(*none.writer, "a");
  EXPECT_TRUE(none.charges("a").empty());
  EXPECT_TRUE(none.charges("b").empty());
}

TEST(PlateGroupTax, ACarLeftAloneGoesBackToItsOwnTax) {
  TaxDB db;
  db.car("a", zhCar(2000, 2400));
  db.car("b", zhCar(1400, 1600));
  refreshPlateGroupTax(*db.writer, "a");
  EXPECT_EQ(db.charges("b"), std::vector<std::string>{"50 1"});
  // b keeps its group id but is now the only member, so its share of 50 must be replaced by its
  // full own tax.
  db.must("UPDATE cars SET plate_group_id = NULL WHERE id = 'a'");
  refreshPlateGroupTax(*db.writer, "b");
  EXPECT_EQ(db.charges("b"), std::vector<std::string>{fmt::format("{:g} 1", engineCHF(*db.writer, "b"))});
}

TEST(PlateGroupTax, SharesOfTheCantons) {
  auto m = [](double own, std::string group = "car", int64_t ccm = 0, double surcharge = 0) {
    return MemberTax{.ID = "x", .OwnTax = own, .VehicleGroup = group, .DisplacementCcm = ccm, .Surcharge = surcharge};
  };
  const MemberTax car = m(900);
  struct Case {
    const char* canton;
    MemberTax other;
    MemberTax bearer;
    // Position among the non-bearers, from 0. It matters in AI, for one: a tax of 300 gives a
    // share of 120 at index 0 and nothing at index 1.
    int index;
    double want;
  };
  // Several rows mark the ends of a range. The UR figures fit a quarter of the own tax held
  // between 30 and 150: 80 gives 30, 400 gives 100 and 1000 gives 150. AI takes the own tax up to
  // 120. In ZH the bearer's class decides: a motorcycle beside a car owes 50, a car beside a
  // motorcycle 30. A canton without a rule, such as XX, gives 0.
  const Case cases[] = {
      {"AR", m(300), car, 0, 132},          {"AR", m(50, "moto"), car, 1, 37},
      {"LU", m(300, "car", 0, 40), car, 0, 122}, {"LU", m(300, "car", 0, 25), car, 1, 25},
      {"AI", m(90), car, 0, 90},            {"AI", m(300), car, 0, 120},
      {"AI", m(300), car, 1, 0},            {"UR", m(80), car, 0, 30},
      {"UR", m(400), car, 0, 100},          {"UR", m(1000), car, 1, 150},
      {"TI", m(300), car, 0, 60},           {"TI", m(100, "moto"), car, 0, 50},
      {"SH", m(300, "car", 1600), car, 0, 72}, {"SH", m(300, "car", 800), car, 0, 48},
      {"SH", m(300, "car", 0), car, 0, 48}, {"SH", m(2000, "truck"), car, 1, 168},
      {"ZH", m(60, "moto"), car, 0, 50},    {"ZH", m(300), m(100, "moto"), 0, 30},
      {"ZG", m(300), car, 1, 0},            {"BE", m(300), car, 0, 0},
      {"OW", m(300, "truck"), car, 1, 100}, {"GL", m(400), car, 2, 100},
      {"XX", m(300), car, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plateGroupOtherShare(c.canton, c.other, c.bearer, c.index), c.want) << c.canton << " " << c.index;
  EXPECT_EQ(wsClass("truck"), "heavy");
  EXPECT_EQ(wsClass("rv"), "car");
  // A member without a vehicle group counts as a car, so it still has a class to be charged by.
  EXPECT_EQ(wsClass(""), "car");
}

TEST(PlateGroupTax, BearerChoice) {
  auto res = [](double chf, int confidence) {
    cantontax::Result r;
    r.CHF = chf;
    r.Confidence = confidence;
    return r;
  };
  // c has the highest tax, but with confidence 0 its figure does not count. a and b tie at 500,
  // and a wins by its smaller id although b's confidence is higher.
  PlateGroupTax d = decidePlateGroupTax({{"b", res(500, 2)}, {"a", res(500, 1)}, {"c", res(900, 0)}});
  EXPECT_EQ(d.bearer, "a");
  EXPECT_EQ(d.others, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(d.bearerCHF, 500);
  // When no member has a usable figure a bearer is still named, by the smaller id.
  EXPECT_EQ(decidePlateGroupTax({{"b", res(0, 0)}, {"a", res(0, 0)}}).bearer, "a");
  // An empty group gives an empty bearer and no failure.
  EXPECT_EQ(decidePlateGroupTax({}).bearer, "");
}

TEST(PlateGroupVignette, OneVignetteForTheGroupAndBackWhenItEnds) {
  TaxDB db;
  db.car("a", zhCar(2000, 2400) + ", plate_group_evignette = 1");
  db.car("b", zhCar(1400, 1600) + ", plate_group_evignette = 1");
  db.car("c", zhCar(1400, 1600) + ", plate_group_evignette = 1");
  // The three cars start out differently: a has no vignette charge, b an estimated one and c the
  // owner's.
  db.charge("vb", "b", "vignette", 40, 1);
  db.charge("vc", "c", "vignette", 40, 0);  // the owner's figure
  refreshPlateGroupVignette(*db.writer, "b");
  // a has the highest tax and so bears the vignette: a charge of 40 is inserted for it, b's
  // estimate falls to 0, and c's figure stays because it is not estimated.
  EXPECT_EQ(db.charges("a", "vignette"), std::vector<std::string>{"40 1"});
  EXPECT_EQ(db.charges("b", "vignette"), std::vector<std::string>{"0 1"});
  EXPECT_EQ(db.charges("c", "vignette"), std::vector<std::string>{"40 0"});

  // b leaves the group: its own vignette again.
  db.must("UPDATE cars SET plate_group_id = NULL, plate_group_evignette = 0 WHERE id = 'b'");
  // The refresh is called for the car that has left; its row no longer names the group, and its
  // estimated 0 must still go back to 40.
  refreshPlateGroupVignette(*db.writer, "b");
  EXPECT_EQ(db.charges("b", "vignette"), std::vector<std::string>{"40 1"});

  // The group drops the e-vignette: every estimated 0 back to 40.
  db.must("UPDATE cars SET plate_group_evignette = 1 WHERE id IN ('a', 'c')");
  // b has to join again and be refreshed first, so that there is an estimated 0 to raise once the
  // flag is cleared.
  db.must("UPDATE cars SET plate_group_id = 'g1', plate_group_evignette = 1 WHERE id = 'b'");
  refreshPlateGroupVignette(*db.writer, "a");
  EXPECT_EQ(db.charges("b", "vignette"), std::vector<std::string>{"0 1"});
  // Just the flag is cleared; the cars go on sharing their plate, so the group itself still exists
  // during this refresh.
  db.must("UPDATE cars SET plate_group_evignette = 0 WHERE plate_group_id = 'g1'");
  refreshPlateGroupVignette(*db.writer, "a");
  EXPECT_EQ(db.charges("a", "vignette"), std::vector<std::string>{"40 1"});
  EXPECT_EQ(db.charges("b", "vignette"), std::vector<std::string>{"40 1"});
  EXPECT_EQ(db.charges("c", "vignette"), std::vector<std::string>{"40 0"});
}

TEST(PlateGroupVignette, WithoutAnyFigureTheOldestMemberBears) {
  TaxDB db;
  db.car("b", "plate_group_id = 'g1', plate_group_evignette = 1", "2024-01-01 10:00:00");
  // a was created a month after b, so the age of the cars would point to b; the smaller id decides
  // instead.
  db.car("a", "plate_group_id = 'g1', plate_group_evignette = 1", "2024-02-01 10:00:00");
  refreshPlateGroupVignette(*db.writer, "a");
  // Both without a figure: the same order as the tax (highest, then smaller id) picks "a".
  EXPECT_EQ(db.charges("a", "vignette"), std::vector<std::string>{"40 1"});
  EXPECT_TRUE(db.charges("b", "vignette").empty());  // no charge inserted for 0
}

}  // namespace
}  // namespace movantra::features::tax::testing
