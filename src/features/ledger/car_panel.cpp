/*
 * Keeps the car page's tabs sorted by position and collects panels for them from separate
 * registrations. Tabs and added panels are stored apart and joined only when panels() builds its
 * table, so a panel may be added before its tab.
 */
#include "features/ledger/car_panel.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace movantra::features::ledger {

std::string CarTabURL(std::string_view carID, std::string_view tab) {
  return fmt::format("/fahrzeug/{}?tab={}", carID, tab);
}

void CarTabs::add(CarTab tab) {
  if (tab.id.empty()) throw std::logic_error("a car tab without an id");
  // All checks run before the insert, so a throw leaves the list as it was.
  for (const auto& have : tabs_) {
    if (have.id == tab.id) throw std::logic_error(fmt::format("car tab {} registered twice", tab.id));
    if (have.position == tab.position)
      throw std::logic_error(fmt::format("car tabs {} and {} share the position {}", have.id, tab.id, tab.position));
  }
  // Needs tabs_ already sorted, which inserting here preserves: with positions 10 and 30, a tab at
  // 20 goes before 30.
  auto at = std::upper_bound(tabs_.begin(), tabs_.end(), tab.position,
                             [](int pos, const CarTab& t) { return pos < t.position; });
  tabs_.insert(at, std::move(tab));
}

void CarTabs::addPanel(std::string_view tabID, CarPanel panel) {
  if (!panel) throw std::logic_error(fmt::format("an empty panel for car tab {}", tabID));
  added_.emplace_back(std::string(tabID), std::move(panel));
}

// The pointer goes into tabs_, so a later add() can invalidate it.
const CarTab* CarTabs::find(std::string_view id) const {
  for (const auto& t : tabs_)
    if (t.id == id) return &t;
  return nullptr;
}

std::vector<std::string> CarTabs::ids() const {
  std::vector<std::string> out;
  out.reserve(tabs_.size());
  for (const auto& t : tabs_) out.push_back(t.id);
  return out;
}

CarPanelTable CarTabs::panels() const {
  CarPanelTable out;
  for (const auto& t : tabs_) {
    // Creates the entry even for a tab without a panel, giving it an empty list.
    auto& list = out[t.id];
    if (t.panel) list.push_back(t.panel);
  }
  for (const auto& [id, p] : added_) out[id].push_back(p);
  return out;
}

}  // namespace movantra::features::ledger
