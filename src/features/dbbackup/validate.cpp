#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "features/dbbackup/dbbackup.hpp"

namespace movantra::features::dbbackup {

std::string workingPath(const std::string& dbPath) { return dbPath + ".restore-pending.partial"; }
std::string stagedPath(const std::string& dbPath) { return dbPath + ".restore-pending"; }

std::optional<Rejection> validateBackupUpload(const std::string& path, db::Conn& live) {
  auto invalid = [](std::string reason) { return Rejection{"restore.invalid", 400, std::move(reason)}; };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Rejection{"restore.upload_failed", 500, fmt::format("open staged file: {}", std::strerror(errno))};
  char head[16] = {};
  ssize_t n = 0, got = 0;
  while (got < 16 && (n = ::read(fd, head + got, std::size_t(16 - got))) > 0) got += n;
  ::close(fd);
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (got < 16 || std::memcmp(head, kMagic, 16) != 0) return invalid("not a SQLite database");

  // Read-only, with the connection hardening every outside file gets.
  db::Pool file(path, db::PoolKind::Reference, 1);
  if (auto c = file.connect(); !c) return invalid(fmt::format("open as sqlite: {}", c.error().message));
  auto check = file.queryValue<std::string>("PRAGMA integrity_check");
  if (!check) return invalid(fmt::format("integrity_check: {}", check.error().message));
  if (*check != "ok") return invalid(fmt::format("integrity_check = \"{}\"", *check));
  auto version = file.queryValue<int64_t>("SELECT COALESCE(MAX(version),0) FROM schema_migrations");
  if (!version)
    return invalid(fmt::format("not a Movantra backup (no schema_migrations): {}", version.error().message));
  // A migration ledger alone does not make a file ours: another program's
  // database may keep one too.
  auto core = file.queryValue<int64_t>(
      "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('profiles', 'cars', 'entries', 'settings')");
  if (!core) return invalid(fmt::format("read tables: {}", core.error().message));
  if (*core != 4) return invalid("not a Movantra backup (core tables missing)");
  auto liveVersion = live.queryValue<int64_t>("SELECT COALESCE(MAX(version),0) FROM schema_migrations");
  if (!liveVersion)
    return Rejection{"restore.upload_failed", 500,
                     fmt::format("read live schema version: {}", liveVersion.error().message)};
  if (*version > *liveVersion)
    return Rejection{"restore.schema_too_new", 400,
                     fmt::format("staged schema v{} ahead of binary v{}", *version, *liveVersion)};
  return std::nullopt;
}

}  // namespace movantra::features::dbbackup
