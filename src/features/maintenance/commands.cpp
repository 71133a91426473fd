// The maintenance commands: the service intervals of a vehicle (add, update,
// delete, seeding of the defaults) and the records of upkeep that was done
// (a service item, the inspection, the exhaust test, a tyre swap).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/ulid.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "features/maintenance/commands.hpp"
#include "features/journal/entries.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/rows.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/catalog.hpp"
#include "model/civil.hpp"
#include "model/event.hpp"
#include "model/service.hpp"
#include "web/signals.hpp"

namespace movantra::features::maintenance {

namespace {

// kInvalidRequest answers a body that does not decode, kBadDate a date that parseISODate refuses.
// Both go out as fixed English text, while the other two dialog errors are looked up through
// i18n::T.
constexpr std::string_view kInvalidRequest = "Invalid request";
constexpr std::string_view kBadDate = "Invalid date format (use YYYY-MM-DD)";

// An integer signal that may be null or absent (nullopt then).
Result<std::optional<int64_t>> optInt(const web::Signals& s, std::string_view key) {
  // A missing key and a JSON null give the same empty optional, which is no error; a value that
  // read() refuses is passed on as one. A stated 0 comes back as 0, so callers can tell "not
  // given" from zero.
  if (!s.has(key) || s.json(key) == "null") return std::optional<int64_t>{};
  int64_t v = 0;
  if (auto r = s.read({{key, &v}}); !r) return std::unexpected(r.error());
  return std::optional<int64_t>{v};
}
// The same three outcomes as optInt, for a number with decimals such as the amount.
Result<std::optional<double>> optNum(const web::Signals& s, std::string_view key) {
  if (!s.has(key) || s.json(key) == "null") return std::optional<double>{};
  double v = 0;
  if (auto r = s.read({{key, &v}}); !r) return std::unexpected(r.error());
  return std::optional<double>{v};
}

// ---- intervals

struct IntervalBody {
  std::string tabId;
  std::string item;
  // Zero means that the interval has no length of this kind. checkInterval wants at least one of
  // the two to be positive.
  int64_t everyKm = 0;
  int64_t everyMonths = 0;
  // An empty value is bound as NULL. An update writes this column every time, so leaving the
  // reading out clears a stored one.
  std::optional<int64_t> lastKm;
  // Empty text stands for no date; lastDateOrNull turns it into NULL for the database.
  std::string lastDate;
};

// The tab id is also handed out through the parameter, because on failure no IntervalBody comes
// back and the caller still needs the tab to address its formError.
Result<IntervalBody> decodeInterval(std::string_view body, std::string& tab) {
  // When the body does not parse, the function ends here with tab untouched, so the callers then
  // pass on the empty string they started with.
  auto s = MOVANTRA_TRY(web::Signals::Parse(body));
  IntervalBody b;
  (void)s.read({{"tabId", &b.tabId}});
  // Copied out before the full read, since an error in another field discards b together with its
  // tabId.
  tab = b.tabId;
  if (auto r = s.read({{"tabId", &b.tabId},
                       {"item", &b.item},
                       {"every_km", &b.everyKm},
                       {"every_months", &b.everyMonths},
                       {"last_date", &b.lastDate}});
      !r)
    return std::unexpected(r.error());
  // Read apart from the other fields because the reading may be null, which optInt accepts as "not
  // given".
  auto km = MOVANTRA_TRY(optInt(s, "last_km"));
  b.lastKm = km;
  return b;
}

// An item missing from the catalogue gives a null pointer, and the && keeps Interval from being
// read through it.
bool isIntervalItem(std::string_view item) {
  const auto* c = model::CatalogLookup(item);
  return c && c->Interval;
}

// The message for the dialog, or empty text when the body passes. The item
// must be an interval item (exactly), neither length may be negative and
// one must be positive; a stated last day must be a calendar day.
std::string checkInterval(const http::Request& req, const IntervalBody& b) {
  // One message covers every refusal here. For a valid item, 15000 km with 0 months passes, 0 with
  // 0 fails because neither is positive, and 15000 km with -1 months fails on the negative length.
  if (!isIntervalItem(b.item) || b.everyKm < 0 || b.everyMonths < 0 || (b.everyKm <= 0 && b.everyMonths <= 0))
    return i18n::T(req, "err.interval_required");
  // Empty text skips the date test, as the last day is optional.
  if (!b.lastDate.empty() && !ledger::parseISODate(b.lastDate)) return std::string(kBadDate);
  return {};
}

// The text is stored as it came, so checkInterval must have accepted it first; nothing is parsed
// or reformatted here.
std::optional<std::string> lastDateOrNull(const IntervalBody& b) {
  if (b.lastDate.empty()) return std::nullopt;
  return b.lastDate;
}

}  // namespace

void MaintenanceCommands::AddServiceInterval(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  // The vehicle is named in the path, so the role can be tested before the body is read. On
  // refusal the handler returns without writing anything itself, as requireCarAccess has been
  // given the response.
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  std::string tab;
  auto b = decodeInterval(req.body, tab);
  if (!b) return cmds.formError(w, tab, kInvalidRequest);
  if (auto msg = checkInterval(req, *b); !msg.empty()) return cmds.formError(w, b->tabId, msg);
  // The id is made here and not by the database, because the audit row and the event below name
  // the new row too.
  std::string id = newULID();
  auto ins = cmds.writer->exec(
      "INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, carID, b->item, b->everyKm, b->everyMonths, b->lastKm, lastDateOrNull(*b));
  if (!ins) {
    log::Error("failed to add service interval", {{"error", ins.error()}, {"carID", carID}});
    return cmds.writeFailed(w, req, b->tabId, ins.error());
  }
  // The audit row is built only after the insert succeeded. Its last argument, the state before,
  // is empty because a create has none.
  cmds.finish(w, b->tabId,
              {.audit = ledger::Mutation(*cmds.writer, profileID, carID, "interval", id, "create", {}),
               .events = {{.Type = "interval.added", .CarID = carID, .IntervalID = id}}});
}

void MaintenanceCommands::UpdateServiceInterval(http::Request& req, http::ResponseWriter& w) const {
  std::string id = req.param("id");
  std::string tab;
  auto b = decodeInterval(req.body, tab);
  if (!b) return cmds.formError(w, tab, kInvalidRequest);
  // The values are checked before the row is looked up and before the role.
  if (auto msg = checkInterval(req, *b); !msg.empty()) return cmds.formError(w, b->tabId, msg);
  // The path names only the interval. Its vehicle has to come from the stored row, and the access
  // check below depends on it.
  auto carID = cmds.writer->queryValue<std::string>("SELECT car_id FROM service_intervals WHERE id = ?", id);
  if (!carID) return cmds.formError(w, b->tabId, "Interval not found");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, *carID, model::Access::Edit);
  if (!allowed) return;
  // Taken before the UPDATE, which overwrites the old values that the audit row needs.
  std::string before = ledger::entitySnapshot(*cmds.writer, "interval", id);
  auto up = cmds.writer->exec(
      "UPDATE service_intervals SET item = ?, every_km = ?, every_months = ?, last_km = ?, last_date = ? "
      "WHERE id = ?",
      b->item, b->everyKm, b->everyMonths, b->lastKm, lastDateOrNull(*b), id);
  if (!up) {
    log::Error("failed to update service interval", {{"error", up.error()}, {"id", id}});
    return cmds.writeFailed(w, req, b->tabId, up.error());
  }
  cmds.finish(w, b->tabId,
              {.audit = ledger::Mutation(*cmds.writer, profileID, *carID, "interval", id, "update", before),
               .events = {{.Type = "interval.updated", .CarID = *carID, .IntervalID = id}}});
}

// Failures are answered as plain text with a status, not as form errors, and the body is read only
// at the end for its tab id.
void MaintenanceCommands::DeleteServiceInterval(http::Request& req, http::ResponseWriter& w) const {
  std::string id = req.param("id");
  auto carID = cmds.writer->queryValue<std::string>("SELECT car_id FROM service_intervals WHERE id = ?", id);
  if (!carID) return http::plainText(w, 404, "Interval not found");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, *carID, model::Access::Edit);
  if (!allowed) return;
  // This snapshot is the last chance to read the row; the audit entry below is built from it.
  std::string before = ledger::entitySnapshot(*cmds.writer, "interval", id);
  auto del = cmds.writer->exec("DELETE FROM service_intervals WHERE id = ?", id);
  if (!del) {
    log::Error("failed to delete service interval", {{"error", del.error()}, {"id", id}});
    return http::plainText(w, 500, ledger::writeFailureText(req, del.error()));
  }
  // A row that went between the lookup and the delete (a second click, the
  // vehicle deleted meanwhile) was not deleted by this request.
  if (del->rowsAffected == 0) return http::plainText(w, 404, "Interval not found");
  // The tab id is optional here: a body that does not parse leaves it empty, and the completed
  // delete is still audited and announced.
  std::string tab;
  if (auto s = web::Signals::Parse(req.body)) (void)s->read({{"tabId", &tab}});
  // The row carries only a Before state, since nothing is left in the table to describe
  // afterwards.
  cmds.finish(w, tab,
              {.audit = ledger::EventRow{.Kind = "mutation",
                                         .Actor = profileID,
                                         .CarID = *carID,
                                         .Entity = "interval",
                                         .EntityID = id,
                                         .Verb = "delete",
                                         .Before = before},
               .events = {{.Type = "interval.deleted", .CarID = *carID, .IntervalID = id}}});
}

