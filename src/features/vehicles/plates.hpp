#pragma once
// Write rules of interchangeable-plate groups that other commands share.
// Each runs on the handle it is given, so a caller may run it inside its own
// writer transaction.
#include <string_view>

#include "core/error.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::vehicles {

// Removes a group that has fewer than two active (not disposed) vehicles
// left: plate_group_id becomes NULL on every vehicle that still holds it.
// An empty group id does nothing. Errors: "count plate group: ..." and
// "dissolve plate group: ...".
Result<void> dissolveIfSingleton(db::Conn& db, std::string_view groupID);

// Joins the car to the target's group (a target without one starts a new
// group first) or, with an empty target, lets it leave its group; the group
// it left is dissolved when fewer than two active vehicles remain. Errors:
// "a car cannot share plates with itself", "read plate group: ...", "read
// target plate group: ..." (also for a target that does not exist), "start
// plate group: ...", "set plate group: ..." and those of dissolveIfSingleton.
Result<void> setPlateGroup(db::Conn& db, std::string_view carID, std::string_view targetID);

// Writes the e-vignette flag onto every row of the car's group, or onto the
// car alone when it has none. Errors: "read plate group: ..." and the write's
// own.
Result<void> setPlateGroupEVignette(db::Conn& db, std::string_view carID, bool flag);

}  // namespace movantra::features::vehicles
