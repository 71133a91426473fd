// The status commands of a stored vehicle: primary, odometer, public flag,
// dispose, reactivate and delete.
#include <set>
#include <vector>

#include <fmt/format.h>

#include "db/assets.hpp"
#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "features/vehicles/commands.hpp"
#include "features/vehicles/plates.hpp"
#include "features/ledger/queries.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "model/event.hpp"
#include "web/signals.hpp"

namespace movantra::features::vehicles {

namespace {

// The tabId signal; empty when the signals cannot be read.
std::string tabOf(const http::Request& req) {
  // Both a failed read of the signals and a tabId that cannot be taken as text end in empty text.
  // toast then publishes nothing, so a command still completes without a tab to report to.
  auto s = web::ReadSignals(req);
  if (!s) return {};
  auto t = s->get<std::string>("tabId");
  return t ? *t : std::string();
}

// A failed write: 500 with what the user is told about it.
void internalError(http::ResponseWriter& w, const http::Request& req, const Error& e) {
  http::plainText(w, 500, ledger::writeFailureText(req, e));
}

}  // namespace

// Sends a ui.toast event tied to one browser tab. The key is translated here, while the request
// and so its language are at hand, and the event carries finished text. An empty tabID publishes
// nothing.
void CarCommands::toast(const http::Request& req, std::string_view tabID, std::string_view key) const {
  if (tabID.empty()) return;
  cmds_.publish({.Type = "ui.toast", .Message = i18n::T(req, key), .SourceTabID = std::string(tabID)});
}

// Moves the primary flag within one owner's vehicles in a transaction: clear it on the whole set,
// then set it on this one. A return before the commit leaves neither update committed, so the
// previous primary vehicle is not lost to a half-done change.
void CarCommands::SetPrimaryCar(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  if (!cmds_.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  std::string tab = tabOf(req);
  auto tx = cmds_.writer->begin();
  if (!tx) {
    log::Error("failed to begin transaction", {{"error", tx.error()}});
    return internalError(w, req, tx.error());
  }
  // An owner left empty or NULL is the profile "default", on both sides, so
  // no owner ends up with two primary vehicles.
  auto cleared = tx->exec(
      "UPDATE cars SET is_primary = 0 WHERE COALESCE(NULLIF(owner_profile_id, ''), 'default') = "
      "(SELECT COALESCE(NULLIF(owner_profile_id, ''), 'default') FROM cars WHERE id = ?)",
      carID);
  if (!cleared) {
    log::Error("failed to clear primary flag", {{"error", cleared.error()}, {"carID", carID}});
    return internalError(w, req, cleared.error());
  }
  // Has to follow the clearing update, which also covers this vehicle. In the reverse order the
  // flag just set would be wiped and the owner left with no primary vehicle.
  auto set = tx->exec("UPDATE cars SET is_primary = 1 WHERE id = ?", carID);
  if (!set) {
    log::Error("failed to set primary flag", {{"error", set.error()}, {"carID", carID}});
    return internalError(w, req, set.error());
  }
  if (auto c = tx->commit(); !c) {
    log::Error("failed to commit transaction", {{"error", c.error()}});
    return internalError(w, req, c.error());
  }
  // Published only after the commit, so that a listener reloading the vehicle finds the new flag
  // already stored.
  cmds_.publish("car.updated", carID);
  toast(req, tab, "cardetail.toast.primary_set");
  w.writeHeader(204);
}

// Touches this row alone and promotes no other vehicle, so an owner may end up with no primary
// one. A single statement needs no transaction of its own.
void CarCommands::UnsetPrimaryCar(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  if (!cmds_.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  if (auto r = cmds_.writer->exec("UPDATE cars SET is_primary = 0 WHERE id = ?", carID); !r) {
    log::Error("failed to unset primary flag", {{"error", r.error()}, {"carID", carID}});
    return internalError(w, req, r.error());
  }
  cmds_.publish("car.updated", carID);
  toast(req, tabOf(req), "cardetail.toast.primary_unset");
  w.writeHeader(204);
}

// Stores a new reading from the km signal. Errors are answered as form errors, addressed to the
// tab once its id is known and to an empty tab before that. Unlike the flag commands, success ends
// in cmds_.finish, which receives the audit record and the event together.
void CarCommands::UpdateOdometer(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [actor, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  auto s = web::ReadSignals(req);
  std::string tab;
  std::optional<int64_t> km;
  if (s) {
    auto t = s->get<std::string>("tabId");
    if (!t) return cmds_.formError(w, "", "Invalid request");
    tab = *t;
    if (s->has("km")) {
      int64_t v = 0;
      // read leaves v at 0 when km is null, so v alone cannot tell a cleared field from a typed 0.
      // The raw JSON decides: {"km":null} keeps km empty, {"km":0} sets it to 0.
      if (auto r = s->read({{"km", &v}}); !r) return cmds_.formError(w, tab, "Invalid request");
      // A null km leaves the target untouched and counts as absent.
      if (s->json("km") != "null") km = v;
    }
  } else {
    return cmds_.formError(w, "", "Invalid request");
  }
  // An absent, a null and a negative km share one message. 0 is accepted, and there is no
  // comparison with the stored reading, so a lower value than before also goes through.
  if (!km || *km < 0) return cmds_.formError(w, tab, i18n::T(req, "err.km_required"));
  db::Conn& db = *cmds_.writer;
  // The snapshot must be read ahead of the UPDATE; afterwards the old reading is gone and the
  // audit record would have no earlier state to show.
  std::string before = ledger::entitySnapshot(db, "car", carID);
  if (auto r = db.exec("UPDATE cars SET current_km = ? WHERE id = ?", *km, carID); !r) {
    log::Error("failed to update odometer", {{"error", r.error()}, {"carID", carID}});
    return cmds_.writeFailed(w, req, tab, r.error());
  }
  cmds_.finish(w, tab,
               {.audit = ledger::Mutation(db, actor, carID, "car", carID, "update", before),
                .events = {{.Type = "car.updated", .CarID = carID}}});
}

// Serves both directions, with flag choosing the stored 1 or 0 and the toast text. It asks for
// Owner access where the primary flag and the odometer need only Edit, so someone with mere edit
// rights cannot change who sees the vehicle.
void CarCommands::setCarPublic(http::Request& req, http::ResponseWriter& w, bool flag) const {
  std::string carID = req.param("id");
  if (!cmds_.requireCarAccess(w, req, carID, model::Access::Owner).second) return;
  if (auto r = cmds_.writer->exec("UPDATE cars SET is_public = ? WHERE id = ?", flag ? 1 : 0, carID); !r) {
    log::Error("failed to set public flag", {{"error", r.error()}, {"carID", carID}, {"public", flag}});
    return internalError(w, req, r.error());
  }
  cmds_.publish("car.updated", carID);
  toast(req, tabOf(req), flag ? "cardetail.toast.public_set" : "cardetail.toast.public_unset");
  w.writeHeader(204);
}

// Maps the query parameter to one of four stored reasons. The match is exact and everything else
// falls back to "sold", including empty text: "gifted" stays "gifted", while "Gifted" or a missing
// parameter becomes "sold".
std::string disposeReason(std::string_view raw) {
  if (raw == "gifted" || raw == "transferred" || raw == "scrapped") return std::string(raw);
  return "sold";
}

// Marks the row as disposed, then takes it out of its plate group. Only a failure of the first
// update is returned. From there on the disposal stands, and trouble with the plates is logged or
// passed over, so a caller cannot read ok() as proof that the group was tidied up.
Result<void> disposeCarRow(db::Conn& db, std::string_view carID, std::string_view reason, const CarServices& svc,
                           std::optional<model::Time> at) {
  std::string group;
  // Read first because the release below sets the column to NULL. A failed lookup leaves group
  // empty and is handled like a vehicle without a group.
  if (auto g = db.queryValue<std::optional<std::string>>("SELECT plate_group_id FROM cars WHERE id = ?", carID))
    group = g->value_or("");
  // Without a given time, stamp is bound as NULL and COALESCE falls through to CURRENT_TIMESTAMP.
  // A given time is written in the SQLite text format, so both sources can be compared in the same
  // column.
  std::optional<std::string> stamp;
  if (at) stamp = model::formatSQLiteTime(*at);
  MOVANTRA_TRY(
      db.exec("UPDATE cars SET disposed_at = COALESCE(?, CURRENT_TIMESTAMP), updated_at = CURRENT_TIMESTAMP, "
              "disposed_reason = ? WHERE id = ?",
              stamp, reason, carID));
  if (group.empty()) return ok();
  // The release comes before the member list is read, so that the list holds only the vehicles
  // that stay. If it fails, the group is left alone: dissolving or taxing it would still count
  // this vehicle.
  if (auto rel = db.exec("UPDATE cars SET plate_group_id = NULL WHERE id = ?", carID); !rel) {
    log::Error("§110: release plates on disposal failed", {{"carID", carID}, {"error", rel.error()}});
    return ok();
  }
  // The members left, read before a dissolve takes their group away: the
  // first of them carries the recomputed tax either way.
  auto members = ledger::plateGroupMembers(db, group);
  if (auto d = dissolveIfSingleton(db, group); !d)
    log::Error("§110: dissolve plate group after disposal failed", {{"carID", carID}, {"error", d.error()}});
  // The hook is optional and is skipped when unset. With A and B in a group and A disposed,
  // members holds just B, and B's id is passed on even if the group has been dissolved by now.
  if (members && !members->empty() && svc.refreshPlateGroupTax) svc.refreshPlateGroupTax(db, members->front().ID);
  return ok();
}

// Disposes without a request and so without an access check or audit record; both are up to the
// caller. The event goes out only on success.
Result<void> CarCommands::DisposeCarByID(std::string_view carID, std::string_view reason) const {
  auto r = disposeCarRow(*cmds_.writer, carID, reason, svc_);
  if (r) cmds_.publish("car.updated", carID);
  return r;
}

// Wraps DisposeCarByID with the access check, the audit record and the toast. car.updated is
// already published in there, so it is not repeated here.
void CarCommands::DisposeCar(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [actor, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Owner);
  if (!allowed) return;
  std::string reason = disposeReason(web::queryParam(req.rawQuery, "reason"));
  db::Conn& db = *cmds_.writer;
  std::string before = ledger::entitySnapshot(db, "car", carID);
  if (auto r = DisposeCarByID(carID, reason); !r) {
    log::Error("failed to dispose car", {{"error", r.error()}, {"carID", carID}});
    return internalError(w, req, r.error());
  }
  cmds_.logEvent(ledger::Mutation(db, actor, carID, "car", carID, "dispose", before));
  // Only a sale says "sold"; the other ways out get the neutral text.
  toast(req, tabOf(req), reason == "sold" ? "cardetail.toast.sold" : "cardetail.toast.disposed");
  w.writeHeader(204);
}

// Clears the date and the reason together, so an active vehicle carries no leftover reason. The
// plate group given up on disposal is not restored, and the primary and public flags stay as they
// are.
void CarCommands::ReactivateCar(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [actor, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Owner);
  if (!allowed) return;
  db::Conn& db = *cmds_.writer;
  std::string before = ledger::entitySnapshot(db, "car", carID);
  auto r = db.exec(
      "UPDATE cars SET disposed_at = NULL, disposed_reason = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = ?", carID);
  if (!r) {
    log::Error("failed to reactivate car", {{"error", r.error()}, {"carID", carID}});
    return internalError(w, req, r.error());
  }
  cmds_.logEvent(ledger::Mutation(db, actor, carID, "car", carID, "reactivate", before));
  cmds_.publish("car.updated", carID);
  toast(req, tabOf(req), "cardetail.toast.reactivated");
  w.writeHeader(204);
}

// Removes the documents of a vehicle and the blobs behind them, but not the cars row. It works in
// two stages: rows are deleted while their asset keys are gathered, then the blobs are dropped. It
// neither begins nor commits, so the caller must pass a transaction and give it up on an error, or
// rows and blobs could part ways.
Result<void> deleteAssetsForCar(db::Conn& tx, std::string_view carID) {
  std::vector<std::string> keys;
  auto addKey = [&](const std::optional<std::string>& k) {
    if (k && !k->empty()) keys.push_back(*k);
  };
  // Runs fn on the rows one by one and labels an error from the query, the stepping or fn with
  // what. No rows at all is a success. The results land in vectors, so that the deletes below do
  // not run while a query over the same tables is still being read.
  auto collect = [&](Result<db::Rows> rows, std::string_view what,
                     const std::function<Result<void>(const db::Rows&)>& fn) -> Result<void> {
    if (!rows) return wrapErr(rows.error(), what);
    while (true) {
      auto more = rows->next();
      if (!more) return wrapErr(more.error(), what);
      if (!*more) return ok();
      if (auto r = fn(*rows); !r) return wrapErr(r.error(), what);
    }
  };

  // The documents of its journal entries, and the entries' own invoice keys.
  if (auto r = collect(tx.query("SELECT d.asset_key, d.thumb_asset_key FROM documents d JOIN entries e ON e.id = "
                                "d.entry_id WHERE e.car_id = ?",
                                carID),
                       "collect entry documents",
                       [&](const db::Rows& rs) -> Result<void> {
                         addKey(rs.get<std::optional<std::string>>(0));
                         addKey(rs.get<std::optional<std::string>>(1));
                         return ok();
                       });
      !r)
    return r;
  if (auto r = collect(tx.query("SELECT invoice_asset_key FROM entries WHERE car_id = ?", carID),
                       "collect invoice keys",
                       [&](const db::Rows& rs) -> Result<void> {
                         addKey(rs.get<std::optional<std::string>>(0));
                         return ok();
                       });
      !r)
    return r;
  // Must come after both key queries, since the keys are lost with the rows. It also comes before
  // the query of linked documents, so one that hangs on an entry and is linked as well is not
  // handled twice.
  if (auto r = tx.exec("DELETE FROM documents WHERE entry_id IN (SELECT id FROM entries WHERE car_id = ?)", carID); !r)
    return wrapErr(r.error(), "delete entry documents");

  // Its linked documents: a shared one loses only this link.
  struct LinkedDoc {
    std::string id, kind;
    std::optional<std::string> asset, thumb;
    // Number of vehicles the document is linked to, this one included, so 1 means nobody else has
    // it.
    int64_t links = 0;
  };
  std::vector<LinkedDoc> docs;
  if (auto r = collect(tx.query("SELECT d.id, d.kind, d.asset_key, d.thumb_asset_key, (SELECT COUNT(*) FROM "
                                "document_cars x WHERE x.document_id = d.id) FROM documents d JOIN document_cars dc "
                                "ON dc.document_id = d.id WHERE dc.car_id = ?",
                                carID),
                       "query car-linked documents",
                       [&](const db::Rows& rs) -> Result<void> {
                         docs.push_back({rs.get<std::string>(0), rs.get<std::string>(1),
                                         rs.get<std::optional<std::string>>(2), rs.get<std::optional<std::string>>(3),
                                         rs.get<int64_t>(4)});
                         return ok();
                       });
      !r)
    return r;
  for (const auto& d : docs) {
    // With links to A and B the count is 2: deleting A removes A's link and gathers no keys, so B
    // keeps the document and its files. Once B goes too, the count is 1 and the document itself is
    // deleted.
    if (d.links > 1) {
      if (auto r = tx.exec("DELETE FROM document_cars WHERE document_id = ? AND car_id = ?", d.id, carID); !r)
        return wrapErr(r.error(), "unlink car-spanning document");
      continue;
    }
    if (auto r = tx.exec("DELETE FROM documents WHERE id = ?", d.id); !r)
      return wrapErr(r.error(), "delete car-linked document");
    addKey(d.asset);
    addKey(d.thumb);
    // The medium size of a photo has no column of its own, so its key is derived. For id 7 with
    // asset "document/old-full.jpg" the keys are "document/7-medium.jpg" and
    // "document/old-medium.jpg"; the 9 characters cut off are "-full.jpg".
    if (d.kind == "photo") {
      keys.push_back(fmt::format("document/{}-medium.jpg", d.id));
      // A full variant stored under another stem has its medium beside it.
      if (d.asset && d.asset->ends_with("-full.jpg"))
        keys.push_back(d.asset->substr(0, d.asset->size() - 9) + "-medium.jpg");
    }
  }
  // Links without a document row of their own.
  if (auto r = tx.exec("DELETE FROM document_cars WHERE car_id = ? AND document_id NOT IN (SELECT id FROM documents)",
                       carID);
      !r)
    return wrapErr(r.error(), "delete stale document links");

  // The retained registration scan of the row itself.
  if (auto r = collect(tx.query("SELECT scan_asset_key FROM cars WHERE id = ?", carID), "read scan key",
                       [&](const db::Rows& rs) -> Result<void> {
                         addKey(rs.get<std::optional<std::string>>(0));
                         return ok();
                       });
      !r)
    return r;

  // Keys can repeat, for instance when the full variant is already stored under the document's id
  // and both medium keys come out the same. The set lets a key be handled once.
  std::set<std::string> done;
  for (const auto& k : keys) {
    if (!done.insert(k).second) continue;
    // A blob that a remaining document still names stays.
    auto used = tx.queryValue<int64_t>("SELECT COUNT(*) FROM documents WHERE asset_key = ? OR thumb_asset_key = ?", k,
                                       k);
    // The count is meaningful only because this vehicle's own documents are already deleted;
    // earlier they would have counted as users of their own blobs. A failed check aborts rather
    // than risk removing a blob still in use.
    if (!used) return wrapErr(used.error(), "check asset use");
    if (*used > 0) continue;
    if (auto r = db::assets::DeleteIn(tx, k); !r) return r;
  }
  // Photo blobs kept under the car's own prefix.
  MOVANTRA_TRY(db::assets::DeletePrefixIn(tx, fmt::format("photo/{}/", carID)));
  return ok();
}

// Deletes the vehicle for good, with Owner access. The snapshot is taken before anything is
// removed, as it is all the audit record can still show of the vehicle afterwards.
void CarCommands::DeleteCar(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [actor, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Owner);
  if (!allowed) return;
  db::Conn& db = *cmds_.writer;
  std::string before = ledger::entitySnapshot(db, "car", carID);
  // The stored files and the row go in one transaction: a failure keeps both.
  auto removed = [&]() -> Result<void> {
    auto tx = db.begin();
    if (!tx) return wrapErr(tx.error(), "begin");
    // Runs before the cars row is deleted, because it finds the entries, links and scan key
    // through that vehicle's id and reads the scan key from the row itself.
    if (auto r = deleteAssetsForCar(*tx, carID); !r) return r;
    if (auto r = tx->exec("DELETE FROM cars WHERE id = ?", carID); !r) return wrapErr(r.error(), "delete car row");
    return tx->commit();
  }();
  if (!removed) {
    log::Error("failed to delete car", {{"error", removed.error()}, {"carID", carID}});
    return internalError(w, req, removed.error());
  }
  // Filled in by hand with a Before and no later state, since the row no longer exists. It is
  // logged after the commit, so a rolled-back deletion leaves no record claiming otherwise.
  cmds_.logEvent({.Kind = "mutation",
                  .Actor = actor,
                  .CarID = carID,
                  .Entity = "car",
                  .EntityID = carID,
                  .Verb = "delete",
                  .Before = before});
  cmds_.publish("car.deleted", carID);
  w.writeHeader(204);
}

}  // namespace movantra::features::vehicles
