/*
 * Keeps uploaded files in the table upload_staging between the browser's announcement and the scan
 * that reads them. insertPlaceholders adds rows with empty bytes, fillStaged puts the content into
 * a row by its slot, and the readers tell the two states apart by the length of bytes. putStaged
 * takes the shorter way and inserts a whole file at once. The functions share no state but the
 * table, and created_at decides when a row is swept, so a batch in use for longer than an hour
 * needs renewStagedBatch.
 */
#include "features/intake/staging.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/intake/scanjobs.hpp"
#include "log/log.hpp"

namespace movantra::features::intake {
namespace {

// Pasted into the SQL text as a fragment, while the values stay bound parameters. Its three marks
// take profile, car and batch in this order, after the values of a SET list and before a slot that
// follows.
constexpr std::string_view kBatch = "profile_id = ? AND car_id = ? AND batch_id = ?";

// Now minus an hour, as SQLite's CURRENT_TIMESTAMP writes it.
std::string sweepCutoff() {
  // Cut to whole seconds because %S would otherwise print a fraction, and the text would no longer
  // have the form of the stored times. With the fixed width, comparing as text is comparing by
  // time: at 14:05:09 the cutoff ends in 13:05:09, and a row of exactly that second stays.
  auto cut = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - std::chrono::hours(1));
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", cut);
}

}  // namespace

// Works across all profiles and batches. The error goes no further than the log, so a failed sweep
// doesn't stop the staging call that started it.
void sweepStaged(db::Conn& db) {
  if (auto r = db.exec("DELETE FROM upload_staging WHERE created_at < ?", sweepCutoff()); !r)
    log::Warn("staging: sweep failed", {{"error", r.error()}});
}

Result<void> insertPlaceholders(db::Conn& db, std::string_view profileID, std::string_view carID,
                                std::string_view batchID, std::string_view kind,
                                const std::vector<StagedPlaceholder>& placeholders) {
  // Both sweeps run before the transaction begins, so what they delete stays deleted even when the
  // inserts are rolled back.
  sweepStaged(db);
  sweepScanJobs(db);
  auto tx = db.begin();
  if (!tx) return wrapErr(tx.error(), "stage placeholders: begin");
  for (const auto& p : placeholders) {
    // A page count of 0 and an empty blob mark the row as not yet uploaded; fillStaged replaces
    // both.
    auto r = tx->exec(
        "INSERT INTO upload_staging (id, profile_id, car_id, batch_id, kind, slot, filename, content_type, "
        "page_count, bytes, thumb) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, '')",
        newULID(), profileID, carID, batchID, kind, p.Slot, p.Filename, p.ContentType, db::Blob{""});
    // If the second of three inserts fails, the first is undone as well. The rollback's own result
    // is dropped so that the caller gets the insert error.
    if (!r) {
      (void)tx->rollback();
      return wrapErr(r.error(), "stage placeholders: insert");
    }
  }
  if (auto r = tx->commit(); !r) return wrapErr(r.error(), "stage placeholders: commit");
  return ok();
}

Result<BatchInfo> stagedBatchInfo(db::Conn& db, std::string_view profileID, std::string_view carID,
                                  std::string_view batchID) {
  // An aggregate without GROUP BY gives one row even for an empty batch, where MAX is NULL;
  // COALESCE turns that into "" and -1. Slots 0, 1 and 4 give 3 rows and highest slot 4, so the
  // next free slot comes from the highest slot, not from the count.
  auto rows = db.queryRow(fmt::format("SELECT COALESCE(MAX(kind), ''), COUNT(*), COALESCE(MAX(slot), -1) "
                                      "FROM upload_staging WHERE {}",
                                      kBatch),
                          profileID, carID, batchID);
  if (!rows) return wrapErr(rows.error(), "staged batch info");
  BatchInfo info;
  if (auto r = rows->scan(info.kind, info.rows, info.highestSlot); !r) return wrapErr(r.error(), "staged batch info");
  return info;
}

