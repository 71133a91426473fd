#include "db/db.hpp"
#include "db/generations.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/pool_state.hpp"
#include "db/querymetrics.hpp"
#include "db/turn.hpp"

namespace movantra::db {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

// Prepared statements kept per connection. Statement texts are mostly fixed,
// but IN lists make new ones, so the cache is bounded.
constexpr size_t kCacheLimit = 256;

std::string_view kindFor(int rc) {
  switch (rc) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return kUnique;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return kForeignKey;
    default:
      break;
  }
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return kConstraint;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kBusy;
    case SQLITE_READONLY:
      return kReadOnly;
    case SQLITE_FULL: return kStorageFull;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: return kStorageIO;
    default:
      return {};
  }
}

Result<void> bindAll(sqlite3* db, sqlite3_stmt* st, std::span<const Value> args, bool copy) {
  int want = sqlite3_bind_parameter_count(st);
  if (want != static_cast<int>(args.size())) return fail("sql: expected {} arguments, got {}", want, args.size());
  auto mode = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  for (size_t i = 0; i < args.size(); ++i) {
    const Value& v = args[i];
    int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Value::Type::Null:
        rc = sqlite3_bind_null(st, idx);
        break;
      case Value::Type::Int:
        rc = sqlite3_bind_int64(st, idx, v.integer());
        break;
      case Value::Type::Real:
        rc = sqlite3_bind_double(st, idx, v.real());
        break;
      case Value::Type::Text: {
        // A null pointer would bind NULL; an empty text is still text.
        auto b = v.bytes();
        rc = sqlite3_bind_text64(st, idx, b.empty() ? "" : b.data(), b.size(), mode, SQLITE_UTF8);
        break;
      }
      case Value::Type::Blob: {
        auto b = v.bytes();
        rc = b.empty() ? sqlite3_bind_zeroblob(st, idx, 0) : sqlite3_bind_blob64(st, idx, b.data(), b.size(), mode);
        break;
      }
    }
    if (rc != SQLITE_OK) return std::unexpected(sqliteError(db, rc));
  }
  return ok();
}

}  // namespace

std::atomic<uint64_t> gWriteGeneration{0};
// How many writer connections this process has opened.
std::atomic<uint64_t> gWriterOpens{0};

// The generations by vehicle: shared is the last commit that may have
// touched any vehicle; cars, the last commit declared to touch only the
// journals of the vehicles named (none older than shared: a shared commit
// empties the map, since shared then stands for every vehicle).
struct CarGenerations {
  std::mutex mu;
  uint64_t shared = 0;
  std::map<std::string, uint64_t, std::less<>> cars;
};

CarGenerations& carGenerations() {
  static CarGenerations g;
  return g;
}

// The vehicles whose journals the commits of this thread touch alone
// (CarWrites); empty: any.
thread_local std::vector<std::string> tCarWrites;

// cars empty: the commit may have touched anything; noVehicle: it touched
// nothing a vehicle's analysis reads.
static void bumpGeneration(const std::vector<std::string>& cars = {}, bool noVehicle = false) {
  auto& g = carGenerations();
  std::lock_guard lock(g.mu);
  const uint64_t now = gWriteGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (noVehicle) return;
  if (cars.empty()) {
    g.shared = now;
    g.cars.clear();
    return;
  }
  for (const auto& c : cars) g.cars.insert_or_assign(c, now);
}

// The tables a vehicle's journal write changes: its entries and the event
// log written beside them. Neither is read by anything but that vehicle's
// own analysis and the fleet's (which reads again the vehicles whose
// generation moved).
static bool journalTable(const char* dbName, const char* table) {
  return std::string_view(dbName) == "main" &&
         (std::string_view(table) == "entries" || std::string_view(table) == "event_log");
}

// Tables that no vehicle's analysis reads (nor anything kept by a
// vehicle's write generation): the badges the achievements award and the AI
// insights kept per vehicle, both written again after journal writes. A
// commit that changed rows of these alone leaves every vehicle's generation
// as it is (writeGeneration still moves).
static bool outsideAnalyses(const char* dbName, const char* table) {
  return std::string_view(dbName) == "main" &&
         (std::string_view(table) == "achievements" || std::string_view(table) == "car_insights");
}

