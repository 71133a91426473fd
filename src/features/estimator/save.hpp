#pragma once
// The cost estimator's dialog and its save: "ui.wizard.show" renders the
// dialog for the calling tab, and POST "/api/tco-wizard/save" turns the
// vehicle described in it into a new car of the acting profile.
//
//   estimator::RegisterWizardDialog(live->catalogue(), {.referenceData = [] { return tgdata::Reader().Available(); }});
//   auto save = std::make_shared<estimator::WizardSave>(estimator::WizardSave{cmds, carServices});
//   r.api("POST", "/tco-wizard/save", ledger::bindHandler(save, &estimator::WizardSave::SaveWizardCar));
//
// The car, its first charges, its buy entry and its audit row are written in
// one transaction: a failure anywhere stores nothing and says so in a toast.
#include <functional>
#include <optional>
#include <string>

#include "features/vehicles/commands.hpp"
#include "features/ledger/commands.hpp"
#include "http/http.hpp"
#include "live/live.hpp"

namespace movantra::features::estimator {

struct WizardDialogDeps {
  // True while the type-approval reference database is open. Empty: never.
  std::function<bool()> referenceData;
  // The current calendar year. Empty: the year of the local clock.
  std::function<int()> currentYear;
};
// "ui.wizard.show": the dialog, prepended to the tab's page body.
void RegisterWizardDialog(live::UICatalogue& catalogue, WizardDialogDeps deps);

// The wizard's signals as the save reads them.
struct WizardSaveSignals {
  std::string TabID;
  std::string WizMake;
  std::string WizModel;
  int64_t WizYear = 0;
  double WizNewPrice = 0;
  std::string WizFuelType;
  double WizFuelL100km = 0;
  double WizFuelPrice = 0;
  std::string WizFinType;
  double WizPurchasePrice = 0;
  double WizResidualValue = 0;
  double WizCreditPrice = 0;
  double WizTaxYear = 0;
  double WizInsuranceYear = 0;
  double WizParkingMonth = 0;
  int64_t WizCurrentKm = 0;
  std::string WizTGCode;
};

// The car request of the signals (make and model trimmed, "lpg" as "gas",
// the consumption pair of the drivetrain, the purchase price of the
// financing, the buy entry at the current km); no enrichment.
ledger::CreateCarRequest wizardCarRequest(const WizardSaveSignals& s);

struct WizardSave {
  ledger::Commands cmds;
  vehicles::CarServices services;

  // 204 after a save and after a refusal told in a toast; 400 "bad signals"
  // for signals that cannot be read.
  void SaveWizardCar(http::Request& req, http::ResponseWriter& w) const;
};

}  // namespace movantra::features::estimator
