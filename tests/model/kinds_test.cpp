/*
 * Pins the tables of cost kinds: which codes are offered in which place, and how a single code
 * maps to its accounting role, its German label and the workshop question. The lists are compared
 * as whole vectors, so a reordered or added code fails here just as a missing one does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/car.hpp"
#include "model/kinds.hpp"

namespace movantra::model {
namespace {

using Codes = std::vector<std::string>;

TEST(KindTable, VocabulariesInTheirOrder) {
  EXPECT_EQ(EntryKinds(),
            (Codes{"werkstatt", "tires", "upgrade", "cleaning", "parking_adhoc", "fee", "other", "buy", "sell"}));
  EXPECT_EQ(PositionKinds(), (Codes{"werkstatt", "tires", "upgrade", "cleaning", "fee", "other"}));
  // Each call is a list of its own.
  auto mine = EntryKinds();
  mine.clear();
  EXPECT_EQ(EntryKinds().size(), 9u);

  // The scan list holds the same six codes as PositionKinds. The charge list shares only "other"
  // with the rest, and fuel and electricity appear in the stored list alone.
  struct Offer {
    KindOffer where;
    std::vector<std::string_view> kinds;
  } offers[] = {
      {kOfferStored,
       {"werkstatt", "tires", "upgrade", "cleaning", "parking_adhoc", "fee", "other", "buy", "sell", "fuel",
        "electricity"}},
      {kOfferScan, {"werkstatt", "tires", "upgrade", "cleaning", "fee", "other"}},
      {kOfferAssistant, {"werkstatt", "tires", "upgrade", "cleaning", "parking_adhoc", "fee", "other"}},
      {kOfferCharge, {"insurance", "tax", "vignette", "parking_fixed", "other"}},
  };
  for (const auto& o : offers) EXPECT_EQ(KindsOffered(o.where), o.kinds) << o.where;
}

// The label for "other" is written as two literals because a hex escape runs on through hex
// digits, and the "b" that follows is one. An unknown code comes back as its own label and counts
// as Operating.
TEST(KindTable, RolesLabelsAndWorkshopKinds) {
  struct Case {
    std::string_view kind;
    AccountingRole role;
    std::string_view label;
    bool workshop;
  } cases[] = {
      {"buy", AccountingRole::CapitalIn, "Kauf", false},
      {"sell", AccountingRole::CapitalOut, "Verkauf", false},
      {"fuel", AccountingRole::Energy, "Treibstoff", false},
      {"electricity", AccountingRole::Energy, "Strom", false},
      {"werkstatt", AccountingRole::Operating, "Werkstatt", true},
      {"service", AccountingRole::Operating, "Wartung", true},
      {"repair", AccountingRole::Operating, "Reparatur", true},
      {"tires", AccountingRole::Operating, "Kauf Reifen", false},
      {"parking_fixed", AccountingRole::Operating, "Parkplatz", false},
      {"other", AccountingRole::Operating,
       "\xC3\x9C"
       "brige",
       false},
      {"", AccountingRole::Operating, "\xE2\x80\x93", false},
      {"Werkstatt", AccountingRole::Operating, "Werkstatt", false},  // codes are case-sensitive
      {"asset", AccountingRole::Operating, "asset", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoleOfKind(c.kind), c.role) << c.kind;
    EXPECT_EQ(KindLabel(c.kind), c.label) << c.kind;
    EXPECT_EQ(IsWorkshopKind(c.kind), c.workshop) << c.kind;
  }
}

}  // namespace
}  // namespace movantra::model