static void onUpdate(void* arg, int, const char* dbName, const char* table, sqlite3_int64) {
  auto& ch = static_cast<Connection*>(arg)->changes();
  if (journalTable(dbName, table)) ++ch.journalRows;
  else if (outsideAnalyses(dbName, table)) ch.outsideRows = true;
  else ch.otherRows = true;
}

static void onRollback(void* arg) { static_cast<Connection*>(arg)->changes() = {}; }

// Before the commit: with a rollback journal, readers wait for the commit
// to end, so this bump alone orders them. The commit counts as the declared
// vehicles' only when it changed journal rows and nothing else; anything
// the hooks cannot account for (no rows seen, as with a schema change)
// counts as touching every vehicle.
//
// A write that matched nothing (an insert that did nothing on a conflict,
// an update or delete of no row) still commits. With a write-ahead log such
// a commit writes no page and reaches no WAL hook, so a commit without rows
// is left to that hook: a schema change, which writes pages the update hook
// does not see, is counted there, and a commit that changed nothing leaves
// every kept read in use.
static int onCommit(void* arg) {
  auto* conn = static_cast<Connection*>(arg);
  auto& ch = conn->changes();
  const bool sawRows = ch.journalRows > 0 || ch.outsideRows || ch.otherRows;
  const bool scoped = !tCarWrites.empty() && ch.journalRows > 0 && !ch.otherRows;
  const bool noVehicle = ch.outsideRows && ch.journalRows == 0 && !ch.otherRows;
  ch = {};
  if (scoped) ch.cars = tCarWrites;
  ch.noVehicle = noVehicle;
  if (sawRows || !conn->wal()) bumpGeneration(ch.cars, ch.noVehicle);
  return 0;
}

static std::atomic<bool> gWriterCheckpoints{true};

// After a commit in WAL mode, once readers can see it. Registering this hook
// replaces SQLite's automatic checkpoint, so it checkpoints the same way:
// passively, once the log holds 1000 pages; while a replicator ships the
// log, it does not checkpoint at all (wal_autocheckpoint 0).
static int onWalCommit(void* arg, sqlite3* db, const char* name, int frames) {
  auto& ch = static_cast<Connection*>(arg)->changes();
  bumpGeneration(ch.cars, ch.noVehicle);
  ch = {};
  if (frames >= 1000 && gWriterCheckpoints.load(std::memory_order_acquire))
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

Error sqliteError(sqlite3* db, int rc) {
  const char* msg = (db && sqlite3_extended_errcode(db) == rc) ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::string_view kind = kindFor(rc);
  // An I/O error the system reports as no room (or a file past its size
  // limit) is a full disk, whatever SQLite calls it.
  if (kind == kStorageIO && db) {
    int e = sqlite3_system_errno(db);
    if (e == ENOSPC || e == EDQUOT || e == EFBIG) kind = kStorageFull;
  }
  return Error(msg ? msg : "unknown error", std::string(kind));
}

// The journal mode the connection ended up in ("PRAGMA journal_mode = WAL"
// leaves an in-memory database in its own).
static bool journalsToWAL(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    if (const auto* mode = sqlite3_column_text(st, 0))
      wal = std::string_view(reinterpret_cast<const char*>(mode)) == "wal";
  sqlite3_finalize(st);
  return wal;
}

// SQLite counts every allocation it makes in process-wide statistics under
// one mutex, which every statement of every connection takes: under fifty
// readers at once it cost a fifth of the pages. Nothing here reads those
// statistics (nor sets a soft heap limit, which needs them). Only possible
// before SQLite starts: once it has, the call fails and changes nothing.
static void withoutMemoryStatistics() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, PoolKind kind) {
  withoutMemoryStatistics();
  // The reader never creates the file: the writer has opened it first.
  const bool readOnly = kind == PoolKind::Reference || kind == PoolKind::Snapshot;
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (kind == PoolKind::Writer) flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return std::unexpected(Error(msg, std::string(kindFor(rc))));
  }
  std::unique_ptr<Connection> c(new Connection(raw, kind));
  sqlite3_extended_result_codes(raw, 1);
  // A database file may come from outside (a restore is an upload): its
  // schema must not be able to call functions with side effects or to
  // corrupt the file through writable_schema and the like.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr));
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, static_cast<int*>(nullptr));
  static constexpr const char* kWriter[] = {"PRAGMA busy_timeout = 5000", "PRAGMA journal_mode = WAL",
                                            "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"};
  static constexpr const char* kReader[] = {"PRAGMA busy_timeout = 5000", "PRAGMA query_only = true",
                                            "PRAGMA foreign_keys = ON"};
  // Reference files are read and never written: mapped into memory, they
  // are read without a system call per page.
  static constexpr const char* kReference[] = {"PRAGMA query_only = true", "PRAGMA mmap_size = 268435456"};
  static constexpr const char* kSnapshot[] = {"PRAGMA busy_timeout = 5000"};
  std::span<const char* const> pragmas = kind == PoolKind::Writer      ? std::span<const char* const>(kWriter)
                                         : kind == PoolKind::Reader    ? std::span<const char* const>(kReader)
                                         : kind == PoolKind::Snapshot  ? std::span<const char* const>(kSnapshot)
                                                                       : std::span<const char* const>(kReference);
  for (const char* p : pragmas) {
    MOVANTRA_TRY(c->execPlain(p));
  }
  if (kind == PoolKind::Writer) {
    c->wal_ = journalsToWAL(raw);
    sqlite3_update_hook(raw, onUpdate, c.get());
    sqlite3_rollback_hook(raw, onRollback, c.get());
    sqlite3_commit_hook(raw, onCommit, c.get());
    sqlite3_wal_hook(raw, onWalCommit, c.get());
    gWriterOpens.fetch_add(1, std::memory_order_acq_rel);
    bumpGeneration();
  }
  return c;
}

