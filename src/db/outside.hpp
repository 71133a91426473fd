#pragma once
// Database files that come from outside the program, such as an uploaded
// backup: read them under a limit of work, so that a crafted schema (a view
// over an endless recursive query, say) cannot keep a reader busy, and
// compare their schema with the one the program's migrations make.
//
//   auto file = db::StepLimitedFile::open(path, 10'000'000);
//   auto schema = db::readSchema((*file)->pool());   // fails once the limit is spent
//   (*file)->lift();                                 // whole-file work from here on
//   auto expected = db::migratedSchema(db::AllMigrations(), versions);
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/db.hpp"
#include "db/migrate.hpp"

namespace movantra::db {

// One row of sqlite_schema, without its root page.
struct SchemaObject {
  std::string type, name, table;
  std::optional<std::string> sql;  // none for the indexes of UNIQUE and PRIMARY KEY constraints
  auto operator<=>(const SchemaObject&) const = default;
};

// The schema of a database, ordered by type and name.
Result<std::vector<SchemaObject>> readSchema(Conn& c);

// A read-only pool of one connection (the hardening and pragmas of a
// Reference pool) whose statements together run at most `steps` steps of
// SQLite's virtual machine, counted in units of a thousand: the statement
// that meets the limit fails ("interrupted"), and so does any later one that
// runs a thousand steps, until lift().
class StepLimitedFile {
 public:
  static Result<std::unique_ptr<StepLimitedFile>> open(const std::string& path, uint64_t steps);
  ~StepLimitedFile();
  StepLimitedFile(const StepLimitedFile&) = delete;
  StepLimitedFile& operator=(const StepLimitedFile&) = delete;

  Pool& pool() { return *pool_; }
  // Whether a statement was stopped by the limit.
  bool spent() const { return spent_; }
  // Removes the limit.
  void lift();

 private:
  StepLimitedFile(const std::string& path, uint64_t steps);
  static int onProgress(void* self);

  uint64_t limit_ = 0;  // 0: no limit
  uint64_t used_ = 0;
  bool spent_ = false;
  std::unique_ptr<Pool> pool_;
};

// The schema that the migrations of the list whose versions are in
// versions make on an empty database, applied in the order of the list (in
// memory, without a log line per migration).
Result<std::vector<SchemaObject>> migratedSchema(const std::vector<Migration>& migrations,
                                                 const std::set<int64_t>& versions);

// migrate without its log line per migration: for a copy under a check.
Result<void> migrateQuietly(Pool& writer, const std::vector<Migration>& migrations);

}  // namespace movantra::db