// Counts filled rows too, so true doesn't mean that the slot is still empty.
Result<bool> slotStaged(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view batchID,
                        int64_t slot) {
  auto n = db.queryValue<int64_t>(fmt::format("SELECT count(*) FROM upload_staging WHERE {} AND slot = ?", kBatch),
                                  profileID, carID, batchID, slot);
  if (!n) return wrapErr(n.error(), "staged slot");
  return *n > 0;
}

Result<bool> fillStaged(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view batchID,
                        int64_t slot, int64_t pageCount, std::string_view contentType, std::string_view thumb,
                        std::string_view bytes) {
  // Angle and crop are left out, so a transform set before the upload finished survives it.
  // created_at is left out too: the hour still runs from the announcement.
  auto r = db.exec(fmt::format("UPDATE upload_staging SET bytes = ?, content_type = ?, page_count = ?, thumb = ? "
                               "WHERE {} AND slot = ?",
                               kBatch),
                   db::Blob{bytes}, contentType, pageCount < 1 ? int64_t(1) : pageCount, thumb, profileID, carID,
                   batchID, slot);
  if (!r) return wrapErr(r.error(), "fill staged");
  // False means that no row has this slot, for example because it was swept meanwhile; that is not
  // an error.
  return r->rowsAffected > 0;
}

Result<bool> setTransform(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view batchID,
                          int64_t slot, double angle, std::string_view crop, std::string_view thumb) {
  // Two statements, because binding an empty thumb in the longer one would wipe the stored
  // preview.
  auto r = thumb.empty()
               ? db.exec(fmt::format("UPDATE upload_staging SET angle = ?, crop = ? WHERE {} AND slot = ?", kBatch),
                         angle, crop, profileID, carID, batchID, slot)
               : db.exec(fmt::format("UPDATE upload_staging SET angle = ?, crop = ?, thumb = ? WHERE {} AND slot = ?",
                                     kBatch),
                         angle, crop, thumb, profileID, carID, batchID, slot);
  if (!r) return wrapErr(r.error(), "set transform");
  return r->rowsAffected > 0;
}

Result<StagedBatch> listStagedBatch(db::Conn& db, std::string_view profileID, std::string_view carID,
                                    std::string_view batchID) {
  auto rows = MOVANTRA_TRY(
      db.query(fmt::format("SELECT slot, filename, content_type, thumb, kind, angle, crop, length(bytes) > 0 "
                           "FROM upload_staging WHERE {} ORDER BY slot, created_at, id",
                           kBatch),
               profileID, carID, batchID));
  StagedBatch out;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    StagedCard c;
    MOVANTRA_TRY(rows.scan(c.Slot, c.Filename, c.ContentType, c.Thumb, out.kind, c.Angle, c.Crop, c.Ready));
    out.cards.push_back(std::move(c));
  }
  return out;
}

Result<std::string> putStaged(db::Conn& db, std::string_view profileID, std::string_view carID,
                              std::string_view batchID, std::string_view filename, std::string_view contentType,
                              int64_t pageCount, std::string_view bytes) {
  sweepStaged(db);
  std::string id = newULID();
  // Names neither slot nor kind, so these take the table's defaults. Files staged this way share a
  // slot, and the readers then order them by creation time and id.
  auto r = db.exec(
      "INSERT INTO upload_staging (id, profile_id, car_id, batch_id, filename, content_type, page_count, bytes) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      id, profileID, carID, batchID, filename, contentType, pageCount < 1 ? int64_t(1) : pageCount, db::Blob{bytes});
  if (!r) return wrapErr(r.error(), "stage upload");
  return id;
}

// Holds the content of the whole batch in memory at once; listStagedFiles with loadStagedBytes for
// each id avoids that.
Result<std::vector<StagedUpload>> getStagedBatch(db::Conn& db, std::string_view profileID, std::string_view carID,
                                                 std::string_view batchID) {
  auto rows = MOVANTRA_TRY(
      db.query(fmt::format("SELECT id, slot, filename, content_type, page_count, bytes, angle, crop "
                           "FROM upload_staging WHERE {} AND length(bytes) > 0 ORDER BY slot, created_at, id",
                           kBatch),
               profileID, carID, batchID));
  std::vector<StagedUpload> out;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    StagedUpload u;
    MOVANTRA_TRY(rows.scan(u.ID, u.Slot, u.Filename, u.ContentType, u.PageCount, u.Bytes, u.Angle, u.Crop));
    out.push_back(std::move(u));
  }
  return out;
}

