#pragma once
// CarAnalysis: the computed view of one vehicle that pages, reports, share
// cards, assistant tools and public pages read.
#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/access.hpp"
#include "model/car.hpp"
#include "model/civil.hpp"
#include "model/kept.hpp"
#include "model/records.hpp"
#include "model/service.hpp"
#include "model/value.hpp"

namespace movantra::model {

struct OwnershipPeriod {
  Time Start{};
  Time End{};  // the time of the analysis for an open period
  int64_t StartKm = 0;
  int64_t EndKm = 0;
  bool Open = false;
};

struct EnergyGap {
  Time FromDate{};
  Time ToDate{};
  int64_t FromKm = 0;
  int64_t ToKm = 0;
  int64_t Km = 0;
  std::string Unit;
  double Consumption = 0;
  double Cost = 0;
};

struct EnergyStream {
  std::string Category;
  std::string Unit;
  double Actual = 0;
  double Gap = 0;
  double Total = 0;
  double MeasuredConsumption = 0;
  std::vector<EnergyGap> Gaps;
};

struct ChargeMixEntry {
  std::string Label;
  double Kwh = 0;
  double Pct = 0;
  double ChfPerKwh = 0;
};

struct PlateGroupWarning {
  std::string Code;
  std::map<std::string, std::any> Params;
};

struct CostBucket {
  std::string Category;
  double Amount = 0;
};

// The inputs of the cost analysis besides the vehicle's rows, from the
// settings of the vehicle's owner.
struct AnalysisParams {
  DepreciationParams Depreciation;
  double ImputedRate = 0.03;
  double DefaultFuelPrice = 0;
  double DefaultElecPrice = 0;
};

struct CarAnalysis {
  model::Car Car;
  std::string Rarity;
  std::vector<model::Car> PlateGroup;
  std::vector<PlateGroupWarning> PlateGroupWarnings;
  bool SuggestCollector = false;
  std::vector<Entry> Entries;
  double BuyPrice = 0;
  double SellPrice = 0;
  double WorkshopTotal = 0;
  double WorkshopRepairTotal = 0;
  double UpgradeTotal = 0;
  double VehicleCostTotal = 0;
  int64_t KmStart = 0;
  int64_t KmEnd = 0;
  int64_t KmDriven = 0;
  double YearsHeld = 0;
  int64_t DaysHeld = 0;
  double FuelCost = 0;
  double FuelActual = 0;
  double FuelGap = 0;
  double MeasuredConsumption = 0;
  std::map<std::string, double> EnergyByCategory;
  std::vector<EnergyStream> EnergyStreams;
  std::vector<ChargeMixEntry> ChargeMix;
  std::vector<ServiceInterval> ServiceIntervals;
  std::vector<ServiceVisit> ServiceVisits;
  std::optional<model::BookletAudit> BookletAudit;
  std::vector<BatteryReading> BatteryReadings;
  std::vector<Valuation> Valuations;
  std::vector<ValueImpairment> ValueImpairments;
  std::vector<Trip> Trips;
  std::vector<NamedLocation> NamedLocations;
  std::vector<TripClient> TripClients;
  double FixedCostsTotal = 0;
  std::map<std::string, double> FixedByCategory;
  std::vector<RecurringCharge> Charges;
  double TotalCost = 0;
  double CostPerKm = 0;
  double CostPerDay = 0;
  double VehicleCostPerKm = 0;
  double FixedCostPerKm = 0;
  double FuelCostPerKm = 0;
  double TotalPerKm = 0;
  std::optional<Entry> BuyEntry;
  std::optional<Entry> SellEntry;
  bool IsSold = false;
  std::vector<OwnershipPeriod> OwnershipPeriods;
  SellPriceEstimate SellEstimate;
  model::DepreciationParams DepreciationParams;
  double ImputedInterestRate = 0;
  double ImputedCapitalCost = 0;
  double ImputedCapitalCostPerKm = 0;
  double ImputedCapitalCostPerDay = 0;
  double AdjBuyPrice = 0;
  double AdjResidual = 0;
  double AdjUpgradeTotal = 0;
  // Indexed sums of what the cost split reads: sale prices, operating
  // entries (upgrades included), recurring charges and energy.
  double AdjSellPrice = 0;
  double AdjOperatingTotal = 0;
  double AdjFixedTotal = 0;
  double AdjEnergyTotal = 0;
  // What the sale prices and the estimate hold above the purchase and the
  // investments, as recorded and indexed; taken off no total.
  double Appreciation = 0;
  double AdjAppreciation = 0;
  double AdjVehicleCostPerKm = 0;
  double AdjCostPerKm = 0;
  double AdjTotalPerKm = 0;
  double AdjImputedCapitalCostPerKm = 0;
  double AdjCostPerKmEconomic = 0;
  double AdjTotalPerKmEconomic = 0;
  int64_t Rank = 0;
  std::string ViewerRole;
  bool ForSale = false;
  std::vector<std::string> PhotoIDs;
  std::set<std::string> RedundantBuyIDs;
  // What other modules work out from this analysis alone, once it is kept
  // between requests (see kept.hpp); empty in a copy.
  KeptFigures Kept;

