/*
 * Builds the handlers for the sale dossier and the car reports from the shared services and binds
 * them to their routes. Each route's function keeps its handler object alive through a shared
 * pointer, so nothing here has to outlive the call. Hooks left unset, such as the clock and the
 * page renderer, fall back to the real functions.
 */
#include "features/reports/register.hpp"

#include "db/assets.hpp"
#include "features/privacy/privacy.hpp"
#include "features/refdata/original_tg.hpp"
#include "features/reports/report.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::reports {

void RegisterReports(ledger::Registry& r, const ledger::Services& s, std::shared_ptr<privacy::Handlers> exports) {
  auto dossier = std::make_shared<SaleDossier>(SaleDossier{
      .reports = {.db = s.reader, .store = s.blobs, .profileOf = s.profileOf}, .bus = s.bus, .demoMode = s.demoMode});
  // The dossier gets the registry before its builder and its route handler are made from it.
  dossier->exports = exports;
  exports->useSaleDossier(saleDossierBuilder(dossier));
  r.api("POST", "/cars/{id}/sale-dossier", saleDossierHandler(dossier));
  // The car reports and the factory data sheet on the read pool and blob
  // store, with the mirror's type-approval documents and the PDF engine.
  auto reports = std::make_shared<const ReportHandlers>(
      ReportHandlers{.db = s.reader,
                     .store = s.blobs,
                     .profileOf = s.profileOf,
                     .originalPDF = [](const http::Request& req, const model::CarAnalysis& a) {
                       // Asks for the French document only for the locale "fr"; every other
                       // language passes false.
                       return refdata::originalTGPDFForCar(a.Car, i18n::FromCtx(req).locale() == "fr");
                     }});
  r.api("GET", "/cars/{id}/report/{kind}",
        [reports](http::Request& req, http::ResponseWriter& w) { reports->DownloadCarReport(req, w); });
  r.api("GET", "/cars/{id}/werksdatenblatt.pdf",
        [reports](http::Request& req, http::ResponseWriter& w) { reports->DownloadDataSheet(req, w); });
}

}  // namespace movantra::features::reports
