#pragma once
// The reference data's route (the scanned type-approval document of a car)
// and the car page's factory data tab.
#include <string_view>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::tco {

inline constexpr std::string_view kDataSheetTab = "werksdatenblatt";
// Shown for a vehicle with a factory data sheet; asked for without one, it
// shows its panel with no sheet.
CarTab DataSheetTab();

void RegisterRefData(Registry& r, const Services& s);

}  // namespace movantra::features::tco