Connection::~Connection() {
  for (auto& [sql, e] : cache_) sqlite3_finalize(e.stmt);
  sqlite3_close_v2(db_);
}

Result<void> Connection::execPlain(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e(err ? err : sqlite3_errstr(rc), std::string(kindFor(rc)));
    sqlite3_free(err);
    return std::unexpected(e);
  }
  return ok();
}

Result<Connection::Stmt> Connection::prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end() && !it->second.inUse) {
    it->second.inUse = true;
    return Stmt{it->second.stmt, &it->second};
  }
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(db_, rc));
  if (!st) return fail("sql: empty statement");
  const char* end = sql.data() + sql.size();
  if (tail && tail < end) {
    // Anything but blanks and comments after the statement would be dropped
    // silently; several statements go through execScript.
    sqlite3_stmt* extra = nullptr;
    int rc2 = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, nullptr);
    sqlite3_finalize(extra);
    if (rc2 != SQLITE_OK || extra) {
      sqlite3_finalize(st);
      return fail("sql: several statements in one call; use execScript");
    }
  }
  bool cache = !cache_.contains(sql);
  if (cache && cache_.size() >= kCacheLimit) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (!it->second.inUse) {
        sqlite3_finalize(it->second.stmt);
        cache_.erase(it);
        break;
      }
    }
    cache = cache_.size() < kCacheLimit;
  }
  if (!cache) return Stmt{st, nullptr};
  auto [it, inserted] = cache_.emplace(std::string(sql), Entry{st, true});
  return Stmt{st, &it->second};
}

void Connection::release(Stmt s) {
  if (!s.stmt) return;
  if (!s.cached) {
    sqlite3_finalize(s.stmt);
    return;
  }
  sqlite3_reset(s.stmt);
  sqlite3_clear_bindings(s.stmt);
  s.cached->inUse = false;
}

Result<ExecResult> Connection::exec(std::string_view sql, std::span<const Value> args) {
  auto t0 = Clock::now();
  auto run = [&]() -> Result<ExecResult> {
    auto st = MOVANTRA_TRY(prepare(sql));
    struct Put {
      Connection* c;
      Stmt s;
      ~Put() { c->release(s); }
    } put{this, st};
    MOVANTRA_TRY(bindAll(db_, st.stmt, args, false));
    int rc;
    while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db_, rc));
    return ExecResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
  };
  auto r = run();
  recordStatement(Op::Exec, sql, Clock::now() - t0);
  return r;
}

