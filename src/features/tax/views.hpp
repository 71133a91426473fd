#pragma once
// Read-only values behind the fixed-costs tab: the yearly total of the
// charges, the tax hint, the explanation of the tax figure, the veteran
// mileage status and the plate-group bearer. They write nothing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cantontax/cantontax.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/car.hpp"
#include "model/value.hpp"

namespace movantra::features::tax {

// The stored tax inputs of a car by id (carTaxInputs on a read handle). The
// tab reads the inputs the charges were computed from; empty or nullopt
// falls back to the loaded record.
using InputsReader = std::function<std::optional<cantontax::Inputs>(std::string_view carID)>;

struct TaxComponentView {
  std::string Label;
  std::string CHF;
};

struct TaxProvenanceView {
  bool Show = false;
  bool Computable = false;
  bool Overridden = false;
  std::string Canton;
  std::string Basis;
  int RuleFrom = 0;
  int RuleTo = 0;
  std::vector<TaxComponentView> Components;
  std::vector<std::string> Notes;
  bool LowConfidence = false;
  bool Provisional = false;
  bool ReformPending = false;
  int ReformYear = 0;
  bool PlateGroupNonBearer = false;
  bool PlateGroupPaysShare = false;
};

double chargesCurrentAnnual(const std::vector<model::RecurringCharge>& charges, model::Time now);
bool taxChargeEstimated(const std::vector<model::RecurringCharge>& charges);
double taxChargeAmount(const std::vector<model::RecurringCharge>& charges);
// taxInputsFromCar with OnPlateGroup set when the car names a plate group.
cantontax::Inputs carTaxInputsView(const model::Car& car);
std::string cantonCode(const model::Car& car);

// The car's own result: from the stored inputs when read can give them.
cantontax::Result carTaxResult(const model::Car& car, const InputsReader& read);
bool taxEstimateLowConfidence(const model::Car& car, const InputsReader& read = {});

// The bearer the charges choose (decidePlateGroupTax over the members' stored
// inputs); empty with fewer than two members or no member with a figure.
std::string plateGroupTaxBearer(const std::vector<model::Car>& members, const InputsReader& read = {});
std::string plateGroupTaxBearerName(const model::CarAnalysis& a, const InputsReader& read = {});
std::string plateGroupPeerNames(const model::CarAnalysis& a);

TaxProvenanceView taxProvenance(const i18n::Localizer& loc, const std::vector<model::RecurringCharge>& charges,
                                const std::vector<model::Car>& members, const model::Car& car,
                                const InputsReader& read = {});
// "2022–2024", "since 2014" or empty.
std::string taxRulePeriod(const i18n::Localizer& loc, const TaxProvenanceView& v);
// The rendered text of an engine note.
std::string noteText(const i18n::Localizer& loc, const cantontax::Note& note);

struct VeteranMileageStatus {
  bool show = false;
  bool over = false;
  std::string avgPerYear;
  std::string remaining;
};
VeteranMileageStatus veteranMileageStatus(const i18n::Localizer& loc, const model::Car& car, model::Time now);

}  // namespace movantra::features::tax
