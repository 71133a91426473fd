#pragma once
// The registration-document scan's route.
#include <memory>

#include "features/intake/intake.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::regscan {

// The scan runs on the intake's writer, bus, blob store and workers; the
// certificate step counts its outcomes on the services' registry.
void RegisterRegScan(ledger::Registry& r, const ledger::Services& s, std::shared_ptr<const intake::OCRHandler> intake);

}  // namespace movantra::features::regscan
