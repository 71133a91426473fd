/*
 * Derives facts from vehicles and ledger entries: display names, vehicle classes, evidence levels,
 * the repair part of an amount, and the code lists the model works with. Nothing here changes a
 * record or keeps state; results are computed from the current fields at each call. Kind codes go
 * through FindKind, so roles and labels share one source, and a code it doesn't find falls back to
 * operating or to the code itself.
 */
#include "model/car.hpp"

#include <fmt/format.h>

namespace movantra::model {

std::string Car::DisplayName() const {
  if (Nickname && !Nickname->empty()) return *Nickname;
  // A year of 0 or below counts as unknown and leaves out the parentheses.
  if (ModelYear <= 0) return fmt::format("{} {}", Make, Model);
  return fmt::format("{} {} ({})", Make, Model, ModelYear);
}

std::string Car::VehicleClass() const {
  if (VehicleGroup == "rv" || VehicleGroup == "moto" || VehicleGroup == "truck" || VehicleGroup == "trailer")
    return VehicleGroup;
  // The body category decides only while the group is empty: a "motorcycle" body in the group
  // "car" stays a car. IsMotorcycle applies the same rule, so change both together.
  if (VehicleGroup.empty() && Category == "motorcycle") return "moto";
  return "car";
}

bool Car::IsMotorcycle() const {
  return VehicleGroup == "moto" || (VehicleGroup.empty() && Category == "motorcycle");
}

std::pair<double, double> Car::RatedEnergy(std::string_view category) const {
  if (category == "fuel") return {FuelConsumptionL100km, FuelPricePerL};
  if (category == "electricity") return {ConsumptionKwh100km, PricePerKwh};
  // An unknown category gives the same zeros as a vehicle without rates, so a caller can't tell
  // the two apart.
  return {0, 0};
}

std::optional<Time> NextServiceDateAt(const std::optional<BookletFacet>& facet) {
  if (!facet || facet->NextServiceDate.empty()) return std::nullopt;
  return parseDateOrTime(facet->NextServiceDate);
}

std::string_view AccountingRoleName(AccountingRole r) {
  switch (r) {
    case AccountingRole::CapitalIn: return "capital_in";
    case AccountingRole::CapitalOut: return "capital_out";
    case AccountingRole::Energy: return "energy";
    case AccountingRole::Operating: return "operating";
  }
  // Reached only by a value that none of the cases names; it then reads as operating, as unknown
  // kinds do in RoleOfKind.
  return "operating";
}

AccountingRole RoleOfKind(std::string_view kind) {
  const auto* k = FindKind(kind);
  return k ? k->role : AccountingRole::Operating;
}

std::string Entry::EvidenceLevel() const {
  if (!Provenance.empty()) return Provenance;
  return HasInvoice ? "invoice" : "self_reported";
}

static bool isRepairReason(std::string_view r) { return r == "wear" || r == "damage"; }

bool Entry::IsRepairFlavored() const {
  for (const auto& t : ServiceItems)
    if (isRepairReason(t.Reason)) return true;
  return false;
}

// Invoice lines take precedence over service tags because they carry amounts. Lines of 120 for
// "wear" and 80 for "seasonal" give 120.
double Entry::RepairShare() const {
  if (Category == "repair") return Amount;
  bool anyReason = false;
  double sum = 0;
  for (const auto& p : Positions) {
    if (!p.Reason.empty()) anyReason = true;
    if (isRepairReason(p.Reason)) sum += p.Amount;
  }
  // One stated reason is enough to let the lines decide alone, even with a sum of 0: a single
  // "preventive" line gives 0 although a tag says "wear".
  if (anyReason) return sum;
  // Tags hold no amounts to split by, so one repair tag claims the whole entry.
  return IsRepairFlavored() ? Amount : 0;
}

bool Entry::HasDamageReason() const {
  for (const auto& p : Positions)
    if (p.Reason == "damage") return true;
  for (const auto& t : ServiceItems)
    if (t.Reason == "damage") return true;
  return false;
}

bool Entry::HasServiceItem(std::string_view key) const { return ServiceItemTagFor(key) != nullptr; }

// The pointer leads into ServiceItems and is valid only while that list stays unchanged. With
// duplicate keys the first tag wins.
const ServiceItemTag* Entry::ServiceItemTagFor(std::string_view key) const {
  for (const auto& t : ServiceItems)
    if (t.Item == key) return &t;
  return nullptr;
}

namespace {
std::vector<std::string> kindList(KindOffer where) {
  std::vector<std::string> out;
  for (auto k : KindsOffered(where)) out.emplace_back(k);
  return out;
}
}  // namespace

std::vector<std::string> EntryKinds() { return kindList(kOfferEntryForm); }
std::vector<std::string> PositionKinds() { return kindList(kOfferPosition); }
std::vector<std::string> Reasons() { return {"wear", "age", "damage", "preventive", "seasonal", "recall", "mfk"}; }
std::vector<std::string> Drivetrains() { return {"benzin", "diesel", "elektro", "hybrid", "phev", "wasserstoff", "gas"}; }
std::vector<std::string> VehicleGroups() { return {"car", "moto", "rv", "truck", "trailer"}; }
std::vector<std::string> BodyCategories() {
  return {"sedan",       "station_wagon", "van",       "rv",           "coupe",        "convertible",
          "hatchback",   "pickup",        "motorcycle", "scooter",     "naked",        "sport",
          "touring",     "adventure",     "chopper",   "kastenwagen",  "teilintegriert", "vollintegriert",
          "alkoven",     "trailer",       "caravan",   "semi_trailer", "truck",        "box",
          "flatbed",     "tipper",        "curtainsider", "refrigerated", "tractor_unit", "other"};
}

std::string KindLabel(std::string_view code) {
  // An empty code returns before the lookup, with a fixed placeholder instead of a blank label.
  if (code.empty()) return "\xE2\x80\x93";
  const auto* k = FindKind(code);
  return std::string(k ? k->germanLabel : code);
}

}  // namespace movantra::model
