#pragma once
// The trip log's routes, dialogs and openers, and the car page's trips tab.
#include <string_view>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::trips {

inline constexpr std::string_view kTripsTab = "fahrten";
ledger::CarTab TripsTab();

void RegisterTrips(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::trips
