/*
 * Provides the arithmetic from which rule functions build their amounts; nothing is stored, so
 * each result depends on its arguments alone. The marginal functions walk the tiers upward and
 * charge each slice separately, while the bracket functions choose one row for the whole value.
 * Both need rows sorted by rising bound. The two degressive functions share one loop, a decimals
 * value of 0 switching rate rounding off.
 */
#include "cantontax/rates.hpp"

#include <algorithm>
#include <cmath>

namespace movantra::cantontax {

int regYear(const Inputs& in) { return in.FirstRegistration.year; }

bool withinYearsOfReg(const model::CivilDate& firstRegistration, int year, int n) {
  int ry = firstRegistration.year;
  if (ry == 0 || n <= 0) return false;
  return ry <= year && year <= ry + n - 1;
}

double marginalTiers(std::span<const Tier> tiers, double x) {
  double lower = 0, sum = 0;
  for (const Tier& t : tiers) {
    if (!(x > lower)) break;
    sum += (std::min(x, t.upper) - lower) * t.rate;
    lower = t.upper;
  }
  return sum;
}

double marginalStartedTiers(std::span<const StepTier> tiers, double x, double start) {
  double lower = start, sum = 0;
  for (const StepTier& t : tiers) {
    if (lower >= x) break;
    // A tier without a positive step is skipped and lower stays put, so the next tier also charges
    // its range.
    if (!(t.step > 0)) continue;
    sum += t.amount * std::ceil((std::min(x, t.upper) - lower) / t.step);
    lower = t.upper;
  }
  return sum;
}

double degressiveSlabsRounded(int decimals, double x, double slab, double first, double factor) {
  if (x <= 0 || slab <= 0) return 0;
  double sum = 0;
  double scale = decimals > 0 ? std::pow(10.0, decimals) : 1;
  for (int i = 0; slab * i < x; ++i) {
    double lower = slab * i;
    double rate = std::pow(factor, i) * first / slab;
    // Rounding applies to the rate, not the sum: 0.348 × 0.86 = 0.29928 becomes 0.299 at three
    // decimals.
    if (decimals > 0) rate = std::round(rate * scale) / scale;
    sum += rate * (std::min(x, lower + slab) - lower);
  }
  return sum;
}

double degressiveSlabs(double x, double slab, double first, double factor) {
  return degressiveSlabsRounded(0, x, slab, first, factor);
}

double flatBracket(std::span<const Band> bands, double x) {
  if (bands.empty()) return 0;
  for (const Band& b : bands)
    if (b.upper >= x) return b.amount;
  return bands.back().amount;
}

double wholeValueByBand(double x, double unit, std::span<const Tier> bands) {
  if (bands.empty()) return 0;
  // This rate stays in force when x exceeds every bound.
  double rate = bands.back().rate;
  for (const Tier& b : bands)
    if (b.upper >= x) {
      rate = b.rate;
      break;
    }
  return x / unit * rate;
}

double perStartedUnit(double x, double base, double unit, double amount) {
  if (x <= base) return 0;
  return std::ceil((x - base) / unit) * amount;
}

double linear(double x, double rate) { return x * rate; }

double applyPercent(double amount, double pct) { return amount * (1 + pct / 100); }

double roundRappen5(double x) { return std::round(x * 20) / 20; }

// Thus 12.0000000001 stays 12, while 12.01 becomes 13.
double ceilFranc(double x) { return std::ceil(x - 1e-9); }

double roundHalfDown(double x) {
  double f = std::floor(x);
  return x - f > 0.5 ? f + 1 : f;
}

double truncToUnit(double x, double unit) { return std::trunc(x / unit) * unit; }

}  // namespace movantra::cantontax
