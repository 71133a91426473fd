#pragma once
// The project's thin layer over the SQLite C API.
//
// Pool     a set of connections to one database file: the writer (one
//          connection, so it serialises every write of the process) or the
//          read-only pool. Each call takes a connection, runs, and gives it back.
// Session  one connection taken from a pool and kept until the session ends.
// Tx       a transaction on one connection; rolled back unless committed.
// Conn     what all three have in common: exec, query, queryRow, queryValue,
//          execScript. Code written against Conn runs the same on a pool, a
//          session or inside a transaction, so nested reads can share one
//          read-only transaction.
// Rows     a cursor over a statement's rows. It keeps its connection (and a
//          transaction's) out of the pool until it is destroyed or closed.
//
//   auto n = db.queryValue<int64_t>("SELECT count(*) FROM cars WHERE owner = ?", owner);
//
//   auto tx = writer.begin();
//   if (!tx) return wrapErr(tx.error(), "begin");
//   tx->exec("INSERT INTO cars (id, name) VALUES (?, ?)", id, std::optional<std::string>{});
//   tx->commit();                    // dropped without commit: rolled back
//
//   auto rows = db.query("SELECT id, name FROM cars");
//   if (!rows) return wrapErr(rows.error(), "query cars");
//   while (true) {
//     auto more = rows->next();
//     if (!more) return wrapErr(more.error(), "iterate cars");
//     if (!*more) break;
//     std::string id;
//     std::optional<std::string> name;
//     if (auto s = rows->scan(id, name); !s) return wrapErr(s.error(), "scan car");
//   }
//
// Arguments bind by type: integers and bool as INTEGER, double as REAL,
// strings as TEXT, Blob/Bytes as BLOB, nullopt/nullptr and empty optionals
// as NULL. Statements are prepared once per connection and kept.
//
// A thread that holds every connection of a pool (a transaction or an open
// cursor on the writer, say) and asks the same pool for another would wait
// for ever; the pool throws MisuseError instead.
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"

struct sqlite3_stmt;

namespace movantra::db {

// Kinds of Error the layer sets, for err.is(...).
inline constexpr std::string_view kNoRows = "no_rows";            // queryRow/queryValue found no row
inline constexpr std::string_view kUnique = "unique";             // UNIQUE or PRIMARY KEY constraint
inline constexpr std::string_view kForeignKey = "foreign_key";    // FOREIGN KEY constraint
inline constexpr std::string_view kConstraint = "constraint";     // any other constraint
inline constexpr std::string_view kBusy = "busy";                 // database locked past the busy timeout
inline constexpr std::string_view kReadOnly = "readonly";         // a write on a read-only connection
inline constexpr std::string_view kClosed = "closed";             // the pool has been closed
inline constexpr std::string_view kStorageFull = "storage_full";  // the disk (or a quota) is full
inline constexpr std::string_view kStorageIO = "storage_io";  // the files cannot be read or written

// Whether an error is the storage's (full, unreadable, unwritable) rather
// than the request's or the program's: a retry helps only once that is mended.
inline bool isStorageFailure(const Error& e) { return e.is(kStorageFull) || e.is(kStorageIO) || e.is(kReadOnly); }

// The message of the kNoRows error.
inline constexpr std::string_view kNoRowsMessage = "sql: no rows in result set";

// A programmer fault: a use of a pool that could never be served.
class MisuseError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

using Bytes = std::vector<std::uint8_t>;

// Binds its bytes as a BLOB (a std::string binds as TEXT).
struct Blob {
  std::string_view data;
};

// One statement argument. It views text and blob arguments and is valid only
// as long as they are: the layer uses it for the duration of one call.
class Value {
 public:
  enum class Type { Null, Int, Real, Text, Blob };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool v) : type_(Type::Int), i_(v ? 1 : 0) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I v) : type_(Type::Int), i_(static_cast<int64_t>(v)) {}
  Value(double v) : type_(Type::Real), d_(v) {}
  Value(float v) : type_(Type::Real), d_(v) {}
  Value(std::string_view v) : type_(Type::Text), p_(v.data()), n_(v.size()) {}
  Value(const std::string& v) : Value(std::string_view(v)) {}
  Value(const char* v) : Value(std::string_view(v)) {}
  Value(Blob b) : type_(Type::Blob), p_(b.data.data()), n_(b.data.size()) {}
  Value(const Bytes& b) : type_(Type::Blob), p_(reinterpret_cast<const char*>(b.data())), n_(b.size()) {}
  template <class T>
  Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value()) {}

  Type type() const { return type_; }
  int64_t integer() const { return i_; }
  double real() const { return d_; }
  std::string_view bytes() const { return {p_, n_}; }

 private:
  Type type_ = Type::Null;
  int64_t i_ = 0;
  double d_ = 0;
  const char* p_ = nullptr;
  size_t n_ = 0;
};

