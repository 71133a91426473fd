/*
 * Clears a plate group once fewer than two active vehicles share it, counting first and writing
 * only when needed.
 */
#include "features/tco/plates.hpp"

#include "db/db.hpp"

namespace movantra::features::tco {

Result<void> dissolveIfSingleton(db::Conn& db, std::string_view groupID) {
  if (groupID.empty()) return ok();
  auto n = db.queryValue<int64_t>("SELECT COUNT(*) FROM cars WHERE plate_group_id = ? AND disposed_at IS NULL",
                                  groupID);
  if (!n) return std::unexpected(wrap(n.error(), "count plate group"));
  if (*n >= 2) return ok();
  // Unlike the count, this has no disposed_at filter: one active and two disposed members count as
  // 1, and all three are cleared.
  auto r = db.exec("UPDATE cars SET plate_group_id = NULL, updated_at = CURRENT_TIMESTAMP WHERE plate_group_id = ?",
                   groupID);
  if (!r) return std::unexpected(wrap(r.error(), "dissolve plate group"));
  return ok();
}

}  // namespace movantra::features::tco
