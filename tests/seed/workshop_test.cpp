#include <gtest/gtest.h>

#include "seed/journal.hpp"
#include "seed_testing.hpp"

namespace movantra::seed {
namespace {

using testing::fleetRow;

TEST(SeedWorkshop, SpreadSlotHundredDaysFourEntries) {
  const int bases[] = {20, 40, 60, 80};
  for (int label = 0; label < 50; ++label) {
    auto rng = seedRand("slot" + std::to_string(label));
    auto twin = seedRand("slot" + std::to_string(label));
    for (int i = 0; i < 4; ++i) {
      int offset = spreadSlot(i, 4, 100, rng);
      int want = std::clamp(bases[i] + static_cast<int>(twin.IntN(41)) - 20, 1, 99);
      EXPECT_EQ(offset, want);
      EXPECT_LE(std::abs(offset - bases[i]), 20);
      EXPECT_GE(offset, 1);
      EXPECT_LE(offset, 99);
    }
  }
}

TEST(SeedWorkshop, SpreadSlotNeverOnFirstOrLastDay) {
  auto rng = seedRand("edges");
  for (int k = 0; k < 200; ++k) {
    int offset = spreadSlot(0, 1, 2, rng);  // jitter 1: base 1 moved to 0..2
    EXPECT_EQ(offset, 1);
  }
}

TEST(SeedWorkshop, WeightedCategoriesDegenerateTables) {
  auto rng = seedRand("w");
  EXPECT_TRUE(weightedCategories({}, 5, rng).empty());
  EXPECT_TRUE(weightedCategories({{"werkstatt", 0}, {"tires", -2}}, 5, rng).empty());
  auto only = weightedCategories({{"tires", 0}, {"werkstatt", 3}}, 4, rng);
  EXPECT_EQ(only, (std::vector<std::string>(4, "werkstatt")));
}

Window span(std::string_view from, std::string_view to) {
  return Window{.start = *model::parseDate(from), .end = *model::parseDate(to)};
}

TEST(SeedWorkshop, NoEntriesForZeroCountOrShortSpan) {
  CarSpec car = fleetRow("saab");
  auto rng = seedRand("saab");
  EXPECT_TRUE(genWorkshopEntries(rng, span("2020-01-01", "2020-01-02"), 0, 100, car).empty());
  car.workshopCount = 0;
  EXPECT_TRUE(genWorkshopEntries(rng, span("2020-01-01", "2021-01-01"), 0, 100, car).empty());
}

TEST(SeedWorkshop, PhraselessCategoryUsesItsKeyAndDecksWrap) {
  CarSpec car = fleetRow("saab");
  car.workshopCount = 5;
  car.workshopCategoryWeights = {{"upgrade", 1}};
  car.workshopPhrases = {{"upgrade", {"A", "B", "C"}}};
  auto rng = seedRand("deck");
  auto entries = genWorkshopEntries(rng, span("2020-01-01", "2022-01-01"), 1000, 5000, car);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3].description, entries[0].description);
  EXPECT_EQ(entries[4].description, entries[1].description);
  EXPECT_NE(entries[0].description, entries[1].description);
  EXPECT_NE(entries[2].description, entries[1].description);

  car.workshopCategoryWeights = {{"werkstatt", 1}};
  car.workshopPhrases = {};
  auto bare = genWorkshopEntries(rng, span("2020-01-01", "2022-01-01"), 1000, 5000, car);
  ASSERT_EQ(bare.size(), 5u);
  for (auto& e : bare) {
    EXPECT_EQ(e.description, "werkstatt");
    EXPECT_EQ(std::fmod(e.amount, 5.0), 0.0);
    EXPECT_GE(e.amount, car.workshopCostMin);
    EXPECT_LE(e.amount, car.workshopCostMax);
    enrichWorkshopEntry(e, 0, car);
    EXPECT_TRUE(e.serviceItemsJSON.empty());
    EXPECT_TRUE(e.provenance.empty());
  }
}

TEST(SeedWorkshop, InvoiceLinesOfTheShares) {
  SeedEntry e{.description = "Zylinderkopfdichtung ersetzen", .category = "werkstatt", .amount = 1235};
  enrichWorkshopEntry(e, 0, fleetRow("saab"));
  EXPECT_EQ(e.positionsJSON,
            R"j([{"description":"Zylinderkopfdichtung + Dichtsatz","amount":345.8,"kind":"werkstatt"},)j"
            R"j({"description":"Kopf planen (Fremdleistung)","amount":209.95,"kind":"werkstatt"},)j"
            R"j({"description":"Arbeit","amount":679.25,"kind":"werkstatt"}])j");
  EXPECT_EQ(e.serviceItemsJSON, R"([{"item":"oil_leak","reason":"damage"}])");
  EXPECT_EQ(e.provenance, "invoice");
  EXPECT_EQ(e.vendor, "Garage Zbinden AG");
}

