/*
 * Writes a SQLite file under a temporary name and renames it over the target once it is complete.
 * create opens the connection, prepare records each statement so that install or close can
 * finalize it, and bind calls followed by step add the rows. install ends the successful path;
 * otherwise close, also run by the destructor, removes the temporary file. A move hands over
 * connection, statements and temporary name together.
 */
#include "tgbuild/reffile.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace movantra::tgbuild {

Result<RefFileWriter> RefFileWriter::create(const std::string& out) {
  RefFileWriter f;
  f.out_ = out;
  f.tmp_ = out + ".tmp-" + std::to_string(::getpid());
  std::error_code ignored;
  std::filesystem::remove(f.tmp_, ignored);
  // An early return here destroys f, whose close releases the handle SQLite may leave after a
  // failed open and deletes the temporary file.
  if (sqlite3_open_v2(f.tmp_.c_str(), &f.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return f.sqlFailure();
  MOVANTRA_TRY(f.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF"));
  return f;
}

RefFileWriter::RefFileWriter(RefFileWriter&& o) noexcept { *this = std::move(o); }

RefFileWriter& RefFileWriter::operator=(RefFileWriter&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    stmts_ = std::exchange(o.stmts_, {});
    out_ = std::move(o.out_);
    // The source's temporary name is emptied so that its destructor cannot delete the file this
    // object is still writing.
    tmp_ = std::exchange(o.tmp_, std::string());
    installed_ = o.installed_;
  }
  return *this;
}

RefFileWriter::~RefFileWriter() { close(); }

std::unexpected<Error> RefFileWriter::sqlFailure() const {
  return fail("{}", db_ ? sqlite3_errmsg(db_) : "out of memory");
}

Result<void> RefFileWriter::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return ok();
  std::string text = msg ? msg : sqlite3_errmsg(db_);
  sqlite3_free(msg);
  return fail("{}", text);
}

Result<sqlite3_stmt*> RefFileWriter::prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return sqlFailure();
  stmts_.push_back(st);
  return st;
}

void RefFileWriter::bindText(sqlite3_stmt* st, int i, std::string_view s) {
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must stay valid until
  // step has run.
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

void RefFileWriter::bindReal(sqlite3_stmt* st, int i, double v) { sqlite3_bind_double(st, i, std::isnan(v) ? 0.0 : v); }

Result<int> RefFileWriter::step(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return sqlFailure();
  return sqlite3_changes(db_);
}

Result<void> RefFileWriter::writeMeta(const std::vector<std::pair<std::string_view, std::string>>& rows) {
  auto st = MOVANTRA_TRY(prepare("INSERT OR REPLACE INTO meta (k,v) VALUES (?,?)"));
  for (const auto& [k, v] : rows) {
    bindText(st, 1, k);
    bindText(st, 2, v);
    MOVANTRA_TRY(step(st));
  }
  return ok();
}

Result<void> RefFileWriter::install() {
  // sqlite3_close returns SQLITE_BUSY while a statement is unfinalized, so these go first.
  for (sqlite3_stmt* st : stmts_) sqlite3_finalize(st);
  stmts_.clear();
  if (sqlite3_close(db_) != SQLITE_OK) return sqlFailure();
  db_ = nullptr;
  std::error_code ec;
  std::filesystem::rename(tmp_, out_, ec);
  if (ec) return fail("replace {}: {}", out_, ec.message());
  // Set after the rename succeeds; a failed rename leaves it false, and close then deletes the
  // temporary file.
  installed_ = true;
  return ok();
}

void RefFileWriter::close() {
  for (sqlite3_stmt* st : stmts_) sqlite3_finalize(st);
  stmts_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  if (!installed_ && !tmp_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(tmp_, ignored);
  }
  tmp_.clear();
}

}  // namespace movantra::tgbuild
