// The state-of-health readings of a traction battery: add and delete.
#include <optional>
#include <string>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/maintenance/commands.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "model/value.hpp"
#include "web/signals.hpp"

namespace movantra::features::maintenance {

namespace {

// km stays empty when the form gave none, so that it differs from a true 0. The initial sohPct of
// 0 lies outside the accepted range and cannot pass as a reading.
struct ReadingBody {
  std::string tabId;
  std::string date;
  std::optional<int64_t> km;
  double sohPct = 0;
  std::string source;
  std::string note;
};

// Reads the form's signals in steps. tab is an output of its own because the result holds no body
// on failure, yet the error message still has to reach the right tab.
Result<ReadingBody> decodeReading(std::string_view body, std::string& tab) {
  auto s = MOVANTRA_TRY(web::Signals::Parse(body));
  ReadingBody b;
  (void)s.read({{"tabId", &b.tabId}});
  // Set before the other fields are read, so that a bad value among them leaves tab filled. Only a
  // body that cannot be parsed at all leaves it empty.
  tab = b.tabId;
  if (auto r = s.read(
          {{"tabId", &b.tabId}, {"date", &b.date}, {"soh_pct", &b.sohPct}, {"source", &b.source}, {"note", &b.note}});
      !r)
    return std::unexpected(r.error());
  // The dialog sends null for an empty kilometre field; that and a missing key both mean "not
  // given", so the number is read only when there is one.
  if (s.has("km") && s.json("km") != "null") {
    int64_t km = 0;
    if (auto r = s.read({{"km", &km}}); !r) return std::unexpected(r.error());
    b.km = km;
  }
  return b;
}

bool isBatterySource(std::string_view s) {
  for (const auto& known : model::BatterySources())
    if (s == known) return true;
  return false;
}

}  // namespace

// Access comes first, then the input checks, then the insert; the audit entry and the event follow
// only once the row is stored. The range check is written as a negation so that a NaN, which fails
// every comparison, is refused too.
void MaintenanceCommands::AddBatteryReading(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  std::string tab;
  auto b = decodeReading(req.body, tab);
  if (!b) return cmds.formError(w, tab, "Invalid request");
  // The value and the source are checked before the date.
  if (!(b->sohPct > 0 && b->sohPct <= 100) || !isBatterySource(b->source))
    return cmds.formError(w, b->tabId, i18n::T(req, "err.soh_required"));
  auto day = ledger::parseISODate(b->date);
  if (!day) return cmds.formError(w, b->tabId, "Invalid date format (use YYYY-MM-DD)");
  // An empty note is passed on as no value, not as empty text.
  std::optional<std::string> note;
  if (!b->note.empty()) note = b->note;
  std::string id = newULID();
  auto ins = cmds.writer->exec(
      "INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source, note) VALUES (?, ?, ?, ?, ?, ?, ?)", id,
      carID, model::formatDate(*day), b->km, b->sohPct, b->source, note);
  if (!ins) {
    log::Error("failed to add battery reading", {{"error", ins.error()}, {"carID", carID}});
    return cmds.writeFailed(w, req, b->tabId, ins.error());
  }
  cmds.finish(w, b->tabId,
              {.audit = ledger::Mutation(*cmds.writer, profileID, carID, "battery", id, "create", {}),
               .events = {{.Type = "battery.added", .CarID = carID, .ReadingID = id}}});
}

// The request names only the reading, so its car is looked up first and the right to edit is
// checked against that car, not against anything the client says.
void MaintenanceCommands::DeleteBatteryReading(http::Request& req, http::ResponseWriter& w) const {
  std::string id = req.param("id");
  auto carID = cmds.writer->queryValue<std::string>("SELECT car_id FROM battery_readings WHERE id = ?", id);
  if (!carID) return http::plainText(w, 404, "Reading not found");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, *carID, model::Access::Edit);
  if (!allowed) return;
  // Must be taken before the delete, as the row is gone afterwards; the log entry below keeps it
  // as the state before.
  std::string before = ledger::entitySnapshot(*cmds.writer, "battery", id);
  auto del = cmds.writer->exec("DELETE FROM battery_readings WHERE id = ?", id);
  if (!del) {
    log::Error("failed to delete battery reading", {{"error", del.error()}, {"id", id}});
    return http::plainText(w, 500, ledger::writeFailureText(req, del.error()));
  }
  // A reading that went between the lookup and the delete (a second click,
  // the vehicle deleted meanwhile) was not deleted by this request.
  if (del->rowsAffected == 0) return http::plainText(w, 404, "Reading not found");
  cmds.logEvent({.Kind = "mutation",
                 .Actor = profileID,
                 .CarID = *carID,
                 .Entity = "battery",
                 .EntityID = id,
                 .Verb = "delete",
                 .Before = before});
  cmds.publish({.Type = "battery.deleted", .CarID = *carID, .ReadingID = id});
  w.writeHeader(204);
}

}  // namespace movantra::features::maintenance
