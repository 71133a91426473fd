#pragma once
// A SQLite file written in bulk on one connection, without journal or
// synchronous writes: the census builders' files, which are rebuilt whole
// and thrown away when a build fails. Statements prepared through the file
// are finalized when it closes.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::tgbuild {

class BulkDB {
 public:
  // Deletes any file at path and opens a new one.
  static Result<BulkDB> create(const std::string& path);
  // An existing file, read-only with queries only.
  static Result<BulkDB> openReadOnly(const std::string& path);

  BulkDB() = default;
  BulkDB(const BulkDB&) = delete;
  BulkDB& operator=(const BulkDB&) = delete;
  BulkDB(BulkDB&& o) noexcept;
  BulkDB& operator=(BulkDB&& o) noexcept;
  ~BulkDB();

  bool isOpen() const { return db_ != nullptr; }
  Result<void> exec(const char* sql);
  // Rolls an open transaction back; errors are ignored (there may be none).
  void rollback();
  Result<sqlite3_stmt*> prepare(const char* sql);
  static void bindText(sqlite3_stmt* st, int i, std::string_view s);
  // Runs a statement that returns no rows once, then resets it.
  Result<void> step(sqlite3_stmt* st);
  // Steps a query to its next row: true with a row, false at the end.
  Result<bool> next(sqlite3_stmt* st);
  static std::string text(sqlite3_stmt* st, int col);
  // Finalizes the statements and closes the connection; the close error.
  Result<void> close();

  std::unexpected<Error> sqlFailure() const;

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

}  // namespace movantra::tgbuild
