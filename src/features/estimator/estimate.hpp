#pragma once
// The estimate of the cost estimator's result step: QUERY
// "/api/tco-wizard/estimate" turns the dialog's signals into the monthly
// cost rows of a vehicle not yet bought, patches the row amounts as
// signals and the result into "#wiz-result-content", with the profile's
// own vehicles beside it. With wiz_override set (an amount was edited in
// the browser) it redraws "#wiz-compare-section" alone from the browser's
// yearly total. It keeps no state and writes nothing.
//
//   auto wiz = std::make_shared<estimator::WizardHandlers>(estimator::WizardHandlers{reader, services,
//   auth::ProfileIDFromCtx}); r.api("QUERY", "/tco-wizard/estimate", ledger::bindHandler(wiz,
//   &estimator::WizardHandlers::WizardEstimate));
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/estimator/result.hpp"
#include "features/ledger/queries.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::estimator {

// The maintenance tier of a vehicle with its texts.
struct WizardMaintTier {
  std::string Label;
  std::string Tooltip;
  double Rate = 0;      // yearly maintenance as a share of the base price
  double TireBase = 0;  // CHF per year at 15'000 km
};
WizardMaintTier wizMaintTier(const i18n::Localizer& loc, int64_t modelYear, int64_t currentKm, double basePrice);

// The shared rows; each comes with Idx 0, the estimate numbers them.
WizardCostRow wizardTiresRow(const i18n::Localizer& loc, std::string_view tierLabel, double tireBase, double kmYear,
                             double amount);
WizardCostRow wizardFuelRow(const i18n::Localizer& loc, double l100km, double kmYear, double price, double amount);
WizardCostRow wizardVignetteRow(const i18n::Localizer& loc, double amount);
WizardCostRow wizardParkingRow(const i18n::Localizer& loc, double amount);
WizardCostRow wizardTaxInsuranceRow(const i18n::Localizer& loc, double amount);
WizardCostRow wizardChargingRow(const i18n::Localizer& loc);

struct WizardHandlers {
  std::shared_ptr<db::Pool> db;  // read-only
  std::function<std::string(const http::Request&)> profileOf;
  // The profile's vehicles as the pages share them (kept until the next
  // write); empty: each estimate reads them from db.
  std::function<Result<std::shared_ptr<const std::vector<model::CarAnalysis>>>(std::string_view profileID)> listCars;
  // The current calendar year; empty: the year of the clock (UTC).
  std::function<int()> currentYear;

  void WizardEstimate(http::Request& req, http::ResponseWriter& w) const;
  // The new vehicle first, then the profile's vehicles with kilometres in
  // rank order; a failed read leaves the new vehicle alone.
  std::vector<WizardComparison> buildWizardComparisons(std::string_view name, std::string_view profileID,
                                                       double costPerKm) const;
};

}  // namespace movantra::features::estimator
