// The plate-group and share commands of a vehicle.
#include <optional>
#include <string>

#include "core/ulid.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "features/vehicles/commands.hpp"
#include "features/vehicles/plates.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "settings/settings.hpp"
#include "web/signals.hpp"

namespace movantra::features::vehicles {

namespace {

// Unlike groupOf in plates.cpp, a failed query or a missing car also gives an empty string, so
// callers cannot tell an error from a car without a group.
std::string groupOfCar(db::Conn& db, std::string_view carID) {
  auto g = db.queryValue<std::optional<std::string>>("SELECT plate_group_id FROM cars WHERE id = ?", carID);
  return g ? g->value_or("") : std::string();
}

// The group change and the e-vignette flag, on one transaction. A car that
// had no group was shown no e-vignette box, so its posted flag says nothing:
// it takes the flag the joined group already has.
Result<void> applyPlateGroup(db::Conn& tx, std::string_view carID, std::string_view target, bool evignette,
                             bool hadGroup) {
  // The group has to change first: both the count below and the flag write look up the group id
  // the car holds after this step.
  if (auto r = setPlateGroup(tx, carID, target); !r) return r;
  bool flag = evignette;
  if (!hadGroup && !target.empty()) {
    std::string group = groupOfCar(tx, carID);
    // The car itself is left out, so its own old flag cannot decide. If A joins B and B has the
    // flag, the count is 1 and A takes it; if no other member has it, the flag is cleared. A
    // failed count also gives false.
    auto joined = tx.queryValue<int64_t>(
        "SELECT COUNT(*) FROM cars WHERE plate_group_id = ? AND id <> ? AND plate_group_evignette = 1", group, carID);
    flag = joined && *joined > 0;
  }
  // A failure here is only logged and ok is returned, so the caller still commits the group
  // change.
  if (auto r = setPlateGroupEVignette(tx, carID, flag); !r)
    log::Error("§110: set e-vignette flag failed", {{"carID", carID}, {"error", r.error()}});
  return ok();
}

}  // namespace

// Joins, switches or leaves a plate group from the dialog's posted signals. It checks access and
// input, changes the rows in one transaction, then refreshes tax and vignette data and reports the
// change as an audit entry and a "car.updated" event.
void CarCommands::SetPlateGroup(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [actor, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  std::string tab, target;
  bool evignette = false;
  auto s = web::ReadSignals(req);
  // The tab id is not known yet, so this error carries an empty one; the errors below pass the tab
  // they were posted from.
  if (!s) return cmds_.formError(w, "", "Invalid request");
  // Read on its own before the rest, so that a failure of the full read can still be addressed to
  // the right tab.
  if (auto t = s->get<std::string>("tabId"); t) tab = *t;
  if (auto r = s->read({{"tabId", &tab}, {"plate_group_target", &target}, {"plate_group_evignette", &evignette}}); !r)
    return cmds_.formError(w, tab, "Invalid request");
  db::Conn& db = *cmds_.writer;
  // Joining can write to the target as well (a new group id, the flag), so Edit is needed on both
  // vehicles. An empty target means leaving and involves no second vehicle.
  if (!target.empty() && !model::roleAllows(ledger::carRole(db, actor, target), model::Access::Edit))
    return cmds_.formError(w, tab, "No access to that vehicle");

  // Must be read before the change, which overwrites it; it decides hadGroup and which group to
  // refresh afterwards.
  std::string oldGroup = groupOfCar(db, carID);
  // Called on the spot so that the early returns of MOVANTRA_TRY and of a failed step leave only
  // the lambda, before the commit. The transaction object is also gone before the refreshes below
  // use the writer.
  auto changed = [&]() -> Result<void> {
    auto tx = MOVANTRA_TRY(cmds_.writer->begin());
    if (auto r = applyPlateGroup(tx, carID, target, evignette, !oldGroup.empty()); !r) return r;
    return tx.commit();
  }();
  if (!changed) {
    log::Error("§110: set plate group failed", {{"carID", carID}, {"error", changed.error()}});
    return cmds_.formError(w, tab, "Could not update the plate group");
  }
  if (svc_.refreshPlateGroupTax) svc_.refreshPlateGroupTax(db, carID);
  if (svc_.refreshPlateGroupVignette) svc_.refreshPlateGroupVignette(db, carID);
  // The members who stayed behind are refreshed through the first of them. If A leaves a group of
  // A, B and C, then B and C still hold the id. A dissolved group has no members, so front() needs
  // the empty test.
  if (!oldGroup.empty()) {
    auto left = ledger::plateGroupMembers(db, oldGroup);
    if (left && !left->empty() && svc_.refreshPlateGroupTax) svc_.refreshPlateGroupTax(db, left->front().ID);
  }
  cmds_.finish(w, tab,
               {.audit = ledger::Mutation(db, actor, carID, "car", carID, "plate_group", {}),
                .events = {{.Type = "car.updated", .CarID = carID}}});
}

// Grants, changes or revokes one profile's access to a vehicle. Errors go out as plain text
// because the share dialog's script passes the response text to its notification, and the final
// 204 lets it keep the new choice.
void CarCommands::ShareCar(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [actor, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Owner);
  if (!allowed) return;
  std::string profile, role, tab;
  auto s = web::Signals::Parse(req.body);
  if (!s || !s->read({{"tabId", &tab}, {"profile_id", &profile}, {"role", &role}}))
    return http::plainText(w, 400, "Invalid request body");
  profile = std::string(trimSpace(profile));
  if (profile.empty()) return http::plainText(w, 400, "profile_id is required");
  db::Conn& db = *cmds_.writer;
  // NULL, an empty owner and a failed query all fall back to the default profile, so a car without
  // a stored owner cannot be shared with that profile either.
  auto owner = db.queryValue<std::optional<std::string>>("SELECT owner_profile_id FROM cars WHERE id = ?", carID);
  std::string ownerID = owner ? owner->value_or("") : std::string();
  if (ownerID.empty()) ownerID = std::string(settings::kDefaultProfile);
  if (profile == ownerID) return http::plainText(w, 400, "cannot share a car with its owner");

  auto snapshot = [&] {
    return ledger::snapshotRow(db, "SELECT * FROM car_shares WHERE car_id = ? AND profile_id = ?", carID, profile);
  };
  // Taken before the write, so the audit entry can show the previous share.
  std::string before = snapshot();
  // "editor" and "viewer" write a share, "none" and an empty role delete it, and anything else,
  // such as "admin", is refused with 400.
  bool grant = role == "editor" || role == "viewer";
  if (!grant && role != "none" && !role.empty()) return http::plainText(w, 400, "invalid role");

  if (grant) {
    // Only a grant needs an existing profile. A revoke for an unknown id deletes no row and still
    // succeeds.
    auto known = db.queryValue<int64_t>("SELECT COUNT(*) FROM profiles WHERE id = ?", profile);
    if (!known || *known == 0) return http::plainText(w, 400, "profile not found");
    // An existing share of the pair keeps its id and creation time.
    auto r = db.exec(
        "INSERT INTO car_shares (id, car_id, profile_id, role) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (car_id, profile_id) DO UPDATE SET role = excluded.role",
        newULID(), carID, profile, role);
    if (!r) {
      log::Error("failed to share car", {{"error", r.error()}, {"carID", carID}, {"profileID", profile}});
      return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
    }
  } else if (auto r = db.exec("DELETE FROM car_shares WHERE car_id = ? AND profile_id = ?", carID, profile); !r) {
    log::Error("failed to unshare car", {{"error", r.error()}, {"carID", carID}, {"profileID", profile}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  // For a grant the row is read again after the write, so After shows what is stored, including
  // the id that an existing share kept. A revoke leaves After empty.
  cmds_.logEvent({.Kind = "mutation",
                  .Actor = actor,
                  .CarID = carID,
                  .Entity = "car_share",
                  .EntityID = profile,
                  .Verb = grant ? "grant" : "revoke",
                  .Before = before,
                  .After = grant ? snapshot() : ""});
  cmds_.publish(grant ? "car.shared" : "car.unshared", carID);
  w.writeHeader(204);
}

}  // namespace movantra::features::vehicles
