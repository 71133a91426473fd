#pragma once
// The sale listing: its commands and preview grants, the sell dialog, the
// cost sections of the public listing page and the buyer's inquiry relay.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::listing {

void RegisterListing(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::listing
