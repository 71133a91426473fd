#pragma once
// The trip log's routes, dialogs and openers, and the car page's trips tab.
#include <string_view>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::tco {

inline constexpr std::string_view kTripsTab = "fahrten";
CarTab TripsTab();

void RegisterTrips(Registry& r, const Services& s);

}  // namespace movantra::features::tco
