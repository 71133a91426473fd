#include "features/reports/register.hpp"

#include "db/assets.hpp"
#include "features/reports/report.hpp"

namespace movantra::features::tco {

std::shared_ptr<SaleDossier> NewSaleDossier(const Services& s) {
  return std::make_shared<SaleDossier>(SaleDossier{
      .reports = {.db = s.reader, .services = s.reads, .store = s.blobs, .profileOf = s.profileOf},
      .bus = s.bus,
      .demoMode = s.demoMode});
}

void RegisterReports(Registry& r, const Services& s, std::shared_ptr<SaleDossier> dossier,
                     std::shared_ptr<privacy::Handlers> exports) {
  dossier->exports = exports;
  r.api("POST", "/cars/{id}/sale-dossier", saleDossierHandler(dossier));
  RegisterReportHandlers(r, {.db = s.reader, .services = s.reads, .store = s.blobs, .profileOf = s.profileOf});
}

}  // namespace movantra::features::tco
