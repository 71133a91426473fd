#pragma once
// Opening the main database: the staged restore, the writer with its
// migrations, and the read-only pool.
//
//   auto writer = db::Open(cfg.DBPath);        // restore, writer, migrations
//   db::RegisterStats(**writer, "local");
//   ...
//   auto reader = db::OpenReader(cfg.DBPath);  // after Open
//   db::RegisterStats(**reader, "local_reader");
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/db.hpp"
#include "db/migrate.hpp"

namespace movantra::db {

// Applies a staged restore, opens the writer (one connection) and runs the
// program's migrations. Errors: "apply staged restore: ...", "open
// database: ...", "migrate: ...". No handle comes back with an error.
Result<std::shared_ptr<Pool>> Open(const std::string& path);
// The same with another list of migrations.
Result<std::shared_ptr<Pool>> Open(const std::string& path, const std::vector<Migration>& migrations);

// Whether Open swaps a staged restore in. A process that opens the database
// beside a running server leaves the restore to that server's restart.
// (No two-argument form: Open(path, {}) must keep meaning "no migrations".)
enum class StagedRestore { Apply, Leave };
Result<std::shared_ptr<Pool>> Open(const std::string& path, const std::vector<Migration>& migrations,
                                   StagedRestore restore);

// The read-only pool, as wide as the processors (at least 2). No restore,
// no directory check, no migration: Open must have run. Error "open
// reader: ...".
Result<std::shared_ptr<Pool>> OpenReader(const std::string& path);

// Processors this process may run on, and the reader pool width for them.
int availableProcessors();
int readerPoolSize(int processors);

// Renames a file; 0 or -1 with errno set, like rename(2).
using RenameFn = std::function<int(const std::string& from, const std::string& to)>;

// Swaps path + ".restore-pending" into place when it exists, keeping the
// current database as path + ".<yyyyMMdd-HHmmss>.bak" (UTC). The kept copy
// is complete: its write-ahead log is checkpointed into it first (or, when
// that fails, carried along as its own "-wal"). rename replaces rename(2)
// in tests.
Result<void> applyPendingRestore(const std::string& path, const RenameFn& rename = {});

// Creates the directory of path (and its parents) and proves it writable
// with a probe file that is removed at once.
Result<void> ensureWritableDir(const std::string& path);

// Reads the database at path: a table through pool, and the file's header
// from the disk itself (SQLite may answer the query from its cache).
Result<void> Probe(Pool& pool, const std::string& path);

// Go-style quoting of a text for messages: "a\"b" (goQuote of core/goquote.hpp).
std::string quote(std::string_view s);

}  // namespace movantra::db
