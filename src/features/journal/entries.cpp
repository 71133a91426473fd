// The cost entry commands and the rules they share.
#include "features/journal/entries.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/jsonfield.hpp"
#include "core/jsonread.hpp"
#include "core/text.hpp"
#include "core/ulid.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "db/generations.hpp"
#include "features/journal/commands.hpp"
#include "features/ledger/rows.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/catalog.hpp"
#include "model/event.hpp"
#include "model/kinds.hpp"
#include "web/signals.hpp"

namespace movantra::features::journal {

using nlohmann::json;

namespace {

// Accepts the kinds that may be stored. resolveEntryKind runs each kind through it, including one
// it derived itself.
bool isEntryKind(std::string_view k) { return model::KindOffered(k, model::kOfferStored); }

// The done map of a JSON text: null or absent is none; every value must be a
// boolean (null counts as false).
Result<std::optional<DoneMap>> parseDone(std::string_view text) {
  // An absent map stays apart from an empty one: no text or "null" yields no map, while "{}"
  // yields a map without keys. doneSet later treats both as nothing done.
  if (text.empty()) return std::optional<DoneMap>{};
  json j = readJSON(text);
  // A discarded value marks text that did not parse; it has to be ruled out before the type checks
  // below.
  if (j.is_discarded()) return fail("done: not JSON");
  if (j.is_null()) return std::optional<DoneMap>{};
  if (!j.is_object()) return fail("done: not an object");
  DoneMap m;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it->is_null()) m[it.key()] = false;
    else if (it->is_boolean()) m[it.key()] = it->get<bool>();
    else return fail("done.{}: not a boolean", it.key());
  }
  return std::optional<DoneMap>(std::move(m));
}

// Strict reading of the line items: text that does not decode fails the whole request. Absent text
// is an empty list.
Result<std::vector<model::EntryPosition>> parsePositionList(std::string_view text) {
  if (text.empty()) return std::vector<model::EntryPosition>{};
  auto p = model::DecodePositions(text);
  if (!p) return fail("positions: not a list of line items");
  return std::move(*p);
}

// The kinds that keep quantity, unit, distance and source. For the others checkEntry leaves these
// unset, whatever the request holds.
bool isEnergyKind(std::string_view k) { return k == "fuel" || k == "electricity"; }

// Turns an empty form field into "no value", so that the statement is handed an unset optional
// instead of an empty text.
std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Adds to out the toast that tells the saving tab that the entry is stored
// but its scanned original was no longer staged (or could not be stored),
// although keeping it was asked; none without a tab.
void toastSourceNotKept(std::vector<model::Event>& out, const http::Request& req, std::string_view tab) {
  if (tab.empty()) return;
  out.push_back({.Type = "ui.toast", .Message = i18n::T(req, "ocr.source_not_kept"), .SourceTabID = std::string(tab)});
}

// The tab id of a body that may not decode as a whole, so that the message
// about it still reaches the dialog.
std::string entryTabOf(std::string_view body) {
  // Gives an empty id when the body does not parse. The result of the read is ignored, because the
  // callers want the tab only for their answer and have no further error to report.
  auto sig = web::Signals::Parse(body);
  if (!sig) return {};
  std::string tab;
  (void)sig->read({{"tabId", &tab}});
  return tab;
}

// Steps shared by AddEntry and UpdateEntry after decoding: the required
// fields, the date, the kind, the energy fields and the proceeds rule.
// Returns the message for the dialog on failure.
struct Checked {
  // The kind as resolved by resolveEntryKind, which can differ from both art and type in the
  // request.
  std::string kind;
  // Still the raw map, false values included; lineItemsAndTags passes it through doneSet before
  // tags are built.
  std::optional<DoneMap> done;
  std::string date;  // YYYY-MM-DD
  // Signed: proceeds of an operating kind are negative here, see applyProceeds.
  double amount = 0;
  // This and the three fields after it are set only for fuel and electricity.
  std::optional<double> quantity;
  std::optional<std::string> unit;
  std::optional<int64_t> distance;
  std::optional<std::string> sourceID;
};

