#include "tgdata/reference.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "db/db.hpp"
#include "db/open.hpp"

namespace movantra::tgdata {

Result<std::shared_ptr<db::Pool>> openReference(const std::string& path) {
  if (path.empty()) return std::shared_ptr<db::Pool>();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::shared_ptr<db::Pool>();
    return fail("stat {}: {}", path, std::strerror(errno));
  }
  auto pool = std::make_shared<db::Pool>(path, db::PoolKind::Reference, db::readerPoolSize(db::availableProcessors()));
  if (auto r = pool->connect(); !r) {
    (void)pool->close();
    return wrapErr(r.error(), "open " + path);
  }
  // Opening alone reads nothing; the schema read shows a file that is not
  // a database (or is damaged at its start).
  if (auto r = pool->queryValue<int64_t>("SELECT count(*) FROM sqlite_schema"); !r) {
    (void)pool->close();
    return wrapErr(r.error(), "read " + path);
  }
  return pool;
}

bool hasColumn(db::Conn& pool, std::string_view table, std::string_view column) {
  auto rows = pool.queryRow("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", table, column);
  return rows.has_value();
}

}  // namespace movantra::tgdata
