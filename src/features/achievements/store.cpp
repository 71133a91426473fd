// Table achievements: recording, pruning, marking and reading rows.
#include "features/achievements/store.hpp"

#include <optional>
#include <span>
#include <string>

#include "db/db.hpp"
#include "model/civil.hpp"

namespace movantra::features::achievements {

namespace {

constexpr std::string_view kSelectRows =
    "SELECT id, profile_id, achievement_id, subject_kind, subject_id, unlocked_at, context, seen_at "
    "FROM achievements ";

// Runs a fixed query of this file that selects the eight columns of
// kSelectRows in that order. Callers outside get the named reads below, so
// no query text ever comes from them.
Result<std::vector<Row>> queryRows(db::Conn& db, std::string_view sql, std::span<const db::Value> args) {
  auto rows = MOVANTRA_TRY(db.queryValues(sql, args));
  std::vector<Row> out;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    Row r;
    std::string unlockedAt;
    std::optional<std::string> context, seenAt;
    if (auto s = rows.scan(r.ID, r.ProfileID, r.AchievementID, r.SubjectKind, r.SubjectID, unlockedAt, context, seenAt);
        !s)
      return std::unexpected(s.error());
    auto at = model::parseSQLiteTime(unlockedAt);
    if (!at) return fail("sql: Scan error on column index 5, name \"unlocked_at\": unreadable time {}", unlockedAt);
    r.UnlockedAt = *at;
    r.Context = context.value_or("");
    r.Seen = seenAt.has_value();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

Result<bool> Record(db::Conn& db, std::string_view profileID, std::string_view badgeID, std::string_view subjectKind,
                    std::string_view subjectID, std::string_view context) {
  std::optional<std::string_view> nullString;
  if (!context.empty()) nullString = context;
  // A badge already held is not inserted at all: an insert that only
  // meets the conflict still rewrites the table's AUTOINCREMENT counter,
  // a page written on every commit, which moves every vehicle's write
  // generation. The conflict clause stays for two awards at once.
  auto r = MOVANTRA_TRY(
      db.exec("INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id, context) "
              "SELECT ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM achievements WHERE profile_id = ? AND "
              "achievement_id = ? AND subject_id = ?) ON CONFLICT(profile_id, achievement_id, subject_id) DO NOTHING",
              profileID, badgeID, subjectKind, subjectID, nullString, profileID, badgeID, subjectID));
  return r.rowsAffected > 0;
}

Result<int64_t> pruneMilestones(db::Conn& db, std::string_view profileID, std::string_view subjectKind,
                                std::string_view subjectID, const std::vector<std::string>& ids) {
  if (ids.empty()) return int64_t{0};
  std::string sql =
      "DELETE FROM achievements WHERE profile_id = ? AND subject_kind = ? AND subject_id = ? AND achievement_id IN (";
  std::vector<db::Value> args{profileID, subjectKind, subjectID};
  args.reserve(3 + ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    args.emplace_back(ids[i]);
  }
  sql += ")";
  auto r = MOVANTRA_TRY(db.execValues(sql, args));
  return r.rowsAffected;
}

Result<bool> ClaimUnseen(db::Conn& db, int64_t rowID) {
  auto r = MOVANTRA_TRY(
      db.exec("UPDATE achievements SET seen_at = CURRENT_TIMESTAMP WHERE id = ? AND seen_at IS NULL", rowID));
  return r.rowsAffected > 0;
}

Result<void> MarkUnseen(db::Conn& db, int64_t rowID) {
  MOVANTRA_TRY(db.exec("UPDATE achievements SET seen_at = NULL WHERE id = ?", rowID));
  return ok();
}

Result<void> MarkSeen(db::Conn& db, int64_t rowID) {
  MOVANTRA_TRY(db.exec("UPDATE achievements SET seen_at = CURRENT_TIMESTAMP WHERE id = ? AND seen_at IS NULL", rowID));
  return ok();
}

Result<std::vector<Row>> UnseenRows(db::Conn& db, std::string_view profileID) {
  static const std::string sql =
      std::string(kSelectRows) + "WHERE profile_id = ? AND seen_at IS NULL ORDER BY unlocked_at ASC, id ASC";
  const db::Value args[] = {profileID};
  return queryRows(db, sql, args);
}

Result<std::vector<Row>> ProfileRows(db::Conn& db, std::string_view profileID) {
  static const std::string sql = std::string(kSelectRows) + "WHERE profile_id = ? ORDER BY unlocked_at DESC, id DESC";
  const db::Value args[] = {profileID};
  return queryRows(db, sql, args);
}

Result<std::vector<Row>> CarRows(db::Conn& db, std::string_view profileID, std::string_view carID) {
  static const std::string sql = std::string(kSelectRows) +
                                 "WHERE profile_id = ? AND subject_kind = 'car' AND subject_id = ? "
                                 "ORDER BY unlocked_at DESC, id DESC";
  const db::Value args[] = {profileID, carID};
  return queryRows(db, sql, args);
}

}  // namespace movantra::features::achievements
