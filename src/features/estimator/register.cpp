#include "features/estimator/register.hpp"

#include "features/estimator/estimate.hpp"
#include "features/estimator/save.hpp"
#include "live/live.hpp"

namespace movantra::features::estimator {

void RegisterEstimator(ledger::Registry& r, const ledger::Services& s, const vehicles::VehicleParts& vehicles) {
  RegisterWizardDialog(s.live->catalogue(), {.referenceData = vehicles.slots.referenceData});
  // The estimate reads only, through the read pool.
  auto wizard = std::make_shared<const WizardHandlers>(WizardHandlers{
      .db = s.reader, .profileOf = s.profileOf, .listCars = [fleet = s.fleet](std::string_view profileID) {
        return fleet->get(profileID);
      }});
  r.api("QUERY", "/tco-wizard/estimate", ledger::bindHandler(wizard, &WizardHandlers::WizardEstimate));
  // Its save: the car with its first costs and audit row in one write.
  auto save = std::make_shared<const WizardSave>(WizardSave{.cmds = s.commands(), .services = vehicles.services});
  r.api("POST", "/tco-wizard/save", ledger::bindHandler(save, &WizardSave::SaveWizardCar));
  r.opener("/tco-wizard", "ui.wizard.show");
}

}  // namespace movantra::features::estimator
