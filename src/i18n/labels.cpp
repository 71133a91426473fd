/*
 * Turns stored domain codes into words of the reader's language. A label function hands its
 * message prefix and its code list to one shared helper, which joins prefix and code into a key
 * and asks the Localizer for it. Kinds and cost categories go through the model's table of kinds
 * instead, where each entry names its own key. The code lists also feed a table of families, so
 * the keys that can be asked for can be walked without calling the label functions. Notes of the
 * vehicle-tax engine have no code list: their key comes from the caller and is filled with data.
 */
#include "i18n/labels.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "model/kinds.hpp"

namespace movantra::i18n {

namespace {

using Codes = std::span<const std::string_view>;

constexpr std::string_view kDrivetrains[] = {"benzin", "diesel", "elektro", "hybrid", "phev", "wasserstoff", "gas"};
constexpr std::string_view kBatterySources[] = {"dashboard", "obd", "certificate"};
constexpr std::string_view kValuationSources[] = {"appraisal", "auction", "price_guide", "insurance", "self_estimate"};
constexpr std::string_view kImpairmentKinds[] = {"accident",   "hail",     "water", "structural",
                                                 "mechanical", "cosmetic", "other"};
constexpr std::string_view kImpairmentSeverities[] = {"minor", "moderate", "major", "total"};
constexpr std::string_view kLocationKinds[] = {"home", "work", "other"};
constexpr std::string_view kTripPurposes[] = {"business", "private", "commute"};
constexpr std::string_view kServiceGroups[] = {"engine",     "brakes",  "tyres", "suspension", "electrical",
                                               "climate",    "body",    "living", "compliance"};
constexpr std::string_view kReasons[] = {"wear", "age", "damage", "preventive", "seasonal", "recall", "mfk"};
constexpr std::string_view kPeriods[] = {"week", "month", "quarter", "year"};

constexpr std::string_view kServiceItems[] = {
    "oil", "air_filter", "fuel_filter", "spark_plugs", "glow_plugs", "timing_belt", "aux_belt", "coolant",
    "transmission_oil", "diff_oil", "adblue", "exhaust", "chain_drive", "battery_coolant", "reduction_gear_oil",
    "seasonal_storage", "spring_check", "brake_fluid", "brake_pads_front", "brake_pads_rear", "brake_discs_front",
    "brake_discs_rear", "tires", "seasonal_swap", "wheel_alignment", "tire_balancing", "tpms_battery", "shocks",
    "wheel_bearing", "fork_oil", "power_steering_fluid", "battery_12v", "wiper_blades", "bulbs", "key_battery",
    "cabin_filter", "ac_service", "washer_fluid", "respray", "rustproofing", "welding", "dent_repair",
    "glass_repair", "detailing", "gas_inspection", "heating_service", "roof_seal", "leisure_battery",
    "water_winterize", "water_spring", "awning", "trailer_lights", "hu_annual", "tacho_cal", "sp_check",
    "uvv_check", "bkfg", "ignition_distributor", "ignition_coils", "ignition_leads", "carburettor",
    "valve_clearance", "turbocharger", "clutch", "water_pump", "radiator", "hoses", "oil_leak", "halfshaft",
    "air_dryer", "trailer_brakes", "coil_springs", "suspension_bushing", "ball_joint", "control_arm",
    "fifth_wheel", "headlights", "taillights", "ecu", "sensor", "alternator", "starter_motor"};

constexpr std::string_view kCostCat = "cost_cat.";

// The kinds whose label key is the cost-category prefix and their code.
std::span<const std::string_view> costCategories() {
  // Built on the first call and kept for the life of the process. The returned span points into
  // this vector, and the views in it point at the text behind each kind's id, so neither may
  // change or go away later.
  static const auto codes = [] {
    std::vector<std::string_view> out;
    // A family promises that prefix + code is the message key, so a kind counts only when its key
    // is exactly that. A kind "x" with the key "cost_cat.x" is taken; with "cost_cat.y" it is left
    // out, because "cost_cat.x" would then be a key nobody defined for it.
    for (const auto& k : model::Kinds())
      if (k.labelKey.starts_with(kCostCat) && k.labelKey.substr(kCostCat.size()) == k.id) out.push_back(k.id);
    return out;
  }();
  return codes;
}

const std::vector<LabelFamily>& families() {
  // Each prefix here is written a second time in the label function that uses it. Change both
  // together, or the table names keys that the function does not look up.
  static const std::vector<LabelFamily> all = {
      {kCostCat, costCategories()},
      {"drivetrain.", kDrivetrains},
      {"battery.source.", kBatterySources},
      {"valuation.source.", kValuationSources},
      {"impairment.kind.", kImpairmentKinds},
      {"impairment.severity.", kImpairmentSeverities},
      {"trip.place.kind.", kLocationKinds},
      {"trip.purpose.", kTripPurposes},
      {"maint_group.", kServiceGroups},
      {"reason.", kReasons},
      {"period.", kPeriods},
      {"maint_item.", kServiceItems},
  };
  return all;
}

// Checks the list before the catalogue, because a failed lookup yields the whole key: an unknown
// period "decade" comes back as "decade" and not as "period.decade". A listed code such as "week"
// becomes the key "period.week".
std::string label(const Localizer& loc, std::string_view prefix, Codes codes, std::string_view code) {
  if (std::find(codes.begin(), codes.end(), code) == codes.end()) return std::string(code);
  std::string key(prefix);
  key += code;
  return loc.T(key);
}

}  // namespace

std::span<const LabelFamily> LabelFamilies() { return families(); }

// A kind that is unknown or empty also reaches the second return, and so gets the fallbacks of
// CostCategoryLabel: the bare code, or the dash for an empty one.
std::string KindLabel(const Localizer& loc, std::string_view kind) {
  // Buy and sell have labels of their own, outside the cost categories.
  if (const auto* k = model::FindKind(kind); k && !k->labelKey.starts_with(kCostCat)) return loc.T(k->labelKey);
  return CostCategoryLabel(loc, kind);
}

std::string CostCategoryLabel(const Localizer& loc, std::string_view category) {
  if (category.empty()) return "\xE2\x80\x93";
  // A known kind whose key lies outside the cost categories is treated like an unknown one here
  // and comes back as its code.
  if (const auto* k = model::FindKind(category); k && k->labelKey.starts_with(kCostCat)) return loc.T(k->labelKey);
  return std::string(category);
}

std::string DrivetrainLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "drivetrain.", kDrivetrains, code);
}