struct ExecResult {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
};

namespace detail {
struct Cursor;
template <class T>
struct Column;
}  // namespace detail

// Rows of one statement. The first call of next() moves to the first row.
class Rows {
 public:
  Rows();
  explicit Rows(std::unique_ptr<detail::Cursor> c);
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // true when a row is there to read, false after the last; an error when
  // SQLite failed on the way.
  Result<bool> next();
  // Gives the statement and its connection back; the destructor does it too.
  void close();

  int columnCount() const;
  std::string columnName(int col) const;
  bool isNull(int col) const;

  // The column of the current row. NULL reads as T{} unless T is an optional.
  // Supported: integral types, bool, double, float, std::string (text or
  // blob bytes), Bytes, and std::optional of any of them.
  template <class T>
  T get(int col) const {
    return detail::Column<T>::read(*this, col);
  }

  // Reads the current row's columns 0, 1, ... into out. NULL into a type that
  // is not an optional is an error, as are too few columns.
  template <class... T>
  Result<void> scan(T&... out) const {
    if (static_cast<int>(sizeof...(T)) > columnCount())
      return fail("sql: expected {} destination arguments in scan, not {}", columnCount(), sizeof...(T));
    int col = 0;
    Result<void> r;
    ((r.has_value() ? void(r = scanOne(col++, out)) : void()), ...);
    return r;
  }

  // Raw access for the column readers.
  int64_t int64At(int col) const;
  double doubleAt(int col) const;
  std::string_view textAt(int col) const;
  std::string_view blobAt(int col) const;
  // The column's declared type in its table ("DATE", "REAL", ...), empty for
  // an expression.
  std::string_view declaredTypeOrEmpty(int col) const;
  // The storage class of the column's value in the current row.
  Value::Type typeAt(int col) const;

 private:
  template <class T>
  Result<void> scanOne(int col, T& out) const {
    if constexpr (!detail::Column<T>::optional) {
      if (isNull(col)) return fail("sql: Scan error on column index {}: converting NULL is unsupported", col);
    }
    out = get<T>(col);
    return ok();
  }
  sqlite3_stmt* stmt() const;
  std::unique_ptr<detail::Cursor> c_;
};

namespace detail {
template <class T>
struct Column {
  static constexpr bool optional = false;
  static T read(const Rows& r, int col) {
    if constexpr (std::same_as<T, bool>) {
      return r.int64At(col) != 0;
    } else if constexpr (std::integral<T>) {
      return static_cast<T>(r.int64At(col));
    } else if constexpr (std::floating_point<T>) {
      return static_cast<T>(r.doubleAt(col));
    } else if constexpr (std::same_as<T, std::string>) {
      return std::string(r.textAt(col));
    } else if constexpr (std::same_as<T, Bytes>) {
      auto b = r.blobAt(col);
      return Bytes(b.begin(), b.end());
    } else {
      static_assert(sizeof(T) == 0, "unsupported column type");
    }
  }
};
template <class T>
struct Column<std::optional<T>> {
  static constexpr bool optional = true;
  static std::optional<T> read(const Rows& r, int col) {
    if (r.isNull(col)) return std::nullopt;
    return Column<T>::read(r, col);
  }
};
}  // namespace detail

