#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "db/open.hpp"
#include "db/outside.hpp"
#include "features/dbbackup/dbbackup.hpp"

namespace movantra::features::dbbackup {

namespace {

// The work the schema reads and the version query may do together: far
// above what a backup of this program needs (a few thousand steps), far
// below what keeps a core busy for long.
constexpr uint64_t kSchemaStepBudget = 20'000'000;

std::string describe(const db::SchemaObject& o) { return fmt::format("{} {}", o.type, db::quote(o.name)); }

// The first difference between a file's schema and the expected one.
std::string firstDifference(const std::vector<db::SchemaObject>& got, const std::vector<db::SchemaObject>& want) {
  auto g = got.begin();
  auto w = want.begin();
  while (g != got.end() && w != want.end()) {
    if (*g == *w) {
      ++g, ++w;
    } else if (g->type == w->type && g->name == w->name) {
      return describe(*g) + " differs";
    } else if (std::tie(g->type, g->name) < std::tie(w->type, w->name)) {
      return "unexpected " + describe(*g);
    } else {
      return "missing " + describe(*w);
    }
  }
  if (g != got.end()) return "unexpected " + describe(*g);
  if (w != want.end()) return "missing " + describe(*w);
  return "";
}

void unlinkWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

}  // namespace

std::string workingPath(const std::string& dbPath) { return dbPath + ".restore-pending.partial"; }
std::string stagedPath(const std::string& dbPath) { return dbPath + ".restore-pending"; }
std::string checkCopyPath(const std::string& file) { return file + ".check"; }

std::optional<Rejection> validateBackupUpload(const std::string& path, db::Conn& live) {
  return validateBackupUpload(path, live, db::AllMigrations());
}

std::optional<Rejection> validateBackupUpload(const std::string& path, db::Conn& live,
                                              const std::vector<db::Migration>& migrations) {
  auto invalid = [](std::string reason) { return Rejection{"restore.invalid", 400, std::move(reason)}; };
  auto failed = [](std::string reason) { return Rejection{"restore.upload_failed", 500, std::move(reason)}; };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failed(fmt::format("open staged file: {}", std::strerror(errno)));
  char head[16] = {};
  ssize_t n = 0, got = 0;
  while (got < 16 && (n = ::read(fd, head + got, std::size_t(16 - got))) > 0) got += n;
  ::close(fd);
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (got < 16 || std::memcmp(head, kMagic, 16) != 0) return invalid("not a SQLite database");

  // Read-only, with the connection hardening every outside file gets, and
  // at first under a step budget: the file's schema may have been made to
  // hang whoever reads it.
  auto file = db::StepLimitedFile::open(path, kSchemaStepBudget);
  if (!file) return invalid(fmt::format("open as sqlite: {}", file.error().message));
  auto budgeted = [&](const Error& e) {
    return (*file)->spent() ? fmt::format("over the step budget of {} ({})", kSchemaStepBudget, e.message) : e.message;
  };
  auto schema = db::readSchema((*file)->pool());
  if (!schema) return invalid(fmt::format("read schema: {}", budgeted(schema.error())));
  // The migrations make neither views nor triggers: one in a file could
  // run in the live program once the file is applied.
  bool ledger = false;
  int core = 0;
  for (const auto& o : *schema) {
    if (o.type == "view" || o.type == "trigger") return invalid(fmt::format("schema holds a {}", describe(o)));
    if (o.type != "table") continue;
    if (o.name == "schema_migrations") ledger = true;
    if (o.name == "profiles" || o.name == "cars" || o.name == "entries" || o.name == "settings") ++core;
  }
  if (!ledger) return invalid("not a Movantra backup (no schema_migrations table)");
  std::set<int64_t> versions;
  {
    auto rows = (*file)->pool().query("SELECT version FROM schema_migrations");
    if (!rows) return invalid(fmt::format("not a Movantra backup (no schema_migrations): {}", budgeted(rows.error())));
    while (true) {
      auto more = rows->next();
      if (!more) return invalid(fmt::format("read schema_migrations: {}", budgeted(more.error())));
      if (!*more) break;
      int64_t v = 0;
      if (auto s = rows->scan(v); !s) return invalid(fmt::format("read schema_migrations: {}", s.error().message));
      versions.insert(v);
    }
  }
  // A migration ledger alone does not make a file ours: another program's
  // database may keep one too.
  if (core != 4 || versions.empty()) return invalid("not a Movantra backup (core tables missing)");
  auto liveVersion = live.queryValue<int64_t>("SELECT COALESCE(MAX(version),0) FROM schema_migrations");
  if (!liveVersion) return failed(fmt::format("read live schema version: {}", liveVersion.error().message));
  const int64_t version = *versions.rbegin();
  if (version > *liveVersion)
    return Rejection{"restore.schema_too_new", 400,
                     fmt::format("staged schema v{} ahead of binary v{}", version, *liveVersion)};

  // The file's schema must be exactly what this program's migrations make
  // for the versions it records: no table, column, index or constraint
  // more or less.
  std::set<int64_t> known;
  for (const auto& m : migrations) known.insert(m.version);
  for (int64_t v : versions)
    if (!known.contains(v)) return invalid(fmt::format("schema_migrations records v{}, which no migration has", v));
  // Versions the migrations cannot be run in alone (a gap, or only the last
  // of them) are the file's doing, never this program's: no retry helps.
  auto expected = db::migratedSchema(migrations, versions);
  if (!expected)
    return invalid(
        fmt::format("its recorded migrations up to v{} build no schema: {}", version, expected.error().message));
  if (std::string diff = firstDifference(*schema, *expected); !diff.empty())
    return invalid(fmt::format("schema is not the one of v{}: {}", version, diff));

  // The schema is ours, so the full check of every page and row does only
  // the work the file's size asks for.
  (*file)->lift();
  auto check = (*file)->pool().queryValue<std::string>("PRAGMA integrity_check");
  if (!check) return invalid(fmt::format("integrity_check: {}", check.error().message));
  if (*check != "ok") return invalid(fmt::format("integrity_check = {}", db::quote(*check)));
  file->reset();

  // What the next start will do to the file, done first on a copy: a
  // migration that fails on the file's data refuses it now instead of
  // failing that start.
  if (std::none_of(migrations.begin(), migrations.end(), [&](const auto& m) { return !versions.contains(m.version); }))
    return std::nullopt;
  const std::string copy = checkCopyPath(path);
  unlinkWithCompanions(copy);
  struct Remove {
    std::string path;
    ~Remove() { unlinkWithCompanions(path); }
  } removeCopy{copy};
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return failed(fmt::format("copy staged file: {}", ec.message()));
  db::Pool writer(copy, db::PoolKind::Writer, 1);
  auto migrated = db::migrateQuietly(writer, migrations);
  (void)writer.close();
  if (!migrated) return invalid(fmt::format("migrate a copy from v{}: {}", version, migrated.error().message));
  return std::nullopt;
}

}  // namespace movantra::features::dbbackup
