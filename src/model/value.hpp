#pragma once
// What a car costs besides its ledger and what it is worth: recurring
// charges, valuations, value impairments, battery readings, and the
// sale-price estimate built from them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/car.hpp"
#include "model/civil.hpp"

namespace movantra::model {

struct RecurringCharge {
  std::string ID;
  std::string CarID;
  std::string Category;
  double Amount = 0;
  std::string Period;
  std::optional<Time> StartDate;
  std::optional<Time> EndDate;
  Time CreatedAt{};
  std::optional<Time> LastConfirmedDate;
  bool IsEstimated = false;

  // Periods per year: 52 week, 12 month, 4 quarter, 1 anything else.
  double PeriodsPerYear() const;
  double PerYear() const { return Amount * PeriodsPerYear(); }
  // Years during which the charge applies inside [from, to].
  double ActiveYears(Time from, Time to) const;
  // Both bounds inclusive, compared as instants.
  bool IsActiveOn(Time t) const;
};

struct Valuation {
  std::string ID;
  std::string CarID;
  Time Date{};
  double Value = 0;
  std::string Source;
  std::string Note;
  Time CreatedAt{};
};

struct ValueImpairment {
  std::string ID;
  std::string CarID;
  Time OccurredOn{};
  std::optional<int64_t> OdometerKm;
  std::string Kind;
  std::string Severity;
  bool Repaired = false;
  std::optional<double> ImpactPct;  // fraction, above 0 and at most 1
  std::optional<std::string> EntryID;
  std::string Note;
  Time CreatedAt{};

  // Fraction by which this impairment lowers the value at time t, 0 to 0.9.
  double EffectiveHaircut(Time t) const;
};

struct BatteryReading {
  std::string ID;
  std::string CarID;
  Time Date{};
  std::optional<int64_t> Km;
  double SohPct = 0;
  std::string Source;
  std::string Note;
  Time CreatedAt{};
};

struct DepreciationParams {
  double Year1Drop = 0.20;
  double AnnualRate = 0.10;
  double EVFactor = 1.25;
};

struct SellPriceEstimate {
  double Value = 0;
  std::string Source;  // "valuation", "manual", "collector", "degressive" or empty
  bool IsManual = false;
  bool HasValue = false;
  bool SohApplied = false;
  double SohGapPct = 0;
  double SohAdjPct = 0;
  bool MileageApplied = false;
  double MileageGapPct = 0;
  double MileageAdjPct = 0;
  bool ImpairmentApplied = false;
  double ImpairmentPct = 0;
  bool CappedAtBuyPrice = false;
};

// The valuation with the latest date; the first in list order among equal dates.
std::optional<Valuation> LatestValuation(const std::vector<Valuation>& valuations);
std::optional<BatteryReading> LatestBatteryReading(const std::vector<BatteryReading>& readings);

// Age of a car in years from 1 January of its model year to t, never below 0.
double CarAgeYears(const Car& car, Time t);
// Residual fraction for a first-year drop d, annual rate r and age a.
double ResidualFraction(double d, double r, double ageYears);
// Degressive value at t; 0 without a new price above 0 or a model year.
double DegressiveResidualAt(const Car& car, Time t, const DepreciationParams& p);

SellPriceEstimate EstimateSellPrice(const Car& car, Time ref, const std::vector<Valuation>& valuations,
                                    const std::vector<BatteryReading>& readings,
                                    const std::vector<ValueImpairment>& impairments, double buyPrice,
                                    const DepreciationParams& p);

std::vector<std::string> ImpairmentKinds();
std::vector<std::string> ImpairmentSeverities();
std::vector<std::string> ValuationSources();
std::vector<std::string> BatterySources();

}  // namespace movantra::model