// The checks stop at the first failure, and the string alternative of the result is its message.
// Callers test for the string before they take the Checked value. Nothing is written here, so a
// rejected request leaves the journal as it was.
std::variant<Checked, std::string> checkEntry(const EntryRequest& r) {
  // Either art or type is enough, since resolveEntryKind can derive the kind from both.
  if (r.date.empty() || r.description.empty() || (r.art.empty() && r.type.empty()))
    return std::string("Date, description, and art are required");
  auto d = ledger::parseISODate(r.date);
  if (!d) return std::string("Invalid date format (use YYYY-MM-DD)");
  auto k = resolveEntryKind(r.art, r.type, r.unit, r.done);
  if (!k.valid) return std::string("Invalid entry kind");
  Checked c;
  c.kind = k.kind;
  c.done = std::move(k.done);
  // The date is written back from its parsed form, so the stored text does not depend on how the
  // request spelled it.
  c.date = model::formatDate(*d);
  if (isEnergyKind(c.kind)) {
    c.quantity = r.quantity;
    c.unit = nonEmpty(r.unit);
    c.distance = r.distance;
    c.sourceID = nonEmpty(r.source_id);
  }
  // Needs the resolved kind, because the kind's accounting role decides whether the sign may
  // change.
  c.amount = applyProceeds(c.kind, r.amount, r.is_proceeds);
  return c;
}

struct Written {
  std::optional<std::string> positions;
  std::optional<std::string> tags;
};

// Builds the two encoded columns in dependent steps: the line items come first, because both the
// done set and the reason draw on them. A column without content stays unset.
Written lineItemsAndTags(const EntryRequest& r, const Checked& c) {
  auto positions = resolvePositions(r.positions, r.positions_json);
  auto done = doneSet(c.done, positions);
  auto reason = serviceReason(r.si_reason, positions);
  Written w;
  if (!positions.empty()) w.positions = model::EncodePositions(positions);
  w.tags = buildServiceTags(done, reason, r.tyre_set, r.tyre_dot, r.swap_mounted, r.tyre_tread);
  return w;
}

}  // namespace

// ---- the shared rules

ResolvedKind resolveEntryKind(std::string_view art, std::string_view type, std::string_view unit,
                              std::optional<DoneMap> done) {
  // Works out the kind and the done map that goes with it. A given art wins and type is then not
  // looked at; type is mapped only when art is empty. On the early return valid is not set, so
  // callers must test it before using kind.
  ResolvedKind out;
  std::string kind;
  if (!art.empty()) {
    kind = std::string(art);
  } else if (type == "buy" || type == "sell" || type == "other" || type == "upgrade") {
    kind = std::string(type);
  } else if (type == "asset") {
    kind = "other";
  } else if (type == "energy") {
    // The unit alone separates the two, by exact spelling: "kWh" gives electricity, while "L", an
    // empty unit or "kwh" gives fuel.
    kind = unit == "kWh" ? "electricity" : "fuel";
  } else if (type == "repair" || type == "service") {
    kind = model::kind::kWorkshop;
  }
  out.done = std::move(done);
  // Catches a type without a mapping, which leaves kind empty, as well as an art that is not a
  // storable kind.
  if (kind.empty() || !isEntryKind(kind)) return out;
  // An entry of kind "tires" counts as tyre work even if the form ticked nothing. An explicit
  // false is overridden too: {"tires": false} becomes {"tires": true}, which lets buildServiceTags
  // attach the tyre details.
  if (kind == "tires") {
    if (!out.done) out.done.emplace();
    (*out.done)["tires"] = true;
  }
  out.kind = std::move(kind);
  out.valid = true;
  return out;
}

std::vector<model::EntryPosition> resolvePositions(const std::vector<model::EntryPosition>& positions,
                                                   std::string_view positionsJSON) {
  // The typed list takes precedence; the JSON text is consulted only when that list is empty.
  if (!positions.empty()) return positions;
  if (positionsJSON.empty() || positionsJSON == "[]" || positionsJSON == "null") return {};
  auto decoded = model::DecodePositions(positionsJSON);
  // Lenient, unlike parsePositionList: text that does not decode counts as no line items and does
  // not fail the request.
  if (!decoded) return {};
  return std::move(*decoded);
}

