#pragma once
// Internals of the SQLite layer shared by its source files; not for use
// outside src/db.
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/db.hpp"

namespace movantra::db::detail {

// An error from SQLite's result code and the connection's message.
Error sqliteError(sqlite3* db, int rc);

// One SQLite connection with its cache of prepared statements. Used by one
// thread at a time: the pool hands it out exclusively.
class Connection {
 public:
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  struct Stmt {
    sqlite3_stmt* stmt = nullptr;
    Entry* cached = nullptr;  // the cache entry, when the statement is kept
  };

  static Result<std::unique_ptr<Connection>> open(const std::string& path, PoolKind kind);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  PoolKind kind() const { return kind_; }

  // Statements run for the layer's callers, measured by the query metrics.
  Result<ExecResult> exec(std::string_view sql, std::span<const Value> args);
  Result<std::unique_ptr<Cursor>> query(std::string_view sql, std::span<const Value> args, Hold hold);
  Result<void> execScript(std::string_view sql);

  // Transaction control and housekeeping: not measured.
  Result<void> execPlain(const char* sql);

  // Puts a statement back: reset and kept in the cache, or finalised.
  void release(Stmt s);

  // What the open write transaction changed, as the hooks saw it: rows of
  // a vehicle's journal (entries, and the event log written beside them),
  // rows of tables that no vehicle's analysis reads, and rows of anything
  // else. Read by the commit hook, which decides whether the commit is one
  // declared vehicle's (cars: their ids), no vehicle's (noVehicle) or may
  // touch any (cars empty), for the hook after the commit.
  struct Changes {
    int64_t journalRows = 0;
    bool outsideRows = false;
    bool otherRows = false;
    std::vector<std::string> cars;
    bool noVehicle = false;
  };
  Changes& changes() { return changes_; }
  // Whether the connection journals to a write-ahead log, where SQLite calls
  // the WAL hook once a commit has written pages.
  bool wal() const { return wal_; }

 private:
  Connection(sqlite3* db, PoolKind kind) : db_(db), kind_(kind) {}
  Result<Stmt> prepare(std::string_view sql);

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  sqlite3* db_;
  PoolKind kind_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> cache_;
  Changes changes_;
  bool wal_ = false;
};

struct Cursor {
  Hold hold;  // keeps the connection out of the pool while the cursor lives
  Connection* conn = nullptr;
  Connection::Stmt st;
  int pending = -1;  // result of the first step, not yet handed out
  bool done = false;
  ~Cursor() {
    if (conn) conn->release(st);
  }
};

struct PoolState {
  PoolState(std::string p, PoolKind k, int max) : path(std::move(p)), kind(k), maxOpen(max) {}

  Result<Lease> acquire(const std::shared_ptr<PoolState>& self);
  // A connection ahead of every plain request still waiting, within wait.
  Result<Lease> acquireTurn(const std::shared_ptr<PoolState>& self, Duration wait);
  void giveBack(Connection* c);
  // An idle connection, else a new one while the pool may open more (opened
  // with the lock released); null when every connection is out.
  Result<Connection*> takeOrOpen(std::unique_lock<std::mutex>& lock);
  PoolStats stats() const;
  Result<void> close();

  const std::string path;
  const PoolKind kind;
  const int maxOpen;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> all;
  std::vector<Connection*> idle;
  std::vector<std::pair<Connection*, std::thread::id>> busy;
  int opening = 0;
  int turnsWaiting = 0;  // plain requests let these go first
  bool closed = false;
  int64_t waitCount = 0;
  Duration waitDuration{0};
};

}  // namespace movantra::db::detail
