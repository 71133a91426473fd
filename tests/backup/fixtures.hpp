/*
 * Talks to SQLite files through the C API, so that tests can fill a source database, read a
 * restored copy back and steer the time a manager sees. The writing class commits rows to table t
 * over one open connection, while the two readers open a given path read-only for each call and
 * turn a failure into a value that a comparison shows, not an exception. The clock hands out a
 * function bound to itself, so it must outlive whatever holds that function.
 */
#pragma once
// A database the way the program's writer keeps it (WAL, no automatic
// checkpoints while a replicator ships the log), and its contents as text
// for comparisons.
#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "backup/replica.hpp"

namespace movantra::backup::testing {

class Writer {
 public:
  explicit Writer(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open " + path);
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
    exec("PRAGMA wal_autocheckpoint = 0");
    // Waits up to five seconds for a lock another connection holds before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v TEXT, b BLOB)");
  }
  ~Writer() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      // SQLite allocated the text, so it is copied into msg first and then freed here.
      sqlite3_free(err);
      throw std::runtime_error(sql + ": " + msg);
    }
  }
  // One transaction of n rows, with blobs that make pages.
  void insert(int from, int n, int blob = 300) {
    exec("BEGIN");
    // insert(100, 3) writes ids 100, 101 and 102; id is the primary key, so an overlapping range
    // throws.
    for (int i = from; i < from + n; ++i)
      exec("INSERT INTO t (id, v, b) VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) +
           "', randomblob(" + std::to_string(blob) + "))");
    exec("COMMIT");
  }

 private:
  sqlite3* db_ = nullptr;
};

// Every row of every table, in a fixed order, as text.
inline std::string dumpOf(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed too.
    sqlite3_close(db);
    return "<cannot open>";
  }
  std::string out;
  sqlite3_stmt* st = nullptr;
  // Hex keeps a blob with zero bytes whole, which would otherwise end the C string early.
  if (sqlite3_prepare_v2(db, "SELECT id, v, hex(b) FROM t ORDER BY id", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      out += std::to_string(sqlite3_column_int64(st, 0)) + "|";
      for (int c = 1; c < 3; ++c) {
        auto* t = sqlite3_column_text(st, c);
        out += (t ? reinterpret_cast<const char*>(t) : "NULL");
        out += "|";
      }
      out += "\n";
    }
  } else {
    out = std::string("<") + sqlite3_errmsg(db) + ">";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

inline int64_t rowCount(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  // Stays -1 on failure, which tells an unreadable file from an empty table's 0.
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// A clock tests move by hand.
struct ManualClock {
  std::atomic<int64_t> micros{std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()};
  Time now() const { return Time(std::chrono::microseconds(micros.load())); }
  void advance(Duration d) { micros += std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }
  void set(Time t) { micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count(); }
  Clock clock() {
    return [this] { return now(); };
  }
};

}  // namespace movantra::backup::testing
