/*
 * Creates and deletes market valuations and damage impairments for the API routes. Both create
 * commands run in the same order: access check, body parsing, validation, insert, then audit
 * record and event. Both delete commands hand a DeleteSpec to one shared routine, which first has
 * to find the vehicle behind the row. A step that fails ends the request at once, so audit and
 * event are reached only after a successful write.
 */
#include "features/cardetail/value_commands.hpp"

#include <algorithm>
#include <memory>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "model/value.hpp"
#include "web/signals.hpp"

namespace movantra::features::cardetail {

namespace {

constexpr std::string_view kInvalidRequest = "Invalid request";
constexpr std::string_view kBadDate = "Invalid date format (use YYYY-MM-DD)";

// A number field's value: none when it is left out or null (the page sends
// an empty number field as null); anything but a number is refused.
template <class T>
Result<std::optional<T>> optionalNumber(const web::Signals& s, std::string_view key) {
  // The result has two layers. An absent or null key is a success that holds nothing, while a
  // value that cannot be read as T is an error. Callers therefore test the outer layer for a
  // malformed request and the inner one for a field left empty.
  if (!s.has(key) || s.json(key) == "null") return std::optional<T>{};
  T v{};
  if (auto r = s.read({{key, &v}}); !r) return std::unexpected(r.error());
  return std::optional<T>{v};
}

// Lets an empty note reach the insert as no value instead of as an empty string.
std::optional<std::string> textOrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Compares whole strings, case included, so a posted value has to be spelled exactly as the model
// lists it.
bool oneOf(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Reads the tab id on its own, ahead of the full read, so that a form error can still name its tab
// when another field is malformed. A body that does not parse gives an empty id.
std::string tabOf(const http::Request& req) {
  std::string tab;
  if (auto s = web::Signals::Parse(req.body)) (void)s->read({{"tabId", &tab}});
  return tab;
}

// What differs between the two deletes. The table name is joined into the SQL text, since a
// placeholder cannot stand for a table, so it has to be a constant from the code and never request
// data.
struct DeleteSpec {
  std::string_view entity;  // audit entity
  std::string_view table;
  std::string_view notFound;
  std::string_view logMessage;
  // Names the deleted event: its type and id field.
  void (*announce)(model::Event& ev, const std::string& id);
};

// The shared path of both deletes: the row's vehicle, the caller's role on
// it, the snapshot, the delete, and 404 when the row went meanwhile.
void deleteRow(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w, const DeleteSpec& d) {
  const std::string id = req.param("id");
  // The route names only the row, but access is granted per vehicle, so the vehicle is looked up
  // first. A lookup without a value ends in 404 before any access check.
  auto carID = c.writer->queryValue<std::string>("SELECT car_id FROM " + std::string(d.table) + " WHERE id = ?", id);
  if (!carID) return http::plainText(w, 404, std::string(d.notFound));
  auto [profileID, allowed] = c.requireCarAccess(w, req, *carID, model::Access::Edit);
  if (!allowed) return;
  // Has to run before the delete, because afterwards there is no row left to describe. The text
  // becomes the audit record's Before.
  std::string before = ledger::entitySnapshot(*c.writer, d.entity, id);
  auto del = c.writer->exec("DELETE FROM " + std::string(d.table) + " WHERE id = ?", id);
  if (!del) {
    log::Error(std::string(d.logMessage), {{"error", del.error()}, {"id", id}});
    return http::plainText(w, 500, ledger::writeFailureText(req, del.error()));
  }
  // Removed by another request between the lookup and the delete: this one
  // deleted nothing, so it neither audits nor announces.
  if (del->rowsAffected == 0) return http::plainText(w, 404, std::string(d.notFound));
  c.logEvent({.Kind = "mutation",
              .Actor = profileID,
              .CarID = *carID,
              .Entity = std::string(d.entity),
              .EntityID = id,
              .Verb = "delete",
              .Before = before});
  // The shared part sets the vehicle; announce adds the type and the id field, which differ
  // between valuations and impairments.
  model::Event ev;
  ev.CarID = *carID;
  d.announce(ev, id);
  c.publish(std::move(ev));
  w.writeHeader(204);
}

}  // namespace

// The test is written as "not above 0", so NaN is dropped together with 0 and negative values. 25
// becomes 0.25, and 150 becomes 1.5 and is then capped to 1.0.
std::optional<double> impairmentImpactFraction(std::optional<double> pct) {
  if (!pct || !(*pct > 0)) return std::nullopt;
  return std::min(*pct / 100, 1.0);
}

void ValueCommands::AddValuation(http::Request& req, http::ResponseWriter& w) const {
  const ledger::Commands& c = cmds_;
  const std::string carID = req.param("id");
  auto [profileID, allowed] = c.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  std::string tab = tabOf(req);
  auto s = web::Signals::Parse(req.body);
  if (!s) return c.formError(w, tab, kInvalidRequest);
  std::string date, source, note;
  if (auto r = s->read({{"tabId", &tab}, {"date", &date}, {"source", &source}, {"note", &note}}); !r)
    return c.formError(w, tab, kInvalidRequest);
  auto value = optionalNumber<double>(*s, "value");
  if (!value) return c.formError(w, tab, kInvalidRequest);
  // value_or(0) lets a missing value fail the same test as 0 or a negative one, so all three get
  // the same message as an unknown source. After this check the inner optional is known to be
  // filled, which the double dereference in the insert relies on.
  if (!(value->value_or(0) > 0) || !oneOf(model::ValuationSources(), source))
    return c.formError(w, tab, i18n::T(req, "err.value_source_required"));
  // The date is only checked here; the insert stores the text as it was posted.
  if (!ledger::parseISODate(date)) return c.formError(w, tab, kBadDate);
  const std::string id = newULID();
  auto ins = c.writer->exec("INSERT INTO valuations (id, car_id, date, value, source, note) VALUES (?, ?, ?, ?, ?, ?)",
                            id, carID, date, **value, source, textOrNull(note));
  if (!ins) {
    log::Error("failed to add valuation", {{"error", ins.error()}, {"carID", carID}});
    return c.writeFailed(w, req, tab, ins.error());
  }
  // Reached only once the insert has succeeded, so a failed write leaves neither an audit record
  // nor an event.
  c.finish(w, tab,
           {.audit = ledger::Mutation(*c.writer, profileID, carID, "valuation", id, "create", {}),
            .events = {{.Type = "valuation.added", .CarID = carID, .ValuationID = id}}});
}

void ValueCommands::DeleteValuation(http::Request& req, http::ResponseWriter& w) const {
  deleteRow(cmds_, req, w,
            {"valuation", "valuations", "Valuation not found", "failed to delete valuation",
             [](model::Event& ev, const std::string& id) {
               ev.Type = "valuation.deleted";
               ev.ValuationID = id;
             }});
}

void ValueCommands::AddValueImpairment(http::Request& req, http::ResponseWriter& w) const {
  const ledger::Commands& c = cmds_;
  const std::string carID = req.param("id");
  auto [profileID, allowed] = c.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  std::string tab = tabOf(req);
  auto s = web::Signals::Parse(req.body);
  if (!s) return c.formError(w, tab, kInvalidRequest);
  std::string occurredOn, kind, severity, note, entryID;
  bool repaired = false;
  if (auto r = s->read({{"tabId", &tab},
                        {"occurred_on", &occurredOn},
                        {"kind", &kind},
                        {"severity", &severity},
                        {"repaired", &repaired},
                        {"note", &note},
                        {"entry_id", &entryID}});
      !r)
    return c.formError(w, tab, kInvalidRequest);
  // Both numbers may be left out, unlike the value of a valuation. Only a field of the wrong type
  // is refused, and an empty one is stored as no value.
  auto km = optionalNumber<int64_t>(*s, "odometer_km");
  auto pct = optionalNumber<double>(*s, "impact_pct");
  if (!km || !pct) return c.formError(w, tab, kInvalidRequest);
  if (!oneOf(model::ImpairmentKinds(), kind) || !oneOf(model::ImpairmentSeverities(), severity))
    return c.formError(w, tab, i18n::T(req, "err.kind_severity_required"));
  if (!ledger::parseISODate(occurredOn)) return c.formError(w, tab, kBadDate);
  // Only a repair entry of this vehicle is linked: a stale or foreign id
  // from the browser neither fails the save nor ties in another car's entry.
  std::optional<std::string> entry;
  // The entry stays unset when nothing matches and also when the count query fails; the impairment
  // is then saved without a link.
  if (!entryID.empty())
    if (auto n = c.writer->queryValue<int64_t>("SELECT count(*) FROM entries WHERE id = ? AND car_id = ?", entryID,
                                               carID);
        n && *n > 0)
      entry = entryID;
  const std::string id = newULID();
  // The posted percentage is stored as a fraction, so 20 arrives in impact_pct as 0.2, and the
  // repaired flag is stored as 1 or 0.
  auto ins = c.writer->exec(
      "INSERT INTO value_impairments (id, car_id, occurred_on, odometer_km, kind, severity, repaired, impact_pct, "
      "entry_id, note, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)",
      id, carID, occurredOn, *km, kind, severity, int64_t{repaired ? 1 : 0}, impairmentImpactFraction(*pct), entry,
      textOrNull(note));
  if (!ins) {
    log::Error("failed to add value impairment", {{"error", ins.error()}, {"carID", carID}});
    return c.writeFailed(w, req, tab, ins.error());
  }
  c.finish(w, tab,
           {.audit = ledger::Mutation(*c.writer, profileID, carID, "impairment", id, "create", {}),
            .events = {{.Type = "impairment.added", .CarID = carID, .ImpairmentID = id}}});
}

void ValueCommands::DeleteValueImpairment(http::Request& req, http::ResponseWriter& w) const {
  deleteRow(cmds_, req, w,
            {"impairment", "value_impairments", "Impairment not found", "failed to delete value impairment",
             [](model::Event& ev, const std::string& id) {
               ev.Type = "impairment.deleted";
               ev.ImpairmentID = id;
             }});
}

}  // namespace movantra::features::cardetail
