/*
 * Derives the figures of the trips tab by scanning the analysis; a trip without an end time counts
 * as open and stays out of the logged list and the sums.
 */
#include "views/trips.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace movantra::views {

std::optional<model::Trip> OpenTrip(const model::CarAnalysis& a) {
  for (const auto& t : a.Trips)
    if (!t.EndedAt) return t;
  return std::nullopt;
}

std::vector<model::Trip> LoggedTrips(const model::CarAnalysis& a) {
  std::vector<model::Trip> out;
  for (const auto& t : a.Trips)
    if (t.EndedAt) out.push_back(t);
  return out;
}

TripFigures TripStats(const model::CarAnalysis& a) {
  double total = 0, business = 0;
  for (const auto& t : a.Trips) {
    if (!t.EndedAt) continue;
    double d = 0;
    // A recorded distance wins over the odometer. Readings count only if both exist and do not run
    // backwards: 1000 to 1042 gives 42 km.
    if (t.DistanceKm)
      d = *t.DistanceKm;
    else if (t.StartOdometer && t.EndOdometer && *t.EndOdometer >= *t.StartOdometer)
      d = double(*t.EndOdometer - *t.StartOdometer);
    total += d;
    if (t.Purpose == "business") business += d;
  }
  TripFigures s;
  s.TotalKm = total;
  // Without distance the share stays 0 and nothing is divided. 30 business km of 80 give 37.5 +
  // 0.5, cut to 38.
  if (total > 0) s.BusinessSharePct = int(business / total * 100 + 0.5);
  return s;
}

std::string clientName(const std::optional<std::string>& clientID, const model::CarAnalysis& a) {
  if (!clientID) return {};
  for (const auto& c : a.TripClients)
    if (c.ID == *clientID) return c.Name;
  return {};
}

std::string clientRateLabel(const model::TripClient& c) {
  // Whole Rappen as francs with two decimals, computed exactly.
  int64_t rp = c.DefaultRateRpPerKm;
  // Unsigned negation also covers the smallest int64_t, whose magnitude does not fit the signed
  // type.
  uint64_t mag = rp < 0 ? uint64_t(0) - uint64_t(rp) : uint64_t(rp);
  return fmt::format("{}{}.{:02} {}/km", rp < 0 ? "-" : "", mag / 100, mag % 100, c.Currency);
}

}  // namespace movantra::views