// Turns the done map into encoded tags by walking the catalogue rather than the map. The tags
// therefore come in catalogue order, and a done key the catalogue does not know produces no tag.
std::optional<std::string> buildServiceTags(const std::optional<DoneMap>& done, std::string_view reason,
                                            std::string_view tyreSet, std::string_view tyreDot,
                                            std::string_view swapMounted, double tyreTread) {
  if (!done || done->empty()) return std::nullopt;
  std::vector<model::ServiceItemTag> tags;
  for (const auto& item : model::Catalog()) {
    auto it = done->find(item.Key);
    // A key that is present but false means the same as an absent one.
    if (it == done->end() || !it->second) continue;
    model::ServiceItemTag t;
    t.Item = std::string(item.Key);
    // One reason serves the whole entry, so each tag carries the same text.
    t.Reason = std::string(reason);
    // Set, DOT and tread belong to the tyre item and the mounted set to the seasonal swap; other
    // tags leave these fields untouched even if the request filled them.
    if (item.Key == "tires") {
      t.Set = std::string(tyreSet);
      t.DOT = std::string(tyreDot);
      t.TreadMm = tyreTread;
    }
    if (item.Key == "seasonal_swap") t.Mounted = std::string(swapMounted);
    tags.push_back(std::move(t));
  }
  // Reached with no tags when the map held only false values or keys outside the catalogue; the
  // column then stays unset instead of holding an empty list.
  if (tags.empty()) return std::nullopt;
  return model::EncodeServiceItems(tags);
}

double applyProceeds(std::string_view kind, double amount, bool isProceeds) {
  // Money received on an operating kind is stored as a negative cost: 120 marked as proceeds
  // becomes -120. An amount already at or below zero is left alone, so sending the stored -120
  // again with the flag does not flip it back. Kinds of another role keep their sign.
  if (isProceeds && amount > 0 && model::RoleOfKind(kind) == model::AccountingRole::Operating) return -amount;
  return amount;
}

// Merges what was ticked with what the line items cover. Only true values survive, and an empty
// result becomes "no map".
std::optional<DoneMap> doneSet(std::optional<DoneMap> done, const std::vector<model::EntryPosition>& positions) {
  DoneMap out;
  if (done)
    for (const auto& [k, v] : *done)
      if (v) out[k] = true;
  // Line items are applied last and win over the form: with {"tires": false} and a line item
  // listing "tires", the result is {"tires": true}.
  for (const auto& p : positions)
    for (const auto& c : p.CatalogItems) out[c] = true;
  if (out.empty()) return std::nullopt;
  return out;
}

// The reason given in the request wins; otherwise the first line item with a reason supplies it,
// so the order of the list matters. Empty when neither has one.
std::string serviceReason(std::string_view siReason, const std::vector<model::EntryPosition>& positions) {
  if (!siReason.empty()) return std::string(siReason);
  for (const auto& p : positions)
    if (!p.Reason.empty()) return p.Reason;
  return {};
}

// ---- request records