std::string BatterySourceLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "battery.source.", kBatterySources, code);
}

std::string ValuationSourceLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "valuation.source.", kValuationSources, code);
}

std::string ImpairmentKindLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "impairment.kind.", kImpairmentKinds, code);
}

std::string ImpairmentSeverityLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "impairment.severity.", kImpairmentSeverities, code);
}

std::string LocationKindLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "trip.place.kind.", kLocationKinds, code);
}

std::string TripPurposeLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "trip.purpose.", kTripPurposes, code);
}

std::string GroupLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "maint_group.", kServiceGroups, code);
}

std::string ReasonLabel(const Localizer& loc, std::string_view code) { return label(loc, "reason.", kReasons, code); }

std::string PeriodLabel(const Localizer& loc, std::string_view code) { return label(loc, "period.", kPeriods, code); }

std::string ServiceItemLabel(const Localizer& loc, std::string_view code) {
  return label(loc, "maint_item.", kServiceItems, code);
}

std::string CantonTaxNote(const Localizer& loc, std::string_view noteKey, const Data& params) {
  std::string key = "cantontax.note.";
  key += noteKey;
  // Without data there is nothing to fill in and no count, so the plain lookup is enough.
  if (params.empty()) return loc.T(key);
  Data data = params;
  // Field arrives as a code and is replaced by its own message before the note is filled. A Field
  // that is not text, or is empty, stays as it is. The new text is complete before the assignment
  // overwrites the string that field points to.
  if (auto it = data.find("Field"); it != data.end()) {
    if (auto* field = it->second.text(); field && !field->empty()) it->second = loc.T("cantontax.field." + *field);
  }
  // Points into the local copy, which is not changed any more after this. Years wins when both are
  // present: Years 2 with Months 6 selects the plural form for 2.
  const Value* count = nullptr;
  if (auto it = data.find("Years"); it != data.end()) count = &it->second;
  else if (auto it2 = data.find("Months"); it2 != data.end()) count = &it2->second;
  return count ? loc.Tf(key, data, *count) : loc.Tf(key, data);
}

}  // namespace movantra::i18n
