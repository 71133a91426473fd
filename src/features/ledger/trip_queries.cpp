// The trip log's reads and settings: plain reads of the trip tables, which
// every analysis of a car carries.
#include <fmt/format.h>

#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/rows.hpp"
#include "features/ledger/trip_rows.hpp"
#include "settings/settings.hpp"

namespace movantra::features::ledger {

using rows::Cols;

namespace {

// The order is a contract with scanTrip, which takes the values by position: a column added,
// dropped or moved here needs the same change there. The has_track subquery refers to trips.id, so
// a query using this list must select from trips without an alias.
constexpr std::string_view kTripColumns =
    "id, car_id, owner_profile_id, started_at, ended_at, start_odometer, end_odometer, distance_km, "
    "distance_estimated, source, purpose, from_label, to_label, note, "
    "EXISTS(SELECT 1 FROM trip_points p WHERE p.trip_id = trips.id) AS has_track, "
    "client_id, billable, rate_rp_per_km, billed_at, created_at, updated_at";

// scanTripClient reads these by position, so both change together.
constexpr std::string_view kClientColumns =
    "id, owner_profile_id, name, address, default_rate_rp_per_km, currency, created_at";

// An empty id stands for the default profile, so the settings reads below work without a profile
// at hand.
std::string profileOr(std::string_view id) {
  return id.empty() ? std::string(settings::kDefaultProfile) : std::string(id);
}

// Looks for a row stored under exactly this profile and ignores its value, so a row holding an
// empty text counts as well. A failed query answers false, the same as no row.
bool hasOwnRow(db::Conn& db, const std::string& profile, std::string_view key) {
  auto r = db.queryValue<int64_t>("SELECT COUNT(*) FROM settings WHERE profile_id = ? AND key = ?", profile, key);
  return r && *r > 0;
}

}  // namespace

// The remainder is negative for times before 1970, so it is shifted to count forward from the
// second below: a quarter second before the epoch gives -250000, which becomes 750000. The
// six-digit padding keeps the texts equally long, which sorting as text depends on.
std::string dbTime(model::Time t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  if (us < 0) us += 1000000;
  return fmt::format("{}.{:06d}+00:00", model::formatSQLiteTime(t), us);
}

// Each call on k takes the next column, so the assignments must stay in the order of kTripColumns.
// Only an unreadable started_at is reported as an error. Labels and notes that are NULL become
// empty strings, while the end, the odometers, the distance, the client, the rate and the billing
// time are read as optional values.
Result<void> scanTrip(const db::Rows& r, model::Trip& t) {
  Cols k(r);
  t.ID = k.text();
  t.CarID = k.text();
  t.OwnerProfileID = k.text();
  auto started = k.time();
  if (!started) return wrapErr(started.error(), "scan trip");
  t.StartedAt = *started;
  t.EndedAt = k.optTime();
  t.StartOdometer = k.optInteger();
  t.EndOdometer = k.optInteger();
  t.DistanceKm = k.optReal();
  t.DistanceEstimated = k.flag();
  t.Source = k.text();
  t.Purpose = k.text();
  t.FromLabel = k.optText().value_or("");
  t.ToLabel = k.optText().value_or("");
  t.Note = k.optText().value_or("");
  t.HasTrack = k.flag();
  t.ClientID = k.optText();
  t.Billable = k.flag();
  t.RateRpPerKm = k.optInteger();
  t.BilledAt = k.optTime();
  t.CreatedAt = k.stamp();
  t.UpdatedAt = k.stamp();
  return ok();
}

// Follows the order of kClientColumns. A NULL address becomes an empty string.
Result<void> scanTripClient(const db::Rows& r, model::TripClient& c) {
  Cols k(r);
  c.ID = k.text();
  c.OwnerProfileID = k.text();
  c.Name = k.text();
  c.Address = k.optText().value_or("");
  c.DefaultRateRpPerKm = k.integer();
  c.Currency = k.text();
  c.CreatedAt = k.stamp();
  return ok();
}

// Each bound falls back on its own: if only a start of 8 can be read, the result is {8, 19}, and
// with neither it is {6, 19}.
std::pair<int, int> Queries::workHours(std::string_view profileID) const {
  settings::Store s(*db_, profileOr(profileID));
  auto start = s.GetInt("work_hours_start");
  auto end = s.GetInt("work_hours_end");
  return {start ? static_cast<int>(*start) : 6, end ? static_cast<int>(*end) : 19};
}

// A setting that is absent or can't be read counts as false, so a track is kept only on an
// explicit yes.
bool Queries::keepTrack(std::string_view profileID) const {
  auto v = settings::Store(*db_, profileOr(profileID)).GetBool("trip_keep_track");
  return v && *v;
}

roaddistance::Provider Queries::routingProvider(std::string_view profileID) const {
  // The URL and the key are taken as a pair: a profile's own service never
  // receives the key stored for the profile "default".
  std::string profile = profileOr(profileID);
  // Without a routing_url row of its own the profile is swapped as a whole, before anything is
  // read. A member who stored only a routing_key therefore gets the default profile's URL and key,
  // and the member's own key goes unused.
  if (!hasOwnRow(*db_, profile, "routing_url")) profile = std::string(settings::kDefaultProfile);
  settings::Store s(*db_, profile);
  std::string url = s.GetWithDefault("routing_url", "");
  std::string key;
  // The key is read only when the profile that supplied the URL has a key row itself. Otherwise it
  // stays empty and the service is called without the default's key.
  if (hasOwnRow(*db_, profile, "routing_key")) key = s.GetWithDefault("routing_key", "");
  auto provider = roaddistance::New(url, key);
  // A member's own service may not reach this machine or its network; the
  // owner's may (it may run on the LAN).
  provider.PublicOnly = profile != settings::kDefaultProfile;
  return provider;
}

// Reads the trips of many cars in one query and sorts them into lists by car. A car without trips
// gets no entry, so callers must expect a missing key. One row that fails to scan fails the whole
// read; no partial result is returned.
Result<ByCar<model::Trip>> Queries::getTripsByCar(const std::vector<std::string>& carIDs) const {
  ByCar<model::Trip> out;
  if (carIDs.empty()) return out;
  std::vector<db::Value> args(carIDs.begin(), carIDs.end());
  // The rows arrive newest first across all cars, and appending keeps that order within each car's
  // list. created_at settles the order of trips with the same start.
  auto sql = fmt::format("SELECT {} FROM trips WHERE car_id IN ({}) ORDER BY started_at DESC, created_at DESC",
                         kTripColumns, placeholders(carIDs.size()));
  auto rows = db_->queryValues(sql, args);
  if (!rows) return wrapErr(rows.error(), "query trips");
  while (true) {
    auto more = rows->next();
    if (!more) return wrapErr(more.error(), "query trips");
    if (!*more) break;
    model::Trip t;
    MOVANTRA_TRY(scanTrip(*rows, t));
    // Using t.CarID as the key beside the move is sound: std::move is only a cast, and t is
    // emptied inside push_back, after the list has been found.
    out[t.CarID].push_back(std::move(t));
  }
  return out;
}

// The lookup goes by id alone. A caller that must know whose trip it is checks OwnerProfileID and
// CarID in the result.
Result<model::Trip> Queries::GetTrip(std::string_view id) const {
  auto row = db_->queryRow(fmt::format("SELECT {} FROM trips WHERE id = ?", kTripColumns), id);
  if (!row) return wrapErr(row.error(), "scan trip");
  model::Trip t;
  MOVANTRA_TRY(scanTrip(*row, t));
  return t;
}

// The points come in seq order, the order of the track; a trip without points gives an empty list.
Result<std::vector<model::LatLng>> Queries::getTripTrack(std::string_view tripID) const {
  std::vector<model::LatLng> out;
  auto r = rows::each(db_->query("SELECT lat, lng FROM trip_points WHERE trip_id = ? ORDER BY seq ASC", tripID),
                      "query trip track", "scan trip point", [&](const db::Rows& row) -> Result<void> {
                        model::LatLng p;
                        if (auto s = row.scan(p.Lat, p.Lng); !s) return s;
                        out.push_back(p);
                        return ok();
                      });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<model::NamedLocation>> Queries::getNamedLocations(std::string_view profileID) const {
  std::vector<model::NamedLocation> out;
  auto r = rows::each(db_->query("SELECT id, owner_profile_id, name, lat, lng, radius_m, kind, created_at "
                                 "FROM named_locations WHERE owner_profile_id = ? ORDER BY kind, name",
                                 profileID),
                      "query named locations", "scan named location", [&](const db::Rows& row) -> Result<void> {
                        Cols k(row);
                        model::NamedLocation l;
                        l.ID = k.text();
                        l.OwnerProfileID = k.text();
                        l.Name = k.text();
                        l.Lat = k.real();
                        l.Lng = k.real();
                        l.RadiusM = k.integer();
                        l.Kind = k.text();
                        l.CreatedAt = k.stamp();
                        out.push_back(std::move(l));
                        return ok();
                      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Shares its columns and scan function with GetTripClient, so a client looks the same from the
// list and from the single read.
Result<std::vector<model::TripClient>> Queries::getTripClients(std::string_view profileID) const {
  std::vector<model::TripClient> out;
  auto rows = db_->query(
      fmt::format("SELECT {} FROM trip_clients WHERE owner_profile_id = ? ORDER BY name", kClientColumns), profileID);
  if (!rows) return wrapErr(rows.error(), "query trip clients");
  while (true) {
    auto more = rows->next();
    if (!more) return wrapErr(more.error(), "query trip clients");
    if (!*more) break;
    model::TripClient c;
    if (auto s = scanTripClient(*rows, c); !s) return wrapErr(s.error(), "scan trip client");
    out.push_back(std::move(c));
  }
  return out;
}

Result<model::TripClient> Queries::GetTripClient(std::string_view id) const {
  auto row = db_->queryRow(fmt::format("SELECT {} FROM trip_clients WHERE id = ?", kClientColumns), id);
  if (!row) return wrapErr(row.error(), "scan trip client");
  model::TripClient c;
  if (auto s = scanTripClient(*row, c); !s) return wrapErr(s.error(), "scan trip client");
  return c;
}

}  // namespace movantra::features::ledger