struct TxOptions {
  // A reading unit: begun deferred, so it takes no write lock. SQLite does
  // not refuse writes in it; a reading unit simply never commits them.
  bool readOnly = false;
};

class Tx;

// What a pool, a session and a transaction have in common.
class Conn {
 public:
  virtual ~Conn() = default;

  // Runs one statement; rows it returns are skipped.
  template <class... A>
  Result<ExecResult> exec(std::string_view sql, const A&... args) {
    const std::array<Value, sizeof...(A)> values{Value(args)...};
    return execValues(sql, values);
  }

  // Starts one statement and returns its rows.
  template <class... A>
  Result<Rows> query(std::string_view sql, const A&... args) {
    const std::array<Value, sizeof...(A)> values{Value(args)...};
    return queryValues(sql, values);
  }

  // Like query, positioned on the first row; no row gives the kNoRows error.
  template <class... A>
  Result<Rows> queryRow(std::string_view sql, const A&... args) {
    const std::array<Value, sizeof...(A)> values{Value(args)...};
    return queryRowValues(sql, values);
  }

  // The first column of the first row; no row gives the kNoRows error.
  template <class T, class... A>
  Result<T> queryValue(std::string_view sql, const A&... args) {
    auto rows = MOVANTRA_TRY(queryRow(sql, args...));
    T v{};
    MOVANTRA_TRY(rows.scan(v));
    return v;
  }

  // Runs one or more statements without arguments as one batch (schema
  // migrations); stops at the first failure.
  virtual Result<void> execScript(std::string_view sql) = 0;

  // True for a transaction: work started here runs inside it.
  virtual bool inTransaction() const { return false; }

  // A transaction on a connection of this handle. On a transaction it fails:
  // SQLite does not nest them, and nested work runs on the open one.
  virtual Result<Tx> begin(TxOptions opts = {}) = 0;

  virtual Result<ExecResult> execValues(std::string_view sql, std::span<const Value> args) = 0;
  virtual Result<Rows> queryValues(std::string_view sql, std::span<const Value> args) = 0;
  Result<Rows> queryRowValues(std::string_view sql, std::span<const Value> args);
};

namespace detail {
class Connection;
struct PoolState;
// One connection taken from a pool; gives it back when destroyed.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<PoolState> pool, Connection* conn) : pool_(std::move(pool)), conn_(conn) {}
  Lease(Lease&& o) noexcept : pool_(std::move(o.pool_)), conn_(std::exchange(o.conn_, nullptr)) {}
  Lease& operator=(Lease&& o) noexcept;
  ~Lease() { release(); }
  Connection* conn() const { return conn_; }
  void release();

 private:
  std::shared_ptr<PoolState> pool_;
  Connection* conn_ = nullptr;
};
// Shared by a transaction or session and the cursors opened on it: the
// connection goes back to the pool when the last of them lets go, so a
// cursor kept past its transaction never reads a connection that another
// task has been given.
using Hold = std::shared_ptr<Lease>;
}  // namespace detail

class Tx final : public Conn {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx() override;  // rolls back when neither committed nor rolled back

  Result<void> commit();
  Result<void> rollback();
  bool active() const { return conn_ != nullptr; }

  Result<Tx> begin(TxOptions opts = {}) override;
  Result<void> execScript(std::string_view sql) override;
  bool inTransaction() const override { return true; }
  Result<ExecResult> execValues(std::string_view sql, std::span<const Value> args) override;
  Result<Rows> queryValues(std::string_view sql, std::span<const Value> args) override;