Result<std::vector<StagedUpload>> listStagedFiles(db::Conn& db, std::string_view profileID, std::string_view carID,
                                                  std::string_view batchID) {
  auto rows = MOVANTRA_TRY(
      db.query(fmt::format("SELECT id, slot, filename, content_type, page_count, angle, crop "
                           "FROM upload_staging WHERE {} AND length(bytes) > 0 ORDER BY slot, created_at, id",
                           kBatch),
               profileID, carID, batchID));
  std::vector<StagedUpload> out;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    StagedUpload u;
    MOVANTRA_TRY(rows.scan(u.ID, u.Slot, u.Filename, u.ContentType, u.PageCount, u.Angle, u.Crop));
    out.push_back(std::move(u));
  }
  return out;
}

// Looks the row up by id alone, without profile, car or batch, so the id should come from a
// listing already limited to the caller's batch.
Result<std::string> loadStagedBytes(db::Conn& db, std::string_view id) {
  auto rows = db.queryRow("SELECT bytes FROM upload_staging WHERE id = ?", id);
  if (!rows) return wrapErr(rows.error(), "load staged");
  std::string bytes;
  if (auto r = rows->scan(bytes); !r) return wrapErr(r.error(), "load staged");
  return bytes;
}

Result<void> renewStagedBatch(db::Conn& db, std::string_view profileID, std::string_view carID,
                              std::string_view batchID) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The time must have the same form as in sweepCutoff, since the two are compared as text.
  // Afterwards the batch's rows share one created_at, so rows of the same slot are ordered by id
  // alone. A batch without rows still counts as success.
  auto r = db.exec(fmt::format("UPDATE upload_staging SET created_at = ? WHERE {}", kBatch),
                   fmt::format("{:%Y-%m-%d %H:%M:%S}", now), profileID, carID, batchID);
  if (!r) return wrapErr(r.error(), "renew staged");
  return ok();
}

StagedSlot getStagedSlot(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view batchID,
                         int64_t slot) {
  auto rows = db.queryRow(
      fmt::format("SELECT bytes, angle, crop FROM upload_staging WHERE {} AND slot = ? AND length(bytes) > 0", kBatch),
      profileID, carID, batchID, slot);
  StagedSlot out;
  // Returns a fresh value instead of out, which a failed scan may have partly filled.
  if (!rows || !rows->scan(out.bytes, out.angle, out.crop)) return {};
  out.found = true;
  return out;
}

// Spells out its own condition because kBatch would limit it to one profile. A result of 0 can
// also mean that the query failed, so it doesn't prove the batch empty.
int64_t countStagedBatchAnyProfile(db::Conn& db, std::string_view carID, std::string_view batchID) {
  auto n = db.queryValue<int64_t>("SELECT COUNT(*) FROM upload_staging WHERE car_id = ? AND batch_id = ?", carID,
                                  batchID);
  return n ? *n : 0;
}

// Succeeds for a batch without rows too, so it can be repeated. The batch's scan job is a separate
// row and stays.
Result<void> deleteStagedBatch(db::Conn& db, std::string_view profileID, std::string_view carID,
                               std::string_view batchID) {
  MOVANTRA_TRY(db.exec(fmt::format("DELETE FROM upload_staging WHERE {}", kBatch), profileID, carID, batchID));
  return ok();
}

}  // namespace movantra::features::intake
