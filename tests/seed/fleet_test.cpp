/*
 * Guards the hand-written fleet table and the lookup tables that go with it. The first test fixes
 * the row order and the rules that tie sold and owned cars to their km and price fields, the
 * second the form of the identifiers. The last one checks that the tables fit together, so that a
 * phrase used by a car can be looked up and a vendor found for it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "seed/fleet.hpp"

namespace movantra::seed {
namespace {

bool allDigits(std::string_view s) {
  // The cast matters because isdigit is undefined for negative char values, which bytes outside
  // ASCII can have.
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

TEST(DemoFleet, RowsInOrderAndInvariantsHold) {
  const auto& fleet = demoFleet();
  std::vector<std::string> ids;
  for (const auto& c : fleet) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"saab", "e30", "9000", "merct1", "alpina", "530d", "q4etron", "r12",
                                           "superb", "i3"}));
  std::map<std::string, int> primaries;
  for (const auto& c : fleet) {
    SCOPED_TRACE(c.id);
    // Adding 0 still creates the owner's entry, so an owner without a primary car would show up as
    // 0 in the comparison below.
    primaries[c.owner()] += c.isPrimary ? 1 : 0;
    EXPECT_FALSE(c.energy.empty());
    if (c.own.sold) {
      EXPECT_EQ(c.own.nowKm, 0);
      EXPECT_FALSE(c.own.estSell.has_value());
    } else {
      EXPECT_TRUE(c.own.sellDate.empty());
      EXPECT_EQ(c.own.sellKm, 0);
      EXPECT_GT(c.own.nowKm, 0);
    }
    for (const auto& [kind, weight] : c.workshopCategoryWeights) EXPECT_TRUE(c.workshopPhrases.contains(kind)) << kind;
    EXPECT_EQ(c.typeApproval.size(), 6u);
  }
  EXPECT_EQ(primaries, (std::map<std::string, int>{{"collector", 1}, {"default", 1}, {"pro", 1}}));
}

TEST(DemoFleet, GivenIdentifiersHaveTheirForms) {
  // Cars missing from this map must have neither a VIN nor a plate, so a new car with identifiers
  // has to be added here.
  const std::map<std::string, std::string> makers = {
      {"merct1", "WDB"}, {"alpina", "WAP"}, {"530d", "WBA"}, {"q4etron", "WAU"}, {"r12", "WB1"}};
  std::set<std::string> plates;
  for (const auto& c : demoFleet()) {
    SCOPED_TRACE(c.id);
    auto maker = makers.find(c.id);
    if (maker == makers.end()) {
      EXPECT_TRUE(c.vin.empty());
      EXPECT_TRUE(c.licensePlate.empty());
      continue;
    }
    EXPECT_EQ(c.vin.size(), 17u);
    EXPECT_TRUE(c.vin.starts_with(maker->second));
    ASSERT_TRUE(c.licensePlate.starts_with("BE "));
    std::string digits = c.licensePlate.substr(3);
    EXPECT_TRUE(allDigits(digits));
    EXPECT_EQ(digits.size(), c.id == "r12" ? 5u : 6u);
    // insert reports false for a value already present, which catches a plate given to two cars.
    EXPECT_TRUE(plates.insert(c.licensePlate).second);
  }
  for (const auto& c : demoFleet()) {
    if (c.id != "merct1") {
      EXPECT_TRUE(c.stammnummer.empty()) << c.id;
      continue;
    }
    // Stops here on a wrong length, since the lines below index up to position 10. The form is
    // three groups of three digits separated by dots.
    ASSERT_EQ(c.stammnummer.size(), 11u);
    EXPECT_EQ(c.stammnummer[3], '.');
    EXPECT_EQ(c.stammnummer[7], '.');
    EXPECT_TRUE(allDigits(c.stammnummer.substr(0, 3) + c.stammnummer.substr(4, 3) + c.stammnummer.substr(8)));
  }
}

TEST(DemoFleet, EveryFleetPhraseHasAFacetAndEveryCarAVendor) {
  EXPECT_EQ(phraseFacets().size(), 63u);
  for (const auto& c : demoFleet()) {
    EXPECT_FALSE(workshopVendors(c.id).empty()) << c.id;
    for (const auto& [kind, phrases] : c.workshopPhrases)
      for (const auto& p : phrases) EXPECT_TRUE(phraseFacets().contains(p)) << p;
  }
  for (const auto& [phrase, facet] : phraseFacets()) {
    // A phrase without positions has no shares to add up. For the others the shares must make a
    // whole, within a tolerance for floating-point sums.
    if (facet.positions.empty()) continue;
    double sum = 0;
    for (const auto& t : facet.positions) sum += t.share;
    EXPECT_NEAR(sum, 1.0, 1e-9) << phrase;
  }
  EXPECT_TRUE(workshopVendors("nobody").empty());
}

}  // namespace
}  // namespace movantra::seed
