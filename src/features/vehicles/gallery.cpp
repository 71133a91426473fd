/*
 * Builds the storage keys of a vehicle's photos and reads, appends and reorders their rows in
 * documents, which document_cars links to cars. Only the full and thumbnail keys are stored; the
 * medium key is derived from the document id wherever it is needed. The two writers share a
 * transaction helper, so each works alone or as a step of a caller's transaction. The key and
 * label readers turn a failed query into an empty key or a fallback label, while the writers
 * return the error.
 */
#include "features/vehicles/gallery.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/db.hpp"
#include "log/log.hpp"

namespace movantra::features::vehicles {
namespace {

// Runs fn inside the transaction db is in, or inside a new one that it
// commits; "begin: ..." and "commit: ..." for the own one.
template <class T, class F>
Result<T> inTransaction(db::Conn& db, F&& fn) {
  // The caller's transaction is left open here, so commit or rollback after an error from fn stays
  // with the caller.
  if (db.inTransaction()) return fn(db);
  auto tx = db.begin();
  if (!tx) return std::unexpected(wrap(tx.error(), "begin"));
  auto r = fn(*tx);
  // An error from fn leaves before the commit and keeps its own text, without a prefix.
  if (!r) return r;
  if (auto c = tx->commit(); !c) return std::unexpected(wrap(c.error(), "commit"));
  return r;
}

}  // namespace

// Id "a1" with variant "medium" gives "document/a1-medium.jpg".
std::string photoBlobKey(std::string_view docID, std::string_view variant) {
  return fmt::format("{}/{}.jpg", "document", fmt::format("{}-{}", docID, variant));
}

// An unknown variant falls back to the full image. "thumb" may return an empty key when the photo
// has no thumbnail.
std::string photoVariantKey(std::string_view docID, std::string_view fullKey, std::string_view thumbKey,
                            std::string_view variant) {
  if (variant == "thumb") return std::string(thumbKey);
  if (variant == "medium") return photoBlobKey(docID, "medium");
  return std::string(fullKey);
}

std::vector<std::string> carPhotoBlobKeys(std::string_view docID, std::string_view fullKey, std::string_view thumbKey) {
  std::vector<std::string> keys{std::string(fullKey)};
  if (!thumbKey.empty()) keys.emplace_back(thumbKey);
  // No column records the medium key, so it is listed without knowing whether that blob exists.
  keys.push_back(photoBlobKey(docID, "medium"));
  return keys;
}

// Picks the first photo in display order: numbered ones by sort_order, then those with NULL, ties
// settled by created_at and rowid.
std::string GetCarPhotoKey(db::Conn& db, std::string_view carID, std::string_view variant) {
  auto row = db.queryRow(
      "SELECT d.id, d.asset_key, COALESCE(d.thumb_asset_key, '') FROM documents d "
      "JOIN document_cars dc ON dc.document_id = d.id WHERE dc.car_id = ? AND d.kind = 'photo' "
      "ORDER BY d.sort_order IS NULL, d.sort_order, d.created_at, d.rowid LIMIT 1",
      carID);
  if (!row) return {};
  std::string id, full, thumb;
  if (!row->scan(id, full, thumb)) return {};
  return photoVariantKey(id, full, thumb, variant);
}

// Requiring the link to carID keeps a document id of another vehicle from yielding a key.
std::string carPhotoKeyByDoc(db::Conn& db, std::string_view carID, std::string_view docID, std::string_view variant) {
  auto row = db.queryRow(
      "SELECT d.asset_key, COALESCE(d.thumb_asset_key, '') FROM documents d "
      "JOIN document_cars dc ON dc.document_id = d.id WHERE d.id = ? AND dc.car_id = ? AND d.kind = 'photo'",
      docID, carID);
  if (!row) return {};
  std::string full, thumb;
  if (!row->scan(full, thumb)) return {};
  return photoVariantKey(docID, full, thumb, variant);
}

std::string carPhotoLabel(db::Conn& db, std::string_view carID) {
  constexpr std::string_view kFallback = "Fahrzeugfoto";
  auto row = db.queryRow("SELECT nickname, make, model FROM cars WHERE id = ?", carID);
  if (!row) return std::string(kFallback);
  std::optional<std::string> nickname, make, model;
  if (!row->scan(nickname, make, model)) return std::string(kFallback);
  // Trimming only tests for a blank nickname; the stored text is returned with its spaces.
  if (nickname && !trimSpace(*nickname).empty()) return *nickname;
  // If one of make and model is missing, trimming removes the joining space.
  std::string mm(trimSpace(make.value_or("") + " " + model.value_or("")));
  return mm.empty() ? std::string(kFallback) : mm;
}

Result<int64_t> insertCarPhotoOrdered(db::Conn& db, std::string_view docID, std::string_view ownerProfileID,
                                      std::string_view title, std::string_view fullKey, std::string_view thumbKey,
                                      std::string_view carID) {
  return inTransaction<int64_t>(db, [&](db::Conn& tx) -> Result<int64_t> {
    auto max = tx.queryValue<std::optional<int64_t>>(
        "SELECT MAX(d.sort_order) FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
        "WHERE dc.car_id = ? AND d.kind = 'photo'",
        carID);
    if (!max) return std::unexpected(wrap(max.error(), "max sort_order"));
    // The outer optional is NULL from MAX when no photo has a number, which starts at 0; a highest
    // value of 4 gives 5, even if there are gaps.
    int64_t next = *max ? **max + 1 : 0;
    std::optional<std::string_view> thumb;
    // An empty key is stored as NULL, which the readers turn back into an empty string.
    if (!thumbKey.empty()) thumb = thumbKey;
    auto ins = tx.exec(
        "INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, sort_order) "
        "VALUES (?, ?, 'photo', ?, ?, ?, ?)",
        docID, ownerProfileID, title, fullKey, thumb, next);
    if (!ins) return std::unexpected(wrap(ins.error(), "insert photo document"));
    auto link = tx.exec("INSERT INTO document_cars (document_id, car_id) VALUES (?, ?)", docID, carID);
    if (!link) return std::unexpected(wrap(link.error(), "insert document_cars"));
    return next;
  });
}

// Each photo gets its index in ids: {"b", "a"} sets b to 0 and a to 1. Photos not listed keep
// their number, and a repeated id ends with its last index.
Result<void> renumberCarPhotos(db::Conn& db, std::string_view carID, const std::vector<std::string>& ids) {
  auto r = inTransaction<bool>(db, [&](db::Conn& tx) -> Result<bool> {
    for (size_t i = 0; i < ids.size(); ++i) {
      // An id that is not a photo of this car matches no row: it is no error, but its index stays
      // unused.
      auto u = tx.exec(
          "UPDATE documents SET sort_order = ? WHERE id = ? AND kind = 'photo' "
          "AND id IN (SELECT document_id FROM document_cars WHERE car_id = ?)",
          int64_t(i), ids[i], carID);
      if (!u) return std::unexpected(wrap(u.error(), fmt::format("renumber photo {}", ids[i])));
    }
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return ok();
}

}  // namespace movantra::features::vehicles
