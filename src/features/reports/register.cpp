#include "features/reports/register.hpp"

#include "db/assets.hpp"
#include "features/privacy/privacy.hpp"
#include "features/reports/report.hpp"

namespace movantra::features::reports {

void RegisterReports(ledger::Registry& r, const ledger::Services& s, std::shared_ptr<privacy::Handlers> exports) {
  auto dossier = std::make_shared<SaleDossier>(SaleDossier{
      .reports = {.db = s.reader, .store = s.blobs, .profileOf = s.profileOf}, .bus = s.bus, .demoMode = s.demoMode});
  dossier->exports = exports;
  exports->useSaleDossier(saleDossierBuilder(dossier));
  r.api("POST", "/cars/{id}/sale-dossier", saleDossierHandler(dossier));
  RegisterReportHandlers(r, {.db = s.reader, .store = s.blobs, .profileOf = s.profileOf});
}

}  // namespace movantra::features::reports
