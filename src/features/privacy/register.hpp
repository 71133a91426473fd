#pragma once
// The data-privacy page, the data export with its job registry and their
// live parts.
#include <memory>

#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/privacy/privacy.hpp"

namespace movantra::features::privacy {

// The registry of export jobs is returned: the car reports give it the
// builder of the jobs of kind "sale" (without one such jobs fail).
std::shared_ptr<Handlers> RegisterPrivacy(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::privacy
