#include "model/analysis.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace movantra::model {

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
    if (!anyKind) {
      add(e.Category, e.Amount);
      continue;
    }
    double lines = 0;
    for (const auto& p : e.Positions) {
      sums[p.Kind.empty() ? e.Category : p.Kind] += p.Amount;
      lines += p.Amount;
    }
    if (e.Amount != lines) add(e.Category, e.Amount - lines);
  }
  for (const auto& [k, v] : a.EnergyByCategory) sums[k] += v;
  for (const auto& [k, v] : a.FixedByCategory) sums[k] += v;
  std::vector<CostBucket> out;
  for (const auto& [k, v] : sums)
    if (v > 0) out.push_back({k, v});
  std::stable_sort(out.begin(), out.end(), [](const CostBucket& x, const CostBucket& y) { return x.Amount > y.Amount; });
  return out;
}

CostSplit SplitCosts(const CarAnalysis& a) {
  CostSplit s;
  s.KmDriven = a.KmDriven;
  s.DaysHeld = a.DaysHeld;
  // The residual the vehicle cost is net of: the sale price of a sold car,
  // else the estimate when it has a value above 0; without one the whole
  // purchase price counts as spent.
  double residual = 0;
  if (a.IsSold) residual = a.SellPrice;
  else if (a.SellEstimate.HasValue && a.SellEstimate.Value > 0) residual = a.SellEstimate.Value;
  // VehicleCostTotal is purchases plus operating entries minus sales.
  const double operating = a.VehicleCostTotal - a.BuyPrice + a.SellPrice;
  s.Depreciation = std::max(0.0, a.BuyPrice - residual);
  // A negative side (a part sold on, a refund) is set off against the
  // other, so that the segments keep adding up to what was spent.
  double invest = a.UpgradeTotal, upkeep = operating - a.UpgradeTotal;
  if (invest < 0) upkeep += std::exchange(invest, 0.0);
  if (upkeep < 0) invest += std::exchange(upkeep, 0.0);
  s.Invest = std::max(0.0, invest);
  s.Upkeep = upkeep;
  s.Fixed = std::max(0.0, a.FixedCostsTotal);
  s.Energy = std::max(0.0, a.FuelCost);
  return s;
}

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
  ranges.push_back(fmt::format("{}\u2013{}", from, to));
  return fmt::format("{}", fmt::join(ranges, ", "));
}

}  // namespace movantra::model