  // "prior_owner", "out_of_window", "redundant_buy", or empty when it counts.
  std::string ExclusionFor(const Entry& e) const;
  bool EntryCounts(const Entry& e) const { return ExclusionFor(e).empty(); }
  bool HasLeftGarage() const { return IsSold || Car.DisposedAt.has_value(); }
  bool IsElectric() const;
  bool CanEdit() const { return roleAllows(ViewerRole, Access::Edit); }
  bool CanAdmin() const { return roleAllows(ViewerRole, Access::Owner); }
  bool IsShared() const { return !ViewerRole.empty() && ViewerRole != "owner"; }
  // All recurring charges per year held; 0 when no time was held.
  double TaxPlusInsPerYear() const { return YearsHeld > 0 ? FixedCostsTotal / YearsHeld : 0; }
};

// Running costs by category for the cost pie, largest first.
std::vector<CostBucket> CostBreakdown(const CarAnalysis& a);

// What a car cost while it was owned, split into the segments of the car
// page's cost bar: the loss of value, upkeep (every operating entry but
// upgrades), investments (upgrades), the recurring charges and energy. The
// value taken off (sale prices, and the estimate of a car still owned) is
// credited up to the purchase plus the investments: against the purchase
// first, then against the investments; what it holds beyond that is the
// appreciation, which no total takes off. Every page, report, export and
// tool reads its totals and rates from this split.
struct CostSplit {
  double Depreciation = 0;
  double Upkeep = 0;
  double Invest = 0;
  double Fixed = 0;
  double Energy = 0;
  double Appreciation = 0;  // value beyond purchase plus investments
  double Credited = 0;      // the part of the value taken off
  double Invested = 0;      // the investments before any value is credited to them
  int64_t KmDriven = 0;
  int64_t DaysHeld = 0;

  double VehicleCost() const { return Depreciation + Upkeep + Invest; }
  double Total() const { return VehicleCost() + Fixed + Energy; }
  // An amount per km driven or per day held; 0 without either.
  double PerKm(double amount) const { return KmDriven > 0 ? amount / double(KmDriven) : 0; }
  double PerDay(double amount) const { return DaysHeld > 0 ? amount / double(DaysHeld) : 0; }
};

// The sums a split is made of.
struct CostFigures {
  double Purchase = 0;
  double Operating = 0;  // upgrades included
  double Upgrades = 0;
  double Value = 0;  // sale prices plus the estimate; 0 when there is none
  double Fixed = 0;
  double Energy = 0;
  int64_t KmDriven = 0;
  int64_t DaysHeld = 0;
};
CostSplit SplitCostFigures(const CostFigures& f);
// The split in CHF as recorded, and at reference-year prices.
CostSplit SplitCosts(const CarAnalysis& a);
CostSplit SplitCostsIndexed(const CarAnalysis& a);
// The estimate a car still owned is credited with: its value when above 0.
double EstimateTakenOff(const CarAnalysis& a);
// Ownership years as ranges such as "2012–2016, 2019–2024".
std::string FormatOwnershipYears(const std::vector<OwnershipPeriod>& periods);

}  // namespace movantra::model
