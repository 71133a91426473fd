/*
 * Turns the JSON sent with a request into the trip log's records and reports bad input as an error
 * Result. signalsJSON comes first and guarantees an object; the decoders then look up their keys
 * in it, and readTripForm chains both steps for a trip form. tabOfBody works on the raw body
 * instead and gives no error at all.
 */
#pragma once
// Decoding the trip log's request signals (not a public header). A value of
// the wrong type fails the whole record: 12.5 is no reading, "12" no number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/jsonfield.hpp"
#include "core/text.hpp"
#include "features/trips/trips.hpp"
#include "http/http.hpp"
#include "web/signals.hpp"

namespace movantra::features::trips {

inline std::optional<std::string> nullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The request's signals as one JSON object.
inline Result<nlohmann::json> signalsJSON(const http::Request& req) {
  auto sig = MOVANTRA_TRY(web::ReadSignals(req));
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // which the next check catches together with valid JSON such as [1].
  auto j = nlohmann::json::parse(sig.json(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("signals: not an object");
  return j;
}

inline Result<std::string> stringField(const nlohmann::json& j, std::string_view key) {
  std::string s;
  MOVANTRA_TRY(readField(j, key, s));
  return s;
}

inline Result<GpsFix> decodeFix(const nlohmann::json& j) {
  GpsFix f;
  // The list is built in full before the loop starts, so all the fields are read, and the first
  // failure in list order is the one returned.
  for (auto r : {readField(j, "lat", f.Lat), readField(j, "lng", f.Lng), readField(j, "acc", f.Acc),
                 readField(j, "live", f.Live), readField(j, "tabId", f.TabID), readField(j, "clientId", f.ClientID)})
    if (!r) return std::unexpected(r.error());
  return f;
}

inline Result<std::vector<GpsPoint>> decodePoints(const nlohmann::json& j) {
  std::vector<GpsPoint> out;
  auto* list = presentField(j, "points");
  // Without a list there are no points, which is no error; a value of another type is.
  if (!list) return out;
  if (!list->is_array()) return fail("points: not a list");
  for (const auto& item : *list) {
    if (item.is_null()) {
      // A null entry becomes a default point, so the output keeps the positions of the input:
      // [null, {...}] gives two points.
      out.push_back({});
      continue;
    }
    if (!item.is_object()) return fail("points: not a point");
    GpsPoint p;
    for (auto r : {readField(item, "lat", p.Lat), readField(item, "lng", p.Lng), readField(item, "acc", p.Acc)})
      if (!r) return std::unexpected(r.error());
    out.push_back(p);
  }
  return out;
}

inline Result<TripForm> decodeTripForm(const nlohmann::json& j) {
  TripForm f;
  for (auto r :
       {readField(j, "tabId", f.TabID), readField(j, "date", f.Date), readField(j, "purpose", f.Purpose),
        readField(j, "start_odometer", f.StartKm), readField(j, "end_odometer", f.EndKm),
        readField(j, "distance_km", f.DistanceKm), readField(j, "from_label", f.FromLabel),
        readField(j, "to_label", f.ToLabel), readField(j, "note", f.Note), readField(j, "client_id", f.ClientID),
        readField(j, "billable", f.Billable), readField(j, "rate_rp_per_km", f.RateRpPerKm)})
    if (!r) return std::unexpected(r.error());
  return f;
}

inline Result<TripForm> readTripForm(const http::Request& req) {
  auto j = MOVANTRA_TRY(signalsJSON(req));
  return decodeTripForm(j);
}

// The tab id of a body that may not decode as a whole, so that the message
// about it still reaches the dialog.
inline std::string tabOfBody(std::string_view body) {
  // Just this one key is looked at, so a body whose distance_km has the wrong type can still give
  // its tab id.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  std::string tab;
  (void)readField(j, "tabId", tab);
  return tab;
}

}  // namespace movantra::features::trips
