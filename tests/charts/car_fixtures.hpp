#pragma once
// Small vehicle records for the tests of the overview and the charts. Every
// binary that links this pins the local time zone to Europe/Zurich, so month
// bounds, DST changes and leap days are the same on every machine.
#include <optional>
#include <string>
#include <vector>

#include "model/analysis.hpp"
#include "model/civil.hpp"

namespace movantra::testing {

// A stored date (midnight UTC, as the journal keeps dates).
model::Time day(int y, int m, int d);
// Local wall-clock time in Europe/Zurich.
model::Time local(int y, int m, int d, int hour = 0, int minute = 0);

model::Entry entry(model::Time date, std::string category, double amount, int64_t km = 0);
model::RecurringCharge charge(std::string category, double amount, std::string period,
                              std::optional<model::Time> start = std::nullopt,
                              std::optional<model::Time> end = std::nullopt);
model::EnergyGap gap(model::Time from, model::Time to, double cost);

// A car analysis over the entries (sorted by date) and charges: BuyEntry and
// SellEntry from the first "buy" and the last "sell", IsSold with a sale, and
// KmEnd the highest reading. id names the car.
model::CarAnalysis carOf(std::string id, std::vector<model::Entry> entries,
                         std::vector<model::RecurringCharge> charges = {});

}  // namespace movantra::testing
