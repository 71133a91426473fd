#pragma once
// The maintenance routes, dialogs and openers: service intervals and
// completions, tyre swaps, the service booklet, battery health.
#include <string_view>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/ledger/views.hpp"

namespace movantra::features::maintenance {

// The car page's maintenance, service booklet and battery tabs (kBookletTab
// in views.hpp).
inline constexpr std::string_view kMaintenanceTab = "wartung";
inline constexpr std::string_view kBatteryTab = "batterie";
ledger::CarTab MaintenanceTab();
ledger::CarTab BookletTab();
ledger::CarTab BatteryTab();

// With the three tabs. The scanned booklet pages of saved service records
// are kept in the document store.
void RegisterMaintenance(ledger::Registry& r, const ledger::Services& s);

// POST "/cars/{id}/service/{item}/done/new": the completion dialog of one
// catalogue item; 400 "unknown service item" for any other item.
http::Handler ServiceDoneOpener(ledger::Registry::PublishUI publish);

}  // namespace movantra::features::maintenance
