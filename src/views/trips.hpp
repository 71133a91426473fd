#pragma once
// Figures of the trips tab, taken from the car's analysis.
#include <optional>
#include <string>
#include <vector>

#include "model/analysis.hpp"

namespace movantra::views {

// The first trip that has not ended, if any.
std::optional<model::Trip> OpenTrip(const model::CarAnalysis& a);
// The ended trips, in the analysis's order.
std::vector<model::Trip> LoggedTrips(const model::CarAnalysis& a);

struct TripFigures {
  int BusinessSharePct = 0;  // whole percent, halves rounded up
  double TotalKm = 0;        // over the ended trips
};
TripFigures TripStats(const model::CarAnalysis& a);

// The name of the analysis's trip client with this id; empty when unset or unknown.
std::string clientName(const std::optional<std::string>& clientID, const model::CarAnalysis& a);
// The default rate as "0.70 CHF/km".
std::string clientRateLabel(const model::TripClient& c);

}  // namespace movantra::views
