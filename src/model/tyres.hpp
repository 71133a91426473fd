#pragma once
// Tyre sets derived from the ledger's "tires" and "seasonal_swap" tags.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/car.hpp"
#include "model/civil.hpp"

namespace movantra::model {

struct TyreSet {
  std::string Label;
  bool Active = false;
  int64_t Km = 0;
  bool KmKnown = false;
  bool HasAge = false;
  Time AgeDate{};
  bool AgeFromDOT = false;
  bool AgePreTwoK = false;
  double LastTreadMm = 0;
  double WearMmPer1000 = 0;
  bool WearKnown = false;
  int64_t ProjectedRemainingKm = 0;

  // Months since AgeDate (hours / 24 / 30.44); 0 without an age.
  double AgeMonths(Time now) const;
};

struct DOTDate {
  Time Date{};
  bool ThreeDigit = false;
};

// Manufacture date of a DOT code: WWYY (2000s) or WWY (1990s).
std::optional<DOTDate> DOTManufactureDate(std::string_view dot);

// The car's tyre sets: the active set first, then by label. currentKm 0 or
// less means not known.
std::vector<TyreSet> DeriveTyreSets(const std::vector<Entry>& entries, int64_t currentKm);

}  // namespace movantra::model
