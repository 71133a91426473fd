// The trip log's rules: distance, duration, billing, the purpose suggested
// from the time of day, and the classification by named places.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>

#include "model/records.hpp"

namespace movantra::model {

// A DistanceKm of 0 still counts as set and hides the odometer readings. When it is unset,
// readings of 12,000 and 12,045 give 45.
double Trip::Distance() const {
  if (DistanceKm) return *DistanceKm;
  if (StartOdometer && EndOdometer && *EndOdometer >= *StartOdometer)
    return static_cast<double>(*EndOdometer - *StartOdometer);
  return 0;
}

::movantra::Duration Trip::Duration(Time now) const {
  Time end = EndedAt.value_or(now);
  if (end < StartedAt) return ::movantra::Duration{0};
  return std::chrono::duration_cast<::movantra::Duration>(end - StartedAt);
}

// A rate of 0 or less is treated as not set at each step, so the result is always positive.
int64_t Trip::EffectiveRateRpPerKm(int64_t clientDefaultRp) const {
  if (RateRpPerKm && *RateRpPerKm > 0) return *RateRpPerKm;
  if (clientDefaultRp > 0) return clientDefaultRp;
  return 70;
}

// The rate is the caller's choice; the trip's own rate is not consulted here. 12.5 km at 75 Rappen
// is 937.5 and gives 938.
int64_t Trip::AmountRp(int64_t rateRpPerKm) const {
  // std::llround rounds halves away from zero.
  return static_cast<int64_t>(std::llround(Distance() * static_cast<double>(rateRpPerKm)));
}

std::vector<std::string> TripPurposes() { return {"business", "private", "commute"}; }
std::vector<std::string> LocationKinds() { return {"home", "work", "other"}; }

LocalTime LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The reentrant form fills the local tm, so concurrent calls do not share a buffer.
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0, while chrono wants the calendar numbers: 125 and
  // 0 become January 2025.
  auto days = std::chrono::local_days{std::chrono::year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  return LocalTime{days.time_since_epoch()} + std::chrono::hours{tm.tm_hour} + std::chrono::minutes{tm.tm_min} +
         std::chrono::seconds{tm.tm_sec};
}

std::string SuggestTripPurpose(LocalTime t, int workStartHour, int workEndHour) {
  // floor rather than truncation puts times before 1970 on the right day too, and keeps t - day
  // within 0 to 24 hours.
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::weekday wd{day};
  int hour = static_cast<int>(std::chrono::floor<std::chrono::hours>(t - day).count());
  bool workday = wd != std::chrono::Saturday && wd != std::chrono::Sunday;
  // With hours 8 and 17, 16:59 is still business and 17:00 is private.
  if (workday && workStartHour <= hour && hour < workEndHour) return "business";
  return "private";
}

double haversineMeters(double lat1, double lng1, double lat2, double lng2) {
  constexpr double rad = std::numbers::pi / 180;
  double p1 = lat1 * rad, p2 = lat2 * rad;
  double dLat = (lat2 - lat1) * rad, dLng = (lng2 - lng1) * rad;
  double h = std::pow(std::sin(dLat / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dLng / 2), 2);
  // Rounding can lift the root slightly above 1 for nearly opposite points, where asin would give
  // NaN; min prevents that.
  return 12742017.6 * std::asin(std::min(1.0, std::sqrt(h)));
}

// Where places overlap, the order of the list decides, not the nearness. The pointer refers into
// places and lasts only as long as that vector is unchanged.
const NamedLocation* matchLocation(const std::vector<NamedLocation>& places, double lat, double lng) {
  for (const auto& p : places)
    if (haversineMeters(p.Lat, p.Lng, lat, lng) <= static_cast<double>(p.RadiusM)) return &p;
  return nullptr;
}

TripClassification ClassifyByLocations(const std::vector<NamedLocation>& places, double startLat, double startLng,
                                       double endLat, double endLng) {
  const NamedLocation* from = matchLocation(places, startLat, startLng);
  const NamedLocation* to = matchLocation(places, endLat, endLng);
  if (!from && !to) return {};
  // An end without a place has an empty kind, which matches neither "home" nor "work".
  std::string a = from ? from->Kind : std::string();
  std::string b = to ? to->Kind : std::string();
  TripClassification c;
  // The commute test must come first, since the next branch would claim every trip that touches
  // work. Work to an unlisted place is business; home to an unlisted place is private.
  if ((a == "home" && b == "work") || (a == "work" && b == "home")) c.Purpose = "commute";
  else if (a == "work" || b == "work") c.Purpose = "business";
  else c.Purpose = "private";
  c.StartName = from ? from->Name : std::string();
  c.EndName = to ? to->Name : std::string();
  c.Matched = true;
  return c;
}

}  // namespace movantra::model