Result<std::unique_ptr<Cursor>> Connection::query(std::string_view sql, std::span<const Value> args, Hold hold) {
  auto t0 = Clock::now();
  auto run = [&]() -> Result<std::unique_ptr<Cursor>> {
    auto st = MOVANTRA_TRY(prepare(sql));
    auto c = std::make_unique<Cursor>();
    c->st = st;
    c->conn = this;
    // The cursor outlives this call, and with it the arguments' storage:
    // SQLite keeps its own copies.
    MOVANTRA_TRY(bindAll(db_, st.stmt, args, true));
    // The first step does the statement's work (sorting, grouping), so it
    // belongs to the measured time.
    int rc = sqlite3_step(st.stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(sqliteError(db_, rc));
    c->pending = rc;
    c->hold = std::move(hold);
    return c;
  };
  auto r = run();
  recordStatement(Op::Query, sql, Clock::now() - t0);
  return r;
}

Result<void> Connection::execScript(std::string_view sql) {
  auto t0 = Clock::now();
  auto run = [&]() -> Result<void> {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
      if (rc != SQLITE_OK) return std::unexpected(sqliteError(db_, rc));
      if (!st) break;  // only blanks or comments were left
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) {
        Error e = sqliteError(db_, rc);
        sqlite3_finalize(st);
        return std::unexpected(e);
      }
      sqlite3_finalize(st);
      p = tail;
    }
    return ok();
  };
  auto r = run();
  recordStatement(Op::Exec, sql, Clock::now() - t0);
  return r;
}

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = std::move(o.pool_);
    conn_ = std::exchange(o.conn_, nullptr);
  }
  return *this;
}

void Lease::release() {
  if (conn_ && pool_) pool_->giveBack(conn_);
  conn_ = nullptr;
  pool_.reset();
}

Result<Connection*> PoolState::takeOrOpen(std::unique_lock<std::mutex>& lock) {
  if (!idle.empty()) {
    Connection* c = idle.back();
    idle.pop_back();
    return c;
  }
  if (static_cast<int>(all.size()) + opening >= maxOpen) return nullptr;
  ++opening;
  lock.unlock();
  auto c = Connection::open(path, kind);
  lock.lock();
  --opening;
  if (!c) {
    cv.notify_one();  // another waiter may open one instead
    return std::unexpected(c.error());
  }
  Connection* out = c->get();
  all.push_back(std::move(*c));
  return out;
}

Result<Lease> PoolState::acquire(const std::shared_ptr<PoolState>& self) {
  std::unique_lock lock(mu);
  const auto me = std::this_thread::get_id();
  bool waited = false;
  Clock::time_point waitStart;
  Connection* conn = nullptr;
  while (!conn) {
    if (closed) return failKind(std::string(kClosed), "sql: database is closed");
    // A turn waiting for the next free connection goes first.
    if (turnsWaiting > 0) {
      if (!waited) {
        waited = true;
        waitStart = Clock::now();
        ++waitCount;
      }
      cv.wait(lock);
      continue;
    }
    auto taken = MOVANTRA_TRY(takeOrOpen(lock));
    if ((conn = taken)) break;
    // Every connection is out. If this thread holds them all, nobody will
    // ever give one back.
    if (opening == 0 && !busy.empty() &&
        std::all_of(busy.begin(), busy.end(), [&](const auto& b) { return b.second == me; })) {
      throw MisuseError(kind == PoolKind::Writer
                            ? "db: the writer is used while this thread holds its only connection (an open "
                              "transaction, session or cursor); run the statement through that handle instead"
                            : "db: every read-only connection is held by this thread; run the statement "
                              "through the transaction or cursor it already holds");
    }
    if (!waited) {
      waited = true;
      waitStart = Clock::now();
      ++waitCount;
    }
    cv.wait(lock);
  }
  if (waited) waitDuration += Clock::now() - waitStart;
  busy.emplace_back(conn, me);
  return Lease(self, conn);
}

Result<Lease> PoolState::acquireTurn(const std::shared_ptr<PoolState>& self, Duration wait) {
  std::unique_lock lock(mu);
  const auto me = std::this_thread::get_id();
  if (std::any_of(busy.begin(), busy.end(), [&](const auto& b) { return b.second == me; }))
    throw MisuseError("db: a turn is asked for by a thread that holds a connection of the same pool");
  const auto deadline = Clock::now() + wait;
  bool waited = false;
  Clock::time_point waitStart;
  ++turnsWaiting;
  struct Leave {
    PoolState& p;
    ~Leave() {
      --p.turnsWaiting;
      p.cv.notify_all();  // plain requests held back by this turn
    }
  } leave{*this};
  Connection* conn = nullptr;
  while (!conn) {
    if (closed) return failKind(std::string(kClosed), "sql: database is closed");
    auto taken = MOVANTRA_TRY(takeOrOpen(lock));
    if ((conn = taken)) break;
    if (!waited) {
      waited = true;
      waitStart = Clock::now();
      ++waitCount;
    }
    if (cv.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty()) {
      waitDuration += Clock::now() - waitStart;
      return failKind(std::string(kBusy), "sql: no connection came free within {}", formatDuration(wait));
    }
  }
  if (waited) waitDuration += Clock::now() - waitStart;
  busy.emplace_back(conn, me);
  return Lease(self, conn);
}

