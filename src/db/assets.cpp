/*
 * Writes, reads and deletes blobs in car_assets by key. BlobStore's writes hand its pool to the
 * free functions as the Conn, so both routes run the same SQL; the caller's choice of connection
 * decides whether a write joins an open transaction. Failed writes come back wrapped with the
 * quoted key.
 */
#include "db/assets.hpp"

#include "db/db.hpp"
#include "db/open.hpp"

namespace movantra::db::assets {

Result<void> BlobStore::Put(std::string_view key, std::string_view data, std::string_view contentType) {
  return PutIn(*db_, key, data, contentType);
}

Result<void> PutIn(Conn& conn, std::string_view key, std::string_view data, std::string_view contentType) {
  if (contentType.empty()) contentType = "image/jpeg";
  // Replacing a key also resets created_at, so it holds the time of the last put.
  auto r = conn.exec(
      "INSERT INTO car_assets (key, data, content_type) VALUES (?, ?, ?) ON CONFLICT(key) DO UPDATE SET data = "
      "excluded.data, content_type = excluded.content_type, created_at = CURRENT_TIMESTAMP",
      key, Blob{data}, contentType);
  if (!r) return std::unexpected(wrap(r.error(), fmt::format("assets: put {}", quote(key))));
  return ok();
}

Result<std::string> BlobStore::Get(std::string_view key) {
  return db_->queryValue<std::string>("SELECT data FROM car_assets WHERE key = ?", key);
}

Result<void> BlobStore::Delete(std::string_view key) { return DeleteIn(*db_, key); }

Result<void> DeleteIn(Conn& conn, std::string_view key) {
  auto r = conn.exec("DELETE FROM car_assets WHERE key = ?", key);
  if (!r) return std::unexpected(wrap(r.error(), fmt::format("assets: delete {}", quote(key))));
  return ok();
}

Result<int> DeletePrefixIn(Conn& conn, std::string_view prefix) {
  // Range on the primary key instead of LIKE, so '%' and '_' in a key are plain characters.
  std::string upper(prefix);
  // UTF-8 text never contains byte 0xff, so in byte order this bound follows every such key with
  // the prefix: "photo/7/" takes in "photo/7/a.jpg" but not "photo/70/a.jpg". An empty prefix
  // spans all UTF-8 keys.
  upper.push_back('\xff');
  auto r = conn.exec("DELETE FROM car_assets WHERE key >= ? AND key < ?", prefix, std::string_view(upper));
  if (!r) return std::unexpected(wrap(r.error(), fmt::format("assets: delete prefix {}", quote(prefix))));
  return static_cast<int>(r->rowsAffected);
}

std::string BlobStore::URL(std::string_view) const { return {}; }

}  // namespace movantra::db::assets
