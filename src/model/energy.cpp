#include "model/energy.hpp"

#include <algorithm>

#include "model/inflation.hpp"
#include "core/saturate.hpp"

namespace movantra::model {

namespace {

constexpr int64_t kMinGapKm = 5;

struct Acc {
  std::string category;
  double actual = 0;
  double adjActual = 0;
  double calibQty = 0;
  double calibCost = 0;
  double adjCalibCost = 0;
  int64_t coveredKm = 0;
  int64_t calibKm = 0;
  int64_t lastKm = 0;
  bool hasKmBasis = false;  // some earlier fill carried an odometer reading
  bool hasFill = false;
  std::string unit;
};

// Distance a fill covers: its own Distance when at least 1, else the
// odometer advance since the previous fill that had a reading. A fill
// without a reading (km 0) covers nothing by odometer and leaves the basis
// where it was, so the next fill is measured from the last real reading.
int64_t coveredBy(const Entry& e, bool hasBasis, int64_t lastKm) {
  if (e.Distance && *e.Distance >= 1) return *e.Distance;
  if (hasBasis && e.Km > lastKm) return subSaturated(e.Km, lastKm);
  return 0;
}

void sortStreams(std::vector<EnergyStream>& s) {
  std::stable_sort(s.begin(), s.end(), [](const EnergyStream& a, const EnergyStream& b) { return a.Total > b.Total; });
}

}  // namespace

double effectiveElectricShare(double kmPerDay, const Car& car) {
  double share = car.ElectricShare;
  if (car.ElectricRangeKm > 0 && kmPerDay > 0) share = std::min(car.ElectricRangeKm, kmPerDay) / kmPerDay;
  return std::clamp(share, 0.0, 1.0);
}

double phevSplit(std::string_view category, double kmPerDay, const Car& car) {
  if (car.Drivetrain != "phev") return 1;
  double share = effectiveElectricShare(kmPerDay, car);
  if (category == "fuel") return 1 - share;
  if (category == "electricity") return share;
  return 1;
}

std::vector<EnergyGap> buildEnergyGaps(const std::vector<const Entry*>& entries, std::string_view category,
                                       int64_t kmStart, int64_t kmEnd, const std::string& unit, double consumption,
                                       double price, Time start, Time end) {
  std::vector<EnergyGap> out;
  if (consumption <= 0 || price <= 0) return out;
  int64_t prevKm = kmStart;
  Time prevDate = start;
  bool hasBasis = false;
  int64_t basisKm = 0;
  auto add = [&](int64_t toKm, Time toDate) {
    if (subSaturated(toKm, prevKm) < kMinGapKm) return;
    EnergyGap g;
    g.FromDate = prevDate;
    g.ToDate = toDate;
    g.FromKm = prevKm;
    g.ToKm = toKm;
    g.Km = subSaturated(toKm, prevKm);
    g.Unit = unit;
    g.Consumption = consumption;
    g.Cost = static_cast<double>(g.Km) / 100 * consumption * price;
    out.push_back(std::move(g));
  };
  for (const Entry* e : entries) {
    if (e->Category != category) continue;
    // A fill without an odometer reading cannot be placed on the odometer:
    // it opens no stretch and does not move the previous point.
    if (e->Km <= 0) continue;
    int64_t covered = coveredBy(*e, hasBasis, basisKm);
    add(e->Km - covered, e->Date);
    prevKm = e->Km;
    prevDate = e->Date;
    hasBasis = true;
    basisKm = e->Km;
  }
  add(kmEnd, end);
  return out;
}

EnergyResult computeEnergy(const std::vector<const Entry*>& entries, const EnergyEpisode& ep, const Car& car,
                           double defaultFuelPrice, double defaultElecPrice) {
  std::vector<Acc> accs;  // in order of first use
  auto accFor = [&](const std::string& cat) -> Acc& {
    for (auto& a : accs)
      if (a.category == cat) return a;
    accs.push_back(Acc{cat});
    return accs.back();
  };
  bool hasElecFill = false;
  for (const Entry* e : entries) {
    if (e->Category != "fuel" && e->Category != "electricity") continue;
    if (e->Category == "electricity") hasElecFill = true;
    Acc& a = accFor(e->Category);
    double f = InflationFactor(yearOf(e->Date));
    a.actual += e->Amount;
    a.adjActual += e->Amount * f;
    if (!e->Unit.empty()) a.unit = e->Unit;
    int64_t covered = coveredBy(*e, a.hasKmBasis, a.lastKm);
    if (covered > 0) {
      a.coveredKm = addSaturated(a.coveredKm, covered);
      if (e->Quantity && *e->Quantity > 0) {
        a.calibQty += *e->Quantity;
        a.calibKm = addSaturated(a.calibKm, covered);
        a.calibCost += e->Amount;
        a.adjCalibCost += e->Amount * f;
      }
    }
    if (e->Km > 0) {
      a.lastKm = e->Km;
      a.hasKmBasis = true;
    }
    a.hasFill = true;
  }

  const std::string& dt = car.Drivetrain;
  bool fuelExpected = true, elecExpected = true;
  if (dt == "benzin" || dt == "diesel" || dt == "hybrid" || dt == "gas") elecExpected = false;
  else if (dt == "elektro") fuelExpected = false;
  else if (dt == "wasserstoff") fuelExpected = elecExpected = false;
  if (hasElecFill) fuelExpected = false;
  auto hasAcc = [&](std::string_view c) {
    return std::any_of(accs.begin(), accs.end(), [&](const Acc& a) { return a.category == c; });
  };
  if (!hasAcc("fuel") && fuelExpected && car.FuelConsumptionL100km > 0) accFor("fuel");
  if (!hasAcc("electricity") && elecExpected && car.ConsumptionKwh100km > 0) accFor("electricity");

  EnergyResult r;
  for (const Acc& a : accs) {
    double consumption = 0, price = 0, measured = 0;
    if (a.calibQty > 0 && a.calibKm > 0) {
      consumption = a.calibQty / static_cast<double>(a.calibKm) * 100;
      price = a.calibCost / a.calibQty;
      measured = consumption;
    } else {
      auto [rated, carPrice] = car.RatedEnergy(a.category);
      if (rated > 0) {
        double s = std::clamp(car.DrivingStyle, 0.0, 1.0);
        double k = (s - 0.5) * 0.4;
        double style = a.category == "electricity" ? 1 + k : 1 - k;
        consumption = phevSplit(a.category, ep.kmPerDay, car) * style * rated;
        price = carPrice;
      }
    }
    if (price == 0 && consumption > 0) {
      if (a.category == "fuel") price = defaultFuelPrice;
      else if (a.category == "electricity") price = defaultElecPrice;
    }
    int64_t uncovered = subSaturated(ep.km, a.coveredKm);
    double gap = 0;
    if (uncovered > 0 && consumption > 0 && price > 0) gap = static_cast<double>(uncovered) / 100 * consumption * price;
    double ratio = (a.calibQty > 0 && a.calibKm > 0 && a.calibCost > 0) ? a.adjCalibCost / a.calibCost : 1;

    EnergyStream s;
    s.Category = a.category;
    s.Unit = !a.unit.empty() ? a.unit : (a.category == "electricity" ? "kWh" : "L");
    s.Actual = a.actual;
    s.Gap = gap;
    s.Total = a.actual + gap;
    s.MeasuredConsumption = measured;
    s.Gaps = buildEnergyGaps(entries, a.category, ep.kmStart, ep.kmEnd, s.Unit, consumption, price, ep.start, ep.end);
    r.byCategory[s.Category] = s.Total;
    r.total += s.Total;
    r.adjTotal += ratio * gap + a.adjActual;
    if (s.Category == "fuel") r.fuel = s;
    r.streams.push_back(std::move(s));
  }
  sortStreams(r.streams);
  return r;
}

EnergyResult mergeEnergy(const std::vector<EnergyResult>& results) {
  if (results.size() == 1) return results[0];
  EnergyResult out;
  std::map<std::string, double> bestActual;
  for (const auto& res : results) {
    out.total += res.total;
    out.adjTotal += res.adjTotal;
    for (const auto& s : res.streams) {
      auto it = std::find_if(out.streams.begin(), out.streams.end(),
                             [&](const EnergyStream& j) { return j.Category == s.Category; });
      if (it == out.streams.end()) {
        out.streams.push_back(s);
        it = std::prev(out.streams.end());
        it->MeasuredConsumption = 0;
      } else {
        it->Actual += s.Actual;
        it->Gap += s.Gap;
        it->Total += s.Total;
        it->Gaps.insert(it->Gaps.end(), s.Gaps.begin(), s.Gaps.end());
        if (!s.Unit.empty()) it->Unit = s.Unit;
      }
      if (s.MeasuredConsumption > 0) {
        double& best = bestActual[s.Category];  // starts at 0
        if (s.Actual >= best) {
          best = s.Actual;
          it->MeasuredConsumption = s.MeasuredConsumption;
        }
      }
    }
  }
  for (const auto& s : out.streams) {
    out.byCategory[s.Category] = s.Total;
    if (s.Category == "fuel") out.fuel = s;
  }
  sortStreams(out.streams);
  return out;
}

}  // namespace movantra::model