Result<EntryRequest> parseEntryRequest(std::string_view body, bool withSource) {
  // Reads the plain fields in one go, then those that need special care: quantity and distance,
  // where absent differs from zero, and the nested positions and done, which are parsed from their
  // raw JSON. An error at any stage fails the whole request.
  auto sig = MOVANTRA_TRY(web::Signals::Parse(body));
  EntryRequest r;
  auto read = sig.read({{"date", &r.date},
                        {"description", &r.description},
                        {"vendor", &r.vendor},
                        {"art", &r.art},
                        {"type", &r.type},
                        {"category", &r.category},
                        {"amount", &r.amount},
                        {"is_proceeds", &r.is_proceeds},
                        {"km", &r.km},
                        {"positions_json", &r.positions_json},
                        {"unit", &r.unit},
                        {"source_id", &r.source_id},
                        {"si_reason", &r.si_reason},
                        {"tyre_set", &r.tyre_set},
                        {"tyre_dot", &r.tyre_dot},
                        {"tyre_tread", &r.tyre_tread},
                        {"swap_mounted", &r.swap_mounted},
                        {"tabId", &r.tabId}});
  if (!read) return std::unexpected(read.error());
  // Only a new entry can bring a scanned original along. UpdateEntry passes false, and these
  // fields then keep their defaults.
  if (withSource) {
    read = sig.read(
        {{"batch_id", &r.batch_id}, {"source_slot", &r.source_slot}, {"ocr_store_source", &r.ocr_store_source}});
    if (!read) return std::unexpected(read.error());
  }
  // Read apart from the other fields to keep "not given" distinct from zero: an absent or null
  // quantity leaves the optional unset, while 0 is kept as 0.
  if (auto q = sig.json("quantity"); !q.empty() && q != "null") {
    double v = 0;
    if (auto g = sig.read({{"quantity", &v}}); !g) return std::unexpected(g.error());
    r.quantity = v;
  }
  // Same distinction as for the quantity, with a whole number.
  if (auto d = sig.json("distance"); !d.empty() && d != "null") {
    int64_t v = 0;
    if (auto g = sig.read({{"distance", &v}}); !g) return std::unexpected(g.error());
    r.distance = v;
  }
  auto positions = MOVANTRA_TRY(parsePositionList(sig.json("positions")));
  r.positions = std::move(positions);
  auto done = MOVANTRA_TRY(parseDone(sig.json("done")));
  r.done = std::move(done);
  return r;
}

// Only the shape is checked here, and a field of the wrong type fails the whole batch. Missing
// content, such as an empty date, is left to AddEntries, which skips just that invoice.
Result<EntryBatchRequest> parseEntryBatchRequest(std::string_view body) {
  json j = readJSON(body);
  if (j.is_discarded() || !j.is_object()) return fail("batch: not a JSON object");
  EntryBatchRequest r;
  if (!readField(j, "tabId", r.tabId) || !readField(j, "batch_id", r.batch_id) ||
      !readField(j, "store_source", r.store_source))
    return fail("batch: wrong type");
  auto inv = j.find("invoices");
  // A missing or null list leaves invoices empty, which AddEntries answers with a message of its
  // own.
  if (inv != j.end() && !inv->is_null()) {
    if (!inv->is_array()) return fail("batch: invoices is not a list");
    for (const auto& o : *inv) {
      BatchInvoice b;
      // A null element still takes its place in the list, so the index logged by AddEntries
      // matches the request: in [null, {...}] the second invoice stays number 1.
      if (o.is_null()) {
        r.invoices.push_back(b);
        continue;
      }
      if (!o.is_object()) return fail("batch: invoice is not an object");
      if (!readField(o, "date", b.date) || !readField(o, "description", b.description) ||
          !readField(o, "vendor", b.vendor) || !readField(o, "art", b.art) || !readField(o, "amount", b.amount) ||
          !readField(o, "km", b.km) || !readField(o, "included", b.included) ||
          !readField(o, "source_slot", b.source_slot))
        return fail("batch: invoice field of the wrong type");
      if (auto p = o.find("positions"); p != o.end()) {
        // Turned back into text because parsePositionList takes JSON text, not a parsed value.
        auto list = MOVANTRA_TRY(parsePositionList(p->dump()));
        b.positions = std::move(list);
      }
      r.invoices.push_back(std::move(b));
    }
  }
  return r;
}

// ---- the commands

