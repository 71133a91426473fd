#include "model/cost.hpp"

#include <algorithm>

#include "model/energy.hpp"
#include "model/kinds.hpp"
#include "model/inflation.hpp"
#include "core/saturate.hpp"

namespace movantra::model {

namespace {

struct Episode {
  const Entry* buy = nullptr;
  const Entry* sell = nullptr;
  Time start{};
  Time end{};
  int64_t kmStart = 0;
  int64_t kmEnd = 0;
};

int64_t wholeDays(Time a, Time b) { return static_cast<int64_t>(hoursBetween(a, b) / 24); }

}  // namespace

std::vector<YearSlice> yearSlices(Time start, Time end) {
  std::vector<YearSlice> out;
  if (end <= start) return out;
  for (int y = yearOf(start), last = yearOf(end); y <= last; ++y) {
    Time jan1 = dateOf(y, 1, 1), next = dateOf(y + 1, 1, 1);
    YearSlice s{y, jan1 < start ? start : jan1, next > end ? end : next};
    if (s.end > s.start) out.push_back(s);
  }
  return out;
}

CarAnalysis AnalyzeCarWithParams(const Car& car, std::vector<Entry> entriesIn, std::vector<RecurringCharge> chargesIn,
                                 const AnalysisParams& params, std::vector<ValueImpairment> impairmentsIn,
                                 std::vector<Valuation> valuationsIn, std::vector<BatteryReading> readingsIn,
                                 std::optional<Time> nowIn) {
  const Time now = nowIn.value_or(model::now());
  CarAnalysis a;
  a.Car = car;
  a.Charges = std::move(chargesIn);
  a.BatteryReadings = std::move(readingsIn);
  a.Valuations = std::move(valuationsIn);
  a.ValueImpairments = std::move(impairmentsIn);
  a.DepreciationParams = params.Depreciation;
  const auto& charges = a.Charges;
  const auto& readings = a.BatteryReadings;
  const auto& valuations = a.Valuations;
  const auto& impairments = a.ValueImpairments;

  // 1. Entries by date; equal dates keep the given order.
  // Sorting indices and moving each record once is much cheaper than
  // sorting records.
  // Rows read from the journal come in date order already: they are taken
  // as they are, not moved one by one.
  auto byDate = [](const Entry& x, const Entry& y) { return x.Date < y.Date; };
  if (std::is_sorted(entriesIn.begin(), entriesIn.end(), byDate)) {
    a.Entries = std::move(entriesIn);
  } else {
    std::vector<size_t> order(entriesIn.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return entriesIn[x].Date < entriesIn[y].Date; });
    a.Entries.reserve(entriesIn.size());
    for (size_t i : order) a.Entries.push_back(std::move(entriesIn[i]));
  }
  const auto& entries = a.Entries;

