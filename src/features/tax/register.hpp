#pragma once
// The car page's fixed-costs tab: the recurring charges with the tax views,
// read from the inputs the tax charges were computed from.
#include <string_view>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/tax/views.hpp"

namespace movantra::features::tax {

inline constexpr std::string_view kFixedCostsTab = "fixkosten";
// read gives a car's stored tax inputs; empty: none.
ledger::CarTab FixedCostsTab(InputsReader read);

void RegisterTax(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::tax
