#pragma once
// The view ids of the page sections that several features name. A view id
// also stands in the page's signals and is the id of its menu item; the
// sections of one feature alone declare theirs in that feature.
#include <string_view>

namespace movantra::features::tco {

inline constexpr std::string_view kOverviewView = "uebersicht";   // the cockpit, also "/"
inline constexpr std::string_view kVehiclesView = "fahrzeuge";    // the vehicle list, the car page's menu item
inline constexpr std::string_view kCarView = "fahrzeug-detail";   // one vehicle's page
// The settings' menu item, which the data-privacy page marks too.
inline constexpr std::string_view kSettingsMenu = "einstellungen";

}  // namespace movantra::features::tco
