// The badge table and its evaluation for the service.
#include "features/achievements/defs.hpp"

#include <array>
#include <map>

#include <fmt/format.h>

#include "model/civil.hpp"
#include "core/saturate.hpp"

namespace movantra::features::achievements {

namespace {

using model::CarAnalysis;
using Fleet = std::vector<CarAnalysis>;

// The gate of the driven-km series, the years-held series, "well_maintained" and the fleet sum: a
// vehicle without a purchase entry counts for none of them.
bool hasPurchase(const CarAnalysis& a) { return a.BuyEntry.has_value(); }

// A vehicle without a purchase entry adds nothing: 300000 km with one and 250000 km without give
// 300000, which meets the 250000 tier and not the 500000 one. The sum goes through addSaturated
// because overflow of a plain signed addition is undefined. An empty fleet gives 0.
int64_t fleetKm(const Fleet& fleet) {
  int64_t km = 0;
  for (const auto& a : fleet)
    if (hasPurchase(a)) km = addSaturated(km, a.KmDriven);
  return km;
}

std::string oneDecimal(double v) { return fmt::format("{:.1f}", v); }

struct IntTier {
  std::string id;
  int tier = 0;
  int64_t threshold = 0;
};

// One tiered series over an integer of the analysis; a failed gate keeps
// every tier locked and without progress.
void carIntSeries(std::vector<CarDef>& out, const std::string& series, const std::string& icon,
                  int64_t (*value)(const CarAnalysis&), const std::vector<IntTier>& tiers,
                  bool (*gate)(const CarAnalysis&)) {
  for (const auto& t : tiers) {
    CarDef d;
    d.ID = t.id;
    d.Series = series;
    d.Tier = t.tier;
    d.Threshold = t.threshold;
    d.Icon = icon;
    // Copied out so that the lambdas below capture the number instead of the whole tier. They
    // outlive this call inside the table, so they must hold nothing by reference.
    const int64_t threshold = t.threshold;
    d.Unlocked = [=](const CarAnalysis& a) { return (gate == nullptr || gate(a)) && value(a) >= threshold; };
    d.Context = [=](const CarAnalysis& a) { return std::to_string(value(a)); };
    d.Progress = [=](const CarAnalysis& a) -> Measure {
      // A target of 0 stands for "no progress", which keeps a locked-out vehicle apart from one
      // that has merely covered 0 of 100000 km.
      if (gate != nullptr && !gate(a)) return {0, 0};
      return {double(value(a)), double(threshold)};
    };
    out.push_back(std::move(d));
  }
}

// A badge without tiers: the id doubles as the series, Tier and Threshold keep their defaults of 1
// and 0, and Progress stays empty, so code that reads progress has to test the function before
// calling it.
CarDef oneOff(std::string id, Kind kind, std::string icon, std::function<bool(const CarAnalysis&)> unlocked,
              std::function<std::string(const CarAnalysis&)> context = {}) {
  CarDef d;
  // The id is copied here before the next line moves from it; in the other order ID would be left
  // with a moved-from string.
  d.ID = id;
  d.Series = std::move(id);
  d.Kind = kind;
  d.Icon = std::move(icon);
  d.Unlocked = std::move(unlocked);
  d.Context = std::move(context);
  return d;
}

// Uses find because the map is const and a missing category has to read as 0.
double energyOf(const CarAnalysis& a, const std::string& category) {
  auto it = a.EnergyByCategory.find(category);
  return it == a.EnergyByCategory.end() ? 0 : it->second;
}

std::vector<CarDef> buildCarDefs() {
  std::vector<CarDef> out;
  carIntSeries(
      out, "car_km", "gauge", [](const CarAnalysis& a) { return a.KmDriven; },
      {{"car_km_100k", 1, 100000}, {"car_km_200k", 2, 200000}, {"car_km_300k", 3, 300000}}, hasPurchase);
  // No gate here: the end reading counts even without a purchase entry, unlike the driven distance
  // above.
  carIntSeries(out, "car_odo", "circle-gauge", [](const CarAnalysis& a) { return a.KmEnd; },
               {{"car_odo_100k", 1, 100000},
                {"car_odo_200k", 2, 200000},
                {"car_odo_300k", 3, 300000},
                {"car_odo_400k", 4, 400000}},
               nullptr);

  struct YearTier {
    const char* id;
    int tier;
    double years;
  };
  // Years are fractional, so the integer helper above can't carry this series. At 4.9 years the
  // first tier is locked with progress 4.9 of 5.0; the integer Threshold serves for display and
  // naming.
  for (const YearTier& t : {YearTier{"car_years_5y", 1, 5.0}, YearTier{"car_years_10y", 2, 10.0},
                            YearTier{"car_years_20y", 3, 20.0}}) {
    CarDef d;
    d.ID = t.id;
    d.Series = "car_years";
    d.Tier = t.tier;
    d.Threshold = int64_t(t.years);
    d.Icon = "calendar";
    const double years = t.years;
    d.Unlocked = [years](const CarAnalysis& a) { return hasPurchase(a) && a.YearsHeld >= years; };
    d.Context = [](const CarAnalysis& a) { return oneDecimal(a.YearsHeld); };
    d.Progress = [years](const CarAnalysis& a) -> Measure {
      if (!hasPurchase(a)) return {0, 0};
      return {a.YearsHeld, years};
    };
    out.push_back(std::move(d));
  }

  out.push_back(oneOff(
      "full_logbook", KindMilestone, "notebook-pen",
      [](const CarAnalysis& a) { return fullLogbookYear(a.Entries).has_value(); },
      [](const CarAnalysis& a) {
        auto year = fullLogbookYear(a.Entries);
        return year ? std::to_string(*year) : std::string();
      }));
  out.push_back(oneOff("serviceheft_clean", KindStatus, "check",
                       [](const CarAnalysis& a) { return a.BookletAudit.has_value() && a.BookletAudit->Complete; }));
  out.push_back(oneOff("well_maintained", KindStatus, "wrench", [](const CarAnalysis& a) {
    return hasPurchase(a) && a.ServiceVisits.size() >= 20 && a.YearsHeld >= 5.0;
  }));
  // Needs some electricity and no fuel at all: a vehicle with both stays locked, and so does one
  // without any energy entries, since both sums are then 0.
  out.push_back(oneOff("ev_owner", KindStatus, "zap", [](const CarAnalysis& a) {
    return energyOf(a, "electricity") > 0 && energyOf(a, "fuel") == 0;
  }));
  out.push_back(oneOff(
      "held_value", KindMilestone, "trending-up",
      [](const CarAnalysis& a) {
        auto pct = realizedDeprPctYr(a);
        // A sale above the purchase price gives a negative rate and passes too. An unsold vehicle
        // has no rate and stays locked.
        return pct.has_value() && *pct < 8.0;
      },
      [](const CarAnalysis& a) {
        auto pct = realizedDeprPctYr(a);
        return pct ? oneDecimal(*pct) : std::string();
      }));
  out.push_back(oneOff("rare_collectible", KindMilestone, "sparkles",
                       [](const CarAnalysis& a) { return a.Rarity == "collectible"; }));
  return out;
}

std::vector<FleetDef> buildFleetDefs() {
  std::vector<FleetDef> out;
  // The fleet counterpart of carIntSeries, without a gate. Each stored lambda copies the function
  // pointer and the threshold, so nothing refers back to this function's locals once the table is
  // returned.
  auto series = [&](const std::string& name, const std::string& icon, int64_t (*value)(const Fleet&),
                    const std::vector<IntTier>& tiers) {
    for (const auto& t : tiers) {
      FleetDef d;
      d.ID = t.id;
      d.Series = name;
      d.Tier = t.tier;
      d.Threshold = t.threshold;
      d.Icon = icon;
      const int64_t threshold = t.threshold;
      d.Unlocked = [=](const Fleet& f) { return value(f) >= threshold; };
      d.Context = [=](const Fleet& f) { return std::to_string(value(f)); };
      d.Progress = [=](const Fleet& f) -> Measure { return {double(value(f)), double(threshold)}; };
      out.push_back(std::move(d));
    }
  };
  series("fleet_km", "route", fleetKm,
         {{"fleet_km_250k", 1, 250000}, {"fleet_km_500k", 2, 500000}, {"fleet_km_1m", 3, 1000000}});
  series("fleet_count", "car", [](const Fleet& f) { return int64_t(f.size()); },
         {{"fleet_count_3", 1, 3}, {"fleet_count_5", 2, 5}, {"fleet_count_10", 3, 10}});
  return out;
}

// Yields milestones alone; a status badge describes the present state and never becomes an award
// to store. With stale() it splits the milestones of a subject in two: each is either earned here
// or listed there.
template <class Subject>
std::vector<Earned> evaluate(const std::vector<Def<Subject>>& defs, const Subject& s, std::string_view subjectKind,
                             std::string_view subjectID) {
  std::vector<Earned> out;
  for (const auto& d : defs) {
    if (d.Kind != KindMilestone || !d.Unlocked(s)) continue;
    // Context is tested first because calling an empty std::function throws.
    out.push_back({d.ID, std::string(subjectKind), std::string(subjectID), d.Context ? d.Context(s) : std::string(),
                   d.Kind, d.Sensitive});
  }
  return out;
}

template <class Subject>
std::vector<std::string> stale(const std::vector<Def<Subject>>& defs, const Subject& s) {
  std::vector<std::string> out;
  for (const auto& d : defs)
    if (d.Kind == KindMilestone && !d.Unlocked(s)) out.push_back(d.ID);
  return out;
}

// UnlockedAt is left at its default, which the pages read as "no date known".
template <class Subject>
Badge badgeOf(const Def<Subject>& d) {
  Badge b;
  b.ID = d.ID;
  b.Series = d.Series;
  b.Tier = d.Tier;
  b.Threshold = d.Threshold;
  b.Kind = d.Kind;
  b.Icon = d.Icon;
  b.Sensitive = d.Sensitive;
  return b;
}

}  // namespace

// Initialisation of a local static is thread-safe, which matters because the listener, the sweeper
// and page requests may each be the first caller. The reference stays valid for later callers.
const std::vector<CarDef>& carDefs() {
  static const std::vector<CarDef> defs = buildCarDefs();
  return defs;
}

const std::vector<FleetDef>& fleetDefs() {
  static const std::vector<FleetDef> defs = buildFleetDefs();
  return defs;
}

std::optional<int> fullLogbookYear(const std::vector<model::Entry>& entries) {
  struct Coverage {
    std::array<bool, 12> odo{};
    std::array<bool, 12> energy{};
  };
  // An ordered map, so the loop below meets the years in ascending order and the first full one is
  // the smallest.
  std::map<int, Coverage> years;
  for (const auto& e : entries) {
    auto d = model::civilOf(e.Date);
    auto& c = years[d.year];
    // The two marks of a month may come from different entries: a service entry with km and a fuel
    // entry without km complete it together, and one fuel entry with km does so alone. Months
    // count from 1, the arrays from 0.
    if (e.Km > 0) c.odo[d.month - 1] = true;
    if (e.Category == "fuel" || e.Category == "electricity") c.energy[d.month - 1] = true;
  }
  for (const auto& [year, c] : years) {
    bool full = true;
    for (int m = 0; m < 12 && full; ++m) full = c.odo[m] && c.energy[m];
    if (full) return year;
  }
  return std::nullopt;
}

std::optional<double> realizedDeprPctYr(const model::CarAnalysis& a) {
  // Both divisors must be positive. Written as !(x > 0), the test also refuses a NaN for the years
  // held.
  if (!a.IsSold || !(a.BuyPrice > 0) || !(a.YearsHeld > 0)) return std::nullopt;
  // Bought at 20000, sold at 14000 after 5 years: 6000 / 20000 = 0.3, / 5 = 0.06, * 100 = 6
  // percent per year.
  return (a.BuyPrice - a.SellPrice) / a.BuyPrice / a.YearsHeld * 100;
}

std::vector<Earned> EvaluateCar(const model::CarAnalysis& a) { return evaluate(carDefs(), a, "car", a.Car.ID); }

std::vector<Earned> EvaluateFleet(std::string_view profileID, const std::vector<model::CarAnalysis>& fleet) {
  return evaluate(fleetDefs(), fleet, "fleet", profileID);
}

std::vector<std::string> StaleCarMilestones(const model::CarAnalysis& a) { return stale(carDefs(), a); }

std::vector<std::string> StaleFleetMilestones(const std::vector<model::CarAnalysis>& fleet) {
  return stale(fleetDefs(), fleet);
}

// Searches the vehicle table first, so an id used in both tables would resolve to the vehicle
// badge. An id in neither, such as a stored row of a removed badge, gives nullopt, and callers
// must expect that.
std::optional<Badge> Lookup(std::string_view id) {
  for (const auto& d : carDefs())
    if (d.ID == id) return badgeOf(d);
  for (const auto& d : fleetDefs())
    if (d.ID == id) return badgeOf(d);
  return std::nullopt;
}

}  // namespace movantra::features::achievements
