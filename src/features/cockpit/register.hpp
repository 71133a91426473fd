#pragma once
// The overview: its section (also "/" and the section of any view that
// names none) with the year picker and the header buttons, and its menu
// entry. The page applies a pending vehicle prefill first.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/vehicles/register.hpp"

namespace movantra::features::tco {

void RegisterCockpit(Registry& r, const Services& s, const VehicleParts& vehicles);

}  // namespace movantra::features::tco
