// Live trip recording: start, waypoints, point batches and the stop, with
// the rules the trip dialog's form shares with the dialog commands.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/trips/signals.hpp"
#include "features/trips/trips.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "model/event.hpp"

namespace movantra::features::trips {

using nlohmann::json;

// Haversine formula on a sphere: inputs are degrees, the result is kilometres. The factor is twice
// the mean Earth radius of 6371.0088 km. One degree of latitude, from 47 to 48 on the same
// meridian, gives about 111.2 km.
double haversineKm(double lat1, double lng1, double lat2, double lng2) {
  constexpr double rad = std::numbers::pi / 180;
  double p1 = lat1 * rad, p2 = lat2 * rad;
  double dLat = (lat2 - lat1) * rad, dLng = (lng2 - lng1) * rad;
  double h = std::pow(std::sin(dLat / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dLng / 2), 2);
  // Rounding can push the root slightly above 1 for points on opposite sides of the globe, and
  // asin would then return NaN; min keeps it in range.
  return 12742.0176 * std::asin(std::min(1.0, std::sqrt(h)));
}

// Adds the straight legs between neighbours, so the order of the points matters. An empty track or
// a single point gives 0.
double haversineSumKm(const std::vector<model::LatLng>& points) {
  double sum = 0;
  for (size_t i = 1; i < points.size(); ++i)
    sum += haversineKm(points[i - 1].Lat, points[i - 1].Lng, points[i].Lat, points[i].Lng);
  return sum;
}

// Average speed as a whole number, with 0 standing for "no usable value": no time has passed, or
// the result lies outside 0 to 299. 45 km in half an hour gives 90; 10 km after one minute would
// be 600 and gives 0.
int64_t driveAvgKmh(model::Time startedAt, double km, model::Time now) {
  double hours = model::hoursBetween(startedAt, now);
  if (!(hours > 0)) return 0;
  double speed = km / hours;
  if (speed < 0 || speed > 299) return 0;
  return static_cast<int64_t>(std::llround(speed));
}

int64_t driveAvgKmh(model::Time startedAt, double km) { return driveAvgKmh(startedAt, km, model::now()); }

// The match is exact and case-sensitive, so an empty text or "Private" is stored as "business".
std::string normalizePurpose(std::string_view p) {
  if (p == "commute" || p == "private" || p == "business") return std::string(p);
  return "business";
}

// A typed distance above 0 wins over the readings. Readings 12000 and 12045 give 45 km from
// "odometer"; with 47.5 typed as well, the result is 47.5 from "manual". Equal readings give 0 km,
// while a missing reading or an end below the start gives no distance at all.
DistanceAndSource formDistance(std::optional<double> km, std::optional<int64_t> start, std::optional<int64_t> end) {
  if (km && *km > 0) return {km, "manual"};
  if (start && end && *end >= *start) return {static_cast<double>(*end - *start), "odometer"};
  return {std::nullopt, "odometer"};
}

double formDistanceShown(double km) { return std::round(km * 10) / 10; }

// The form shows one decimal, so saving it untouched would round the stored value. If 12.345 is
// stored, the form shows 12.3; when 12.3 comes back, 12.345 is kept. Any other value, or none, is
// taken as sent.
std::optional<double> editedDistance(std::optional<double> sent, std::optional<double> stored) {
  if (sent && stored && std::abs(*sent - formDistanceShown(*stored)) < 1e-9) return stored;
  return sent;
}

// ---- helpers of the commands

std::string TripCommands::actingProfileID(const http::Request& req) const {
  return ledger::actingProfile(cmds_.profileOf, req);
}

// Loads the trip first because the access check needs its car. An empty result means the request
// is finished: callers return at once and write nothing more.
std::optional<model::Trip> TripCommands::tripForAccess(http::ResponseWriter& w, const http::Request& req,
                                                       std::string_view tripID) const {
  auto t = ledger::Queries(*cmds_.writer).GetTrip(tripID);
  if (!t) {
    http::plainText(w, 404, "Trip not found");
    return std::nullopt;
  }
  auto [profile, allowed] = cmds_.requireCarAccess(w, req, t->CarID, model::Access::Edit);
  if (!allowed) return std::nullopt;
  return std::move(*t);
}

// A client that is unknown or belongs to another profile is dropped without an error, and a rate
// of 0 or less counts as not given. The billable flag is kept even when no client remains.
TripCommands::Billing TripCommands::billingValues(const TripForm& f, std::string_view profileID) const {
  Billing b;
  std::string id(trimSpace(f.ClientID));
  if (!id.empty()) {
    auto c = ledger::Queries(*cmds_.writer).GetTripClient(id);
    if (c && c->OwnerProfileID == profileID) b.clientID = id;
  }
  b.billable = f.Billable ? 1 : 0;
  if (f.RateRpPerKm && *f.RateRpPerKm > 0) b.rate = f.RateRpPerKm;
  return b;
}

void TripCommands::advanceOdometer(std::string_view carID, std::optional<int64_t> endKm) const {
  if (!endKm) return;
  // The condition sits inside the UPDATE, so the car's reading can only rise. With the car at
  // 50000, a trip ending at 49800 changes nothing; a car with no reading takes the trip's value.
  auto r = cmds_.writer->exec("UPDATE cars SET current_km = ? WHERE id = ? AND (current_km IS NULL OR current_km < ?)",
                              *endKm, carID, *endKm);
  if (!r) log::Error("failed to advance odometer from trip", {{"error", r.error()}, {"carID", std::string(carID)}});
}

// Returns 0 both for an unknown car and for one without a reading, so callers can't tell the two
// apart.
int64_t TripCommands::carCurrentKm(std::string_view carID) const {
  auto car = ledger::Queries(*cmds_.writer).GetCar(carID);
  if (!car) return 0;
  return car->CurrentKm.value_or(0);
}

// ---- points

Result<void> TripCommands::appendTripPoint(std::string_view tripID, double lat, double lng, double acc) const {
  // The number and the insert in one statement: two overlapping requests of
  // one trip never read the same number.
  std::optional<double> accuracy;
  // An accuracy of 0 or less is stored as NULL, meaning unknown.
  if (acc > 0) accuracy = acc;
  // MAX without GROUP BY yields one row even when the trip has no points, so the SELECT still
  // inserts; COALESCE then turns the NULL into number 0. The trip id is bound twice, once as a
  // value and once for the filter.
  MOVANTRA_TRY(cmds_.writer->exec(
      "INSERT INTO trip_points (trip_id, seq, lat, lng, accuracy_m, captured_at) "
      "SELECT ?, COALESCE(MAX(seq)+1, 0), ?, ?, ?, CURRENT_TIMESTAMP FROM trip_points WHERE trip_id = ?",
      tripID, lat, lng, accuracy, tripID));
  return ok();
}

// Stores the points that pass both gates and returns how many were stored. The spacing is measured
// from the trip's last stored point, so the gate also holds across the border between two batches.
int TripCommands::appendGatedBatch(std::string_view tripID, const std::vector<GpsPoint>& points) const {
  std::optional<model::LatLng> ref;
  if (auto row = cmds_.writer->queryRow("SELECT lat, lng FROM trip_points WHERE trip_id = ? ORDER BY seq DESC LIMIT 1",
                                        tripID)) {
    model::LatLng p;
    if (row->scan(p.Lat, p.Lng)) ref = p;
  }
  int stored = 0;
  for (const auto& p : points) {
    if (p.Acc > kMaxAccuracyM) continue;
    // Compared with the last stored point, not the last received one: a slow crawl in tiny steps
    // is still recorded once the steps add up. The first point of an empty trip has nothing to be
    // compared with and passes.
    if (ref && haversineKm(ref->Lat, ref->Lng, p.Lat, p.Lng) * 1000 < kMinSpacingM) continue;
    if (auto r = appendTripPoint(tripID, p.Lat, p.Lng, p.Acc); !r) {
      log::Error("failed to append gated point", {{"error", r.error()}, {"tripID", std::string(tripID)}});
      continue;
    }
    // Moves on only after a successful insert, so a point that failed to store never becomes the
    // reference for the next one.
    ref = model::LatLng{p.Lat, p.Lng};
    ++stored;
  }
  return stored;
}

// Recomputes the whole sum from the table instead of adding to the stored distance, so repeated
// calls can't drift or count a leg twice.
Result<double> TripCommands::gpsDistanceKm(std::string_view tripID) const {
  auto rows = MOVANTRA_TRY(
      cmds_.writer->query("SELECT lat, lng FROM trip_points WHERE trip_id = ? ORDER BY seq ASC", tripID));
  std::vector<model::LatLng> points;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    model::LatLng p;
    MOVANTRA_TRY(rows.scan(p.Lat, p.Lng));
    points.push_back(p);
  }
  return haversineSumKm(points);
}

