/*
 * Keeps the plate_group_id and e-vignette columns of cars consistent when a vehicle joins,
 * switches or leaves a shared-plate group. A group has no row of its own here: it exists as the
 * same id on several cars. Changing membership therefore writes the car first and then checks
 * whether the group it left still has enough active vehicles. Nothing here opens a transaction, so
 * a caller that needs all or nothing must supply one.
 */
#include "features/vehicles/plates.hpp"

#include "core/ulid.hpp"
#include "db/db.hpp"

namespace movantra::features::vehicles {

Result<void> dissolveIfSingleton(db::Conn& db, std::string_view groupID) {
  if (groupID.empty()) return ok();
  // Only active vehicles count, but the update below has no such filter: with one active and one
  // disposed vehicle the count is 1 and both lose the id.
  auto n = db.queryValue<int64_t>("SELECT COUNT(*) FROM cars WHERE plate_group_id = ? AND disposed_at IS NULL",
                                  groupID);
  if (!n) return std::unexpected(wrap(n.error(), "count plate group"));
  if (*n >= 2) return ok();
  auto r = db.exec("UPDATE cars SET plate_group_id = NULL, updated_at = CURRENT_TIMESTAMP WHERE plate_group_id = ?",
                   groupID);
  if (!r) return std::unexpected(wrap(r.error(), "dissolve plate group"));
  return ok();
}

namespace {

// The car's group id; empty for NULL or an empty text. A missing car is an
// error.
Result<std::string> groupOf(db::Conn& db, std::string_view carID) {
  auto g = MOVANTRA_TRY(
      db.queryValue<std::optional<std::string>>("SELECT plate_group_id FROM cars WHERE id = ?", carID));
  return g.value_or("");
}

}  // namespace

Result<void> setPlateGroup(db::Conn& db, std::string_view carID, std::string_view targetID) {
  // The old id has to be read before the update overwrites it, because the dissolve check at the
  // end needs it.
  auto old = groupOf(db, carID);
  if (!old) return wrapErr(old.error(), "read plate group");
  std::optional<std::string> group;
  if (!targetID.empty()) {
    // Refused before anything is written; otherwise a car without a group would start one
    // containing only itself.
    if (targetID == carID) return fail("a car cannot share plates with itself");
    auto target = groupOf(db, targetID);
    if (!target) return wrapErr(target.error(), "read target plate group");
    // The new id is written to the target first and then reused for the car, so both rows end up
    // with the same value.
    if (target->empty()) {
      *target = newULID();
      if (auto r = db.exec("UPDATE cars SET plate_group_id = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", *target,
                           targetID);
          !r)
        return wrapErr(r.error(), "start plate group");
    }
    group = *target;
  }
  if (auto r = db.exec("UPDATE cars SET plate_group_id = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", group, carID);
      !r)
    return wrapErr(r.error(), "set plate group");
  // This must follow the update, or the car would still be counted in its old group. If A shares
  // G1 with B and joins C in G2, G1 counts 1 and B's id is cleared. Picking another member of the
  // same group leaves the id equal and skips the check.
  if (!old->empty() && *old != group.value_or("")) return dissolveIfSingleton(db, *old);
  return ok();
}

Result<void> setPlateGroupEVignette(db::Conn& db, std::string_view carID, bool flag) {
  auto group = groupOf(db, carID);
  if (!group) return wrapErr(group.error(), "read plate group");
  // The group branch has no disposed_at filter, so disposed members take the flag too.
  MOVANTRA_TRY(group->empty() ? db.exec("UPDATE cars SET plate_group_evignette = ? WHERE id = ?", flag ? 1 : 0, carID)
                              : db.exec("UPDATE cars SET plate_group_evignette = ? WHERE plate_group_id = ?",
                                        flag ? 1 : 0, *group));
  return ok();
}

}  // namespace movantra::features::vehicles
