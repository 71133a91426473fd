#pragma once
// The registration-document scan's route.
#include <memory>

#include "features/intake/intake.hpp"
#include "features/ledger/registry.hpp"

namespace movantra::features::regscan {

// The scan runs on the intake's writer, bus, blob store and workers.
void Register(tco::Registry& r, std::shared_ptr<const intake::OCRHandler> intake);

}  // namespace movantra::features::regscan
