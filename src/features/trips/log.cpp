// The trip log's dialog commands (trips entered by hand, edits, deletes,
// named places, trip clients) and the openers of the trip dialogs.
#include <algorithm>
#include <cctype>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/trips/signals.hpp"
#include "features/trips/trips.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"

namespace movantra::features::trips {

// Normalises the form but does not reject it: the name can still be empty after trimming, and the
// callers test for that. A missing, zero or negative rate becomes 70, while 85 stays 85. A
// currency typed as " eur " becomes "EUR", and a blank one "CHF". The address is not part of the
// result, so callers trim it themselves.
ClientForm::Cleaned ClientForm::clean() const {
  Cleaned c;
  c.Name = std::string(trimSpace(Name));
  c.Rate = Rate && *Rate > 0 ? *Rate : 70;
  c.Currency = std::string(trimSpace(Currency));
  // toupper needs a value in the range of unsigned char. A plain char can be negative for a byte
  // outside ASCII, which would be undefined behaviour.
  std::transform(c.Currency.begin(), c.Currency.end(), c.Currency.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  if (c.Currency.empty()) c.Currency = "CHF";
  return c;
}

namespace {

// For commands that have no form of their own. A body that does not parse, or has no tabId, gives
// an empty string instead of an error, so a delete does not fail for lack of it.
std::string tabIDOf(const http::Request& req) {
  std::string tab;
  if (auto j = signalsJSON(req))
    if (auto t = stringField(*j, "tabId")) tab = std::move(*t);
  return tab;
}

// All five fields are read while the list is built; the loop then returns the first error in the
// order listed. A body that is no valid JSON leaves earlier, through MOVANTRA_TRY.
Result<ClientForm> readClientForm(const http::Request& req) {
  auto j = MOVANTRA_TRY(signalsJSON(req));
  ClientForm f;
  for (auto r :
       {readField(j, "tabId", f.TabID), readField(j, "client_name", f.Name), readField(j, "client_address", f.Address),
        readField(j, "client_rate", f.Rate), readField(j, "client_currency", f.Currency)})
    if (!r) return std::unexpected(r.error());
  return f;
}

}  // namespace

// ---- trips entered by hand

void TripCommands::AddTrip(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [profile, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  auto f = readTripForm(req);
  // Without a parsed form there is no f->TabID, so the tab id is taken from the raw body. The
  // errors further down can use the form's own.
  if (!f) return cmds_.formError(w, tabOfBody(req.body), "Invalid request");
  auto date = ledger::parseISODate(f->Date);
  if (!date) return cmds_.formError(w, f->TabID, "Invalid date format (use YYYY-MM-DD)");
  // The distance and its source are worked out together from the typed distance and the two
  // readings, and stored side by side; take both from the same call.
  auto d = formDistance(f->DistanceKm, f->StartKm, f->EndKm);
  auto b = billingValues(*f, profile);
  std::string id = newULID();
  // A trip entered by hand has a day but no times, so started_at and ended_at get the same value.
  // Its length is therefore zero, and driveTripAvgKmh gives 0 for it instead of dividing.
  std::string day = ledger::dbTime(*date);
  auto r = cmds_.writer->exec(
      "INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, start_odometer, end_odometer, "
      "distance_km, source, purpose, from_label, to_label, note, client_id, billable, rate_rp_per_km, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
      id, carID, profile, day, day, f->StartKm, f->EndKm, d.DistanceKm, d.Source, normalizePurpose(f->Purpose),
      nullIfEmpty(f->FromLabel), nullIfEmpty(f->ToLabel), nullIfEmpty(f->Note), b.clientID, b.billable, b.rate);
  if (!r) {
    log::Error("failed to add trip", {{"error", r.error()}, {"carID", carID}});
    return cmds_.writeFailed(w, req, f->TabID, r.error());
  }
  // Comes after the insert has succeeded, so that a failed write leaves the car's reading as it
  // was.
  advanceOdometer(carID, f->EndKm);
  cmds_.finish(w, f->TabID, {.events = {{.Type = "trip.added", .CarID = carID, .TripID = id}}});
}

void TripCommands::UpdateTrip(http::Request& req, http::ResponseWriter& w) const {
  auto t = tripForAccess(w, req, req.param("id"));
  if (!t) return;
  auto f = readTripForm(req);
  if (!f) return cmds_.formError(w, tabOfBody(req.body), "Invalid request");
  // The form shows the distance to 0.1 km; sent back unchanged it keeps
  // the stored figure.
  auto d = formDistance(editedDistance(f->DistanceKm, t->DistanceKm), f->StartKm, f->EndKm);
  auto b = billingValues(*f, actingProfileID(req));
  model::Time start = t->StartedAt;
  // An empty or unreadable date keeps the stored start, where AddTrip turns the form down.
  if (!f->Date.empty())
    if (auto date = ledger::parseISODate(f->Date)) start = *date;
  auto r = cmds_.writer->exec(
      "UPDATE trips SET started_at = ?, start_odometer = ?, end_odometer = ?, distance_km = ?, source = ?, "
      "purpose = ?, from_label = ?, to_label = ?, note = ?, client_id = ?, billable = ?, rate_rp_per_km = ?, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
      ledger::dbTime(start), f->StartKm, f->EndKm, d.DistanceKm, d.Source, normalizePurpose(f->Purpose),
      nullIfEmpty(f->FromLabel), nullIfEmpty(f->ToLabel), nullIfEmpty(f->Note), b.clientID, b.billable, b.rate, t->ID);
  if (!r) {
    log::Error("failed to update trip", {{"error", r.error()}, {"id", t->ID}});
    return cmds_.writeFailed(w, req, f->TabID, r.error());
  }
  // As in AddTrip, the car's reading is touched once the trip itself is stored.
  advanceOdometer(t->CarID, f->EndKm);
  cmds_.finish(w, f->TabID, {.events = {{.Type = "trip.updated", .CarID = t->CarID, .TripID = t->ID}}});
}

void TripCommands::DeleteTrip(http::Request& req, http::ResponseWriter& w) const {
  // The trip is loaded before the delete for two reasons: the access check, and the event at the
  // end, which needs a car id that is gone with the row.
  auto t = tripForAccess(w, req, req.param("id"));
  if (!t) return;
  if (auto r = cmds_.writer->exec("DELETE FROM trips WHERE id = ?", t->ID); !r) {
    log::Error("failed to delete trip", {{"error", r.error()}, {"id", t->ID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  cmds_.finish(w, tabIDOf(req), {.events = {{.Type = "trip.deleted", .CarID = t->CarID, .TripID = t->ID}}});
}

// ---- named places

void TripCommands::AddNamedLocation(http::Request& req, http::ResponseWriter& w) const {
  std::string owner = actingProfileID(req);
  auto j = signalsJSON(req);
  std::string tab, name, kind;
  std::optional<double> lat, lng;
  if (j) {
    // The results are complete before the loop starts, so overwriting j inside it is harmless.
    // Folding a field error into j lets the single test below cover both a bad body and a bad
    // field.
    for (auto r : {readField(*j, "tabId", tab), readField(*j, "place_name", name), readField(*j, "place_kind", kind),
                   readField(*j, "place_lat", lat), readField(*j, "place_lng", lng)})
      if (!r) j = std::unexpected(r.error());
  }
  if (!j) return cmds_.formError(w, tabOfBody(req.body), "Invalid request");
  name = std::string(trimSpace(name));
  // The name is tested after trimming, so blanks alone count as empty. The coordinates are tested
  // for presence and not for value, since 0 is a valid latitude or longitude.
  if (name.empty() || !lat || !lng) return cmds_.formError(w, tab, i18n::T(req, "err.name_location_required"));
  // An unknown or missing kind is stored as "other" and is no reason to refuse the place.
  if (kind != "home" && kind != "work" && kind != "other") kind = "other";
  auto r = cmds_.writer->exec(
      "INSERT INTO named_locations (id, owner_profile_id, name, lat, lng, kind, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)",
      newULID(), owner, name, *lat, *lng, kind);
  if (!r) {
    log::Error("failed to add named location", {{"error", r.error()}});
    return cmds_.writeFailed(w, req, tab, r.error());
  }
  cmds_.finish(w, tab, {.events = {{.Type = "place.added"}}});
}

void TripCommands::DeleteNamedLocation(http::Request& req, http::ResponseWriter& w) const {
  // The owner is part of the condition, so the ownership check and the delete are one statement
  // with no gap between them.
  auto r = cmds_.writer->exec("DELETE FROM named_locations WHERE id = ? AND owner_profile_id = ?", req.param("id"),
                              actingProfileID(req));
  if (!r) return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  if (r->rowsAffected == 0) return http::notFound(req, w);  // none, or another profile's
  cmds_.publish("place.deleted", {});
  w.writeHeader(204);
}

// ---- trip clients

void TripCommands::AddTripClient(http::Request& req, http::ResponseWriter& w) const {
  std::string owner = actingProfileID(req);
  auto f = readClientForm(req);
  if (!f) return cmds_.formError(w, tabOfBody(req.body), "Invalid request");
  auto c = f->clean();
  // Tests the cleaned name: one made of blanks is caught here as well.
  if (c.Name.empty()) return cmds_.formError(w, f->TabID, i18n::T(req, "err.name_required"));
  // The address is trimmed here because clean() leaves it out; a blank one goes through
  // nullIfEmpty.
  auto r = cmds_.writer->exec(
      "INSERT INTO trip_clients (id, owner_profile_id, name, address, default_rate_rp_per_km, currency, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)",
      newULID(), owner, c.Name, nullIfEmpty(std::string(trimSpace(f->Address))), c.Rate, c.Currency);
  if (!r) {
    log::Error("failed to add trip client", {{"error", r.error()}});
    return cmds_.writeFailed(w, req, f->TabID, r.error());
  }
  cmds_.finish(w, f->TabID, {.events = {{.Type = "client.added"}}});
}

void TripCommands::UpdateTripClient(http::Request& req, http::ResponseWriter& w) const {
  std::string owner = actingProfileID(req);
  auto f = readClientForm(req);
  if (!f) return cmds_.formError(w, tabOfBody(req.body), "Invalid request");
  auto c = f->clean();
  if (c.Name.empty()) return cmds_.formError(w, f->TabID, i18n::T(req, "err.name_required"));
  auto r = cmds_.writer->exec(
      "UPDATE trip_clients SET name = ?, address = ?, default_rate_rp_per_km = ?, currency = ? "
      "WHERE id = ? AND owner_profile_id = ?",
      c.Name, nullIfEmpty(std::string(trimSpace(f->Address))), c.Rate, c.Currency, req.param("id"), owner);
  if (!r) {
    log::Error("failed to update trip client", {{"error", r.error()}});
    return cmds_.writeFailed(w, req, f->TabID, r.error());
  }
  // No row changed means the id is unknown or the client belongs to another profile. Both get the
  // same answer, so the reply does not tell them apart.
  if (r->rowsAffected == 0) return http::notFound(req, w);
  cmds_.finish(w, f->TabID, {.events = {{.Type = "client.updated"}}});
}

void TripCommands::DeleteTripClient(http::Request& req, http::ResponseWriter& w) const {
  auto r = cmds_.writer->exec("DELETE FROM trip_clients WHERE id = ? AND owner_profile_id = ?", req.param("id"),
                              actingProfileID(req));
  if (!r) return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  if (r->rowsAffected == 0) return http::notFound(req, w);
  // A delete sends no client form, so the tab id is read from the signals and may be empty.
  cmds_.finish(w, tabIDOf(req), {.events = {{.Type = "client.deleted"}}});
}

// ---- dialog openers

void TripCommands::ShowTripFormNew(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  if (!cmds_.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  // The openers produce no HTML. They check access, hand an event to openDialog and answer 204;
  // the markup is made by the handler registered under the same name in RegisterTripDialogs, so
  // the two names must stay equal.
  cmds_.openDialog(req, {.Type = "ui.trip.new", .CarID = carID});
  w.writeHeader(204);
}

void TripCommands::ShowTripStop(http::Request& req, http::ResponseWriter& w) const {
  std::string id = req.param("id");
  if (!tripForAccess(w, req, id)) return;
  cmds_.openDialog(req, {.Type = "ui.trip.stop", .TripID = id});
  w.writeHeader(204);
}

void TripCommands::ShowDriveView(http::Request& req, http::ResponseWriter& w) const {
  std::string id = req.param("id");
  if (!tripForAccess(w, req, id)) return;
  // The 204 does not promise a view: the handler of this event loads the trip again and drops the
  // event if the trip is no longer open.
  cmds_.openDialog(req, {.Type = "ui.drive.show", .TripID = id});
  w.writeHeader(204);
}

void TripCommands::ShowTripFormEdit(http::Request& req, http::ResponseWriter& w) const {
  std::string id = req.param("id");
  if (!tripForAccess(w, req, id)) return;
  cmds_.openDialog(req, {.Type = "ui.trip.edit", .TripID = id});
  w.writeHeader(204);
}

void TripCommands::ShowPlaceNew(http::Request& req, http::ResponseWriter& w) const {
  // Needs no access check, because the dialog shows no data of a car or trip.
  cmds_.openDialog(req, {.Type = "ui.place.new"});
  w.writeHeader(204);
}

void TripCommands::ShowTripMap(http::Request& req, http::ResponseWriter& w) const {
  std::string id = req.param("id");
  auto t = ledger::Queries(*cmds_.writer).GetTrip(id);
  if (!t) return http::plainText(w, 404, "Trip not found");
  // Any role on the car is enough to see the map, so the role is looked up directly and just an
  // empty one is refused.
  if (ledger::carRole(*cmds_.writer, actingProfileID(req), t->CarID).empty())
    return http::plainText(w, 404, "Not found");
  cmds_.openDialog(req, {.Type = "ui.trip.map", .TripID = id});
  w.writeHeader(204);
}

}  // namespace movantra::features::trips
