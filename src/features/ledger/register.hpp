#pragma once
// What the shared read side registers itself: the live streams' role of a
// tab's profile on a car, read through the read pool.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::ledger {

void RegisterLedger(Registry& r, const Services& s);

}  // namespace movantra::features::ledger
