#include "model/car.hpp"

#include <fmt/format.h>

namespace movantra::model {

std::string Car::DisplayName() const {
  if (Nickname && !Nickname->empty()) return *Nickname;
  if (ModelYear <= 0) return fmt::format("{} {}", Make, Model);
  return fmt::format("{} {} ({})", Make, Model, ModelYear);
}

std::string Car::VehicleClass() const {
  if (VehicleGroup == "rv" || VehicleGroup == "moto" || VehicleGroup == "truck" || VehicleGroup == "trailer")
    return VehicleGroup;
  if (VehicleGroup.empty() && Category == "motorcycle") return "moto";
  return "car";
}

bool Car::IsMotorcycle() const {
  return VehicleGroup == "moto" || (VehicleGroup.empty() && Category == "motorcycle");
}

std::pair<double, double> Car::RatedEnergy(std::string_view category) const {
  if (category == "fuel") return {FuelConsumptionL100km, FuelPricePerL};
  if (category == "electricity") return {ConsumptionKwh100km, PricePerKwh};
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
  return "operating";
}

AccountingRole RoleOfKind(std::string_view kind) {
  if (kind == "buy") return AccountingRole::CapitalIn;
  if (kind == "sell") return AccountingRole::CapitalOut;
  if (kind == "fuel" || kind == "electricity") return AccountingRole::Energy;
  return AccountingRole::Operating;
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

double Entry::RepairShare() const {
  if (Category == "repair") return Amount;
  bool anyReason = false;
  double sum = 0;
  for (const auto& p : Positions) {
    if (!p.Reason.empty()) anyReason = true;
    if (isRepairReason(p.Reason)) sum += p.Amount;
  }
  if (anyReason) return sum;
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

const ServiceItemTag* Entry::ServiceItemTagFor(std::string_view key) const {
  for (const auto& t : ServiceItems)
    if (t.Item == key) return &t;
  return nullptr;
}

std::vector<std::string> EntryKinds() {
  return {"werkstatt", "tires", "upgrade", "cleaning", "parking_adhoc", "fee", "other", "buy", "sell"};
}
std::vector<std::string> PositionKinds() { return {"werkstatt", "tires", "upgrade", "cleaning", "fee", "other"}; }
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
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"", "\xE2\x80\x93"},
      {"buy", "Kauf"},
      {"sell", "Verkauf"},
      {"fuel", "Treibstoff"},
      {"electricity", "Strom"},
      {"werkstatt", "Werkstatt"},
      {"service", "Wartung"},
      {"repair", "Reparatur"},
      {"tires", "Kauf Reifen"},
      {"upgrade", "Umbau/Invest"},
      {"cleaning", "Reinigung"},
      {"parking_adhoc", "Parken"},
      {"parking_fixed", "Parkplatz"},
      {"fee", "Geb\xC3\xBChr"},
      {"tax", "Steuern"},
      {"insurance", "Versicherung"},
      {"vignette", "Vignette"},
      {"other", "\xC3\x9C" "brige"},
  };
  for (const auto& [c, l] : kLabels)
    if (c == code) return std::string(l);
  return std::string(code);
}

}  // namespace movantra::model
