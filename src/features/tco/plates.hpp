#pragma once
// Write rules of interchangeable-plate groups that other commands share.
// Each runs on the handle it is given, so a caller may run it inside its own
// writer transaction.
#include <string_view>

#include "core/error.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::tco {

// Removes a group that has fewer than two active (not disposed) vehicles
// left: plate_group_id becomes NULL on every vehicle that still holds it.
// An empty group id does nothing. Errors: "count plate group: ..." and
// "dissolve plate group: ...".
Result<void> dissolveIfSingleton(db::Conn& db, std::string_view groupID);

}  // namespace movantra::features::tco
