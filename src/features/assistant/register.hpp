#pragma once
// The page a person opens from an assistant's upload link.
#include <memory>

#include "features/intake/intake.hpp"
#include "features/ledger/registry.hpp"

namespace movantra::features::assistant {

// The page runs on the intake's handler.
void RegisterAssistant(ledger::Registry& r, std::shared_ptr<const intake::OCRHandler> intake);

}  // namespace movantra::features::assistant
