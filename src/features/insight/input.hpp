#pragma once
// The inputs of a vehicle's cost narrative, computed from its analysis, and
// the rule-based narrative written from them. Pure computations: no
// database, no failure.
//
//   auto in = insight::buildInsightInput({}, fleetSize, "de", car.Currency, analysis, classToday, now);
//   std::string text = insight::heuristicNarrative(loc, in);   // "" without drivers
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cantontax/cantontax.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"

namespace movantra::features::insight {

struct CostDriver {
  std::string Key;  // depreciation, fixed, energy, workshop, capital
  double CHF = 0;   // over the holding period
  double PerYear = 0;
  double Share = 0;  // 0..1 of the sum of the five amounts
};

struct ConsumptionInfo {
  std::string Category;
  std::string Unit;  // "L/100km", "kWh/100km"
  double Measured = 0;
  double Rated = 0;
  std::string VsRated;  // above, below, on-par; set when Rated > 0
  std::string Level;    // economical, average, thirsty/high; set when Rated is 0
};

struct ChargeSourceInfo {
  std::string Label;
  double SharePct = 0;
  double ChfPerKwh = 0;
};

struct ImpairmentInfo {
  std::string Kind;
  std::string OccurredOn;  // dd.mm.yyyy
  double HaircutPct = 0;   // negative fraction
};

struct EfficiencyDriftInfo {
  std::string ClassAtReg;
  std::string ClassToday;
  int64_t Grades = 0;
  double TaxDeltaCHF = 0;
};

// Field order is the order of the prompt's data block.
struct InsightInput {
  std::vector<CostDriver> Drivers;
  double AgeYears = 0;
  double YearsHeld = 0;
  int64_t KmPerYear = 0;
  std::string MileageLevel;
  std::string Drivetrain;
  std::optional<std::vector<ConsumptionInfo>> Consumption;
  double TotalPerKm = 0;
  double TotalPerMonth = 0;
  std::string CostLevel;
  double ResidualShare = 0;
  std::string BatterySoH;
  std::optional<std::vector<ChargeSourceInfo>> Charging;
  std::string ChargePriceLevel;
  bool HasDamage = false;
  double DamageCHF = 0;
  std::optional<ImpairmentInfo> Impairment;
  std::optional<EfficiencyDriftInfo> EfficiencyDrift;
  bool IsSold = false;
  int64_t FleetRank = 0;
  int64_t FleetSize = 0;
  std::string Locale;
};

// currency is the vehicle's own ("" counts as CHF): the cost level judges
// francs only.
InsightInput buildInsightInput(const std::vector<model::ChargeSource>& sources, int64_t fleetSize,
                               std::string_view locale, std::string_view currency, const model::CarAnalysis& a,
                               std::string_view classToday, model::Time now);

std::vector<CostDriver> rankDrivers(const model::CarAnalysis& a);
std::vector<ConsumptionInfo> consumptionInfos(const model::CarAnalysis& a);
struct ChargingResult {
  std::vector<ChargeSourceInfo> infos;
  std::string level;
};
ChargingResult chargingInfos(const std::vector<model::ChargeMixEntry>& mix,
                             const std::vector<model::ChargeSource>& sources);
std::optional<ImpairmentInfo> impairmentDetail(model::Time now, const model::CarAnalysis& a);
// The annual tax of a car in a year; unset: the canton rules.
using AnnualTaxFn = std::function<cantontax::Result(const model::Car&, int year)>;
std::optional<EfficiencyDriftInfo> efficiencyDriftDetail(std::string_view classToday, int year, const model::Car& car,
                                                         const AnnualTaxFn& tax = {});
// Years from 1 January of the model year (UTC) to now; 0 without a model year.
double vehicleAge(int64_t modelYear, model::Time now);

// The mileage and consumption words, shared with the tests' boundary table.
std::string mileageLevel(int64_t kmPerYear);
std::string costLevel(double totalPerKm);

// Two sentences at most: the largest cost block, and the value impairment
// when there is one. Empty without drivers.
std::string heuristicNarrative(const i18n::Localizer& loc, const InsightInput& in);

// The record as one compact JSON object in field order (absent lists and
// records as null, numbers in their shortest form).
std::string insightInputJSON(const InsightInput& in);

}  // namespace movantra::features::insight