void PoolState::giveBack(Connection* c) {
  // A transaction left open (a BEGIN sent through exec, a failed COMMIT)
  // must not reach the next user of the connection.
  if (!sqlite3_get_autocommit(c->handle())) (void)c->execPlain("ROLLBACK");
  std::unique_ptr<Connection> drop;
  {
    std::lock_guard lock(mu);
    auto it = std::find_if(busy.begin(), busy.end(), [&](const auto& b) { return b.first == c; });
    if (it != busy.end()) busy.erase(it);
    if (closed) {
      auto a = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.get() == c; });
      if (a != all.end()) {
        drop = std::move(*a);
        all.erase(a);
      }
    } else {
      idle.push_back(c);
    }
    // A waiting turn must be among those woken.
    if (turnsWaiting > 0) {
      cv.notify_all();
      return;
    }
  }
  cv.notify_one();
}

PoolStats PoolState::stats() const {
  std::lock_guard lock(mu);
  PoolStats s;
  s.maxOpen = maxOpen;
  s.open = static_cast<int>(all.size());
  s.inUse = static_cast<int>(busy.size());
  s.idle = static_cast<int>(idle.size());
  s.waitCount = waitCount;
  s.waitDuration = waitDuration;
  return s;
}

Result<void> PoolState::close() {
  std::vector<std::unique_ptr<Connection>> drop;
  {
    std::lock_guard lock(mu);
    if (closed) return ok();
    closed = true;
    for (Connection* c : idle) {
      auto a = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.get() == c; });
      if (a != all.end()) {
        drop.push_back(std::move(*a));
        all.erase(a);
      }
    }
    idle.clear();
  }
  cv.notify_all();
  return ok();
}

}  // namespace detail

// ---- Rows

Rows::Rows() = default;
Rows::Rows(std::unique_ptr<detail::Cursor> c) : c_(std::move(c)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

void Rows::close() { c_.reset(); }

sqlite3_stmt* Rows::stmt() const {
  if (!c_) throw MisuseError("db: reading a closed cursor");
  return c_->st.stmt;
}

Result<bool> Rows::next() {
  if (!c_ || c_->done) return false;
  int rc;
  if (c_->pending >= 0) {
    rc = c_->pending;
    c_->pending = -1;
  } else {
    rc = sqlite3_step(c_->st.stmt);
  }
  if (rc == SQLITE_ROW) return true;
  c_->done = true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(detail::sqliteError(c_->conn->handle(), rc));
}

int Rows::columnCount() const { return sqlite3_column_count(stmt()); }
std::string Rows::columnName(int col) const {
  const char* n = sqlite3_column_name(stmt(), col);
  return n ? n : "";
}
bool Rows::isNull(int col) const { return sqlite3_column_type(stmt(), col) == SQLITE_NULL; }
int64_t Rows::int64At(int col) const { return sqlite3_column_int64(stmt(), col); }
double Rows::doubleAt(int col) const { return sqlite3_column_double(stmt(), col); }
std::string_view Rows::textAt(int col) const {
  auto* st = stmt();
  if (sqlite3_column_type(st, col) == SQLITE_BLOB) return blobAt(col);
  const unsigned char* p = sqlite3_column_text(st, col);
  int n = sqlite3_column_bytes(st, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
}
Value::Type Rows::typeAt(int col) const {
  switch (sqlite3_column_type(stmt(), col)) {
    case SQLITE_INTEGER:
      return Value::Type::Int;
    case SQLITE_FLOAT:
      return Value::Type::Real;
    case SQLITE_TEXT:
      return Value::Type::Text;
    case SQLITE_BLOB:
      return Value::Type::Blob;
    default:
      return Value::Type::Null;
  }
}
std::string_view Rows::declaredTypeOrEmpty(int col) const {
  const char* d = sqlite3_column_decltype(stmt(), col);
  return d ? std::string_view(d) : std::string_view();
}
std::string_view Rows::blobAt(int col) const {
  auto* st = stmt();
  const void* p = sqlite3_column_blob(st, col);
  int n = sqlite3_column_bytes(st, col);
  return p ? std::string_view(static_cast<const char*>(p), n) : std::string_view();
}

// ---- Conn

Result<Rows> Conn::queryRowValues(std::string_view sql, std::span<const Value> args) {
  auto rows = queryValues(sql, args);
  if (!rows) return rows;
  auto more = MOVANTRA_TRY(rows->next());
  if (!more) return failKind(std::string(kNoRows), "{}", kNoRowsMessage);
  return rows;
}

uint64_t writeGeneration() { return detail::gWriteGeneration.load(std::memory_order_acquire); }

uint64_t carWriteGeneration(std::string_view carID) {
  auto& g = detail::carGenerations();
  std::lock_guard lock(g.mu);
  auto it = g.cars.find(carID);
  return it != g.cars.end() ? it->second : g.shared;
}

namespace {

// A read-only connection that only ever asks for the data version of its file.
struct VersionWatch {
  std::mutex mu;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  uint64_t writerOpens = 0;
  // The numbers of an earlier connection are not comparable with those of a
  // new one: each connection's count moves the whole number on.
  uint64_t base = 0;

  void close() {
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    stmt = nullptr;
    db = nullptr;
  }
  bool open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &stmt, nullptr) != SQLITE_OK) {
      close();
      return false;
    }
    sqlite3_busy_timeout(db, 5000);
    return true;
  }
};

}  // namespace