void JournalCommands::AddEntry(http::Request& req, http::ResponseWriter& w) const {
  // Access is settled before the body is looked at. When it is refused, the handler returns
  // without writing anything itself, as requireCarAccess was given the response.
  std::string carID = req.param("id");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  auto r = parseEntryRequest(req.body, true);
  if (!r) return cmds.formError(w, entryTabOf(req.body), "Invalid request");
  auto checked = checkEntry(*r);
  if (auto* msg = std::get_if<std::string>(&checked)) return cmds.formError(w, r->tabId, *msg);
  const Checked& c = std::get<Checked>(checked);
  Written out = lineItemsAndTags(*r, c);
  // Made up front because the row, the retained original, the audit row and the event all refer to
  // it.
  std::string id = newULID();
  // What follows, up to the event, writes this vehicle's journal alone.
  std::optional<db::CarWrites> journal(std::in_place, carID);
  auto ins = cmds.writer->exec(
      "INSERT INTO entries (id, car_id, date, description, amount, km, positions_json, category, quantity, unit, "
      "distance, source_id, service_items_json, vendor) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, carID, c.date, r->description, c.amount, r->km, out.positions, c.kind, c.quantity, c.unit, c.distance,
      c.sourceID, out.tags, std::string(trimSpace(r->vendor)));
  if (!ins) {
    log::Error("failed to add entry", {{"error", ins.error()}, {"carID", carID}});
    return cmds.writeFailed(w, req, r->tabId, ins.error());
  }
  // The original is kept only after the row exists, and a loss does not undo the entry: it is
  // counted and reported as a toast.
  int lost = 0;
  if (r->ocr_store_source && retainInvoiceSources)
    lost = retainInvoiceSources(
        req, profileID, carID, r->batch_id,
        {ledger::RetainTarget{.entryID = id, .slot = r->source_slot, .title = r->description, .date = c.date}});
  // The audit row is one of the vehicle's own writes: written before the
  // scope of its journal writes closes.
  cmds.logEvent(ledger::Mutation(*cmds.writer, profileID, carID, "entry", id, "create", ""));
  // Ends the write scope by hand, before finish sends the event. On the early returns above, the
  // optional's destructor closes it.
  journal.reset();
  std::vector<model::Event> afterClose;
  if (lost > 0) toastSourceNotKept(afterClose, req, r->tabId);
  if (c.kind == "sell") afterClose.push_back({.Type = "ui.story.nudge", .CarID = carID, .SourceTabID = r->tabId});
  cmds.finish(
      w, r->tabId,
      {.events = {{.Type = "entry.added", .CarID = carID, .EntryID = id}}, .afterClose = std::move(afterClose)});
}

// The route names the entry, not the vehicle, so the vehicle is looked up from the stored row and
// access is checked against that one.
void JournalCommands::UpdateEntry(http::Request& req, http::ResponseWriter& w) const {
  std::string entryID = req.param("id");
  auto r = parseEntryRequest(req.body, false);
  if (!r) return cmds.formError(w, entryTabOf(req.body), "Invalid request");
  auto checked = checkEntry(*r);
  if (auto* msg = std::get_if<std::string>(&checked)) return cmds.formError(w, r->tabId, *msg);
  const Checked& c = std::get<Checked>(checked);
  auto carID = cmds.writer->queryValue<std::string>("SELECT car_id FROM entries WHERE id = ?", entryID);
  if (!carID) {
    log::Error("failed to find entry", {{"error", carID.error()}, {"entryID", entryID}});
    return cmds.formError(w, r->tabId, "Entry not found");
  }
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, *carID, model::Access::Edit);
  if (!allowed) return;
  // Has to be taken before the UPDATE, since it records the old state for the audit row.
  std::string before = ledger::entitySnapshot(*cmds.writer, "entry", entryID);
  Written out = lineItemsAndTags(*r, c);
  // The entry stays with its vehicle: up to the event, this writes that
  // vehicle's journal alone.
  std::optional<db::CarWrites> journal(std::in_place, *carID);
  // Each listed column is overwritten, also with "no value": changing a fuel entry to another kind
  // clears its quantity, unit, distance and source. car_id is not among them.
  auto up = cmds.writer->exec(
      "UPDATE entries SET date = ?, description = ?, category = ?, amount = ?, km = ?, quantity = ?, unit = ?, "
      "distance = ?, source_id = ?, service_items_json = ?, positions_json = ?, vendor = ? WHERE id = ?",
      c.date, r->description, c.kind, c.amount, r->km, c.quantity, c.unit, c.distance, c.sourceID, out.tags,
      out.positions, std::string(trimSpace(r->vendor)), entryID);
  if (!up) {
    log::Error("failed to update entry", {{"error", up.error()}, {"entryID", entryID}});
    return cmds.writeFailed(w, req, r->tabId, up.error());
  }
  cmds.logEvent(ledger::Mutation(*cmds.writer, profileID, *carID, "entry", entryID, "update", before));
  journal.reset();
  cmds.finish(w, r->tabId, {.events = {{.Type = "entry.updated", .CarID = *carID, .EntryID = entryID}}});
}

