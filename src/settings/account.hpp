#pragma once
// Settings per account (a group of profiles) and the installation's session
// secret.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::settings {

class AccountStore {
 public:
  // pool is the database's connection pool (not a transaction); it must
  // outlive the store.
  AccountStore(db::Pool& pool, std::string accountID) : pool_(&pool), accountID_(std::move(accountID)) {}

  // Error "account_settings: key %q not found" (kind "not_found").
  Result<std::string> Get(std::string_view key) const;
  std::string GetWithDefault(std::string_view key, std::string_view def) const;
  Result<int64_t> GetInt(std::string_view key) const;
  // No validation; the row is stored whether or not the account row exists.
  Result<void> Set(std::string_view key, std::string_view value) const;

 private:
  db::Pool* pool_;
  std::string accountID_;
};

// The secret that signs session cookies: 64 random bytes as standard base64
// (88 characters), created on first use and the same for every later call and
// process on the database. It is stored sealed with the database's key file
// (ConfigureSecrets, else the key file beside pool's database); a value
// stored in the clear is used as it is.
Result<std::string> SessionSecret(db::Pool& pool);

}  // namespace movantra::settings
