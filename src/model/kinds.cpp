/*
 * Holds one constant table with a row per cost kind and answers questions about a kind by scanning
 * it. FindKind matches a code to its row; KindOffered and IsWorkshopKind go through it, so a code
 * outside the table answers false in both. KindsOffered walks the table itself, which is how its
 * lists take over the row order. The table and its texts have static lifetime, so the pointers and
 * views handed out stay valid and can be read without a lock.
 */
#include "model/kinds.hpp"

#include <algorithm>

namespace movantra::model {

namespace {

using KR = AccountingRole;
using KT = KindTab;

// What the CSV import reads in a kind column: the kind labels the import
// dialog shows in all four languages, lowercased, and a few more words.
constexpr std::string_view kWorkshopWords[] = {kind::kWorkshop, "workshop", "atelier",   "officina",
                                               "service",       "wartung",  "reparatur", "repair"};
// "kauf reifen" begins with "kauf", a word of the buy kind, so only a comparison of the whole text
// tells the two kinds apart.
constexpr std::string_view kTiresWords[] = {"reifen",        "tires",       "tyres", "kauf reifen",
                                            "tire purchase", "achat pneus", "pneus", "acquisto pneumatici",
                                            "pneumatici"};
constexpr std::string_view kUpgradeWords[] = {
    "umbau",          "umbau/invest",           "upgrade",        "upgrade/investment",    "invest", "investition",
    "transformation", "transformation/invest.", "trasformazione", "trasformazione/invest."};
constexpr std::string_view kCleaningWords[] = {"reinigung", "cleaning", "nettoyage", "pulizia"};
constexpr std::string_view kParkingWords[] = {"parken", "parking", "parcheggio"};
constexpr std::string_view kFeeWords[] = {"geb\u00FChr", "gebuehr", "fee", "frais", "tassa"};
// Umlauts stand beside their plain spellings because each spelling is a different byte sequence;
// nothing in the table folds them.
constexpr std::string_view kOtherWords[] = {"\u00FCbrige", "uebrige", "other",      "sonstig", "sonstiges",
                                            "autres",      "altro",   "sachanlage", "asset"};
constexpr std::string_view kBuyWords[] = {"kauf", "buy", "purchase", "achat", "acquisto"};
constexpr std::string_view kSellWords[] = {"verkauf", "sell", "sale", "vente", "vendita"};
constexpr std::string_view kFuelWords[] = {"treibstoff", "fuel", "carburant", "carburante"};
// The hex escapes are UTF-8 bytes. Such an escape runs on over any hex digit after it, so it has
// to be followed by another kind of letter, as the l here, or by the end of the literal.
constexpr std::string_view kElectricityWords[] = {"strom",       "electricity",        "\xC3\xA9lectricit\xC3\xA9",
                                                  "electricite", "elettricit\xC3\xA0", "elettricita"};

// For the kinds that claim no import word. The older service and repair kinds are among them:
// "service", "wartung", "reparatur" and "repair" stand in the workshop list instead.
constexpr std::span<const std::string_view> kNoWords{};

// Ad hoc parking takes this mask as it is, which keeps it out of invoice lines and scans.
constexpr uint32_t kEntry = kOfferStored | kOfferEntryForm | kOfferAssistant;
// The "other" row adds kOfferCharge to this and is thereby the one kind offered in every place.
constexpr uint32_t kLine = kEntry | kOfferPosition | kOfferScan;

constexpr std::string_view kAssetFill = "var(--clr-asset-fill)";

// The order is that of every list drawn from the table: the entry form's
// kinds, then the charge categories around "other", then buy and sell.
constexpr KindInfo kKinds[] = {
    {kind::kWorkshop, "Werkstatt", "cost_cat.workshop", KR::Operating, "service", kAssetFill, KT::Journal, true,
     kWorkshopWords, kLine},
    {kind::kTires, "Kauf Reifen", "cost_cat.tires", KR::Operating, "repair", kAssetFill, KT::Journal, false,
     kTiresWords, kLine},
    {kind::kUpgrade, "Umbau/Invest", "cost_cat.upgrade", KR::Operating, "upgrade", "var(--clr-upgrade-fill)",
     KT::Journal, false, kUpgradeWords, kLine},
    {kind::kCleaning, "Reinigung", "cost_cat.cleaning", KR::Operating, "service", "var(--clr-upgrade-fill)",
     KT::Journal, false, kCleaningWords, kLine},
    {kind::kParkingAdhoc, "Parken", "cost_cat.parking_adhoc", KR::Operating, "service", "var(--clr-sell-fill)",
     KT::Journal, false, kParkingWords, kEntry},
    {kind::kFee, "Geb\u00FChr", "cost_cat.fee", KR::Operating, "service", "var(--clr-buy-fill)", KT::Journal, false,
     kFeeWords, kLine},
    {kind::kInsurance, "Versicherung", "cost_cat.insurance", KR::Operating, "service", "var(--clr-fixed-fill)",
     KT::FixedCosts, false, kNoWords, kOfferCharge},
    {kind::kTax, "Steuern", "cost_cat.tax", KR::Operating, "service", "var(--clr-buy-fill)", KT::FixedCosts, false,
     kNoWords, kOfferCharge},
    {kind::kVignette, "Vignette", "cost_cat.vignette", KR::Operating, "service", "var(--clr-buy-fill)", KT::FixedCosts,
     false, kNoWords, kOfferCharge},
    {kind::kParkingFixed, "Parkplatz", "cost_cat.parking_fixed", KR::Operating, "service", "var(--clr-sell-fill)",
     KT::FixedCosts, false, kNoWords, kOfferCharge},
    {kind::kOther, "\u00DCbrige", "cost_cat.other", KR::Operating, "service", kAssetFill, KT::Journal, false,
     kOtherWords, kLine | kOfferCharge},
    {kind::kBuy, "Kauf", "kind.buy", KR::CapitalIn, "buy", kAssetFill, KT::Journal, false, kBuyWords,
     kOfferStored | kOfferEntryForm},
    {kind::kSell, "Verkauf", "kind.sell", KR::CapitalOut, "sell", kAssetFill, KT::Journal, false, kSellWords,
     kOfferStored | kOfferEntryForm},
    {kind::kFuel, "Treibstoff", "cost_cat.fuel", KR::Energy, "energy", "var(--clr-fuel-fill)", KT::Energy, false,
     kFuelWords, kOfferStored},
    {kind::kElectricity, "Strom", "cost_cat.electricity", KR::Energy, "energy", "var(--clr-upgrade-fill)", KT::Energy,
     false, kElectricityWords, kOfferStored},
    {kind::kService, "Wartung", "cost_cat.service", KR::Operating, "service", "var(--clr-service-fill)", KT::Journal,
     true, kNoWords, 0},
    {kind::kRepair, "Reparatur", "cost_cat.repair", KR::Operating, "service", "var(--clr-repair-fill)", KT::Journal,
     true, kNoWords, 0},
};

}  // namespace

std::span<const KindInfo> Kinds() { return kKinds; }

// Compares the code exactly, case included, and never looks at the import words: "werkstatt" finds
// a row, "workshop" does not.
const KindInfo* FindKind(std::string_view id) {
  for (const auto& k : kKinds)
    if (k.id == id) return &k;
  return nullptr;
}

// A row counts when it shares a bit with the argument. kOfferCharge, for example, gives insurance,
// tax, vignette, parking_fixed and other, in that order.
std::vector<std::string_view> KindsOffered(KindOffer where) {
  std::vector<std::string_view> out;
  for (const auto& k : kKinds)
    if (k.offers & where) out.push_back(k.id);
  return out;
}

bool KindOffered(std::string_view id, KindOffer where) {
  const auto* k = FindKind(id);
  // The null test has to come first, since an unknown code has no row to read. The older service
  // and repair kinds do have rows, but with no offer bits, so they are false for every place.
  return k && (k->offers & where);
}

bool IsWorkshopKind(std::string_view id) {
  const auto* k = FindKind(id);
  // Reads the row's own flag because the tone cannot stand in for it: cleaning and fee also carry
  // the tone "service".
  return k && k->workshop;
}

}  // namespace movantra::model
