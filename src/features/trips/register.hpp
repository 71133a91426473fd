#pragma once
// The trip log's routes, dialogs and openers.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::tco {

void RegisterTrips(Registry& r, const Services& s);

}  // namespace movantra::features::tco
