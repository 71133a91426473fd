#pragma once
// The writer side of the small reference files beside tgdata.db (tas.db,
// ecoc.db): like tgdata.db, the file is written as "<out>.tmp-<pid>" on one
// connection with no journal and no synchronous writes, and put over out
// only by install, so a failed build leaves the previous file as it was.
//
//   auto f = RefFileWriter::create(out);
//   f->exec(schema); f->exec("BEGIN");
//   auto ins = f->prepare("INSERT ...");  f->bindText(*ins, 1, v); f->step(*ins);
//   f->exec("COMMIT"); f->install();
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace movantra::tgbuild {

class RefFileWriter {
 public:
  // A fresh, empty file being written for out (a stale temporary file of
  // this process is deleted first).
  static Result<RefFileWriter> create(const std::string& out);

  RefFileWriter(const RefFileWriter&) = delete;
  RefFileWriter& operator=(const RefFileWriter&) = delete;
  RefFileWriter(RefFileWriter&& o) noexcept;
  RefFileWriter& operator=(RefFileWriter&& o) noexcept;
  ~RefFileWriter();

  Result<void> exec(const char* sql);
  // A statement owned by the file, finalized by install or close.
  Result<sqlite3_stmt*> prepare(const char* sql);
  static void bindText(sqlite3_stmt* st, int i, std::string_view s);
  // A value that is not a number is stored as 0, like one not stated.
  static void bindReal(sqlite3_stmt* st, int i, double v);
  // Runs the statement once, resets it, and returns the rows it changed.
  Result<int> step(sqlite3_stmt* st);
  // The key/value rows of meta, in order, each an insert-or-replace.
  Result<void> writeMeta(const std::vector<std::pair<std::string_view, std::string>>& rows);
  // Closes the connection and renames the file over out.
  Result<void> install();
  // Closes the connection; a file that was not installed is deleted.
  void close();

 private:
  RefFileWriter() = default;
  std::unexpected<Error> sqlFailure() const;

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
  std::string out_, tmp_;
  bool installed_ = false;
};

}  // namespace movantra::tgbuild
