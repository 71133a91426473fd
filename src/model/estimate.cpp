#include "model/estimate.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "model/value.hpp"

namespace movantra::model {

namespace {

constexpr double kDefaultFuelPrice = 1.8;
constexpr double kDefaultElecPrice = 0.3;
constexpr double kDefaultInterest = 0.03;
constexpr double kDefaultHoldingYears = 5;
constexpr double kVignettePerYear = 100;
constexpr double kMaintReferenceKm = 15000;
const DepreciationParams kModel{0.2, 0.1, 1.25};

double defaultKmPerYear(int level) { return level == 2 ? 6000 : level == 1 ? 10000 : 15000; }

// A vehicle record carrying only what the value model reads.
Car specCar(double newPrice, int64_t firstYear, const std::string& drivetrain) {
  Car c;
  c.NewPrice = newPrice;
  c.ModelYear = firstYear;
  c.Drivetrain = drivetrain;
  return c;
}

// Whole years of age at a calendar year. An unknown first year (0) gives
// age 0, as ageYearsOf does, rather than the age of the calendar itself.
int64_t wholeYears(int64_t year, int64_t firstYear) {
  if (firstYear <= 0) return 0;
  return std::max<int64_t>(0, year - firstYear);
}

// The same month and day n years later; 29 February in a year without one
// rolls over to 1 March, as the reference arithmetic does.
Time plusCalendarYears(Time t, int n) {
  CivilDate d = civilOf(t);
  auto timeOfDay = t - truncateToDay(t);
  return Time(std::chrono::microseconds(daysFromCivil(d.year + n, d.month, d.day) * 86'400'000'000LL)) + timeOfDay;
}

struct YearlyEnergy {
  double perYear = 0;  // CHF per year, or per km when kmPerYear is 1
  bool known = false;
  bool estimated = false;
};

YearlyEnergy energyOf(const std::string& dt, double co2, double elecConsumption, double fuelPrice, double elecPrice,
                      double kmPerYear) {
  YearlyEnergy e;
  if (dt == "benzin" || dt == "diesel" || dt == "hybrid" || dt == "phev") {
    double l = litresPer100FromCO2(dt, co2);
    if (l > 0) {
      e.perYear = l / 100 * fuelPrice * kmPerYear;
      e.known = e.estimated = true;
    }
  } else if (dt == "elektro") {
    if (elecConsumption > 0) {
      e.perYear = elecConsumption / 100 * elecPrice * kmPerYear;
      e.known = true;
    }
  }
  return e;
}

}  // namespace

int ConditionFromText(std::string_view text) {
  std::string t = normDrivetrain(text);
  if (t == "excellent" || t == "neuwertig" || t == "new") return 1;
  if (t == "good" || t == "gut") return 2;
  if (t == "fair" || t == "used" || t == "gebraucht") return 3;
  if (t == "poor" || t == "reparaturbeduerftig") return 4;
  return 0;
}

double ConditionFactor(int c) {
  switch (c) {
    case 1: return 1.1;
    case 2: return 0.92;
    case 3: return 0.8;
    case 4: return 0.6;
    default: return 1.0;
  }
}

int DegressiveApplicability(int64_t bestand, bool bestandKnown, bool trendKnown, int64_t produced, double age,
                            double trendPct) {
  if ((trendKnown && trendPct <= -20) || age >= 25 || (produced >= 1 && produced <= 4999) ||
      (bestandKnown && bestand >= 1 && bestand <= 499))
    return 2;
  if ((trendKnown && trendPct < 0) || age >= 15 || (bestandKnown && bestand >= 1 && bestand <= 2999)) return 1;
  return 0;
}

double ageYearsOf(int64_t year, Time t) {
  if (year <= 0 || year > 9999) return 0;
  return yearsBetween(dateOf(static_cast<int>(year), 1, 1), t);
}

MaintTierParts maintTierParts(int64_t age, int64_t km, double newPrice) {
  age = std::max<int64_t>(0, age);
  double ageMul = age <= 3 ? 1.0 : age <= 7 ? 1.4 : age <= 12 ? 1.9 : 2.5;
  double kmMul = km < 40000 ? 1.0 : km < 100000 ? 1.4 : km < 160000 ? 1.9 : 2.5;
  MaintTierParts p;
  p.Multiplier = std::max(ageMul, kmMul);
  p.KmDominant = kmMul > ageMul;
  double rate;
  if (newPrice < 30000) {
    p.Tier = 0, p.BaseAmount = 300, rate = 0.01;
  } else if (newPrice < 80000) {
    p.Tier = 1, p.BaseAmount = 500, rate = 0.015;
  } else if (newPrice < 120000) {
    p.Tier = 2, p.BaseAmount = 800, rate = 0.02;
  } else {
    p.Tier = 3, p.BaseAmount = 1200, rate = 0.025;
  }
  p.WearRate = p.Multiplier == 1.0 ? 0.003 : p.Multiplier == 1.4 ? 0.008 : p.Multiplier == 1.9 ? 0.015 : 0.025;
  p.PriceShare = rate * p.Multiplier;
  return p;
}

double litresPer100FromCO2(std::string_view drivetrain, double co2) {
  if (co2 <= 0) return 0;
  return co2 * 100 / (normDrivetrain(drivetrain) == "diesel" ? 2640.0 : 2320.0);
}

std::string normDrivetrain(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

SpecEstimate EstimateFromSpecs(const SpecEstimateInput& in) {
  const Time asOf = in.AsOf.value_or(now());
  const std::string dt = normDrivetrain(in.Drivetrain);
  double age = ageYearsOf(in.FirstYear, asOf);
  int64_t years = wholeYears(yearOf(asOf), in.FirstYear);
  const auto& r = in.Rarity;
  int level = DegressiveApplicability(r.Bestand, r.BestandKnown, r.TrendKnown, r.Produced, age, r.TrendPct);

  double kmPerYear = in.KmPerYear > 0 ? in.KmPerYear : defaultKmPerYear(level);
  double holding = in.HoldingYears > 0 ? in.HoldingYears : kDefaultHoldingYears;
  int64_t currentKm =
      in.CurrentKm > 0 ? in.CurrentKm : static_cast<int64_t>(static_cast<double>(years) * kmPerYear);
  double interest = in.InterestRate > 0 ? in.InterestRate : kDefaultInterest;
  double fuelPrice = in.FuelPrice > 0 ? in.FuelPrice : kDefaultFuelPrice;
  double elecPrice = in.ElecPrice > 0 ? in.ElecPrice : kDefaultElecPrice;

  SpecEstimate out;
  out.Applicability = level;
  double c = ConditionFactor(in.Condition);
  Car car = specCar(in.NewPrice, in.FirstYear, dt);
  double d = DegressiveResidualAt(car, asOf, kModel) * c;
  double e = DegressiveResidualAt(car, plusCalendarYears(asOf, static_cast<int>(std::trunc(std::min(holding, 1e4)))),
                                  kModel) *
             c;
  if (in.UserValuation > 0) {
    out.ValueToday = in.UserValuation;
    out.ValueEnd = d > 0 ? in.UserValuation * e / d : in.UserValuation;
  } else {
    out.ValueToday = d;
    out.ValueEnd = e;
    out.NeedsValuation = level == 2;
  }

  CostPerKmParts& p = out.PerKm;
  double drop = out.ValueToday - out.ValueEnd;
  if (kmPerYear > 0 && holding > 0 && drop > 0) p.Depreciation = drop / (holding * kmPerYear);
  YearlyEnergy en = energyOf(dt, in.CO2Gkm, in.ElecConsumption, fuelPrice, elecPrice, 1);
  p.Energy = en.perYear;
  p.EnergyKnown = en.known;
  p.EnergyEstimated = en.estimated;
  if (kmPerYear > 0) {
    MaintTierParts m = maintTierParts(years, currentKm, in.NewPrice);
    p.Maintenance =
        ((m.PriceShare + m.WearRate) * in.NewPrice + m.BaseAmount * kmPerYear / kMaintReferenceKm) / kmPerYear;
    p.Capital = interest * out.ValueToday / kmPerYear;
    p.Vignette = kVignettePerYear / kmPerYear;
  }
  p.Total = p.Depreciation + p.Energy + p.Maintenance + p.Capital + p.Vignette;
  p.ExcludesTaxInsurance = true;
  return out;
}

bool carCollectorSuggestion(const CarAnalysis& a, std::optional<Time> nowIn) {
  if (a.IsSold || a.Car.IsCollectorVehicle) return false;
  const auto& e = a.SellEstimate;
  if (!e.HasValue || e.IsManual || e.Source != "degressive") return false;
  if (a.Rarity == "collectible") return true;
  int level = DegressiveApplicability(0, false, false, 0, ageYearsOf(a.Car.ModelYear, nowIn.value_or(now())), 0);
  return level == 2 || (level == 1 && a.Rarity == "uncommon");
}

std::pair<int64_t, int64_t> costCurveExtremes(const std::vector<CostCurvePoint>& pts) {
  if (pts.empty()) return {0, 0};
  bool someTax = false, someWithout = false;
  for (const auto& p : pts) (p.TaxKnown ? someTax : someWithout) = true;
  bool withoutTax = someTax && someWithout;
  auto total = [&](const CostCurvePoint& p) { return withoutTax && p.Tax ? p.Total - *p.Tax : p.Total; };
  size_t cheap = 0, dear = 0;
  for (size_t i = 1; i < pts.size(); ++i) {
    if (total(pts[i]) < total(pts[cheap])) cheap = i;
    if (total(pts[i]) > total(pts[dear])) dear = i;
  }
  return {pts[cheap].Year, pts[dear].Year};
}

CostCurve BuildCostCurve(const CostCurveInput& in) {
  const Time asOf = in.AsOf.value_or(now());
  const std::string dt = normDrivetrain(in.Drivetrain);
  int64_t first = in.FromYear > 0 ? in.FromYear : yearOf(asOf);
  double age = ageYearsOf(in.FirstYear, asOf);
  const auto& r = in.Rarity;
  int level = DegressiveApplicability(r.Bestand, r.BestandKnown, r.TrendKnown, r.Produced, age, r.TrendPct);
  int64_t last = std::max(in.ToYear, first);
  if (last - first >= 20) last = first + 19;

  double kmPerYear = in.KmPerYear > 0 ? in.KmPerYear : defaultKmPerYear(level);
  double interest = in.InterestRate > 0 ? in.InterestRate : kDefaultInterest;
  double fuelPrice = in.FuelPrice > 0 ? in.FuelPrice : kDefaultFuelPrice;
  double elecPrice = in.ElecPrice > 0 ? in.ElecPrice : kDefaultElecPrice;

  CostCurve out;
  out.Nominal = true;
  out.ExcludesInsurance = true;
  out.Applicability = level;
  if (in.UserValuation <= 0 && level == 2) {
    out.NeedsValuation = true;
    return out;
  }
  if (in.NewPrice <= 0 && in.UserValuation <= 0) return out;
  // The calendar beyond year 9999 has no dates; such a curve has no points.
  if (first < 1 || last > 9998) return out;

  double c = ConditionFactor(in.Condition);
  Car car = specCar(in.NewPrice, in.FirstYear, dt);
  double scale = 1;
  if (in.UserValuation > 0) {
    double t = DegressiveResidualAt(car, asOf, kModel) * c;
    if (t > 0) scale = in.UserValuation / t;
  }
  YearlyEnergy en = energyOf(dt, in.CO2Gkm, in.ElecConsumption, fuelPrice, elecPrice, kmPerYear);
  out.EnergyKnown = en.known;
  out.EnergyEstimated = en.estimated;
  bool withTax = !in.Canton.empty() && in.TaxFor;

  for (int64_t y = first; y <= last; ++y) {
    CostCurvePoint p;
    p.Year = y;
    p.Value = DegressiveResidualAt(car, dateOf(static_cast<int>(y), 1, 1), kModel) * c * scale;
    double next = DegressiveResidualAt(car, dateOf(static_cast<int>(y + 1), 1, 1), kModel) * c * scale;
    p.Depreciation = p.Value - next > 0 ? p.Value - next : 0;
    p.Energy = en.perYear;
    int64_t a = wholeYears(y, in.FirstYear);
    MaintTierParts m = maintTierParts(a, static_cast<int64_t>(static_cast<double>(a) * kmPerYear), in.NewPrice);
    p.Maintenance = (m.PriceShare + m.WearRate) * in.NewPrice + m.BaseAmount * kmPerYear / kMaintReferenceKm;
    p.Capital = p.Value * interest;
    p.Vignette = kVignettePerYear;
    if (withTax) {
      AnnualTax t = in.TaxFor(static_cast<int>(y), in.Canton);
      if (t.Confidence != 0) {
        p.Tax = t.CHF;
        p.TaxKnown = true;
        out.TaxIncluded = true;
      }
    }
    p.Total = p.Depreciation + p.Energy + p.Maintenance + p.Capital + p.Vignette + p.Tax.value_or(0);
    p.PerKm = p.Total / kmPerYear;
    out.Points.push_back(p);
  }
  auto [cheap, dear] = costCurveExtremes(out.Points);
  out.CheapestYear = cheap;
  out.DearestYear = dear;
  return out;
}

}  // namespace movantra::model
