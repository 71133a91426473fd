/*
 * Turns a type-approval record into the inputs of the energy label and asks the label code for a
 * class. The decoded fuel text gives the label fuels, the label year and the values present give
 * the test cycle, and the two together choose the consumptions. A stored class takes precedence,
 * so this calculation runs only for records without one. The functions keep no state apart from a
 * constant fuel table.
 */
#include "tgdata/labelinputs.hpp"

#include <map>

#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

using namespace std::chrono;

// The first fuel is the one whose consumption fills the main input, so the petrol and gas pairs
// put petrol first even where the text names the gas first.
std::pair<std::string, std::string> fuelsOf(std::string_view fuelText) {
  static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> table{
      {"Benzin", {"petrol", ""}},
      {"Diesel", {"diesel", ""}},
      {"Elektrisch", {"electric", ""}},
      {"Wasserstoff", {"hydrogen", ""}},
      {"Erdgas (CNG)", {"cng", ""}},
      {"Flüssiggas (LPG)", {"lpg", ""}},
      {"Benzin / Ethanol", {"petrol", "e85"}},
      {"Benzin / Elektrisch", {"petrol", "electric"}},
      {"Diesel / Elektrisch", {"diesel", "electric"}},
      {"Elektr. + Range Ext.", {"petrol", "electric"}},
      {"Flüssiggas / Benzin", {"petrol", "lpg"}},
      {"Erdgas (CNG) / Benzin", {"petrol", "cng"}},
      {"Wasserstoff / Elektr.", {"hydrogen", "electric"}},
  };
  auto it = table.find(trimSpace(fuelText));
  if (it == table.end()) return {};
  return it->second;
}

std::pair<energylabel::LabelInputs, bool> energyInputsFromSpec(const Approval& approval, int labelYear) {
  auto [primary, second] = fuelsOf(approval.Fuel);
  if (primary.empty()) return {};
  std::string cycle = "nefz";
  // One cycle is chosen for all consumptions, so WLTP and NEFZ values never mix in one result. A
  // single WLTP value, fuel or electric, is enough to choose WLTP.
  if (!energylabel::WeightRelative(labelYear) && (approval.ConsWLTP != 0 || approval.ElecKWh100WLTP != 0)) cycle = "wltp";
  bool wltp = cycle == "wltp";
  double fuel = wltp ? approval.ConsWLTP : approval.ConsNEFZ;
  double fuel2 = wltp ? approval.Cons2WLTP : approval.Cons2NEFZ;
  double elec = wltp ? approval.ElecKWh100WLTP : approval.ElecKWh100NEFZ;
  energylabel::LabelInputs in;
  if (primary == "electric") {
    in.Fuel = "electric";
    in.Consumption = elec;
  } else {
    in.Fuel = primary;
    in.Consumption = fuel;
    double other = second == "electric" ? elec : fuel2;
    // A second fuel counts only with its own consumption: petrol 1.5 with electric 16 fills both
    // pairs, but with electric 0 only petrol is passed on.
    if (!second.empty() && other > 0) {
      in.Fuel2 = second;
      in.Consumption2 = other;
    }
  }
  in.KerbWeightKg = approval.KerbWeightKg;
  in.Cycle = cycle;
  auto gas = [](const std::string& f) { return f == "cng" || f == "hydrogen"; };
  if (gas(in.Fuel) || gas(in.Fuel2) || !(in.Consumption > 0)) return {};
  return {in, true};
}

std::pair<energylabel::LabelResult, bool> classifySpecOn(const Approval* approval, sys_days date) {
  // The epoch is what registrationDate returns for an unknown date, so it gets no class.
  if (!approval || date == sys_days{}) return {};
  auto [in, ok] = energyInputsFromSpec(*approval, int(year_month_day(date).year()));
  if (!ok) return {};
  return energylabel::ClassifyOn(in, date);
}

sys_days registrationDate(std::string_view text, int64_t modelYear) {
  auto t = trimSpace(text);
  auto digits = [&](size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  // The length is tested first, so the fixed positions can be read. A text of the right form but
  // with an impossible day, such as 2021-02-30, falls through to the model year.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(0, 4, y) && digits(5, 2, m) && digits(8, 2, d)) {
    year_month_day ymd{year(y), month(unsigned(m)), day(unsigned(d))};
    if (ymd.ok()) return sys_days(ymd);
  }
  if (modelYear > 0) return sys_days(year(int(modelYear)) / January / 1);
  return sys_days{};
}

std::pair<std::string, std::string> currentScaleClassOf(const Approval& approval, sys_days date) {
  // The date matters only for a computed class; a stored one is returned whatever the date.
  if (!approval.EfficiencyClass.empty()) return {approval.EfficiencyClass, "astra"};
  auto [r, ok] = classifySpecOn(&approval, date);
  if (ok && !r.Class.empty()) return {r.Class, "computed"};
  return {};
}

}  // namespace movantra::tgdata
