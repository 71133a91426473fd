#pragma once
// The cost estimator's dialog: four steps (vehicle and usage, financing,
// fixed costs, result) whose state lives in the browser's wiz_* signals.
// The dialog only talks to the server for the make and model type-ahead,
// the estimate (QUERY "/api/tco-wizard/estimate") and the save (POST
// "/api/tco-wizard/save"); the residual value of a cash purchase is
// estimated in the browser.
//
//   h.raw(web::render([&](web::Html& h) { TCOWizardModal(h, loc, {.referenceData = true, .year = 2026}); }));
#include <string>

#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::estimator {

struct WizardModalInput {
  // The type-approval reference database is open: make and model get the
  // type-ahead lists.
  bool referenceData = false;
  // The current calendar year: the model year a new estimate starts with.
  int year = 0;
};

// The locale tag the browser formats the residual estimate with: "en-US"
// for English, else the interface language with "-CH" ("de-CH").
std::string wizardNumberLocale(const i18n::Localizer& loc);

// The dialog's signal block, as declared on "wiz-form".
std::string wizardSignals(int year);

// The browser's residual-value estimate (the computed signal
// wiz_residual_estimate).
std::string wizardResidualExpr();

void TCOWizardModal(web::Html& h, const i18n::Localizer& loc, const WizardModalInput& in);

}  // namespace movantra::features::estimator
