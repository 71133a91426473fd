#pragma once
// The stored milestones of table achievements: one row per profile, badge
// and subject, with the time it was first reached and whether a tab of the
// profile has shown it.
//
//   auto added = achievements::Record(*writer, owner, "car_km_100k", "car", carID, "100000");
//   auto pruned = achievements::pruneMilestones(*writer, owner, "car", carID, StaleCarMilestones(a));
//   auto rows = achievements::UnseenRows(*writer, profileID);
//
// Each operation is one statement on the handle it is given; nothing ties it
// to a request, so a browser that goes away never cancels it. Database
// errors come back unchanged and nothing is retried.
#include <cstdint>
#include <string_view>
#include <vector>

#include "features/achievements/achievements.hpp"
#include "core/error.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::achievements {

// Stores a reached milestone unless the profile already has it for that
// subject; true when a row was added. An existing row keeps its first time
// and context. An empty context is stored as NULL.
Result<bool> Record(db::Conn& db, std::string_view profileID, std::string_view badgeID, std::string_view subjectKind,
                    std::string_view subjectID, std::string_view context);

// Deletes the subject's rows of these badge ids in one statement and gives
// the number deleted; no ids run nothing.
Result<int64_t> pruneMilestones(db::Conn& db, std::string_view profileID, std::string_view subjectKind,
                                std::string_view subjectID, const std::vector<std::string>& ids);

// Marks a row seen; a row seen before keeps its first time.
Result<void> MarkSeen(db::Conn& db, int64_t rowID);
// Marks a row seen and says whether this call did: of two streams that
// surface the same row at once, only one claims it and shows its toast.
Result<bool> ClaimUnseen(db::Conn& db, int64_t rowID);
// Gives a claimed row back (its toast could not be shown).
Result<void> MarkUnseen(db::Conn& db, int64_t rowID);

// The profile's rows not yet seen, oldest first.
Result<std::vector<Row>> UnseenRows(db::Conn& db, std::string_view profileID);
// Every row of the profile, newest first.
Result<std::vector<Row>> ProfileRows(db::Conn& db, std::string_view profileID);
// The profile's rows of one vehicle, newest first.
Result<std::vector<Row>> CarRows(db::Conn& db, std::string_view profileID, std::string_view carID);

}  // namespace movantra::features::achievements
