/*
 * Turns the totals and entries of an analysed car into cost figures for display: buckets per
 * category, and a split of the spending into depreciation, upgrades, upkeep, fixed costs and
 * energy. SplitCosts and SplitCostsIndexed only gather their inputs, the plain or the Adj totals,
 * and hand them to SplitCostFigures, which holds the rules for both. The analysis is read and not
 * changed, so its totals have to be filled in beforehand.
 */
#include "model/analysis.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace movantra::model {

// Gives the first reason that applies, in this order, or an empty string for none. Without
// ownership periods the window test is skipped; with them, both the start and the end date count
// as inside.
std::string CarAnalysis::ExclusionFor(const Entry& e) const {
  if (e.PriorOwner) return "prior_owner";
  if (!OwnershipPeriods.empty()) {
    bool inside = false;
    for (const auto& p : OwnershipPeriods)
      if (e.Date >= p.Start && e.Date <= p.End) {
        inside = true;
        break;
      }
    if (!inside) return "out_of_window";
  }
  if (!e.ID.empty() && RedundantBuyIDs.contains(e.ID)) return "redundant_buy";
  return "";
}

bool CarAnalysis::IsElectric() const {
  auto get = [&](const char* k) {
    auto it = EnergyByCategory.find(k);
    return it == EnergyByCategory.end() ? 0.0 : it->second;
  };
  // A missing category reads as 0, so a car with no energy costs is not electric, nor is one with
  // 100 of electricity and 20 of fuel.
  return get("electricity") > 0 && get("fuel") == 0;
}

std::vector<CostBucket> CostBreakdown(const CarAnalysis& a) {
  std::map<std::string, double> sums;
  auto add = [&](const std::string& cat, double v) {
    if (!cat.empty()) sums[cat] += v;
  };
  for (const auto& e : a.Entries) {
    if (e.Role() != AccountingRole::Operating || !a.EntryCounts(e)) continue;
    bool anyKind = std::any_of(e.Positions.begin(), e.Positions.end(), [](auto& p) { return !p.Kind.empty(); });
    // With no kind on any position, the entry's own amount is booked whole and the position
    // amounts are ignored.
    if (!anyKind) {
      add(e.Category, e.Amount);
      continue;
    }
    double lines = 0;
    for (const auto& p : e.Positions) {
      sums[p.Kind.empty() ? e.Category : p.Kind] += p.Amount;
      lines += p.Amount;
    }
    // Books what the positions leave open, so the entry still adds up to its amount: 100 with
    // positions of 60 and 30 puts 10 more under the entry's category, and positions of 110 take 10
    // off it.
    if (e.Amount != lines) add(e.Category, e.Amount - lines);
  }
  // Shares the map with the entries, so equal names merge into one bucket.
  for (const auto& [k, v] : a.EnergyByCategory) sums[k] += v;
  for (const auto& [k, v] : a.FixedByCategory) sums[k] += v;
  std::vector<CostBucket> out;
  for (const auto& [k, v] : sums)
    if (v > 0) out.push_back({k, v});
  // Equal amounts keep the name order they had in the map.
  std::stable_sort(out.begin(), out.end(), [](const CostBucket& x, const CostBucket& y) { return x.Amount > y.Amount; });
  return out;
}

// The value pays back the purchase first, then the upgrades; what is left over is appreciation.
// Purchase 10000, operating 3000 with 2000 of it upgrades, and value 11000 give depreciation 0,
// invest 1000 and upkeep 1000, together the 2000 net spent. With value 13000, invest falls to 0
// and appreciation is 1000.
CostSplit SplitCostFigures(const CostFigures& f) {
  CostSplit s;
  s.KmDriven = f.KmDriven;
  s.DaysHeld = f.DaysHeld;
  // A negative side (a part sold on, a refund) is set off against the
  // other, so that the segments keep adding up to what was spent.
  double invest = f.Upgrades, upkeep = f.Operating - f.Upgrades;
  if (invest < 0) upkeep += std::exchange(invest, 0.0);
  if (upkeep < 0) invest += std::exchange(upkeep, 0.0);
  // Still negative only if both sides together were below zero; that remainder is cut to 0.
  invest = std::max(0.0, invest);
  const double purchase = std::max(0.0, f.Purchase);
  const double value = std::max(0.0, f.Value);
  s.Invested = invest;
  s.Credited = std::min(value, purchase + invest);
  s.Appreciation = value - s.Credited;
  s.Depreciation = purchase - std::min(s.Credited, purchase);
  s.Invest = invest - std::max(0.0, s.Credited - purchase);
  s.Upkeep = upkeep;
  // A negative purchase total (a refund booked as a purchase) stays in the
  // vehicle cost as it was spent.
  if (f.Purchase < 0) s.Upkeep += f.Purchase;
  s.Fixed = f.Fixed;
  s.Energy = f.Energy;
  return s;
}

// A sold car gives 0, so an estimate never counts on top of the sale price.
double EstimateTakenOff(const CarAnalysis& a) {
  return !a.IsSold && a.SellEstimate.HasValue && a.SellEstimate.Value > 0 ? a.SellEstimate.Value : 0;
}

CostSplit SplitCosts(const CarAnalysis& a) {
  // VehicleCostTotal is purchases plus operating entries minus sales.
  return SplitCostFigures({.Purchase = a.BuyPrice,
                           .Operating = a.VehicleCostTotal - a.BuyPrice + a.SellPrice,
                           .Upgrades = a.UpgradeTotal,
                           .Value = a.SellPrice + EstimateTakenOff(a),
                           .Fixed = a.FixedCostsTotal,
                           .Energy = a.FuelCost,
                           .KmDriven = a.KmDriven,
                           .DaysHeld = a.DaysHeld});
}

CostSplit SplitCostsIndexed(const CarAnalysis& a) {
  // The estimate is a value of today: it is taken off as it stands.
  return SplitCostFigures({.Purchase = a.AdjBuyPrice,
                           .Operating = a.AdjOperatingTotal,
                           .Upgrades = a.AdjUpgradeTotal,
                           .Value = a.AdjSellPrice + EstimateTakenOff(a),
                           .Fixed = a.AdjFixedTotal,
                           .Energy = a.AdjEnergyTotal,
                           .KmDriven = a.KmDriven,
                           .DaysHeld = a.DaysHeld});
}

// Joins periods into one range unless the gap between one end and the next start exceeds
// kHoursPerYear. Expects them in date order. 2010 to 2012, 2012 to 2015 and 2018 to 2020 become
// two ranges, 2010–2015 and 2018–2020.
std::string FormatOwnershipYears(const std::vector<OwnershipPeriod>& periods) {
  if (periods.empty()) return "";
  std::vector<std::string> ranges;
  int from = yearOf(periods[0].Start);
  int to = yearOf(periods[0].End);
  for (size_t i = 1; i < periods.size(); ++i) {
    if (hoursBetween(periods[i - 1].End, periods[i].Start) > kHoursPerYear) {
      ranges.push_back(fmt::format("{}\u2013{}", from, to));
      from = yearOf(periods[i].Start);
    }
    to = yearOf(periods[i].End);
  }
  // The last range is still open when the loop ends.
  ranges.push_back(fmt::format("{}\u2013{}", from, to));
  return fmt::format("{}", fmt::join(ranges, ", "));
}

}  // namespace movantra::model
