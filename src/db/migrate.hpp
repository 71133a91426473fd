#pragma once
// Schema migrations: an ordered list, applied once each and recorded in
// schema_migrations together with their changes.
//
// The migrations of the program are the files src/db/migrations/NNN_name.sql,
// applied in the order of src/db/migrations/ORDER (one file name per line;
// not the numeric order). A migration may add a code step for data rules
// that SQL cannot express: migrationCodeSteps() in migration_steps.cpp maps
// a version to it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::db {

class Conn;
class Pool;

struct Migration {
  int64_t version = 0;
  std::string name;  // from the "-- name:" header; logged when it runs
  std::string sql;   // one or more statements, run as one batch
  // Optional step run after sql in the same transaction.
  std::function<Result<void>(Conn&)> code;
};

// Code steps by migration version (migration_steps.cpp).
std::map<int64_t, std::function<Result<void>(Conn&)>> migrationCodeSteps();

// The program's migrations in order of application, from the embedded
// migrations/ORDER and migrations/*.sql, with their code steps. Throws
// std::logic_error when the embedded files disagree (a build fault): a name
// in ORDER without its file, a name without a version prefix, a version
// listed twice, or a code step for a version not in the list.
std::vector<Migration> AllMigrations();

using CodeSteps = std::map<int64_t, std::function<Result<void>(Conn&)>>;
using MigrationFile = std::function<std::optional<std::string_view>(std::string_view fileName)>;

// What AllMigrations does, over an ORDER text and a lookup of the files.
// Version: the integer prefix of the file name; name: the one in the file's
// "-- name:" header line, else the rest of the file name after the
// underscore, without ".sql". Throws std::logic_error as AllMigrations.
std::vector<Migration> parseMigrations(std::string_view order, const MigrationFile& file, CodeSteps steps);

// Applies the migrations of the list whose versions are not yet recorded,
// each in its own transaction on the writer.
Result<void> migrate(Pool& writer, const std::vector<Migration>& migrations);

}  // namespace movantra::db
