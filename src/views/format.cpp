/*
 * Turns numbers and vehicle keys into localized text and sprite icon names. Number functions build
 * a formatter from the localizer's locale on each call. Labels and icons go through fixed tables,
 * whose lookups decide what an unknown key falls back to before a message key is put together.
 */
#include "views/format.hpp"

#include "i18n/format.hpp"

namespace movantra::views {

namespace {

struct Group {
  std::string_view key, icon;
};
// The first row doubles as the fallback in groupRow, so "car" has to stay at the top. Each key
// also completes a "vehicle.group." message key.
constexpr Group kGroups[] = {
    {"car", "car"}, {"moto", "motorcycle"}, {"rv", "rv-truck"}, {"truck", "truck"}, {"trailer", "trailer"},
};

// The reference points into the static table and stays valid; an empty or unknown group gives the
// car row.
const Group& groupRow(std::string_view group) {
  for (const auto& g : kGroups)
    if (g.key == group) return g;
  return kGroups[0];
}

// Body styles with their sprite icon; an empty icon falls back to the group's.
struct Body {
  std::string_view key, icon;
};
// Being listed here is what makes formatCategory translate a body style, so a new row also needs
// its "vehicle.body." message.
constexpr Body kBodies[] = {
    {"sedan", "car"},
    {"station_wagon", "station-wagon"},
    {"hatchback", "hatchback"},
    {"coupe", "coupe"},
    {"convertible", "convertible"},
    {"suv", "car-suv"},
    {"van", "van"},
    {"pickup", "pickup"},
    {"motorcycle", "motorcycle"},
    {"scooter", "scooter"},
    {"naked", "naked"},
    {"sport", "sport"},
    {"touring", "touring"},
    {"adventure", "adventure"},
    {"chopper", "chopper"},
    {"rv", "rv-truck"},
    {"kastenwagen", "kastenwagen"},
    {"teilintegriert", "teilintegriert"},
    {"vollintegriert", "vollintegriert"},
    {"alkoven", "alkoven"},
    {"caravan", "caravan"},
    {"trailer", "trailer"},
    {"semi_trailer", "semi-trailer"},
    {"truck", "truck"},
    {"box", "box"},
    {"flatbed", "flatbed"},
    {"tipper", "tipper"},
    {"curtainsider", "curtainsider"},
    {"refrigerated", "refrigerated"},
    {"tractor_unit", "tractor-unit"},
    {"other", ""},
};

// Null tells callers that the key is unknown, which differs from a known row with an empty icon.
const Body* bodyRow(std::string_view key) {
  for (const auto& b : kBodies)
    if (b.key == key) return &b;
  return nullptr;
}

// The metrics accepted as message keys; comparisonMetricLabel replaces others by "all_in".
constexpr std::string_view kMetricKeys[] = {"all_in",       "total_cost", "buy_price",     "cost_per_day",
                                         "km_driven",    "years_held", "service_total", "repair_total"};

std::string cat(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

}  // namespace

std::string formatCHF(const i18n::Localizer& loc, double amount, int decimals) {
  return i18n::Formatter(loc.locale()).CHF(amount, decimals);
}

std::string formatInt(const i18n::Localizer& loc, int64_t n) { return i18n::Formatter(loc.locale()).Int(n); }

std::string formatFloat(const i18n::Localizer& loc, double x, int decimals) {
  return i18n::Formatter(loc.locale()).Float(x, decimals);
}

// Only the exact locale "en" groups with a comma; the others use an apostrophe, as in 12'345.
std::string formatThousands(const i18n::Localizer& loc, int64_t n) {
  return i18n::groupDigits(n, loc.locale() == "en" ? ',' : '\'');
}

std::string vehicleGroupLabel(const i18n::Localizer& loc, std::string_view group) {
  return loc.T(cat("vehicle.group.", groupRow(group).key));
}

std::string vehicleGroupIcon(std::string_view group) { return std::string(groupRow(group).icon); }

std::string formatCategory(const i18n::Localizer& loc, std::string_view bodyStyle) {
  // Answered before the table lookup, so this label is the same in every language.
  if (bodyStyle == "suv") return "SUV";
  // An unlisted style is shown as stored, since no message is known for it.
  if (!bodyRow(bodyStyle)) return std::string(bodyStyle);
  return loc.T(cat("vehicle.body.", bodyStyle));
}

// Category "other" has a row without an icon, so with group "moto" the result is "motorcycle". An
// unlisted category takes the same path.
std::string categoryIcon(const model::Car& car) {
  if (const Body* b = bodyRow(car.Category); b && !b->icon.empty()) return std::string(b->icon);
  return vehicleGroupIcon(car.VehicleGroup);
}

std::string comparisonMetricLabel(const i18n::Localizer& loc, std::string_view metric) {
  std::string_view m = "all_in";
  for (auto k : kMetricKeys)
    if (k == metric) m = k;
  return loc.T(cat("comparison.metric.", m));
}

// An empty or unrecognized source is labelled as manual.
std::string sellEstimateMethodLabel(const i18n::Localizer& loc, const model::SellPriceEstimate& e) {
  if (e.Source == "collector") return loc.T("sell_estimate.method.collector");
  if (e.Source == "degressive") return loc.T("sell_estimate.method.estimated");
  return loc.T("sell_estimate.method.manual");
}

}  // namespace movantra::views
