#pragma once
// The per-car cost analysis: what a vehicle cost while it was owned, per
// kilometre and per day, with its sale-price estimate, imputed interest and
// every money figure also at reference-year prices.
#include <optional>
#include <vector>

#include "model/analysis.hpp"
#include "model/car.hpp"
#include "model/civil.hpp"
#include "model/value.hpp"

namespace movantra::model {

// A pure computation over loaded rows; entries may come in any order. now
// is the time of the analysis (the clock when absent). Fills every figure of
// the record; the read side completes rarity, plate group, charge mix,
// service history, trips, role and sale mark. The rows end up in the record:
// hand them over with std::move where the caller has no further use for them.
CarAnalysis AnalyzeCarWithParams(const Car& car, std::vector<Entry> entries, std::vector<RecurringCharge> charges,
                                 const AnalysisParams& params, std::vector<ValueImpairment> impairments,
                                 std::vector<Valuation> valuations, std::vector<BatteryReading> readings,
                                 std::optional<Time> now = std::nullopt);

struct YearSlice {
  int year = 0;
  Time start{};
  Time end{};
};

// The parts of [start, end] in each calendar year (UTC), in year order.
std::vector<YearSlice> yearSlices(Time start, Time end);

}  // namespace movantra::model
