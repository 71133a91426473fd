/*
 * Answers key lookups and builds filtered lists over a constant item table that is included at
 * compile time. Lookups use a hash index built on first use, while the lists walk the table and so
 * keep its order. Index entries and returned pointers refer to the table itself, which lives as
 * long as the program.
 */
#include "model/catalog.hpp"

#include <unordered_map>

namespace movantra::model {

namespace {

constexpr CatalogItem kCatalog[] = {
#include "model/catalog_table.inc"
};

const std::unordered_map<std::string_view, const CatalogItem*>& index() {
  static const auto* m = [] {
    // Never freed, so the index outlasts the destructors of other static objects.
    auto* out = new std::unordered_map<std::string_view, const CatalogItem*>();
    for (const auto& it : kCatalog) out->emplace(it.Key, &it);
    return out;
  }();
  return *m;
}

}  // namespace

std::span<const CatalogItem> Catalog() { return kCatalog; }

const CatalogItem* CatalogLookup(std::string_view key) {
  const auto& m = index();
  auto it = m.find(key);
  return it == m.end() ? nullptr : it->second;
}

std::vector<CatalogItem> CatalogForVehicle(std::string_view vehicleClass, std::string_view drivetrain) {
  // Both flags stay set for "hybrid", "phev", an empty or an unknown drivetrain, which therefore
  // get "ice" and "ev" items alike.
  bool ice = true, ev = true;
  if (drivetrain == "gas" || drivetrain == "benzin" || drivetrain == "diesel") ev = false;
  else if (drivetrain == "elektro" || drivetrain == "wasserstoff") ice = false;
  std::vector<CatalogItem> out;
  for (const auto& it : kCatalog) {
    bool fits = it.Drivetrain == "all" || (it.Drivetrain == "ice" && ice) || (it.Drivetrain == "ev" && ev);
    if (fits && it.AppliesToClass(vehicleClass)) out.push_back(it);
  }
  return out;
}

std::vector<std::string> ServiceItems() {
  std::vector<std::string> out;
  for (const auto& it : kCatalog)
    if (it.Interval) out.emplace_back(it.Key);
  return out;
}

}  // namespace movantra::model