// Also switches the trip's source to "gps". A trip started without a fix therefore takes the GPS
// path in StopTrip once a waypoint or a batch has been stored. A distance that is 0 or could not
// be read is written as NULL.
void TripCommands::updateLiveDistance(std::string_view tripID, double km, bool ok, std::string_view failMsg) const {
  std::optional<double> distance;
  if (ok && km > 0) distance = km;
  auto r = cmds_.writer->exec(
      "UPDATE trips SET distance_km = ?, distance_estimated = 1, source = 'gps', updated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?",
      distance, tripID);
  if (!r) log::Error(failMsg, {{"error", r.error()}, {"id", std::string(tripID)}});
}

// Picks the best distance at hand: the routed one if it is positive, otherwise the sum of straight
// legs. A disabled provider, a track above kMaxRoutedPoints or a failed routing call all fall back
// to that sum, so routing trouble never blocks a stop. Fewer than two points give 0, which the
// caller stores as NULL.
double TripCommands::finalTripDistanceKm(const Context& ctx, std::string_view profileID,
                                         std::string_view tripID) const {
  ledger::Queries q(*cmds_.writer);
  auto track = q.getTripTrack(tripID);
  if (!track || track->size() < 2) return 0;
  double floor = haversineSumKm(*track);
  auto provider = q.routingProvider(profileID);
  if (!provider.Enabled() || track->size() > kMaxRoutedPoints) return floor;
  auto km = provider.RouteDistanceKm(ctx, *track);
  if (!km) {
    log::Warn("trip routing failed, using haversine floor", {{"error", km.error()}, {"tripID", std::string(tripID)}});
    return floor;
  }
  return *km > 0 ? *km : floor;
}

