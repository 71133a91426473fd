/*
 * Derives display values about a car's tax from the car, its recurring charges and its plate
 * group. A computed result comes from carTaxResult, which takes its inputs from inputsFor and runs
 * the engine for taxYear(). The confidence, bearer and provenance functions build on that result,
 * so they agree with each other only if they are given the same reader. No result is kept, so each
 * call computes anew. Confidence 0 is handled as "no figure" and 1 as a low-confidence figure.
 */
#include "features/tax/views.hpp"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "features/tax/tax.hpp"
#include "i18n/labels.hpp"
#include "model/listing.hpp"
#include "views/format.hpp"

namespace movantra::features::tax {

namespace {

// Prefers the nickname, then make and model, then Name. Trimming the joined string covers a
// missing half: an empty Make with Model "M" joins to " M" and gives "M". Name is used when
// nothing but spaces is left.
std::string displayName(const model::Car& m) {
  if (m.Nickname && !m.Nickname->empty()) return *m.Nickname;
  std::string mm = m.Make + " " + m.Model;
  auto first = mm.find_first_not_of(' ');
  if (first == std::string::npos) return m.Name;
  auto last = mm.find_last_not_of(' ');
  return mm.substr(first, last - first + 1);
}

cantontax::Inputs inputsFor(const model::Car& car, const InputsReader& read) {
  // Calling an empty std::function throws, so the reader is tested before use; the default {}
  // argument of the callers ends up here.
  if (read)
    if (auto in = read(car.ID)) return *in;
  return carTaxInputsView(car);
}

}  // namespace

// A charge active at now counts with its whole PerYear(), however soon it ends; nothing is
// prorated here.
double chargesCurrentAnnual(const std::vector<model::RecurringCharge>& charges, model::Time now) {
  double sum = 0;
  for (const auto& c : charges)
    if (c.IsActiveOn(now)) sum += c.PerYear();
  return sum;
}

bool taxChargeEstimated(const std::vector<model::RecurringCharge>& charges) {
  for (const auto& c : charges)
    if (c.Category == "tax" && c.IsEstimated) return true;
  return false;
}

// The first tax charge in list order decides and later ones are not added. A result of 0 can mean
// no tax charge or one with amount 0.
double taxChargeAmount(const std::vector<model::RecurringCharge>& charges) {
  for (const auto& c : charges)
    if (c.Category == "tax") return c.Amount;
  return 0;
}

cantontax::Inputs carTaxInputsView(const model::Car& car) {
  cantontax::Inputs in = taxInputsFromCar(car);
  in.OnPlateGroup = !car.PlateGroupID.empty();
  return in;
}

std::string cantonCode(const model::Car& car) { return car.MFKCanton.value_or(""); }

cantontax::Result carTaxResult(const model::Car& car, const InputsReader& read) {
  return cantontax::AnnualTaxCHF(inputsFor(car, read), taxYear());
}

bool taxEstimateLowConfidence(const model::Car& car, const InputsReader& read) {
  return carTaxResult(car, read).Confidence == 1;
}

// Results are keyed by car id, so members sharing an id collapse into one entry. The at() below
// throws for an unknown key, so decidePlateGroupTax has to answer with one of these ids or an
// empty string.
std::string plateGroupTaxBearer(const std::vector<model::Car>& members, const InputsReader& read) {
  if (members.size() < 2) return "";
  std::map<std::string, cantontax::Result> results;
  for (const auto& m : members) results[m.ID] = carTaxResult(m, read);
  PlateGroupTax decided = decidePlateGroupTax(results);
  if (decided.bearer.empty() || results.at(decided.bearer).Confidence == 0) return "";
  return decided.bearer;
}

// Also empty when the car itself is the bearer, so a name comes back only when another member
// carries the tax.
std::string plateGroupTaxBearerName(const model::CarAnalysis& a, const InputsReader& read) {
  std::string bearer = plateGroupTaxBearer(a.PlateGroup, read);
  if (bearer.empty() || bearer == a.Car.ID) return "";
  for (const auto& m : a.PlateGroup)
    if (m.ID == bearer) return displayName(m);
  return "";
}

std::string plateGroupPeerNames(const model::CarAnalysis& a) {
  std::string out;
  for (const auto& m : a.PlateGroup) {
    if (m.ID == a.Car.ID) continue;
    if (!out.empty()) out += ", ";
    out += displayName(m);
  }
  return out;
}

std::string noteText(const i18n::Localizer& loc, const cantontax::Note& note) {
  i18n::Data data;
  // The visit unwraps the variant, so each alternative is converted to i18n::Value by its own
  // type.
  for (const auto& [name, value] : note.Params)
    std::visit([&, &name = name](const auto& v) { data.emplace(name, i18n::Value(v)); }, value);
  return i18n::CantonTaxNote(loc, note.Code, data);
}

TaxProvenanceView taxProvenance(const i18n::Localizer& loc, const std::vector<model::RecurringCharge>& charges,
                                const std::vector<model::Car>& members, const model::Car& car,
                                const InputsReader& read) {
  TaxProvenanceView v;
  std::string canton = cantonCode(car);
  // Without a canton the view keeps its defaults, with Show false, and the engine is not run.
  if (canton.empty()) return v;
  cantontax::Result r = carTaxResult(car, read);
  v.Show = true;
  v.Computable = r.Confidence != 0;
  v.LowConfidence = r.Confidence == 1;
  v.Overridden = !taxChargeEstimated(charges);
  v.Canton = canton;
  if (!r.Basis.empty()) v.Basis = loc.T("cantontax.basis." + r.Basis);
  v.RuleFrom = r.RuleFrom;
  v.RuleTo = r.RuleTo;
  v.Provisional = r.Provisional;
  v.ReformPending = r.ReformPending;
  v.ReformYear = r.ReformYear;
  std::string bearer = plateGroupTaxBearer(members, read);
  // An empty bearer means undecided, so it must not mark the car as a non-bearer.
  v.PlateGroupNonBearer = !bearer.empty() && bearer != car.ID;
  v.PlateGroupPaysShare = taxChargeAmount(charges) > 0;
  // ComponentKeys() sets the order of the rows; a component under a key outside that list is not
  // shown.
  if (r.Components)
    for (const std::string& name : cantontax::ComponentKeys()) {
      auto it = r.Components->find(name);
      if (it == r.Components->end() || it->second == 0) continue;  // a NaN is not 0 and is listed
      v.Components.push_back({loc.T("cantontax.component." + name), views::formatCHF(loc, it->second, 0)});
    }
  for (const auto& n : r.Notes) v.Notes.push_back(noteText(loc, n));
  return v;
}

// Year 0 means unset: without RuleFrom there is no text even if RuleTo is set, and without RuleTo
// the period is open-ended.
std::string taxRulePeriod(const i18n::Localizer& loc, const TaxProvenanceView& v) {
  if (v.RuleFrom == 0) return "";
  if (v.RuleTo != 0) return fmt::format("{}\u2013{}", v.RuleFrom, v.RuleTo);
  return loc.Tf("cardetail.fixkosten.tax_rule_since", {{"Year", v.RuleFrom}});
}

VeteranMileageStatus veteranMileageStatus(const i18n::Localizer& loc, const model::Car& car, model::Time now) {
  VeteranMileageStatus s;
  // Both optionals are tested here, before CurrentKm is dereferenced below.
  if (!car.IsHistorical || !car.VeteranSince || car.VeteranKm <= 0 || !car.CurrentKm) return s;
  model::VeteranMileage m = model::VeteranMileageOf(car.VeteranSince, car.VeteranKm, *car.CurrentKm, now);
  // A car well within its mileage stays hidden; only near or over the limit is worth a status.
  if (!m.Applies || !(m.Over || m.Near)) return s;
  s.show = true;
  s.over = m.Over;
  // The fraction is cut, not rounded: 2999.8 is shown as 2999.
  s.avgPerYear = views::formatInt(loc, static_cast<int64_t>(std::trunc(m.KmPerYear)));
  s.remaining = views::formatInt(loc, m.RemainingKm);
  return s;
}

}  // namespace movantra::features::tax
