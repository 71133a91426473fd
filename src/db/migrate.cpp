/*
 * Turns an ordered list of SQL files into migrations and brings a database up to date with them.
 * Parsing checks the whole list and throws before any database is touched, while running reports
 * failures as a Result. The runner reads the recorded versions once, then gives each missing one a
 * transaction that holds its SQL, its code step and its row in schema_migrations. It stops at the
 * first failure: migrations committed before it stay, and the next run resumes at the one that
 * failed.
 */
#include "db/migrate.hpp"

#include <charconv>
#include <set>
#include <stdexcept>

#include "core/text.hpp"
#include "db/db.hpp"
#include "db/outside.hpp"
#include "embed/embed.hpp"
#include "log/log.hpp"

namespace movantra::db {
namespace {

// A line of ORDER or of a file's header without its blanks and the carriage
// return of a CRLF ending.
std::string_view trimLine(std::string_view s) { return trimChars(s, " \t\r"); }

// The name in the file's "-- name:" header, searched among its leading
// comment lines; empty when there is none.
std::string_view headerName(std::string_view sql) {
  // Blank lines are skipped and the first line that is not a comment ends the search, so a "--
  // name:" further down among the statements is not taken.
  while (!sql.empty()) {
    auto nl = sql.find('\n');
    std::string_view line = trimLine(sql.substr(0, nl));
    // The last line may lack a newline; npos + 1 wraps to 0, which would hand back the same text
    // and loop for ever.
    sql = nl == std::string_view::npos ? std::string_view() : sql.substr(nl + 1);
    if (line.empty()) continue;
    if (!line.starts_with("--")) break;
    line.remove_prefix(2);
    line = trimLine(line);
    if (line.starts_with("name:")) return trimLine(line.substr(5));
  }
  return {};
}

}  // namespace

std::vector<Migration> AllMigrations() {
  auto order = embed::Find("migrations/ORDER");
  if (!order) throw std::logic_error("migrations: ORDER is not embedded");
  return parseMigrations(
      *order, [](std::string_view name) { return embed::Find("migrations/" + std::string(name)); },
      migrationCodeSteps());
}

std::vector<Migration> parseMigrations(std::string_view order, const MigrationFile& fileFor, CodeSteps steps) {
  std::vector<Migration> list;
  std::set<int64_t> seen;
  std::string_view rest = order;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = trimLine(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    auto file = fileFor(line);
    if (!file) throw std::logic_error("migrations: ORDER names " + std::string(line) + ", which is not embedded");
    std::string_view base = line;
    if (!base.ends_with(".sql")) throw std::logic_error("migrations: " + std::string(line) + " is not a .sql file");
    base.remove_suffix(4);
    int64_t version = 0;
    // "007_add_cars.sql" gives version 7 and leaves end at the underscore, so the name becomes
    // "add_cars". A number too large for int64_t sets ec and is refused like a missing one.
    auto [end, ec] = std::from_chars(base.data(), base.data() + base.size(), version);
    if (ec != std::errc() || end == base.data() || version <= 0)
      throw std::logic_error("migrations: " + std::string(line) + " has no version prefix");
    std::string_view name(end, base.data() + base.size() - end);
    if (name.starts_with('_')) name.remove_prefix(1);
    // Compares numbers, not file names: "7_a.sql" and "007_b.sql" collide.
    if (!seen.insert(version).second)
      throw std::logic_error("migrations: version " + std::to_string(version) + " is listed twice");
    if (auto header = headerName(*file); !header.empty()) name = header;
    Migration m{version, std::string(name), std::string(*file), {}};
    // Each step used is taken out of the map, so whatever remains after the loop belongs to a
    // version that ORDER does not list.
    if (auto it = steps.find(version); it != steps.end()) {
      m.code = std::move(it->second);
      steps.erase(it);
    }
    list.push_back(std::move(m));
  }
  if (!steps.empty())
    throw std::logic_error("migrations: code step for version " + std::to_string(steps.begin()->first) +
                           ", which ORDER does not list");
  return list;
}

namespace {

Result<void> runMigrations(Pool& writer, const std::vector<Migration>& migrations, bool logEach) {
  if (auto r = writer.exec(
          "CREATE TABLE IF NOT EXISTS schema_migrations ("
          "version INTEGER PRIMARY KEY, applied_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
      !r)
    return wrapErr(r.error(), "create migrations table");

  std::set<int64_t> applied;
  {
    // The block ends the cursor's life before the loop below: open rows keep the writer's only
    // connection, and begin() would then throw MisuseError.
    auto rows = writer.query("SELECT version FROM schema_migrations");
    if (!rows) return wrapErr(rows.error(), "load applied migrations");
    while (true) {
      auto more = rows->next();
      if (!more) return wrapErr(more.error(), "iterate applied migrations");
      if (!*more) break;
      int64_t v = 0;
      if (auto s = rows->scan(v); !s) return wrapErr(s.error(), "scan applied migration");
      applied.insert(v);
    }
  }

  for (const auto& m : migrations) {
    // Membership decides, not the highest version: with 5 recorded and a list of 5, 3, migration 3
    // still runs.
    if (applied.contains(m.version)) continue;
    if (logEach) log::Info("running migration", {{"version", m.version}, {"name", m.name}});
    auto tx = writer.begin();
    if (!tx) return wrapErr(tx.error(), "begin transaction");
    // Another process on the same file (the stdio tool starting beside the
    // server) may have applied it while this one waited for the write lock.
    if (auto done = tx->queryRow("SELECT 1 FROM schema_migrations WHERE version = ?", m.version); done) {
      // Ends the read and its share of the connection before the transaction is rolled back.
      done->close();
      (void)tx->rollback();
      continue;
    }
    if (auto r = tx->execScript(m.sql); !r) {
      (void)tx->rollback();
      return wrapErr(r.error(), fmt::format("run migration {}", m.version));
    }
    if (m.code) {
      if (auto r = m.code(*tx); !r) {
        (void)tx->rollback();
        return wrapErr(r.error(), fmt::format("run migration {}", m.version));
      }
    }
    // Committed together with the changes, so a version is never recorded without them, nor the
    // changes kept without the record.
    if (auto r = tx->exec("INSERT INTO schema_migrations (version) VALUES (?)", m.version); !r) {
      (void)tx->rollback();
      return wrapErr(r.error(), fmt::format("record migration {}", m.version));
    }
    if (auto r = tx->commit(); !r) return wrapErr(r.error(), fmt::format("commit migration {}", m.version));
    applied.insert(m.version);
  }
  return ok();
}

}  // namespace

Result<void> migrate(Pool& writer, const std::vector<Migration>& migrations) {
  return runMigrations(writer, migrations, true);
}

Result<void> migrateQuietly(Pool& writer, const std::vector<Migration>& migrations) {
  return runMigrations(writer, migrations, false);
}

}  // namespace movantra::db
