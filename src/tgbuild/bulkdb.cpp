/*
 * Owns one SQLite connection together with the statements prepared on it. A file is opened through
 * create or openReadOnly, statements come from prepare, and step or next runs them. SQLite
 * failures turn into errors carrying the connection's own message. Moving the object hands over
 * connection and statements together, and close or the destructor ends both.
 */
#include "tgbuild/bulkdb.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace movantra::tgbuild {

Result<BulkDB> BulkDB::create(const std::string& path) {
  // A file that was never there is fine. One that cannot be removed stops the build, since its old
  // tables would collide with the new schema.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return fail("remove {}: {}", path, std::strerror(errno));
  BulkDB f;
  if (sqlite3_open_v2(path.c_str(), &f.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is read before close.
    auto err = f.sqlFailure();
    (void)f.close();
    return err;
  }
  if (auto r = f.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF"); !r) {
    (void)f.close();
    return std::unexpected(r.error());
  }
  return f;
}

Result<BulkDB> BulkDB::openReadOnly(const std::string& path) {
  BulkDB f;
  if (sqlite3_open_v2(path.c_str(), &f.db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    auto err = f.sqlFailure();
    (void)f.close();
    return err;
  }
  if (auto r = f.exec("PRAGMA query_only=ON"); !r) {
    (void)f.close();
    return std::unexpected(r.error());
  }
  return f;
}

// The source is left with a null handle, so its destructor closes nothing. Statement pointers
// already handed out stay valid.
BulkDB::BulkDB(BulkDB&& o) noexcept : db_(std::exchange(o.db_, nullptr)), stmts_(std::move(o.stmts_)) {}

BulkDB& BulkDB::operator=(BulkDB&& o) noexcept {
  if (this != &o) {
    (void)close();
    db_ = std::exchange(o.db_, nullptr);
    stmts_ = std::move(o.stmts_);
  }
  return *this;
}

BulkDB::~BulkDB() { (void)close(); }

std::unexpected<Error> BulkDB::sqlFailure() const { return fail("{}", db_ ? sqlite3_errmsg(db_) : "out of memory"); }

Result<void> BulkDB::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return fail("{}", text);
  }
  return ok();
}

void BulkDB::rollback() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<sqlite3_stmt*> BulkDB::prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return sqlFailure();
  // The list owns the statement until close, so callers must not finalize it themselves.
  stmts_.push_back(st);
  return st;
}

void BulkDB::bindText(sqlite3_stmt* st, int i, std::string_view s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so s may die right after the call.
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

Result<void> BulkDB::step(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  // Reset keeps the bound values, so a caller rebinds whatever changes before the next step.
  sqlite3_reset(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return sqlFailure();
  return ok();
}

Result<bool> BulkDB::next(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlFailure();
}

std::string BulkDB::text(sqlite3_stmt* st, int col) {
  auto t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

Result<void> BulkDB::close() {
  if (!db_) return ok();
  for (auto* st : stmts_) sqlite3_finalize(st);
  stmts_.clear();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    auto err = sqlFailure();
    // sqlite3_close leaves the connection open when it fails. The v2 call gives it up anyway, and
    // the null handle makes a second close harmless.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return err;
  }
  db_ = nullptr;
  return ok();
}

}  // namespace movantra::tgbuild
