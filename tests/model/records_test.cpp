/*
 * Checks the rules that the plain model records work out from their own fields: names and classes
 * of cars, repair shares of entries, event classes, access levels, exclusion from the cost
 * figures, cost buckets, veteran mileage and the service catalog. Most cases fill a record by
 * hand, call one derived method and compare, so nothing is stored or loaded. Where several fields
 * could decide an answer, the cases set them against each other to fix which one wins.
 */
#include <gtest/gtest.h>

#include "model/access.hpp"
#include "model/analysis.hpp"
#include "model/car.hpp"
#include "model/catalog.hpp"
#include "model/event.hpp"
#include "model/listing.hpp"
#include "model/records.hpp"

namespace movantra::model {
namespace {

using std::chrono::hours;

// The name falls back in steps: a nickname that is not empty replaces everything, otherwise make
// and model are joined and the year is added in brackets once it is set. An empty nickname counts
// as none.
TEST(Car, DisplayNameAndClass) {
  Car c;
  c.Make = "Vela";
  c.Model = "Tern";
  EXPECT_EQ(c.DisplayName(), "Vela Tern");
  c.ModelYear = 2019;
  c.Nickname = "";
  EXPECT_EQ(c.DisplayName(), "Vela Tern (2019)");
  c.Nickname = "Blitz";
  EXPECT_EQ(c.DisplayName(), "Blitz");

  struct Case {
    const char* group;
    const char* category;
    const char* cls;
    bool moto;
  };
  // The group decides first and the category is asked only when the group is empty: "car" with
  // "motorcycle" stays a car, while an empty group with "motorcycle" becomes a moto. A group
  // without a class of its own, such as "bus", falls back to car.
  for (const auto& k : std::vector<Case>{{"rv", "", "rv", false},
                                         {"moto", "", "moto", true},
                                         {"truck", "", "truck", false},
                                         {"trailer", "", "trailer", false},
                                         {"bus", "", "car", false},
                                         {"", "motorcycle", "moto", true},
                                         {"car", "motorcycle", "car", false},
                                         {"", "sedan", "car", false}}) {
    Car v;
    v.VehicleGroup = k.group;
    v.Category = k.category;
    EXPECT_EQ(v.VehicleClass(), k.cls) << k.group << "/" << k.category;
    EXPECT_EQ(v.IsMotorcycle(), k.moto) << k.group << "/" << k.category;
  }
  // RatedEnergy pairs consumption per 100 km with the price per unit, in that order. A plug-in
  // hybrid has figures for both energies, and a category that is neither gives zeros rather than
  // an error.
  Car e;
  e.Drivetrain = "phev";
  e.FuelConsumptionL100km = 5;
  e.FuelPricePerL = 1.9;
  e.ConsumptionKwh100km = 18;
  e.PricePerKwh = 0.3;
  EXPECT_TRUE(e.HasTractionBattery());
  EXPECT_EQ(e.RatedEnergy("fuel"), std::make_pair(5.0, 1.9));
  EXPECT_EQ(e.RatedEnergy("electricity"), std::make_pair(18.0, 0.3));
  EXPECT_EQ(e.RatedEnergy("gas"), std::make_pair(0.0, 0.0));
}

TEST(Entry, RolesAndEvidence) {
  struct Case {
    const char* kind;
    const char* role;
    bool capital;
    bool energy;
  };
  for (const auto& k : std::vector<Case>{{"buy", "capital_in", true, false},
                                         {"sell", "capital_out", true, false},
                                         {"fuel", "energy", false, true},
                                         {"electricity", "energy", false, true},
                                         {"parking_adhoc", "operating", false, false},
                                         {"service", "operating", false, false},
                                         {"anything", "operating", false, false}}) {
    Entry e;
    e.Category = k.kind;
    EXPECT_EQ(AccountingRoleName(e.Role()), k.role) << k.kind;
    EXPECT_EQ(e.IsCapital(), k.capital) << k.kind;
    EXPECT_EQ(e.IsEnergy(), k.energy) << k.kind;
  }
  // The three levels are built up on one entry without resetting it, which fixes the precedence:
  // provenance outranks an invoice, and an invoice outranks the default.
  Entry e;
  EXPECT_EQ(e.EvidenceLevel(), "self_reported");
  e.HasInvoice = true;
  EXPECT_EQ(e.EvidenceLevel(), "invoice");
  e.Provenance = "stamped";
  EXPECT_EQ(e.EvidenceLevel(), "stamped");
}

TEST(Entry, RepairShareAndTags) {
  // Only the "wear" line counts as repair, so 40 of the 140 are returned and the preventive 100
  // stay out. HasDamageReason looks at the tags as well, so the two answers can rest on different
  // parts of the same entry.
  Entry lines;
  lines.Category = "werkstatt";
  lines.Amount = 140;
  lines.Positions = {{"Service", 100, "", {}, "preventive"}, {"Bremsen", 40, "", {}, "wear"}};
  lines.ServiceItems = {{"brake_pads_front", "damage"}};
  EXPECT_EQ(lines.RepairShare(), 40);  // lines decide; the tag is not consulted
  EXPECT_TRUE(lines.HasDamageReason());

  // Without lines there is nothing to split, so one tag with a repair reason claims the whole 300,
  // even though the oil tag beside it has no reason.
  Entry tagOnly;
  tagOnly.Category = "werkstatt";
  tagOnly.Amount = 300;
  tagOnly.ServiceItems = {{"oil", ""}, {"clutch", "wear"}};
  EXPECT_EQ(tagOnly.RepairShare(), 300);
  EXPECT_TRUE(tagOnly.IsRepairFlavored());
  EXPECT_TRUE(tagOnly.HasServiceItem("clutch"));
  EXPECT_FALSE(tagOnly.HasServiceItem("Clutch"));
  ASSERT_NE(tagOnly.ServiceItemTagFor("clutch"), nullptr);
  EXPECT_EQ(tagOnly.ServiceItemTagFor("clutch")->Reason, "wear");
  EXPECT_EQ(tagOnly.ServiceItemTagFor("tires"), nullptr);

  // The kind "repair" is enough by itself: with neither lines nor tags, the full amount counts.
  Entry repair;
  repair.Category = "repair";
  repair.Amount = 90;
  EXPECT_EQ(repair.RepairShare(), 90);

  Entry noReason;
  noReason.Category = "werkstatt";
  noReason.Amount = 50;
  noReason.Positions = {{"x", 50, "", {}, ""}};
  noReason.ServiceItems = {{"oil", "Wear"}};  // reasons compare exactly
  EXPECT_EQ(noReason.RepairShare(), 0);
}

TEST(BookletFacet, NextServiceDate) {
  struct Case {
    const char* text;
    std::optional<Time> want;
  };
  // An offset is turned into UTC, so 10:00+01:00 becomes 09:00, and a text without an offset is
  // read as UTC. Fractions of a second survive. A month and year alone give no date, because there
  // is no day to take.
  for (const auto& c : std::vector<Case>{{"2025-03-01", dateOf(2025, 3, 1)},
                                         {"2025-03-01T10:00:00+01:00", dateOf(2025, 3, 1) + hours(9)},
                                         {"2025-03-01 10:00:00.5+00:00",
                                          dateOf(2025, 3, 1) + hours(10) + std::chrono::milliseconds(500)},
                                         {"2025-03-01 10:00:00", dateOf(2025, 3, 1) + hours(10)},
                                         {"03/2025", std::nullopt},
                                         {"", std::nullopt}}) {
    BookletFacet f;
    f.NextServiceDate = c.text;
    EXPECT_EQ(NextServiceDateAt(f), c.want) << c.text;
  }
  // An entry without a booklet facet can be passed straight in and gives no date.
  EXPECT_EQ(NextServiceDateAt(std::nullopt), std::nullopt);
}

TEST(Vocabulary, ListsAndLabels) {
  // The sizes are fixed on purpose as literals: adding or dropping a code means changing the
  // number here too.
  EXPECT_EQ(EntryKinds().front(), "werkstatt");
  EXPECT_EQ(EntryKinds().size(), 9u);
  auto kinds = EntryKinds();
  kinds.clear();  // callers own their copy
  EXPECT_EQ(EntryKinds().size(), 9u);
  EXPECT_EQ(PositionKinds().size(), 6u);
  EXPECT_EQ(Reasons().back(), "mfk");
  EXPECT_EQ(Drivetrains().size(), 7u);
  EXPECT_EQ(BodyCategories().size(), 30u);
  EXPECT_EQ(KindLabel(""), "\xE2\x80\x93");
  EXPECT_EQ(KindLabel("tires"), "Kauf Reifen");
  EXPECT_EQ(KindLabel("other"), "Übrige");
  EXPECT_EQ(KindLabel("fee"), "Gebühr");
  EXPECT_EQ(KindLabel("bogus"), "bogus");
}

TEST(Event, Classes) {
  struct Case {
    const char* type;
    bool ui, internal, tick;
  };
  // The bare words "ui" and "internal" are in no class, since the prefix includes the dot. A tick
  // is the reverse: only the exact word matches, so "tick." is not one.
  for (const auto& c : std::vector<Case>{{"ui", false, false, false},
                                         {"ui.x", true, false, false},
                                         {"ui.toast", true, false, false},
                                         {"internal", false, false, false},
                                         {"internal.ocr.cap_hit", false, true, false},
                                         {"tick", false, false, true},
                                         {"tick.", false, false, false},
                                         {"Tick", false, false, false},
                                         {"entry.added", false, false, false}}) {
    Event e;
    e.Type = c.type;
    EXPECT_EQ(e.IsUIEvent(), c.ui) << c.type;
    EXPECT_EQ(e.IsInternalEvent(), c.internal) << c.type;
    EXPECT_EQ(e.IsTick(), c.tick) << c.type;
  }
}

TEST(Access, EachRoleAllowsItsLevelAndTheOnesBelow) {
  // Columns: None, Read, Edit, Owner. A role is compared exactly.
  struct Case {
    const char* role;
    bool none, read, edit, owner;
  } cases[] = {
      {"owner", true, true, true, true}, {"editor", true, true, true, false},  {"viewer", true, true, false, false},
      {"", true, false, false, false},   {"Owner", true, false, false, false}, {"owner-ish", true, false, false, false},
  };
  // CanEdit and CanAdmin must give the same answers as roleAllows at Edit and Owner, so both paths
  // are run from one table. An unknown or empty role still passes Access::None but nothing above
  // it.
  for (const auto& c : cases) {
    EXPECT_EQ(roleAllows(c.role, Access::None), c.none) << c.role;
    EXPECT_EQ(roleAllows(c.role, Access::Read), c.read) << c.role;
    EXPECT_EQ(roleAllows(c.role, Access::Edit), c.edit) << c.role;
    EXPECT_EQ(roleAllows(c.role, Access::Owner), c.owner) << c.role;
    CarAnalysis a;
    a.ViewerRole = c.role;
    EXPECT_EQ(a.CanEdit(), c.edit) << c.role;
    EXPECT_EQ(a.CanAdmin(), c.owner) << c.role;
  }
}

// Each cause is cleared before the next is set, so every expected reason has a single cause at
// that point. The cases therefore say nothing about which reason wins when two apply at once.
// EntryCounts is false while a reason is given.
TEST(CarAnalysis, ExclusionAndRoles) {
  CarAnalysis a;
  Entry e;
  e.ID = "e1";
  e.Date = dateOf(2030, 1, 1);
  EXPECT_EQ(a.ExclusionFor(e), "");  // no periods: nothing is out of window
  a.OwnershipPeriods = {{dateOf(2020, 1, 1), dateOf(2022, 6, 30), 0, 0, false}};
  EXPECT_EQ(a.ExclusionFor(e), "out_of_window");
  e.Date = dateOf(2022, 6, 30);  // the sale day counts
  EXPECT_EQ(a.ExclusionFor(e), "");
  e.PriorOwner = true;
  EXPECT_EQ(a.ExclusionFor(e), "prior_owner");
  e.PriorOwner = false;
  a.RedundantBuyIDs.insert("e1");
  EXPECT_EQ(a.ExclusionFor(e), "redundant_buy");
  EXPECT_FALSE(a.EntryCounts(e));

  // Shared means seen through a role that is set and is not the owner's. An empty role is
  // therefore not shared, although it allows no editing either.
  a.ViewerRole = "viewer";
  EXPECT_FALSE(a.CanEdit());
  EXPECT_TRUE(a.IsShared());
  a.ViewerRole = "";
  EXPECT_FALSE(a.IsShared());
  a.ViewerRole = "owner";
  EXPECT_TRUE(a.CanAdmin());
  EXPECT_FALSE(a.IsShared());

  // The car counts as electric only when no money went into fuel: 100 beside 50 of electricity
  // makes it mixed, while a fuel entry of 0 is ignored.
  a.EnergyByCategory = {{"fuel", 100}, {"electricity", 50}};
  EXPECT_FALSE(a.IsElectric());
  a.EnergyByCategory = {{"fuel", 0}, {"electricity", 50}};
  EXPECT_TRUE(a.IsElectric());
  // With no years held yet the yearly figure is 0 instead of a division by zero; later 3000 over 2
  // years gives 1500.
  EXPECT_EQ(a.TaxPlusInsPerYear(), 0);
  a.FixedCostsTotal = 3000;
  a.YearsHeld = 2;
  EXPECT_EQ(a.TaxPlusInsPerYear(), 1500);
  EXPECT_FALSE(a.HasLeftGarage());
  a.Car.DisposedAt = dateOf(2024, 1, 1);
  EXPECT_TRUE(a.HasLeftGarage());
}

TEST(CarAnalysis, CostBreakdownSplitsLines) {
  CarAnalysis a;
  // The lines add up to 450 of 500, and the 50 left over go to the entry's own category: werkstatt
  // gets 300 + 50 = 350 and tires 150.
  Entry w;
  w.Category = "werkstatt";
  w.Amount = 500;
  w.Positions = {{"a", 300, "werkstatt"}, {"b", 150, "tires"}};
  // Lines may claim more than was paid. The bucket still gets 500, not 600, so the breakdown never
  // exceeds the entry's amount.
  Entry over;
  over.Category = "cleaning";
  over.Amount = 500;
  over.Positions = {{"a", 600, "cleaning"}};
  Entry plain;
  plain.Category = "fee";
  plain.Amount = 80;
  Entry fuel;
  fuel.Category = "fuel";
  fuel.Amount = 999;  // energy comes from EnergyByCategory, not from entries
  Entry prior;
  prior.Category = "fee";
  prior.Amount = 1000;
  prior.PriorOwner = true;
  a.Entries = {w, over, plain, fuel, prior};
  a.EnergyByCategory = {{"fuel", 1200}};
  a.FixedByCategory = {{"insurance", 900}, {"tax", 0}};
  // The bucket of 0 for tax is missing from the expected map, as are the prior owner's 1000 and
  // the 999 on the fuel entry. Buckets are copied into a map because the order is checked
  // separately, largest first.
  auto buckets = CostBreakdown(a);
  std::map<std::string, double> got;
  for (const auto& b : buckets) got[b.Category] = b.Amount;
  EXPECT_EQ(got, (std::map<std::string, double>{
                     {"werkstatt", 350}, {"tires", 150}, {"cleaning", 500}, {"fee", 80}, {"fuel", 1200}, {"insurance", 900}}));
  EXPECT_EQ(buckets.front().Category, "fuel");
  for (size_t i = 1; i < buckets.size(); ++i) EXPECT_GE(buckets[i - 1].Amount, buckets[i].Amount);
}

TEST(CarAnalysis, FormatOwnershipYears) {
  auto p = [](Time s, Time e) { return OwnershipPeriod{s, e, 0, 0, false}; };
  EXPECT_EQ(FormatOwnershipYears({}), "");
  EXPECT_EQ(FormatOwnershipYears({p(dateOf(2021, 2, 1), dateOf(2021, 9, 1))}), "2021\u20132021");
  // Periods that nearly touch are joined: 19 days lie between 1 and 20 May 2017, so one range is
  // shown. The next case has a gap of more than two years and keeps two ranges. A period within
  // one year still prints both ends.
  EXPECT_EQ(FormatOwnershipYears({p(dateOf(2015, 3, 1), dateOf(2017, 5, 1)), p(dateOf(2017, 5, 20), dateOf(2020, 1, 1))}),
            "2015\u20132020");
  EXPECT_EQ(FormatOwnershipYears({p(dateOf(2012, 1, 1), dateOf(2016, 6, 1)), p(dateOf(2019, 1, 1), dateOf(2024, 1, 1))}),
            "2012\u20132016, 2019\u20132024");
}

TEST(Listing, LiveStatusAndVeteranMileage) {
  for (const char* s : {"draft", "active", "reserved"}) EXPECT_TRUE(IsLiveListingStatus(s)) << s;
  for (const char* s : {"sold", "withdrawn", "", "Active"}) EXPECT_FALSE(IsLiveListingStatus(s)) << s;

  // The clock is passed in, so the results do not depend on the day of the run. A year is 365.25
  // days here, which makes two years 17532 hours.
  Time now = dateOf(2026, 6, 1);
  auto yearsAgo = [&](double y) { return now - std::chrono::duration_cast<std::chrono::microseconds>(
                                                   std::chrono::duration<double, std::ratio<3600>>(y * 24 * 365.25)); };
  // 5500 km in 2 years is 2750 a year. The remaining 500 km follow from 3000 km a year: 2 * 3000 -
  // 5500.
  auto v = VeteranMileageOf(yearsAgo(2), 50000, 55500, now);
  EXPECT_TRUE(v.Applies);
  EXPECT_NEAR(v.KmPerYear, 2750, 1e-6);
  EXPECT_TRUE(v.Near);
  EXPECT_FALSE(v.Over);
  EXPECT_EQ(v.RemainingKm, 500);

  // Less than a year counts as a full one. Divided by the real 0.25 years, the same 1000 km would
  // come out as 4000 a year and look far over the limit.
  auto young = VeteranMileageOf(yearsAgo(0.25), 40000, 41000, now);
  EXPECT_EQ(young.Years, 1);
  EXPECT_EQ(young.KmPerYear, 1000);
  EXPECT_EQ(young.RemainingKm, 2000);

  // Near and Over exclude each other, and the remaining distance stops at 0 rather than turning to
  // -1000.
  auto over = VeteranMileageOf(yearsAgo(1), 40000, 44000, now);
  EXPECT_TRUE(over.Over);
  EXPECT_FALSE(over.Near);
  EXPECT_EQ(over.RemainingKm, 0);

  // No rate can be worked out from an odometer that ran backwards, a missing start date or a start
  // reading of 0, so the rule does not apply.
  EXPECT_FALSE(VeteranMileageOf(yearsAgo(2), 50000, 49000, now).Applies);
  EXPECT_FALSE(VeteranMileageOf(std::nullopt, 50000, 55000, now).Applies);
  EXPECT_FALSE(VeteranMileageOf(yearsAgo(2), 0, 55000, now).Applies);
}

TEST(Catalog, ItemsAndSelection) {
  auto all = Catalog();
  ASSERT_EQ(all.size(), 82u);
  EXPECT_EQ(all.front().Key, "oil");
  EXPECT_EQ(all.back().Key, "bkfg");
  EXPECT_EQ(ServiceItems().size(), 31u);
  // A set drops duplicates, so an equal count proves that no key occurs twice. CatalogLookup could
  // otherwise reach only one of the two items.
  std::set<std::string_view> keys;
  for (const auto& it : all) keys.insert(it.Key);
  EXPECT_EQ(keys.size(), 82u);
  ASSERT_NE(CatalogLookup("gas_inspection"), nullptr);
  EXPECT_EQ(CatalogLookup("gas_inspection")->Label, "Gasprüfung Flüssiggas (ASA §326/329)");
  EXPECT_EQ(CatalogLookup("gas_inspection")->ExtraClass, "trailer");
  EXPECT_EQ(CatalogLookup("timing_belt")->DefaultKm, 120000);
  EXPECT_EQ(CatalogLookup("nope"), nullptr);

  auto has = [](const std::vector<CatalogItem>& items, std::string_view k) {
    return std::any_of(items.begin(), items.end(), [&](auto& i) { return i.Key == k; });
  };
  // The drivetrain filters from both sides: petrol loses the battery and reduction gear items,
  // electric loses oil and alternator but keeps the water pump, and a plug-in hybrid keeps items
  // of both worlds.
  auto petrol = CatalogForVehicle("car", "benzin");
  EXPECT_FALSE(has(petrol, "battery_coolant"));
  EXPECT_FALSE(has(petrol, "reduction_gear_oil"));
  EXPECT_TRUE(has(petrol, "oil"));
  auto ev = CatalogForVehicle("car", "elektro");
  EXPECT_FALSE(has(ev, "oil"));
  EXPECT_FALSE(has(ev, "alternator"));
  EXPECT_TRUE(has(ev, "water_pump"));
  EXPECT_TRUE(has(ev, "brake_fluid"));
  auto phev = CatalogForVehicle("car", "phev");
  EXPECT_TRUE(has(phev, "oil"));
  EXPECT_TRUE(has(phev, "battery_coolant"));
  EXPECT_TRUE(has(phev, "aux_belt"));
  auto moto = CatalogForVehicle("moto", "benzin");
  for (const char* k : {"valve_clearance", "chain_drive", "fork_oil", "seasonal_swap"}) EXPECT_TRUE(has(moto, k)) << k;
  EXPECT_FALSE(has(moto, "wiper_blades"));
  auto trailer = CatalogForVehicle("trailer", "");
  for (const char* k : {"gas_inspection", "water_winterize", "water_spring", "trailer_brakes", "trailer_lights"})
    EXPECT_TRUE(has(trailer, k)) << k;
  EXPECT_TRUE(has(CatalogForVehicle("truck", "diesel"), "adblue"));
  EXPECT_FALSE(has(CatalogForVehicle("truck", "elektro"), "adblue"));
  // No item is specific to the class "bus", so only those of class "all" remain. all_of is also
  // true for an empty list, which is why the list must be shown to hold something.
  auto bus = CatalogForVehicle("bus", "diesel");
  EXPECT_TRUE(std::all_of(bus.begin(), bus.end(), [](auto& i) { return i.Class == "all"; }));
  EXPECT_FALSE(bus.empty());
}

TEST(Records, ProtectionAndChargeSourceScope) {
  Profile p;
  p.HasPasskey = true;
  // Protected is a derived flag that DeriveProtected has to set after the credentials are filled
  // in. A passkey alone suffices and does not touch HasPassword.
  p.DeriveProtected();
  EXPECT_TRUE(p.Protected);
  EXPECT_FALSE(p.HasPassword);
  // A charge source without a car applies to every car; one with a car matches that ID alone.
  ChargeSource all{"s1", "default", std::nullopt, "Zuhause", 0.25};
  EXPECT_TRUE(all.AppliesToCar("any"));
  ChargeSource one{"s2", "default", std::string("c1"), "Büro", 0.3};
  EXPECT_TRUE(one.AppliesToCar("c1"));
  EXPECT_FALSE(one.AppliesToCar("c2"));
}

}  // namespace
}  // namespace movantra::model
