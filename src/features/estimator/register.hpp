#pragma once
// The cost estimator's routes, dialog and opener.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/vehicles/register.hpp"

namespace movantra::features::tco {

void RegisterEstimator(Registry& r, const Services& s, const VehicleParts& vehicles);

}  // namespace movantra::features::tco
