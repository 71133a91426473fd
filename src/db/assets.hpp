#pragma once
// Stored files (gallery photos, document files, scan pages) as blobs in the
// main database, table car_assets, behind a small key-value interface.
// Keys are opaque here; by convention "<kind>/<name>", e.g. "document/<id>-thumb.jpg".
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::db {
class Pool;
class Conn;
}

namespace movantra::db::assets {

class Store {
 public:
  virtual ~Store() = default;
  // Inserts the blob or replaces bytes and content type of the key; an empty
  // content type is stored as "image/jpeg".
  virtual Result<void> Put(std::string_view key, std::string_view data, std::string_view contentType) = 0;
  // The bytes of the key; a missing key gives the db::kNoRows error as it is.
  virtual Result<std::string> Get(std::string_view key) = 0;
  // Deletes the key; a missing key is no error.
  virtual Result<void> Delete(std::string_view key) = 0;
  // Always empty: blobs are served by the application's own routes.
  virtual std::string URL(std::string_view key) const = 0;
};

// Every operation is one statement on the writer. Not for use inside an
// open transaction on the writer: it takes the writer's connection itself.
class BlobStore final : public Store {
 public:
  explicit BlobStore(std::shared_ptr<Pool> writer) : db_(std::move(writer)) {}
  Result<void> Put(std::string_view key, std::string_view data, std::string_view contentType) override;
  Result<std::string> Get(std::string_view key) override;
  Result<void> Delete(std::string_view key) override;
  std::string URL(std::string_view key) const override;

 private:
  std::shared_ptr<Pool> db_;
};

// The same writes on a connection the caller holds, typically an open writer
// transaction, so blobs and the rows that name them commit or roll back together.
Result<void> PutIn(Conn& conn, std::string_view key, std::string_view data, std::string_view contentType);
Result<void> DeleteIn(Conn& conn, std::string_view key);
// Deletes every key that starts with prefix (e.g. "photo/<car>/"); returns the count.
Result<int> DeletePrefixIn(Conn& conn, std::string_view prefix);

}  // namespace movantra::db::assets
