#include "db/reset.hpp"

#include <string>
#include <vector>

#include "db/db.hpp"

namespace movantra::db {

Result<void> FactoryReset(Pool& writer) {
  auto session = writer.session();
  if (!session) return wrapErr(session.error(), "factory reset: acquire connection");
  Session& conn = *session;

  std::vector<std::string> tables;
  {
    // The names are collected first, so the cursor is finished before the deletes start.
    auto rows = conn.query(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name != "
        "'schema_migrations'");
    if (!rows) return wrapErr(rows.error(), "factory reset: list tables");
    while (true) {
      auto more = rows->next();
      if (!more) return wrapErr(more.error(), "factory reset: iterate tables");
      if (!*more) break;
      std::string name;
      if (auto s = rows->scan(name); !s) return wrapErr(s.error(), "factory reset: scan table name");
      tables.push_back(std::move(name));
    }
  }

  // With the checks off the tables can be emptied in any order, and no delete cascades.
  if (auto r = conn.exec("PRAGMA foreign_keys = OFF"); !r)
    return wrapErr(r.error(), "factory reset: disable foreign keys");
  // Whatever happens from here, the connection goes back with foreign keys on.
  struct Restore {
    Session& s;
    bool armed = true;
    ~Restore() {
      if (armed) (void)s.exec("PRAGMA foreign_keys = ON");
    }
  } restore{conn};

  {
    auto tx = conn.begin();
    if (!tx) return wrapErr(tx.error(), "factory reset: begin");
    for (const auto& t : tables) {
      // The names come from the file itself, which may be an upload: quoted
      // as identifiers, never pasted.
      if (auto r = tx->exec("DELETE FROM " + quoteIdent(t)); !r) {
        (void)tx->rollback();
        return wrapErr(r.error(), "factory reset: wipe " + t);
      }
    }
    if (auto r = tx->exec(
            "INSERT INTO profiles (id, name, is_default, created_at) VALUES ('default', 'Mein Profil', 1, "
            "CURRENT_TIMESTAMP)");
        !r) {
      (void)tx->rollback();
      return wrapErr(r.error(), "factory reset: seed default profile");
    }
    if (auto r = tx->commit(); !r) return wrapErr(r.error(), "factory reset: commit");
  }

  restore.armed = false;
  if (auto r = conn.exec("PRAGMA foreign_keys = ON"); !r)
    return wrapErr(r.error(), "factory reset: re-enable foreign keys");
  if (auto r = conn.exec("VACUUM"); !r) return wrapErr(r.error(), "factory reset: vacuum");
  return ok();
}

}  // namespace movantra::db
