#pragma once
// The handlers that fill a car from the reference data: the car form's make
// and model type-ahead with the apply preview, the estimator's three
// previews, the quick lookup that creates a car from one number, and the
// finder prefill of the overview.
//
//   vehicles::AddRefDataHandlers(registry, deps);  // the type-ahead, apply and look-up routes
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/ledger/registry.hpp"
#include "features/vehicles/form.hpp"
#include "features/vehicles/commands.hpp"
#include "features/ledger/history.hpp"
#include "features/ledger/package.hpp"

#include "bus/bus.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::vehicles {

struct RefDataDeps {
  ledger::Commands cmds;
  CarServices services;  // passed to insertCarRow
  CarFormSlots slots;    // of the car form the lookup opens
};

// A JSON value of a signal patch: a number or a text.
struct PatchValue {
  bool text = false;
  double number = 0;
  std::string str;
};
using SignalPatch = std::map<std::string, PatchValue>;

// The car form's values sent with the apply query.
struct CarFormApplyInput {
  std::string TypeApproval;
  bool CfNew = false;
  int64_t ModelYear = 0;
  std::string Drivetrain;
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t KerbWeightKg = 0, GrossWeightKg = 0, TrailerLoadKg = 0, Seats = 0, EmissionClass = 0;
  double FuelConsumption = 0, ConsumptionKwh = 0, ElectricRangeKm = 0;
};
// The signals a picked variant changes on the car form; none without a code
// the reference data knows.
std::optional<SignalPatch> carFormApplyPatch(const CarFormApplyInput& in);
// The estimator's signals of a picked variant.
std::optional<SignalPatch> wizardApplyPatch(std::string_view code);
std::string signalPatchJSON(const SignalPatch& p);

enum class LookupOutcome { Found, Empty, NotFound, Multiple, Individual, Unavailable };
struct LookupResolution {
  ledger::CreateCarRequest req;
  std::vector<std::string> filled;
  LookupOutcome outcome = LookupOutcome::NotFound;
};
LookupResolution resolveLookup(std::string_view typed);
// The catalogue key of an outcome; "" for found.
std::string_view lookupMessageKey(LookupOutcome o);

bool profileHasCars(db::Conn& db, std::string_view profileID);
// Takes the finder's handoff cookie: deletes it, and creates the car of its
// code when the profile has none yet.
void ConsumePrefill(const RefDataDeps& deps, http::ResponseWriter& w, const http::Request& req,
                    std::string_view profileID);

// SuggestCarFormMake, SuggestCarFormModel, ApplyCarFormModel,
// SuggestWizardMake, SuggestWizardModel, ApplyWizardModel and LookupCar.
void AddRefDataHandlers(ledger::Registry& hs, std::shared_ptr<const RefDataDeps> deps);

}  // namespace movantra::features::vehicles