void MaintenanceCommands::SeedServiceIntervals(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  // Only the verdict is used. Seeding writes no audit row, so the profile id is not needed.
  if (!cmds.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  // The count and the inserts share one transaction on the cmds.writer, so two
  // quick clicks cannot both find no row and store the defaults twice.
  auto tx = ledger::rows::begin(*cmds.writer);
  if (!tx) {
    log::Error("failed to seed service interval", {{"error", tx.error()}, {"carID", carID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, tx.error()));
  }
  auto n = tx->queryValue<int64_t>("SELECT COUNT(*) FROM service_intervals WHERE car_id = ?", carID);
  if (!n) return http::plainText(w, 500, ledger::writeFailureText(req, n.error()));
  // A single interval of whatever item is enough to skip the seeding, so the defaults are never
  // merged into a list that was already started. The answer is the same 204 as after a successful
  // seeding, which makes a repeated call harmless.
  if (*n > 0) return w.writeHeader(204);
  std::string drivetrain, vehicleClass;
  // Read through the open transaction. If the vehicle cannot be read, both strings stay empty and
  // the defaults are chosen with them.
  if (auto car = ledger::Queries(*tx).GetCar(carID)) {
    drivetrain = car->Drivetrain;
    vehicleClass = car->VehicleClass();
  }
  for (const auto& d : model::DefaultServiceIntervals(drivetrain, vehicleClass)) {
    // A default has only an item and its two lengths; last_km and last_date are not named, so the
    // table's own column defaults apply.
    auto ins = tx->exec(
        "INSERT INTO service_intervals (id, car_id, item, every_km, every_months) VALUES (?, ?, ?, ?, ?)", newULID(),
        carID, d.Item, d.EveryKm, d.EveryMonths);
    if (!ins) log::Error("failed to seed service interval", {{"error", ins.error()}, {"carID", carID}});
  }
  if (auto c = tx->commit(); !c) {
    log::Error("failed to seed service interval", {{"error", c.error()}, {"carID", carID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, c.error()));
  }
  // One event stands for the whole set, hence no interval id. It follows the commit, so a listener
  // that reads the list again finds the new rows.
  cmds.publish("interval.added", carID);
  w.writeHeader(204);
}

// ---- completions

namespace {

// One body serves all four completion handlers, and each uses only its part: the inspections take
// the date and the reading, and the mounted set matters to AddSwap alone.
struct DoneBody {
  std::string tabId;
  std::string date;
  // Empty and 0 differ for the inspections, where only an empty reading keeps the vehicle's
  // odometer. The entry inserts store 0 for both.
  std::optional<int64_t> km;
  std::optional<double> amount;
  std::string description;
  std::string mounted;
};

// The date stays text here, so the handlers can answer a bad one with kBadDate instead of
// kInvalidRequest. As in decodeInterval, tab is filled early so that it survives a failed read.
Result<DoneBody> decodeDone(std::string_view body, std::string& tab) {
  auto s = MOVANTRA_TRY(web::Signals::Parse(body));
  DoneBody b;
  (void)s.read({{"tabId", &b.tabId}});
  tab = b.tabId;
  if (auto r = s.read(
          {{"tabId", &b.tabId}, {"date", &b.date}, {"description", &b.description}, {"swap_mounted", &b.mounted}});
      !r)
    return std::unexpected(r.error());
  auto km = MOVANTRA_TRY(optInt(s, "km"));
  b.km = km;
  auto amount = MOVANTRA_TRY(optNum(s, "amount"));
  b.amount = amount;
  return b;
}

}  // namespace

// The workshop entry of a completed item: one tag, the German catalogue label
// when the description is blank.
void MaintenanceCommands::CompleteService(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  std::string item = req.param("item");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  // Any catalogue item may be completed, not just those that isIntervalItem accepts. The lookup
  // also supplies the fallback label used below.
  const auto* cat = model::CatalogLookup(item);
  if (!cat) return http::plainText(w, 400, "unknown service item");
  std::string tab;
  auto b = decodeDone(req.body, tab);
  if (!b) return cmds.formError(w, tab, kInvalidRequest);
  auto day = ledger::parseISODate(b->date);
  if (!day) return cmds.formError(w, b->tabId, kBadDate);
  // Trimmed first, so a description of nothing but spaces also gets the label.
  std::string description(trimSpace(b->description));
  if (description.empty()) description = std::string(cat->Label);
  auto tags = journal::buildServiceTags(journal::DoneMap{{item, true}}, "", "", "", "", 0);
  std::string id = newULID();
  // An amount or reading that was not given is stored as 0, not NULL. The date is written from the
  // parsed day, so its form comes from formatDate and not from the request.
  auto ins = cmds.writer->exec(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) "
      "VALUES (?, ?, ?, ?, ?, ?, 'werkstatt', ?)",
      id, carID, model::formatDate(*day), description, b->amount.value_or(0), b->km.value_or(0), tags);
  if (!ins) {
    log::Error("failed to complete service", {{"error", ins.error()}, {"carID", carID}, {"item", item}});
    return cmds.writeFailed(w, req, b->tabId, ins.error());
  }
  cmds.finish(w, b->tabId,
              {.audit = ledger::Mutation(*cmds.writer, profileID, carID, "entry", id, "create", {}),
               .events = {{.Type = "entry.added", .CarID = carID, .EntryID = id}}});
}

namespace {

// The inspection and the exhaust test: the last date set, the due dates
// cleared, the odometer set only when a reading came.
void completeInspection(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w, std::string_view sql,
                        std::string_view failure) {
  std::string carID = req.param("id");
  auto [profileID, allowed] = c.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  std::string tab;
  auto b = decodeDone(req.body, tab);
  if (!b) return c.formError(w, tab, kInvalidRequest);
  auto day = ledger::parseISODate(b->date);
  if (!day) return c.formError(w, b->tabId, kBadDate);
  // Both statements passed in overwrite columns of the vehicle, so its old state must be read
  // first.
  std::string before = ledger::entitySnapshot(*c.writer, "car", carID);
  // The statement must have exactly three placeholders in this order: the date, the reading, the
  // vehicle id. An empty reading is bound as NULL, which the COALESCE in both statements relies
  // on.
  auto up = c.writer->exec(sql, model::formatDate(*day), b->km, carID);
  if (!up) {
    log::Error(failure, {{"error", up.error()}, {"carID", carID}});
    return c.writeFailed(w, req, b->tabId, up.error());
  }
  c.finish(w, b->tabId,
           {.audit = ledger::Mutation(*c.writer, profileID, carID, "car", carID, "update", before),
            .events = {{.Type = "car.updated", .CarID = carID}}});
}

}  // namespace

void MaintenanceCommands::CompleteMFK(http::Request& req, http::ResponseWriter& w) const {
  // COALESCE takes its first value that is not null: with 84200 stored, no reading keeps 84200 and
  // a reading of 85000 replaces it. The convocation date is cleared along with the due date.
  completeInspection(cmds, req, w,
                     "UPDATE cars SET mfk_last_date = ?, mfk_next_due = NULL, mfk_convocation_date = NULL, "
                     "current_km = COALESCE(?, current_km) WHERE id = ?",
                     "failed to complete MFK");
}

void MaintenanceCommands::CompleteAbgas(http::Request& req, http::ResponseWriter& w) const {
  // Works as in CompleteMFK, but there is no convocation date to clear.
  completeInspection(cmds, req, w,
                     "UPDATE cars SET abgas_last_date = ?, abgas_next_due = NULL, "
                     "current_km = COALESCE(?, current_km) WHERE id = ?",
                     "failed to complete Abgaswartung");
}

void MaintenanceCommands::AddSwap(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  std::string tab;
  auto b = decodeDone(req.body, tab);
  if (!b) return cmds.formError(w, tab, kInvalidRequest);
  // The mounted set is checked before the date.
  std::string mounted(trimSpace(b->mounted));
  // The label was trimmed above, so one of only spaces counts as missing.
  if (mounted.empty()) return cmds.formError(w, b->tabId, i18n::T(req, "err.mounted_set_required"));
  auto day = ledger::parseISODate(b->date);
  if (!day) return cmds.formError(w, b->tabId, kBadDate);
  std::string description(trimSpace(b->description));
  // The fallback is German whatever the language of the request. The dialog sends a translated
  // description of its own, so this applies only when a blank one arrives.
  if (description.empty()) description = "Räderwechsel";
  // The mounted set has no column in the insert below; it is stored only as part of these tags.
  auto tags = journal::buildServiceTags(journal::DoneMap{{"seasonal_swap", true}}, "", "", "", mounted, 0);
  std::string id = newULID();
  auto ins = cmds.writer->exec(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) "
      "VALUES (?, ?, ?, ?, ?, ?, 'werkstatt', ?)",
      id, carID, model::formatDate(*day), description, b->amount.value_or(0), b->km.value_or(0), tags);
  if (!ins) {
    log::Error("failed to add tyre swap", {{"error", ins.error()}, {"carID", carID}});
    return cmds.writeFailed(w, req, b->tabId, ins.error());
  }
  cmds.finish(w, b->tabId,
              {.audit = ledger::Mutation(*cmds.writer, profileID, carID, "entry", id, "create", {}),
               .events = {{.Type = "entry.added", .CarID = carID, .EntryID = id}}});
}

}  // namespace movantra::features::maintenance
