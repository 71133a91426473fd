#pragma once
// The document intake's routes and live dialogs: staged uploads, scan jobs
// and the scan review dialogs.
#include <memory>

#include "features/intake/intake.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/vehicles/register.hpp"

namespace movantra::features::intake {

// The intake's handler, whose writer, blob store and scan workers the
// registration scan and the assistant's upload page share; the close
// sequence waits for its scans.
std::shared_ptr<const OCRHandler> RegisterIntake(ledger::Registry& r, const ledger::Services& s,
                                                 const vehicles::VehicleParts& vehicles);

}  // namespace movantra::features::intake