TEST(SeedWorkshop, EnrichmentByPhrase) {
  struct Case {
    std::string phrase;
    std::string items;
    bool lines;
    std::string provenance;
  };
  const Case cases[] = {
      {"4 Reifen + Montage", R"([{"item":"tires","reason":"wear","set":"Sommer"}])", true, "invoice"},
      {"Felgen + Geländereifen", R"([{"item":"tires","set":"Gelände"}])", false, "self_reported"},
      {"Sportauspuff", R"([{"item":"exhaust"}])", false, "self_reported"},
      {"Verdeck erneuert", "", false, "self_reported"},
      {"Unbekannte Arbeit", "", false, ""},
  };
  for (const auto& c : cases) {
    SeedEntry e{.description = c.phrase, .amount = 500};
    enrichWorkshopEntry(e, 1, fleetRow("9000"));
    EXPECT_EQ(e.serviceItemsJSON, c.items) << c.phrase;
    EXPECT_EQ(!e.positionsJSON.empty(), c.lines) << c.phrase;
    EXPECT_EQ(e.provenance, c.provenance) << c.phrase;
    EXPECT_EQ(e.vendor, "Garage Zbinden AG") << c.phrase;
  }
}

TEST(SeedWorkshop, AmountsFollowTheirPhrase) {
  struct Case {
    const char* phrase;
    double atMost;  // what the dearest such work may cost
    double atLeast;
  };
  const Case cases[] = {
      {"Kleinmaterial, Wischerblätter", 100, 20},
      {"Ersatzteile Kleinmaterial", 200, 20},
      {"Sommer + Winterreifen inkl. Montage", 2000, 800},
      {"Zylinderkopfdichtung ersetzen", 3000, 1500},
  };
  for (const auto& c : cases) {
    auto range = phraseCostRange(c.phrase);
    ASSERT_TRUE(range) << c.phrase;
    EXPECT_GE(range->first, c.atLeast) << c.phrase;
    EXPECT_LE(range->second, c.atMost) << c.phrase;
  }
  EXPECT_FALSE(phraseCostRange("werkstatt"));
  EXPECT_FALSE(phraseCostRange("Wohnmobilausbau (Möbel, Küche, Sanitär, Elektrik)")) << "a fixed entry";

  // Every phrase of the fleet has a range, and every drawn amount lies in it.
  for (const auto& car : demoFleet()) {
    for (const auto& [kind, phrases] : car.workshopPhrases)
      for (const auto& p : phrases) EXPECT_TRUE(phraseCostRange(p)) << car.id << ": " << p;
    auto rng = seedRand(car.id);
    for (const auto& e : genWorkshopEntries(rng, span("2010-01-01", "2026-01-01"), 1000, 200000, car)) {
      auto range = phraseCostRange(e.description);
      ASSERT_TRUE(range) << e.description;
      EXPECT_GE(e.amount, range->first) << e.description;
      EXPECT_LE(e.amount, range->second) << e.description;
      EXPECT_EQ(std::fmod(e.amount, 5.0), 0.0) << e.description;
    }
  }
}

TEST(SeedWorkshop, TwoGaragesAlternate) {
  const auto& garages = workshopVendors("saab");
  ASSERT_EQ(garages.size(), 2u);
  for (std::size_t i = 0; i < 6; ++i) {
    SeedEntry e{.description = "x"};
    enrichWorkshopEntry(e, i, fleetRow("saab"));
    EXPECT_EQ(e.vendor, garages[i % 2]) << i;
  }
}

TEST(SeedWorkshop, RidingSeason) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"2025-01-15", "2025-04-15"}, {"2025-03-31", "2025-05-01"}, {"2025-01-31", "2025-05-01"},
                        {"2024-12-10", "2025-04-10"}, {"2024-11-30", "2025-04-30"}, {"2024-12-31", "2025-05-01"}, {"2025-04-01", "2025-04-01"},
                        {"2025-10-31", "2025-10-31"}, {"2025-02-28", "2025-04-28"}};
  for (const auto& c : cases) EXPECT_EQ(model::formatDate(ridingSeasonDate(*model::parseDate(c.in))), c.out) << c.in;
}

TEST(SeedWorkshop, DecemberBikeEntryMovesToAprilAndKeepsItsKm) {
  CarSpec bike = fleetRow("r12");
  CarSpec car = bike;
  car.vehicleGroup = "car";
  bike.workshopCount = car.workshopCount = 6;
  Window w = span("2024-06-01", "2025-09-30");
  int moved = 0;
  for (int label = 0; label < 20; ++label) {
    auto a = seedRand("bike" + std::to_string(label));
    auto b = a;
    auto asCar = genWorkshopEntries(a, w, 100, 9000, car);
    auto asBike = genWorkshopEntries(b, w, 100, 9000, bike);
    ASSERT_EQ(asCar.size(), asBike.size());
    for (std::size_t i = 0; i < asCar.size(); ++i) {
      EXPECT_EQ(asBike[i].km, asCar[i].km);
      EXPECT_EQ(asBike[i].amount, asCar[i].amount);
      if (asCar[i].date.starts_with("2024-12")) {
        // The same day of April; the 31st rolls into the first of May.
        const std::string april = "2025-04" + asCar[i].date.substr(7);
        EXPECT_EQ(asBike[i].date, april == "2025-04-31" ? "2025-05-01" : april);
        ++moved;
      }
    }
  }
  EXPECT_GT(moved, 0);
}

TEST(SeedWorkshop, BikeDateAfterTheEndTakesTheEndDay) {
  CarSpec bike = fleetRow("r12");
  bike.workshopCount = 3;
  Window w = span("2024-11-01", "2025-02-20");
  auto rng = seedRand("late");
  auto entries = genWorkshopEntries(rng, w, 100, 2000, bike);
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) EXPECT_EQ(e.date, "2025-02-20");
}

}  // namespace
}  // namespace movantra::seed