 private:
  friend class Pool;
  friend class Session;
  Tx(detail::Hold hold, detail::Connection* conn) : hold_(std::move(hold)), conn_(conn) {}
  static Result<Tx> start(detail::Hold hold, TxOptions opts);
  Result<void> finish(std::string_view sql);
  Result<void> checkActive() const;
  detail::Hold hold_;
  detail::Connection* conn_ = nullptr;  // null once finished
};

class Session final : public Conn {
 public:
  Session(Session&&) noexcept = default;
  ~Session() override = default;

  // A transaction on this session's connection.
  Result<Tx> begin(TxOptions opts = {}) override;
  // Gives the connection back to the pool; the destructor does it too.
  void close() { hold_.reset(); }

  Result<void> execScript(std::string_view sql) override;
  Result<ExecResult> execValues(std::string_view sql, std::span<const Value> args) override;
  Result<Rows> queryValues(std::string_view sql, std::span<const Value> args) override;

 private:
  friend class Pool;
  explicit Session(detail::Hold hold) : hold_(std::move(hold)) {}
  Result<detail::Connection*> conn() const;
  detail::Hold hold_;
};

// Figures of a pool, for the statistics gauges.
struct PoolStats {
  int maxOpen = 0;
  int open = 0;
  int inUse = 0;
  int idle = 0;
  int64_t waitCount = 0;
  Duration waitDuration{0};
  int64_t maxIdleClosed = 0;
  int64_t maxIdleTimeClosed = 0;
  int64_t maxLifetimeClosed = 0;
};

// Writer and Reader serve the main database. Reference opens a file that
// another program wrote (the reference data beside the main database):
// read-only, never created, query_only on, and none of the main database's
// pragmas, so the file is never changed, not even its journal mode.
// Snapshot opens the main database read-only for copies of it: like
// Reference it cannot change the file, but without query_only, so
// "VACUUM INTO" may write its copy elsewhere.
enum class PoolKind { Writer, Reader, Reference, Snapshot };

class Pool final : public Conn {
 public:
  // Opens no connection yet; connect() or the first statement does.
  Pool(std::string path, PoolKind kind, int maxOpen);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Opens one connection (running the connection pragmas) and keeps it idle.
  Result<void> connect();

  Result<Tx> begin(TxOptions opts = {}) override;
  // One connection for several steps that must not interleave with others.
  Result<Session> session();
  // Begins, runs fn, commits when fn succeeds and rolls back when it fails.
  Result<void> transact(const std::function<Result<void>(Tx&)>& fn, TxOptions opts = {});

  // Closes idle connections now and busy ones when they come back; later
  // calls fail with the kClosed error.
  Result<void> close();

  PoolStats stats() const;
  const std::string& path() const;
  PoolKind kind() const;
  int maxOpen() const;
  // The state the statistics gauges read; it outlives the pool.
  std::shared_ptr<detail::PoolState> state() const { return state_; }

  Result<void> execScript(std::string_view sql) override;
  Result<ExecResult> execValues(std::string_view sql, std::span<const Value> args) override;
  Result<Rows> queryValues(std::string_view sql, std::span<const Value> args) override;

 private:
  Result<detail::Lease> acquire();
  std::shared_ptr<detail::PoolState> state_;
};

// Quotes an identifier for SQL text: "name" with inner quotes doubled.
std::string quoteIdent(std::string_view name);

// A number that grows with every commit on a writing connection of this
// process (and with every writer connection opened, as after a restore).
// It grows once as a commit starts and once more after the commit is
// visible to readers, so a value read before a read transaction begins
// differs from any value read after a later write: whatever was computed
// from that transaction may be reused while the number stays the same.
uint64_t writeGeneration();

// Whether the writers' commits checkpoint the WAL (on by default). Off while
// the backup replicator ships the WAL: it is then the only checkpointer, and
// checkpoints only what it has stored.
void SetWriterAutoCheckpoint(bool on);

}  // namespace movantra::db
