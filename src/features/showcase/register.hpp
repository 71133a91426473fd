#pragma once
// The public garage, listing and preview pages, and the owner's review
// editor (dialog, preview, save).
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::showcase {

void Register(tco::Registry& r, const tco::Services& s);

}  // namespace movantra::features::showcase