// A trip with a single point reports it as both start and end. found is set only after both reads
// worked; a failure returns a fresh value, never a half-filled one.
TripCommands::Endpoints TripCommands::tripEndpoints(std::string_view tripID) const {
  Endpoints e;
  auto first = cmds_.writer->queryRow("SELECT lat, lng FROM trip_points WHERE trip_id = ? ORDER BY seq ASC LIMIT 1",
                                      tripID);
  if (!first || !first->scan(e.startLat, e.startLng)) return {};
  first->close();
  auto last = cmds_.writer->queryRow("SELECT lat, lng FROM trip_points WHERE trip_id = ? ORDER BY seq DESC LIMIT 1",
                                     tripID);
  if (!last || !last->scan(e.endLat, e.endLng)) return {};
  e.found = true;
  return e;
}

// ---- commands

void TripCommands::StartTrip(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [profile, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  GpsFix fix;
  // A body that can't be read leaves the fix empty, and the trip then starts as an odometer trip
  // instead of being refused.
  if (auto j = signalsJSON(req)) {
    if (auto f = decodeFix(*j)) fix = std::move(*f);
  }

  // A repeated start, such as a second click, answers with the id of the trip already open. It
  // adds no row and sends no "trip.started"; a live request only gets its drive view shown again.
  if (auto open = cmds_.writer->queryValue<std::string>("SELECT id FROM trips WHERE car_id = ? AND ended_at IS NULL",
                                                        carID)) {
    if (fix.Live) cmds_.publish({.Type = "ui.drive.show", .CarID = carID, .TripID = *open, .SourceTabID = fix.TabID});
    w.header().set("X-Trip-Id", *open);
    w.writeHeader(204);
    return;
  }

  ledger::Queries q(*cmds_.writer);
  bool hasGPS = fix.hasFix();
  std::optional<int64_t> startKm;
  if (!hasGPS) {
    // Two layers of optional: the outer one is empty when no row is found, the inner one when the
    // car has no reading.
    if (auto km = cmds_.writer->queryValue<std::optional<int64_t>>("SELECT current_km FROM cars WHERE id = ?", carID))
      startKm = *km;
  }
  std::string id = newULID();
  auto [workStart, workEnd] = q.workHours(profile);
  // Only a first suggestion from the local time and the profile's work hours; stopGPSTrip replaces
  // it when named places match.
  std::string purpose = model::SuggestTripPurpose(opts_.localNow(), workStart, workEnd);
  std::optional<std::string> clientID;
  if (!fix.ClientID.empty()) {
    auto c = q.GetTripClient(fix.ClientID);
    if (c && c->OwnerProfileID == profile) clientID = fix.ClientID;
  }
  // Billable follows the client: it is 1 only when an owned client was accepted above.
  auto r = cmds_.writer->exec(
      "INSERT INTO trips (id, car_id, owner_profile_id, started_at, start_odometer, source, purpose, "
      "distance_estimated, client_id, billable, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
      id, carID, profile, ledger::dbTime(model::now()), startKm, hasGPS ? "gps" : "odometer", purpose, hasGPS ? 1 : 0,
      clientID, clientID ? 1 : 0);
  if (!r) {
    log::Error("failed to start trip", {{"error", r.error()}, {"carID", carID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  // This waypoint gets number 0 and becomes the start position. The trip row already exists, so a
  // failure here is logged and the trip goes on.
  if (hasGPS) {
    if (auto p = appendTripPoint(id, *fix.Lat, *fix.Lng, fix.Acc); !p)
      log::Error("failed to store start waypoint", {{"error", p.error()}, {"tripID", id}});
  }
  cmds_.publish({.Type = "trip.started", .CarID = carID, .TripID = id});
  if (fix.Live) cmds_.publish({.Type = "ui.drive.show", .CarID = carID, .TripID = id, .SourceTabID = fix.TabID});
  w.header().set("X-Trip-Id", id);
  w.writeHeader(204);
}

void TripCommands::WaypointTrip(http::Request& req, http::ResponseWriter& w) const {
  auto t = tripForAccess(w, req, req.param("id"));
  if (!t) return;
  if (!t->IsOpen()) return http::plainText(w, 409, "trip closed");
  std::optional<GpsFix> fix;
  if (auto j = signalsJSON(req)) {
    if (auto f = decodeFix(*j)) fix = std::move(*f);
  }
  if (!fix || !fix->hasFix()) return http::plainText(w, 400, "location required");
  // A single waypoint skips the accuracy and spacing gates that apply to batches.
  if (auto p = appendTripPoint(t->ID, *fix->Lat, *fix->Lng, fix->Acc); !p) {
    log::Error("failed to store waypoint", {{"error", p.error()}, {"tripID", t->ID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, p.error()));
  }
  auto km = gpsDistanceKm(t->ID);
  updateLiveDistance(t->ID, km.value_or(0), km.has_value(), "failed to update trip distance");
  cmds_.publish({.Type = "trip.waypoint.added", .CarID = t->CarID, .TripID = t->ID});
  w.writeHeader(204);
}

void TripCommands::StreamPoints(http::Request& req, http::ResponseWriter& w) const {
  auto t = tripForAccess(w, req, req.param("id"));
  if (!t) return;
  if (!t->IsOpen()) return http::plainText(w, 409, "trip closed");
  auto j = signalsJSON(req);
  if (!j) return http::plainText(w, 400, "bad request");
  auto points = decodePoints(*j);
  auto tab = stringField(*j, "tabId");
  // Checked before anything is stored, so a bad body rejects the whole batch.
  if (!points || !tab) return http::plainText(w, 400, "bad request");
  // When the gates let nothing through, the distance can't have changed, so the recount and the
  // tick are skipped and the answer is still 204.
  if (appendGatedBatch(t->ID, *points) > 0) {
    // A failed read still gives the sum of what was read.
    auto km = gpsDistanceKm(t->ID);
    updateLiveDistance(t->ID, km.value_or(0), km.has_value(), "failed to update live distance");
    cmds_.publish({.Type = "ui.drive.tick", .CarID = t->CarID, .TripID = t->ID, .SourceTabID = *tab});
  }
  w.writeHeader(204);
}

void TripCommands::StopTrip(http::Request& req, http::ResponseWriter& w) const {
  auto t = tripForAccess(w, req, req.param("id"));
  if (!t) return;
  if (!t->IsOpen()) return http::plainText(w, 409, "trip closed");
  if (t->Source == "gps") return stopGPSTrip(req, w, *t);
  stopOdometerTrip(req, w, *t);
}

// Limits the clicked time to the range from earliest to now. With the last point at 10:00 and now
// 10:30, a click at 10:20 stays, 09:50 becomes 10:00 and 11:00 becomes 10:30. A missing or
// non-finite click gives now.
model::Time stopTime(std::optional<double> clickedMs, model::Time earliest, model::Time now) {
  if (!clickedMs || !std::isfinite(*clickedMs)) return now;
  // Whole microseconds within the clock's range; the bounds hold anyway.
  constexpr double kMaxMs = 253402300799000.0;  // 9999-12-31
  // Must come before the cast: converting a double outside the int64_t range is undefined. At the
  // upper bound, the value times 1000 is about 2.5e17 and still fits.
  const double ms = std::clamp(*clickedMs, 0.0, kMaxMs);
  model::Time clicked{std::chrono::microseconds(static_cast<int64_t>(ms * 1000))};
  // std::clamp is undefined when its lower bound exceeds the upper one, which happens if the last
  // point is dated after now.
  if (earliest > now) return now;
  return std::clamp(clicked, earliest, now);
}

// captured_at is set by the database at insert time, not by the device. The start time serves when
// there are no points or the text doesn't parse.
model::Time TripCommands::lastPointTime(const model::Trip& t) const {
  model::Time earliest = t.StartedAt;
  if (auto at = cmds_.writer->queryValue<std::string>(
          "SELECT captured_at FROM trip_points WHERE trip_id = ? ORDER BY seq DESC LIMIT 1", t.ID)) {
    if (auto parsed = model::parseSQLiteTime(*at); parsed && *parsed > earliest) earliest = *parsed;
  }
  return earliest;
}

void TripCommands::stopGPSTrip(http::Request& req, http::ResponseWriter& w, const model::Trip& t) const {
  GpsFix fix;
  std::vector<GpsPoint> points;
  std::optional<double> clickedMs;
  if (auto j = signalsJSON(req)) {
    if (auto f = decodeFix(*j)) fix = std::move(*f);
    if (auto p = decodePoints(*j)) points = std::move(*p);
    if (!readField(*j, "endedAt", clickedMs)) clickedMs.reset();
  }
  // The trip ends when the stop was clicked, not when the last fix came in:
  // never before the points stored so far, never after this clock.
  const model::Time endedAt = stopTime(clickedMs, lastPointTime(t), model::now());
  // The batch goes in before the final fix so that the fix gets the highest number and becomes the
  // end position. The fix itself isn't gated, so it is kept even close to the previous point.
  appendGatedBatch(t.ID, points);
  if (fix.hasFix()) {
    if (auto p = appendTripPoint(t.ID, *fix.Lat, *fix.Lng, fix.Acc); !p)
      log::Error("failed to store stop waypoint", {{"error", p.error()}, {"tripID", t.ID}});
  }
  double km = finalTripDistanceKm(Context::Background(), t.OwnerProfileID, t.ID);

  std::string purpose = t.Purpose;
  std::optional<std::string> from, to;
  auto ends = tripEndpoints(t.ID);
  if (ends.found) {
    if (auto places = ledger::Queries(*cmds_.writer).getNamedLocations(t.OwnerProfileID)) {
      // A match on named places overrides the purpose stored at the start. Names that stay empty
      // are passed as NULL, and COALESCE in the update then keeps the existing label.
      auto c = model::ClassifyByLocations(*places, ends.startLat, ends.startLng, ends.endLat, ends.endLng);
      if (c.Matched) {
        purpose = c.Purpose;
        if (!c.StartName.empty()) from = c.StartName;
        if (!c.EndName.empty()) to = c.EndName;
      }
    }
  }
  std::optional<double> distance;
  if (km > 0) distance = km;
  auto r = cmds_.writer->exec(
      "UPDATE trips SET ended_at = ?, distance_km = ?, distance_estimated = 1, purpose = ?, "
      "from_label = COALESCE(?, from_label), to_label = COALESCE(?, to_label), updated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?",
      ledger::dbTime(endedAt), distance, purpose, from, to, t.ID);
  if (!r) {
    log::Error("failed to stop gps trip", {{"error", r.error()}, {"id", t.ID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  // The points may go only now: the distance, the end positions and the last point's time were all
  // derived from them, and the trip row has been saved. A failed delete is logged and the stop
  // still succeeds.
  if (!ledger::Queries(*cmds_.writer).keepTrack(t.OwnerProfileID)) {
    if (auto d = cmds_.writer->exec("DELETE FROM trip_points WHERE trip_id = ?", t.ID); !d)
      log::Error("failed to discard trip points", {{"error", d.error()}, {"id", t.ID}});
  }
  cmds_.publish({.Type = "trip.stopped", .CarID = t.CarID, .TripID = t.ID});
  if (!fix.TabID.empty()) cmds_.publish({.Type = "ui.drive.summary", .CarID = t.CarID, .TripID = t.ID, .SourceTabID = fix.TabID});
  w.writeHeader(204);
}

void TripCommands::stopOdometerTrip(http::Request& req, http::ResponseWriter& w, const model::Trip& t) const {
  auto f = readTripForm(req);
  if (!f) return cmds_.formError(w, tabOfBody(req.body), "Invalid request");
  // A start reading in the form wins over the one stored at the start. With 8000 stored and only
  // an end of 8032 sent, the trip gets 32 km from "odometer".
  auto start = f->StartKm ? f->StartKm : t.StartOdometer;
  auto d = formDistance(f->DistanceKm, start, f->EndKm);
  auto b = billingValues(*f, actingProfileID(req));
  // Unlike the GPS stop, this writes the form's values outright, so an empty label or note clears
  // what was stored. The end time is this clock's, not the click's.
  auto r = cmds_.writer->exec(
      "UPDATE trips SET ended_at = ?, start_odometer = ?, end_odometer = ?, distance_km = ?, source = ?, "
      "purpose = ?, from_label = ?, to_label = ?, note = ?, client_id = ?, billable = ?, rate_rp_per_km = ?, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
      ledger::dbTime(model::now()), start, f->EndKm, d.DistanceKm, d.Source, normalizePurpose(f->Purpose),
      nullIfEmpty(f->FromLabel), nullIfEmpty(f->ToLabel), nullIfEmpty(f->Note), b.clientID, b.billable, b.rate, t.ID);
  if (!r) {
    log::Error("failed to stop trip", {{"error", r.error()}, {"id", t.ID}});
    return cmds_.writeFailed(w, req, f->TabID, r.error());
  }
  // Runs only after the trip was saved, so a failed stop leaves the car's reading alone.
  advanceOdometer(t.CarID, f->EndKm);
  cmds_.finish(w, f->TabID, {.events = {{.Type = "trip.stopped", .CarID = t.CarID, .TripID = t.ID}}});
}

}  // namespace movantra::features::trips
