#pragma once
// Decoding the trip log's request signals (not a public header). A value of
// the wrong type fails the whole record: 12.5 is no reading, "12" no number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "features/trips/trips.hpp"
#include "http/http.hpp"
#include "web/signals.hpp"

namespace movantra::features::tco {

inline std::string trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

inline std::optional<std::string> nullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The request's signals as one JSON object.
inline Result<nlohmann::json> signalsJSON(const http::Request& req) {
  auto sig = web::ReadSignals(req);
  if (!sig) return std::unexpected(sig.error());
  auto j = nlohmann::json::parse(sig->json(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("signals: not an object");
  return j;
}

namespace tripsig {

inline const nlohmann::json* at(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

inline Result<void> str(const nlohmann::json& j, std::string_view key, std::string& out) {
  auto* v = at(j, key);
  if (!v) return ok();
  if (!v->is_string()) return fail("{}: not a text", key);
  out = v->get<std::string>();
  return ok();
}
inline Result<void> flag(const nlohmann::json& j, std::string_view key, bool& out) {
  auto* v = at(j, key);
  if (!v) return ok();
  if (!v->is_boolean()) return fail("{}: not a boolean", key);
  out = v->get<bool>();
  return ok();
}
inline Result<void> real(const nlohmann::json& j, std::string_view key, std::optional<double>& out) {
  auto* v = at(j, key);
  if (!v) return ok();
  if (!v->is_number()) return fail("{}: not a number", key);
  out = v->get<double>();
  return ok();
}
inline Result<void> real(const nlohmann::json& j, std::string_view key, double& out) {
  std::optional<double> v;
  if (auto r = real(j, key, v); !r) return r;
  if (v) out = *v;
  return ok();
}
inline Result<void> whole(const nlohmann::json& j, std::string_view key, std::optional<int64_t>& out) {
  auto* v = at(j, key);
  if (!v) return ok();
  if (!v->is_number_integer()) return fail("{}: not a whole number", key);
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return fail("{}: out of range", key);
  out = v->get<int64_t>();
  return ok();
}

}  // namespace tripsig

inline Result<std::string> stringField(const nlohmann::json& j, std::string_view key) {
  std::string s;
  if (auto r = tripsig::str(j, key, s); !r) return std::unexpected(r.error());
  return s;
}

inline Result<gpsFix> decodeFix(const nlohmann::json& j) {
  using namespace tripsig;
  gpsFix f;
  for (auto r : {real(j, "lat", f.Lat), real(j, "lng", f.Lng), real(j, "acc", f.Acc), flag(j, "live", f.Live),
                 str(j, "tabId", f.TabID), str(j, "clientId", f.ClientID)})
    if (!r) return std::unexpected(r.error());
  return f;
}

inline Result<std::vector<gpsPoint>> decodePoints(const nlohmann::json& j) {
  std::vector<gpsPoint> out;
  auto* list = tripsig::at(j, "points");
  if (!list) return out;
  if (!list->is_array()) return fail("points: not a list");
  for (const auto& item : *list) {
    if (item.is_null()) {
      out.push_back({});
      continue;
    }
    if (!item.is_object()) return fail("points: not a point");
    gpsPoint p;
    for (auto r : {tripsig::real(item, "lat", p.Lat), tripsig::real(item, "lng", p.Lng),
                   tripsig::real(item, "acc", p.Acc)})
      if (!r) return std::unexpected(r.error());
    out.push_back(p);
  }
  return out;
}

inline Result<tripForm> decodeTripForm(const nlohmann::json& j) {
  using namespace tripsig;
  tripForm f;
  for (auto r : {str(j, "tabId", f.TabID), str(j, "date", f.Date), str(j, "purpose", f.Purpose),
                 whole(j, "start_odometer", f.StartKm), whole(j, "end_odometer", f.EndKm),
                 real(j, "distance_km", f.DistanceKm), str(j, "from_label", f.FromLabel),
                 str(j, "to_label", f.ToLabel), str(j, "note", f.Note), str(j, "client_id", f.ClientID),
                 flag(j, "billable", f.Billable), whole(j, "rate_rp_per_km", f.RateRpPerKm)})
    if (!r) return std::unexpected(r.error());
  return f;
}

inline Result<tripForm> readTripForm(const http::Request& req) {
  auto j = signalsJSON(req);
  if (!j) return std::unexpected(j.error());
  return decodeTripForm(*j);
}

// The tab id of a body that may not decode as a whole, so that the message
// about it still reaches the dialog.
inline std::string tabOfBody(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  std::string tab;
  (void)tripsig::str(j, "tabId", tab);
  return tab;
}

}  // namespace movantra::features::tco
