#include <gtest/gtest.h>

#include "tgdata/labelinputs.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {
namespace {

using namespace std::chrono;

TEST(LabelInputs, FromRecords) {
  struct Case {
    const char* name;
    Approval approval;
    int year;
    bool ok;
    energylabel::LabelInputs want = {};
  };
  const std::vector<Case> cases{
      {"electric on WLTP", {.KerbWeightKg = 1700, .Fuel = "Elektrisch", .ElecKWh100WLTP = 15.5}, 2021, true,
       {.Fuel = "electric", .Consumption = 15.5, .KerbWeightKg = 1700, .Cycle = "wltp"}},
      {"electric without WLTP figures", {.Fuel = "Elektrisch", .ElecKWh100NEFZ = 13.0}, 2021, true,
       {.Fuel = "electric", .Consumption = 13.0, .Cycle = "nefz"}},
      {"a weight-relative year takes NEFZ",
       {.Fuel = "Elektrisch", .ElecKWh100WLTP = 15.5, .ElecKWh100NEFZ = 13.0}, 2015, true,
       {.Fuel = "electric", .Consumption = 13.0, .Cycle = "nefz"}},
      {"plug-in without electric figure is petrol", {.Fuel = "Benzin / Elektrisch", .ConsWLTP = 1.5}, 2021, true,
       {.Fuel = "petrol", .Consumption = 1.5, .Cycle = "wltp"}},
      {"plug-in", {.Fuel = " Benzin / Elektrisch ", .ConsWLTP = 1.5, .ElecKWh100WLTP = 12}, 2021, true,
       {.Fuel = "petrol", .Consumption = 1.5, .Fuel2 = "electric", .Consumption2 = 12, .Cycle = "wltp"}},
      {"petrol and cng with a gas figure", {.Fuel = "Erdgas (CNG) / Benzin", .ConsWLTP = 6, .Cons2WLTP = 4}, 2021,
       false},
      {"petrol and cng without one", {.Fuel = "Erdgas (CNG) / Benzin", .ConsWLTP = 6}, 2021, true,
       {.Fuel = "petrol", .Consumption = 6, .Cycle = "wltp"}},
      {"ethanol second fuel", {.Fuel = "Benzin / Ethanol", .ConsNEFZ = 6, .Cons2NEFZ = 9}, 2021, true,
       {.Fuel = "petrol", .Consumption = 6, .Fuel2 = "e85", .Consumption2 = 9, .Cycle = "nefz"}},
      {"hydrogen", {.Fuel = "Wasserstoff", .ConsWLTP = 1}, 2021, false},
      {"cng", {.Fuel = "Erdgas (CNG)", .ConsWLTP = 4}, 2021, false},
      {"hydrogen plug-in", {.Fuel = "Wasserstoff / Elektr.", .ConsWLTP = 1, .ElecKWh100WLTP = 10}, 2021, false},
      {"lower-case text is unknown", {.Fuel = "benzin", .ConsWLTP = 6}, 2021, false},
      {"no consumption", {.Fuel = "Diesel"}, 2021, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [in, ok] = energyInputsFromSpec(c.approval, c.year);
    ASSERT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_EQ(in.Fuel, c.want.Fuel);
    EXPECT_DOUBLE_EQ(in.Consumption, c.want.Consumption);
    EXPECT_EQ(in.Fuel2, c.want.Fuel2);
    EXPECT_DOUBLE_EQ(in.Consumption2, c.want.Consumption2);
    EXPECT_EQ(in.KerbWeightKg, c.want.KerbWeightKg);
    EXPECT_EQ(in.Cycle, c.want.Cycle);
  }
}

TEST(LabelInputs, ClassifyAndDates) {
  Approval phev{.KerbWeightKg = 1600, .Fuel = "Benzin / Elektrisch", .ConsWLTP = 1.5, .ElecKWh100WLTP = 15};
  auto [r, ok] = classifySpecOn(&phev, sys_days(2021y / June / 1));
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.Class, "A");
  EXPECT_EQ(r.Rule, "Anh. 4.1 Ziff. 8.2");
  EXPECT_FALSE(classifySpecOn(&phev, sys_days{}).second);
  EXPECT_FALSE(classifySpecOn(nullptr, sys_days(2021y / June / 1)).second);

  EXPECT_EQ(registrationDate(" 2019-03-15 ", 0), sys_days(2019y / March / 15));
  EXPECT_EQ(registrationDate("15.03.2019", 2018), sys_days(2018y / January / 1));
  EXPECT_EQ(registrationDate("2019-02-30", 2017), sys_days(2017y / January / 1));
  EXPECT_EQ(registrationDate("", 0), sys_days{});

  Approval stated = phev;
  stated.EfficiencyClass = "C";
  EXPECT_EQ(currentScaleClassOf(stated, sys_days(2021y / June / 1)), std::make_pair(std::string("C"), std::string("astra")));
  EXPECT_EQ(currentScaleClassOf(phev, sys_days(2021y / June / 1)),
            std::make_pair(std::string("A"), std::string("computed")));
  EXPECT_EQ(currentScaleClassOf(Approval{.Fuel = "Wasserstoff", .ConsWLTP = 1}, sys_days(2021y / June / 1)),
            std::make_pair(std::string(), std::string()));
  EXPECT_EQ(fuelsOf("Elektr. + Range Ext."), std::make_pair(std::string("petrol"), std::string("electric")));
  EXPECT_EQ(fuelsOf("Holzvergaser"), std::make_pair(std::string(), std::string()));
}

}  // namespace
}  // namespace movantra::tgdata