uint64_t dataVersion(const std::string& path) {
  static std::mutex mu;
  // Never freed: a watch lives as long as the process may ask about its file.
  static auto* watches = new std::unordered_map<std::string, std::unique_ptr<VersionWatch>>();
  VersionWatch* w = nullptr;
  {
    std::lock_guard lock(mu);
    auto& slot = (*watches)[path];
    if (!slot) slot = std::make_unique<VersionWatch>();
    w = slot.get();
  }
  std::lock_guard lock(w->mu);
  const uint64_t opens = detail::gWriterOpens.load(std::memory_order_acquire);
  if (w->db && w->writerOpens != opens) {
    w->close();
    w->base += uint64_t(1) << 32;
  }
  if (!w->db) {
    if (!w->open(path)) return 0;
    w->writerOpens = opens;
  }
  uint64_t v = 0;
  if (sqlite3_step(w->stmt) == SQLITE_ROW) v = uint64_t(sqlite3_column_int64(w->stmt, 0));
  sqlite3_reset(w->stmt);
  if (v == 0) return 0;
  return w->base + v;
}

CarWrites::CarWrites(std::string_view carID) { detail::tCarWrites.emplace_back(carID); }

CarWrites::~CarWrites() { detail::tCarWrites.pop_back(); }

std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// ---- Tx

Tx::Tx(Tx&& o) noexcept : hold_(std::move(o.hold_)), conn_(std::exchange(o.conn_, nullptr)) {}

Tx::~Tx() {
  if (active()) (void)finish("ROLLBACK");
}

Result<Tx> Tx::start(detail::Hold hold, TxOptions opts) {
  detail::Connection* conn = hold->conn();
  // A writing transaction takes the write lock at once: upgrading a read
  // lock later fails at once (no busy wait) when another process has
  // written in between.
  const char* sql = (opts.readOnly || conn->kind() != PoolKind::Writer) ? "BEGIN" : "BEGIN IMMEDIATE";
  MOVANTRA_TRY(conn->execPlain(sql));
  return Tx(std::move(hold), conn);
}

Result<void> Tx::checkActive() const {
  if (!conn_) return fail("sql: transaction has already been committed or rolled back");
  return ok();
}

Result<void> Tx::finish(std::string_view sql) {
  if (auto a = checkActive(); !a) return a;
  auto r = conn_->execPlain(sql.data());
  if (!r && !sqlite3_get_autocommit(conn_->handle())) (void)conn_->execPlain("ROLLBACK");
  conn_ = nullptr;
  hold_.reset();
  return r;
}

