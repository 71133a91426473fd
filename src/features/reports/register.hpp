#pragma once
// The car reports' routes: the maintenance report and the appraisal
// dossier, the factory data sheet and the sale dossier.
#include <memory>

#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/reports/sale_dossier.hpp"

namespace movantra::features::reports {

// The sale dossier of a car is built on the read pool with the car reports'
// sources; its jobs run in the export registry of the data-privacy page,
// which it hands the dossier's builder.
void RegisterReports(ledger::Registry& r, const ledger::Services& s, std::shared_ptr<privacy::Handlers> exports);

}  // namespace movantra::features::reports
