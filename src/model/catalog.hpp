#pragma once
// The fixed service catalogue of maintenance and repair items. Entries,
// invoice lines, intervals, booklet records and reminders name items by key.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace movantra::model {

struct CatalogItem {
  std::string_view Key;
  std::string_view Label;  // German label
  std::string_view Group;
  std::string_view Drivetrain;  // "ice", "ev" or "all"
  std::string_view Class;       // "all", "car", "moto", "rv", "truck" or "trailer"
  int DefaultKm = 0;
  int DefaultMonth = 0;
  bool Interval = false;
  std::string_view ExtraClass;

  bool AppliesToClass(std::string_view vehicleClass) const {
    return Class == "all" || Class == vehicleClass || (!ExtraClass.empty() && ExtraClass == vehicleClass);
  }
};

// All 82 items in catalogue order.
std::span<const CatalogItem> Catalog();
// The item with a key; nullptr for a key outside the catalogue.
const CatalogItem* CatalogLookup(std::string_view key);
// Items in catalogue order that fit the drivetrain and apply to the class.
std::vector<CatalogItem> CatalogForVehicle(std::string_view vehicleClass, std::string_view drivetrain);
// Keys of the items offered as maintenance intervals, in catalogue order.
std::vector<std::string> ServiceItems();

}  // namespace movantra::model