void JournalCommands::DeleteEntry(http::Request& req, http::ResponseWriter& w) const {
  std::string entryID = req.param("id");
  auto carID = cmds.writer->queryValue<std::string>("SELECT car_id FROM entries WHERE id = ?", entryID);
  if (!carID) {
    log::Error("failed to find entry", {{"error", carID.error()}, {"entryID", entryID}});
    return http::plainText(w, 404, "Entry not found");
  }
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, *carID, model::Access::Edit);
  if (!allowed) return;
  // Taken while the row still exists; the audit event below carries it as the state before the
  // deletion.
  std::string before = ledger::entitySnapshot(*cmds.writer, "entry", entryID);
  // Up to the event, this vehicle's journal alone (a document's rows and
  // files going with the entry count for every vehicle).
  std::optional<db::CarWrites> journal(std::in_place, *carID);

  // The row and the files of its documents go in one transaction: the
  // cascade removes the document rows with the entry, so their keys are
  // read first.
  auto failed = [&](const Error& e) {
    // Shared ending for each failing step of the transaction: logs the error and answers with
    // status 500. The commit is not reached on these paths.
    log::Error("failed to delete entry", {{"error", e}, {"entryID", entryID}});
    http::plainText(w, 500, ledger::writeFailureText(req, e) + "\n");
  };
  auto tx = ledger::rows::begin(*cmds.writer);
  if (!tx) return failed(tx.error());
  std::vector<std::string> keys;
  auto read = ledger::rows::each(tx->query("SELECT asset_key, thumb_asset_key FROM documents WHERE entry_id = ? "
                                           "ORDER BY created_at, id",
                                           entryID),
                                 "query entry documents", "scan entry document",
                                 [&](const db::Rows& row) -> Result<void> {
                                   // Column 0 is the document's own asset and column 1 its
                                   // thumbnail; either may be null or empty and is then passed
                                   // over.
                                   for (int col : {0, 1})
                                     if (auto k = row.get<std::optional<std::string>>(col); k && !k->empty())
                                       keys.push_back(*k);
                                   return ok();
                                 });
  if (!read) return failed(read.error());
  if (auto del = tx->exec("DELETE FROM entries WHERE id = ?", entryID); !del) return failed(del.error());
  // A file that cannot be removed is logged as a warning and does not keep the entry from being
  // deleted.
  for (const auto& key : keys)
    if (auto d = db::assets::DeleteIn(*tx, key); !d)
      log::Warn("§21: delete entry asset failed", {{"key", key}, {"error", d.error()}});
  if (auto cm = tx->commit(); !cm) return failed(cm.error());

  // Logged only after the commit has succeeded, so a failed deletion leaves no audit event.
  cmds.logEvent({.Kind = "mutation",
                 .Actor = profileID,
                 .CarID = *carID,
                 .Entity = "entry",
                 .EntityID = entryID,
                 .Verb = "delete",
                 .Before = before});
  journal.reset();
  cmds.finish(w, entryTabOf(req.body), {.events = {{.Type = "entry.deleted", .CarID = *carID, .EntryID = entryID}}});
}

