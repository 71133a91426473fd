#pragma once
// The car page's own routes, dialogs and openers: market valuations and
// damage impairments.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::tco {

void RegisterCarDetail(Registry& r, const Services& s);

}  // namespace movantra::features::tco
