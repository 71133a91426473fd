#pragma once
// The overview: its section (also "/" and the section of any view that
// names none) with the year picker and the header buttons, and its menu
// entry. The page applies a pending vehicle prefill first.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/vehicles/register.hpp"

namespace movantra::features::cockpit {

void RegisterCockpit(ledger::Registry& r, const ledger::Services& s, const vehicles::VehicleParts& vehicles);

}  // namespace movantra::features::cockpit
