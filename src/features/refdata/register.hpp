#pragma once
// The reference data's route: the scanned type-approval document of a car.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::tco {

void RegisterRefData(Registry& r, const Services& s);

}  // namespace movantra::features::tco