Result<Tx> Tx::begin(TxOptions) {
  return fail("sql: a transaction is already open on this handle; run the nested work on it");
}

Result<void> Tx::commit() { return finish("COMMIT"); }
Result<void> Tx::rollback() { return finish("ROLLBACK"); }

Result<void> Tx::execScript(std::string_view sql) {
  if (auto a = checkActive(); !a) return a;
  return conn_->execScript(sql);
}

Result<ExecResult> Tx::execValues(std::string_view sql, std::span<const Value> args) {
  MOVANTRA_TRY(checkActive());
  return conn_->exec(sql, args);
}

Result<Rows> Tx::queryValues(std::string_view sql, std::span<const Value> args) {
  MOVANTRA_TRY(checkActive());
  auto c = MOVANTRA_TRY(conn_->query(sql, args, hold_));
  return Rows(std::move(c));
}

// ---- Session

Result<detail::Connection*> Session::conn() const {
  if (!hold_) return fail("sql: connection is already closed");
  return hold_->conn();
}

Result<Tx> Session::begin(TxOptions opts) {
  MOVANTRA_TRY(conn());
  return Tx::start(hold_, opts);
}

Result<void> Session::execScript(std::string_view sql) {
  auto c = MOVANTRA_TRY(conn());
  return (c)->execScript(sql);
}

Result<ExecResult> Session::execValues(std::string_view sql, std::span<const Value> args) {
  auto c = MOVANTRA_TRY(conn());
  return (c)->exec(sql, args);
}

Result<Rows> Session::queryValues(std::string_view sql, std::span<const Value> args) {
  auto c = MOVANTRA_TRY(conn());
  auto cur = MOVANTRA_TRY((c)->query(sql, args, hold_));
  return Rows(std::move(cur));
}

// ---- Pool

Pool::Pool(std::string path, PoolKind kind, int maxOpen)
    : state_(std::make_shared<detail::PoolState>(std::move(path), kind, std::max(1, maxOpen))) {}

Pool::~Pool() { (void)state_->close(); }

Result<detail::Lease> Pool::acquire() { return state_->acquire(state_); }

Result<void> Pool::connect() {
  MOVANTRA_TRY(acquire());
  return ok();
}

Result<Tx> Pool::begin(TxOptions opts) {
  auto l = MOVANTRA_TRY(acquire());
  return Tx::start(std::make_shared<detail::Lease>(std::move(l)), opts);
}

Result<Session> Pool::session() {
  auto l = MOVANTRA_TRY(acquire());
  return Session(std::make_shared<detail::Lease>(std::move(l)));
}

Result<void> Pool::transact(const std::function<Result<void>(Tx&)>& fn, TxOptions opts) {
  auto tx = MOVANTRA_TRY(begin(opts));
  if (auto r = fn(tx); !r) {
    (void)tx.rollback();
    return r;
  }
  return tx.commit();
}

Result<void> Pool::close() { return state_->close(); }
PoolStats Pool::stats() const { return state_->stats(); }
const std::string& Pool::path() const { return state_->path; }
PoolKind Pool::kind() const { return state_->kind; }
int Pool::maxOpen() const { return state_->maxOpen; }

Result<void> Pool::execScript(std::string_view sql) {
  auto l = MOVANTRA_TRY(acquire());
  return l.conn()->execScript(sql);
}

Result<ExecResult> Pool::execValues(std::string_view sql, std::span<const Value> args) {
  auto l = MOVANTRA_TRY(acquire());
  return l.conn()->exec(sql, args);
}

Result<Rows> Pool::queryValues(std::string_view sql, std::span<const Value> args) {
  auto l = MOVANTRA_TRY(acquire());
  auto* c = l.conn();
  auto cur = MOVANTRA_TRY(c->query(sql, args, std::make_shared<detail::Lease>(std::move(l))));
  return Rows(std::move(cur));
}

void SetWriterAutoCheckpoint(bool on) { detail::gWriterCheckpoints.store(on, std::memory_order_release); }

Result<void> RunInTurn(Pool& pool, const std::function<Result<void>()>& step, Duration wait) {
  auto state = pool.state();
  // The turn is held while the step runs.
  auto turn = MOVANTRA_TRY(state->acquireTurn(state, wait));
  return step();
}

}  // namespace movantra::db
