#pragma once
// The cost estimator's routes, dialog and opener.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/vehicles/register.hpp"

namespace movantra::features::estimator {

void RegisterEstimator(ledger::Registry& r, const ledger::Services& s, const vehicles::VehicleParts& vehicles);

}  // namespace movantra::features::estimator
