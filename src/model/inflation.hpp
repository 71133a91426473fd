#pragma once
// Inflation index: every money figure is also reported at the price level
// of the reference year 2026.

namespace movantra::model {

inline constexpr int kInflationReferenceYear = 2026;

// Factor that brings an amount of year y to reference-year prices: the
// product of (1 + rate) over the years after y up to 2026; a year without a
// rate counts 1.015. Years from 2026 on give 1.
double InflationFactor(int year);

}  // namespace movantra::model
