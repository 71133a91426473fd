#pragma once
// Rate and rounding functions shared by the rule functions. All arithmetic is
// in double precision; tables whose last band is open end in kOpen.
#include <limits>
#include <span>

#include "cantontax/cantontax.hpp"

namespace movantra::cantontax {

inline constexpr double kOpen = std::numeric_limits<double>::infinity();

// (upper bound, rate per unit)
struct Tier {
  double upper;
  double rate;
};
// (upper bound, step width, amount per step)
struct StepTier {
  double upper;
  double step;
  double amount;
};
// (upper bound, flat amount)
struct Band {
  double upper;
  double amount;
};

// Year of the first registration, 0 when unknown.
int regYear(const Inputs& in);
// The registration year and the n − 1 years after it; false when the
// registration is unknown or n <= 0.
bool withinYearsOfReg(const model::CivilDate& firstRegistration, int year, int n);

// Each tier charges its share of x at its own rate.
double marginalTiers(std::span<const Tier> tiers, double x);
// Each tier charges started steps of x above start; a started step counts in full.
double marginalStartedTiers(std::span<const StepTier> tiers, double x, double start);
// Slabs of width slab from 0; slab i at factor^i × first ÷ slab per unit, that
// rate rounded to decimals places when decimals > 0.
double degressiveSlabsRounded(int decimals, double x, double slab, double first, double factor);
double degressiveSlabs(double x, double slab, double first, double factor);
// Amount of the first band whose bound holds x; past the last, the last amount.
double flatBracket(std::span<const Band> bands, double x);
// The whole of x at the rate of the band that holds x: x ÷ unit × rate.
double wholeValueByBand(double x, double unit, std::span<const Tier> bands);
// ceil((x − base) ÷ unit) × amount above base, else 0.
double perStartedUnit(double x, double base, double unit, double amount);
double linear(double x, double rate);
// amount × (1 + pct ÷ 100); a discount is a negative pct.
double applyPercent(double amount, double pct);

// To the nearest 0.05, halves away from zero.
double roundRappen5(double x);
// Next whole franc; a whole amount carrying float noise below 1e-9 stays put.
double ceilFranc(double x);
// Nearest whole number, an exact half going down.
double roundHalfDown(double x);
double truncToUnit(double x, double unit);

}  // namespace movantra::cantontax
