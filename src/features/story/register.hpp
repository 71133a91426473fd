#pragma once
// The story dialog of a car, the nudge after a sale and the share cards.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::story {

void RegisterStory(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::story
