#pragma once
// The vehicles' routes, dialogs and openers: the car commands with the tax
// refreshes, the car form, sharing and plate groups, photos, the history,
// the number look-up and the hand-over.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/vehicles/commands.hpp"
#include "features/vehicles/form.hpp"
#include "features/vehicles/lookup_handlers.hpp"

namespace movantra::features::vehicles {

// What later features use of the vehicles.
struct VehicleParts {
  CarServices services;  // the reference data's fills and the tax refreshes of the car commands
  CarFormSlots slots;    // the car form's extension points
  std::shared_ptr<const RefDataDeps> lookup;  // the number look-up and the finder prefill
};

// The car form's slots and the car services, as every feature that writes a car uses them.
VehicleParts VehiclePartsOf(const ledger::Services& s);

VehicleParts RegisterVehicles(ledger::Registry& r, const ledger::Services& s);

// The start-up pass over the stored cars: each one's missing efficiency
// class and CO2 filled from the reference data, and its tax estimate
// refreshed where that changed a column.
void BackfillCarTaxSpecs(db::Conn& writer);

}  // namespace movantra::features::vehicles