// Saves a batch of invoices in one transaction, judging each on its own: an unusable one is logged
// and skipped while the rest go on. The request fails only if the body is unreadable, the list is
// empty, nothing could be saved or the transaction itself fails.
void JournalCommands::AddEntries(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  auto r = parseEntryBatchRequest(req.body);
  if (!r) return cmds.formError(w, entryTabOf(req.body), "Invalid request body");
  if (r->invoices.empty()) return cmds.formError(w, r->tabId, "No invoices provided");
  auto tx = ledger::rows::begin(*cmds.writer);
  if (!tx) {
    log::Error("failed to begin transaction", {{"error", tx.error()}});
    return cmds.writeFailed(w, req, r->tabId, tx.error());
  }
  std::vector<ledger::RetainTarget> saved;
  for (size_t k = 0; k < r->invoices.size(); ++k) {
    const BatchInvoice& inv = r->invoices[k];
    int64_t idx = static_cast<int64_t>(k);
    // Left out by choice, hence no warning as for the skips below.
    if (!inv.included) continue;
    if (inv.date.empty() || inv.description.empty() || inv.art.empty()) {
      log::Warn("batch entry skipped: missing required fields", {{"carID", carID}, {"invoice", idx}});
      continue;
    }
    auto d = ledger::parseISODate(inv.date);
    if (!d) {
      log::Warn("batch entry skipped: invalid date", {{"carID", carID}, {"invoice", idx}, {"date", inv.date}});
      continue;
    }
    // Without type and unit the kind rests on art alone. The tyre rule still applies, so art
    // "tires" marks the tyre item as done.
    auto kind = resolveEntryKind(inv.art, "", "", std::nullopt);
    if (!kind.valid) {
      log::Warn("batch entry skipped: invalid kind", {{"carID", carID}, {"invoice", idx}, {"art", inv.art}});
      continue;
    }
    auto done = doneSet(kind.done, inv.positions);
    // An invoice in a batch carries no reason or tyre details of its own; the reason can come only
    // from its line items.
    auto tags = buildServiceTags(done, serviceReason("", inv.positions), "", "", "", 0);
    std::optional<std::string> positions;
    if (!inv.positions.empty()) positions = model::EncodePositions(inv.positions);
    std::string id = newULID();
    std::string date = model::formatDate(*d);
    auto ins = tx->exec(
        "INSERT INTO entries (id, car_id, date, description, amount, km, positions_json, category, "
        "service_items_json, vendor) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, carID, date, inv.description, inv.amount, inv.km, positions, kind.kind, tags,
        std::string(trimSpace(inv.vendor)));
    if (!ins) {
      log::Warn("batch entry skipped: insert failed", {{"error", ins.error()}, {"carID", carID}, {"invoice", idx}});
      continue;
    }
    // Only inserted rows are listed. The audit events, the kept originals and the logged count all
    // work from this list, and the slot links each entry to its scanned original.
    saved.push_back({.entryID = id, .slot = inv.source_slot, .title = inv.description, .date = date});
  }
  if (saved.empty()) return cmds.formError(w, r->tabId, "No valid invoices to save");
  if (auto cm = tx->commit(); !cm) {
    log::Error("failed to commit batch entries", {{"error", cm.error()}});
    return cmds.writeFailed(w, req, r->tabId, cm.error());
  }
  // Waits for the commit, so that no entry is reported as created before it is stored.
  for (const auto& s : saved)
    cmds.logEvent(ledger::Mutation(*cmds.writer, profileID, carID, "entry", s.entryID, "create", ""));
  int lost = 0;
  if (r->store_source && retainInvoiceSources) lost = retainInvoiceSources(req, profileID, carID, r->batch_id, saved);
  log::Info("added batch entries", {{"carID", carID}, {"count", static_cast<int64_t>(saved.size())}});
  std::vector<model::Event> afterClose;
  if (lost > 0) toastSourceNotKept(afterClose, req, r->tabId);
  // One event stands for the whole batch and names only the vehicle, not the single entries.
  cmds.finish(w, r->tabId,
              {.events = {{.Type = "entries.imported", .CarID = carID}}, .afterClose = std::move(afterClose)});
}

}  // namespace movantra::features::journal
