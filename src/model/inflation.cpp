#include "model/inflation.hpp"

#include <cmath>
#include <cstdint>

namespace movantra::model {

namespace {

constexpr int kFirstYear = 1942;
constexpr double kRates[] = {
#include "model/inflation_table.inc"
};
constexpr int kLastYear = kFirstYear + static_cast<int>(sizeof kRates / sizeof kRates[0]) - 1;
static_assert(kLastYear == kInflationReferenceYear);
constexpr double kMissingYearFactor = 1.015;

}  // namespace

double InflationFactor(int year) {
  if (year >= kInflationReferenceYear) return 1;
  double f = 1;
  int k = year + 1;
  if (k < kFirstYear) {
    // Years without a row (before 1942) count with a fixed default rate,
    // multiplied year by year like the table; only absurdly early years
    // take the power in one step.
    int64_t missing = static_cast<int64_t>(kFirstYear) - k;
    if (missing <= 10000) {
      for (int64_t i = 0; i < missing; ++i) f *= kMissingYearFactor;
    } else {
      f = std::pow(kMissingYearFactor, static_cast<double>(missing));
    }
    k = kFirstYear;
  }
  for (; k <= kInflationReferenceYear; ++k) f *= 1 + kRates[k - kFirstYear];
  return f;
}

}  // namespace movantra::model
