#pragma once
// The sale dossier of one vehicle: a ZIP archive with the appraisal report,
// the change history with the audit chain's verdict, the vehicle's rows as
// JSON, the journal and service history as CSV, its stored files and a
// guide. The owner starts it from the car page; it is built as an export
// job of kind "sale" and handed out once, like the data export. Its texts
// are in the language of the page that started it.
//
//   auto dossier = std::make_shared<reports::SaleDossier>(reports::SaleDossier{.reports = ..., .bus = bus});
//   dossier->exports = privacy;                 // the export registry
//   privacy->useSaleDossier(reports::saleDossierBuilder(dossier));
//   r.api("POST", "/cars/{id}/sale-dossier", reports::saleDossierHandler(dossier));
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus.hpp"
#include "features/ledger/history.hpp"
#include "features/privacy/archive.hpp"
#include "features/privacy/privacy.hpp"
#include "features/reports/report.hpp"
#include "i18n/i18n.hpp"
#include "model/car.hpp"
#include "model/service.hpp"

namespace movantra::features::reports {

// The most audit events provenance.txt lists, newest first.
inline constexpr int kSaleProvenanceEvents = 2000;

struct SaleDossier {
  // The read pool, asset store, type-approval pages, fonts
  // and clock of the car reports.
  ReportHandlers reports;
  std::shared_ptr<bus::EventBus> bus;
  std::weak_ptr<privacy::Handlers> exports;
  bool demoMode = false;

  // POST /api/cars/{id}/sale-dossier: 204 once the job runs (or the tab
  // already builds an export); 403 in demo mode, 404 but for the owner.
  void StartSaleDossier(http::Request& req, http::ResponseWriter& w) const;
  // Adds the archive's entries to zw in order; the caller closes it.
  Result<void> build(privacy::ZipWriter& zw, std::string_view carID, std::string_view locale) const;

};

// The handler and the export registry's builder of a shared dossier.
http::Handler saleDossierHandler(std::shared_ptr<const SaleDossier> d);
privacy::SaleDossierBuilder saleDossierBuilder(std::shared_ptr<const SaleDossier> d);

// provenance.txt: header, the chain's verdict with the event count, one line
// per event (local time, actor padded to 16 characters, entity and verb,
// target, count) and its field changes.
std::string saleProvenanceText(const i18n::Localizer& loc, const model::Car& car,
                               const std::vector<ledger::CarEvent>& events, bool chainIntact, model::Time now);
// csv/service-history.csv of the analysis's service visits.
privacy::Dump saleServiceHistoryCSV(const std::vector<model::ServiceVisit>& visits);
// README.txt: what the archive holds (it always names dossier.pdf).
std::string saleReadme(const i18n::Localizer& loc, const model::Car& car, model::Time now);

}  // namespace movantra::features::reports
