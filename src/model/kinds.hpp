#pragma once
// The cost kinds: every code an entry or a recurring charge may carry, with
// what the program knows of it, in one table. The vocabularies (EntryKinds,
// PositionKinds, ...), the labels, tones, chart colours and the tab a chart
// slice leads to all come from here; code that asks about one kind names it
// by the constants below or asks the table (IsWorkshopKind, KindOffered).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace movantra::model {

enum class AccountingRole { CapitalIn, CapitalOut, Energy, Operating };

namespace kind {
inline constexpr std::string_view kWorkshop = "werkstatt";
inline constexpr std::string_view kTires = "tires";
inline constexpr std::string_view kUpgrade = "upgrade";
inline constexpr std::string_view kCleaning = "cleaning";
inline constexpr std::string_view kParkingAdhoc = "parking_adhoc";
inline constexpr std::string_view kFee = "fee";
inline constexpr std::string_view kInsurance = "insurance";
inline constexpr std::string_view kTax = "tax";
inline constexpr std::string_view kVignette = "vignette";
inline constexpr std::string_view kParkingFixed = "parking_fixed";
inline constexpr std::string_view kOther = "other";
inline constexpr std::string_view kBuy = "buy";
inline constexpr std::string_view kSell = "sell";
inline constexpr std::string_view kFuel = "fuel";
inline constexpr std::string_view kElectricity = "electricity";
// Kinds of the first schema version, rewritten to kWorkshop since; the
// service history and the repair share still take them.
inline constexpr std::string_view kService = "service";
inline constexpr std::string_view kRepair = "repair";
}  // namespace kind

// Where a kind is offered; a kind is offered in any number of places.
enum KindOffer : uint32_t {
  kOfferStored = 1u << 0,     // the entries' category column admits it
  kOfferEntryForm = 1u << 1,  // EntryKinds: entry form, import and invoice review
  kOfferPosition = 1u << 2,   // PositionKinds: the kind of an invoice line
  kOfferScan = 1u << 3,       // what a scanned invoice or its lines may be
  kOfferAssistant = 1u << 4,  // what the assistant's entry tools may write
  kOfferCharge = 1u << 5,     // the category of a recurring charge
};

// The car tab a cost-chart slice of the kind links to.
enum class KindTab { Journal, FixedCosts, Energy };

struct KindInfo {
  std::string_view id;
  std::string_view germanLabel;  // KindLabel, the per-car CSV export's text
  std::string_view labelKey;     // catalogue key of the localized label
  AccountingRole role;
  std::string_view tone;    // the badge's data-cat
  std::string_view colour;  // the charts' fill
  KindTab tab;
  bool workshop;  // service and repair work
  std::span<const std::string_view> synonyms;  // import words, lower case
  uint32_t offers;                             // KindOffer bits
};

// Every kind, in the order the vocabularies list them.
std::span<const KindInfo> Kinds();
// The kind's row, or null for a code outside the table.
const KindInfo* FindKind(std::string_view id);
// The codes offered at one place, in table order; a new list per call.
std::vector<std::string_view> KindsOffered(KindOffer where);
bool KindOffered(std::string_view id, KindOffer where);
// kind::kWorkshop and the older kind::kService and kind::kRepair.
bool IsWorkshopKind(std::string_view id);

}  // namespace movantra::model
