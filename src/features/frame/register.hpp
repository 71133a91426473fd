#pragma once
// The page frame's registration, the last of the features: the live stream,
// the what-is-new dialog and the pages of every registered section.
#include <memory>

#include "features/frame/pages.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::frame {

// The pages over the sections the features registered before; the caller
// keeps them as long as the routes are served.
std::shared_ptr<Pages> Register(ledger::Registry& r, const ledger::Services& s,
                                std::shared_ptr<const ledger::SectionTable> sections);

}  // namespace movantra::features::frame