  // 2-4. Ownership episodes from purchases and sales.
  std::vector<Episode> episodes;
  bool open = false;
  for (const Entry& e : entries) {
    if (e.Category == "buy") {
      if (!open) {
        episodes.push_back({&e, nullptr, e.Date, e.Date, e.Km, 0});
        open = true;
      } else if (!e.ID.empty()) {
        a.RedundantBuyIDs.insert(e.ID);
      }
    } else if (e.Category == "sell" && open) {
      Episode& ep = episodes.back();
      ep.sell = &e;
      ep.end = e.Date;
      ep.kmEnd = e.Km;
      open = false;
    }
  }
  if (open) {
    Episode& ep = episodes.back();
    ep.end = now;
    if (car.CurrentKm) {
      ep.kmEnd = *car.CurrentKm;
    } else {
      ep.kmEnd = ep.kmStart;
      for (const Entry& e : entries)
        if (e.Date >= ep.start) ep.kmEnd = std::max(ep.kmEnd, e.Km);
    }
  }
  if (episodes.empty()) {
    Episode ep{nullptr, nullptr, now, now, 0, 0};
    if (!entries.empty()) {
      ep.start = entries.front().Date;
      ep.kmEnd = car.CurrentKm ? *car.CurrentKm : entries.back().Km;
    }
    // Without a purchase the odometer was not at 0 when the records began:
    // distance counts from the first reading, so a car first recorded at
    // 52'350 km has not driven those km since.
    auto first = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.Km > 0; });
    if (first != entries.end()) {
      ep.kmStart = first->Km;
    } else if (car.CurrentKm) {
      ep.kmStart = *car.CurrentKm;
    }
    episodes.push_back(ep);
  }

  // 5. Periods and holding time.
  for (const Episode& ep : episodes) {
    a.YearsHeld += yearsBetween(ep.start, ep.end);
    if (int64_t d = wholeDays(ep.start, ep.end); d > 0) a.DaysHeld += d;
    if (int64_t d = subSaturated(ep.kmEnd, ep.kmStart); d > 0) a.KmDriven = addSaturated(a.KmDriven, d);
    a.OwnershipPeriods.push_back({ep.start, ep.end, ep.kmStart, ep.kmEnd, ep.sell == nullptr});
  }
  a.KmStart = episodes.front().kmStart;
  a.KmEnd = episodes.back().kmEnd;
  if (episodes.front().buy) a.BuyEntry = *episodes.front().buy;
  if (episodes.back().sell) a.SellEntry = *episodes.back().sell;
  a.IsSold = episodes.back().sell != nullptr;
  const Time valuationAt = episodes.back().end;

  // 6. Entries that count (ExclusionFor sees the periods and redundant buys set above).
  std::vector<const Entry*> kept;
  kept.reserve(entries.size());
  for (const Entry& e : entries)
    if (a.EntryCounts(e)) kept.push_back(&e);

  // 7. Totals by accounting role.
  double vehicleCost = 0, adjSell = 0;
  for (const Entry* e : kept) {
    double amount = e->Amount;
    double adj = amount * InflationFactor(yearOf(e->Date));
    switch (e->Role()) {
      case AccountingRole::CapitalIn:
        a.BuyPrice += amount;
        vehicleCost += amount;
        a.AdjBuyPrice += adj;
        break;
      case AccountingRole::CapitalOut:
        a.SellPrice += amount;
        vehicleCost -= amount;
        adjSell += adj;
        break;
      case AccountingRole::Operating:
        vehicleCost += amount;
        a.AdjOperatingTotal += adj;
        if (IsWorkshopKind(e->Category)) {
          a.WorkshopTotal += amount;
          a.WorkshopRepairTotal += e->RepairShare();
        } else if (e->Category == "upgrade") {
          a.UpgradeTotal += amount;
          a.AdjUpgradeTotal += adj;
        }
        break;
      case AccountingRole::Energy:
        break;
    }
  }
  a.VehicleCostTotal = vehicleCost;

  // 8. Fixed costs over the ownership periods.
  double adjFixed = 0;
  for (const RecurringCharge& c : charges) {
    double perYear = c.PeriodsPerYear() * c.Amount;
    for (const Episode& ep : episodes) {
      a.FixedByCategory[c.Category] += perYear * c.ActiveYears(ep.start, ep.end);
      for (const YearSlice& s : yearSlices(ep.start, ep.end))
        adjFixed += perYear * c.ActiveYears(s.start, s.end) * InflationFactor(s.year);
    }
  }
  for (const auto& [cat, v] : a.FixedByCategory) a.FixedCostsTotal += v;
  a.AdjFixedTotal = adjFixed;
  a.AdjSellPrice = adjSell;

  // 9. Sale-price estimate as of the end of the last period.
  a.SellEstimate =
      EstimateSellPrice(car, valuationAt, valuations, readings, impairments, a.BuyPrice, params.Depreciation);

  // 10. Residual value and net vehicle cost: the value taken off is
  // credited up to the purchase plus the investments (see SplitCostFigures).
  a.TotalCost = a.FixedCostsTotal + a.VehicleCostTotal;
  const CostSplit split = SplitCosts(a);
  const CostSplit adjSplit = SplitCostsIndexed(a);
  const double netVehicle = split.VehicleCost(), adjNetVehicle = adjSplit.VehicleCost();
  a.Appreciation = split.Appreciation;
  a.AdjAppreciation = adjSplit.Appreciation;
  double residual, adjResidual;
  const bool hasEstimate = EstimateTakenOff(a) > 0;
  if (a.IsSold) {
    residual = a.SellPrice;
    adjResidual = adjSell;
    a.AdjResidual = adjSell;
  } else if (hasEstimate) {
    residual = adjResidual = a.AdjResidual = a.SellEstimate.Value;
  } else {
    residual = a.BuyPrice;
    adjResidual = a.AdjBuyPrice;
    a.AdjResidual = 0;
  }

  // 11. Imputed interest on the average capital.
  a.ImputedInterestRate = params.ImputedRate;
  a.ImputedCapitalCost = (residual + a.BuyPrice) * 0.5 * params.ImputedRate * a.YearsHeld;
  double adjImputed = (adjResidual + a.AdjBuyPrice) * 0.5 * params.ImputedRate * a.YearsHeld;

  // 12. Energy per episode, merged.
  std::vector<EnergyResult> perEpisode;
  perEpisode.reserve(episodes.size());
  for (const Episode& ep : episodes) {
    std::vector<const Entry*> in;
    for (const Entry* e : kept)
      if (e->Date >= ep.start && e->Date <= ep.end) in.push_back(e);
    EnergyEpisode ee;
    ee.kmStart = ep.kmStart;
    ee.kmEnd = ep.kmEnd;
    ee.km = std::max<int64_t>(0, subSaturated(ep.kmEnd, ep.kmStart));
    ee.start = ep.start;
    ee.end = ep.end;
    int64_t days = wholeDays(ep.start, ep.end);
    ee.kmPerDay = days > 0 ? static_cast<double>(ee.km) / static_cast<double>(days) : 0;
    perEpisode.push_back(computeEnergy(in, ee, car, params.DefaultFuelPrice, params.DefaultElecPrice));
  }
  EnergyResult energy = mergeEnergy(perEpisode);
  a.FuelCost = energy.total;
  a.AdjEnergyTotal = energy.adjTotal;
  a.EnergyByCategory = energy.byCategory;
  a.EnergyStreams = energy.streams;
  if (energy.fuel) {
    a.FuelActual = energy.fuel->Actual;
    a.FuelGap = energy.fuel->Gap;
    a.MeasuredConsumption = energy.fuel->MeasuredConsumption;
  }

  // 13. Rates; a divisor that is not above 0 gives 0.
  const double km = static_cast<double>(a.KmDriven), days = static_cast<double>(a.DaysHeld);
  auto per = [](double v, double d) { return d > 0 ? v / d : 0.0; };
  a.CostPerKm = per(a.FixedCostsTotal + netVehicle, km);
  a.VehicleCostPerKm = per(netVehicle, km);
  a.FixedCostPerKm = per(a.FixedCostsTotal, km);
  a.FuelCostPerKm = per(a.FuelCost, km);
  a.TotalPerKm = a.FuelCostPerKm + a.CostPerKm;
  a.CostPerDay = per(a.FixedCostsTotal + netVehicle, days);
  a.ImputedCapitalCostPerKm = per(a.ImputedCapitalCost, km);
  a.ImputedCapitalCostPerDay = per(a.ImputedCapitalCost, days);
  a.AdjVehicleCostPerKm = per(adjNetVehicle, km);
  a.AdjCostPerKm = per(adjFixed + adjNetVehicle, km);
  a.AdjTotalPerKm = per(energy.adjTotal, km) + a.AdjCostPerKm;
  a.AdjImputedCapitalCostPerKm = per(adjImputed, km);
  a.AdjCostPerKmEconomic = a.AdjCostPerKm + a.AdjImputedCapitalCostPerKm;
  a.AdjTotalPerKmEconomic = a.AdjTotalPerKm + a.AdjImputedCapitalCostPerKm;
  return a;
}

}  // namespace movantra::model
