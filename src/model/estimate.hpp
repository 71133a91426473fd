#pragma once
// Cost of a vehicle known only by its specifications: the per-km estimate
// and the year-by-year cost curve, with the value model, maintenance tiers
// and energy rules they share, and the collector suggestion.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/analysis.hpp"
#include "model/civil.hpp"

namespace movantra::model {

struct RarityInputs {
  int64_t Bestand = 0;
  bool BestandKnown = false;
  double TrendPct = 0;
  bool TrendKnown = false;
  int64_t Produced = 0;
};

struct SpecEstimateInput {
  double NewPrice = 0;
  int64_t FirstYear = 0;
  int Condition = 0;
  std::string Drivetrain;
  double KmPerYear = 0;
  double HoldingYears = 0;
  int64_t CurrentKm = 0;
  double CO2Gkm = 0;
  double ElecConsumption = 0;
  double FuelPrice = 0;
  double ElecPrice = 0;
  double UserValuation = 0;
  RarityInputs Rarity;
  double InterestRate = 0;
  std::optional<Time> AsOf;  // absent: now
};

struct CostPerKmParts {
  double Depreciation = 0;
  double Energy = 0;
  double Maintenance = 0;
  double Capital = 0;
  double Vignette = 0;
  double Total = 0;
  bool EnergyKnown = false;
  bool EnergyEstimated = false;
  bool ExcludesTaxInsurance = false;
};

struct SpecEstimate {
  double ValueToday = 0;
  double ValueEnd = 0;
  int Applicability = 0;
  bool NeedsValuation = false;
  CostPerKmParts PerKm;
};

struct MaintTierParts {
  int Tier = 0;
  bool KmDominant = false;  // the km multiplier is strictly the larger
  double PriceShare = 0;
  double WearRate = 0;
  double BaseAmount = 0;
  double Multiplier = 0;
};

// Condition grade ("excellent"/"neuwertig"/"new" 1 ... "poor"/"reparaturbeduerftig" 4) to its number; 0 unknown.
int ConditionFromText(std::string_view text);
double ConditionFactor(int condition);
// 0 "reliable", 1 "weak", 2 "collector_likely".
int DegressiveApplicability(int64_t bestand, bool bestandKnown, bool trendKnown, int64_t produced, double ageYears,
                            double trendPct);
double ageYearsOf(int64_t year, Time t);
MaintTierParts maintTierParts(int64_t ageYears, int64_t km, double newPrice);
double litresPer100FromCO2(std::string_view drivetrain, double co2Gkm);
std::string normDrivetrain(std::string_view s);

SpecEstimate EstimateFromSpecs(const SpecEstimateInput& in);

// Whether to suggest treating an owned vehicle as a collector vehicle.
bool carCollectorSuggestion(const CarAnalysis& a, std::optional<Time> now = std::nullopt);

// The yearly cantonal tax as the tax engine answers it: the amount in CHF
// and a confidence that is 0 when no rule covers the year.
struct AnnualTax {
  double CHF = 0;
  int Confidence = 0;
};
// Filled by the tax engine: the tax of a year for the vehicle's tax inputs
// with their canton replaced by the given one.
using AnnualTaxFunc = std::function<AnnualTax(int year, const std::string& canton)>;

struct CostCurveInput {
  double NewPrice = 0;
  int64_t FirstYear = 0;
  int Condition = 0;
  std::string Drivetrain;
  double CO2Gkm = 0;
  double ElecConsumption = 0;
  double KmPerYear = 0;
  double FuelPrice = 0;
  double ElecPrice = 0;
  double UserValuation = 0;
  double InterestRate = 0;
  RarityInputs Rarity;
  std::string Canton;      // empty: no tax
  AnnualTaxFunc TaxFor;    // the vehicle's tax inputs bound in; empty: no tax
  int64_t FromYear = 0;
  int64_t ToYear = 0;
  std::optional<Time> AsOf;
};

struct CostCurvePoint {
  int64_t Year = 0;
  double Value = 0;
  double Depreciation = 0;
  double Energy = 0;
  double Maintenance = 0;
  double Capital = 0;
  double Vignette = 0;
  std::optional<double> Tax;
  double Total = 0;
  bool TaxKnown = false;
  double PerKm = 0;
};

struct CostCurve {
  std::vector<CostCurvePoint> Points;
  bool NeedsValuation = false;
  int Applicability = 0;
  int64_t CheapestYear = 0;
  int64_t DearestYear = 0;
  bool EnergyKnown = false;
  bool EnergyEstimated = false;
  bool TaxIncluded = false;
  bool Nominal = false;
  bool ExcludesInsurance = false;
};

CostCurve BuildCostCurve(const CostCurveInput& in);
// Cheapest and dearest year; totals compared without tax when only some points have one.
std::pair<int64_t, int64_t> costCurveExtremes(const std::vector<CostCurvePoint>& points);

}  // namespace movantra::model
