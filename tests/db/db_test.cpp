#include "db/db.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "db/open.hpp"
#include "db/turn.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace movantra::db {
namespace {

using namespace std::chrono_literals;

Result<void> voided(const Result<ExecResult>& r) {
  if (!r) return std::unexpected(r.error());
  return ok();
}

struct DB {
  movantra::testing::TempDir dir;
  std::string path = dir.file("t.db");
  std::shared_ptr<Pool> writer = Open(path, {}).value();
  std::shared_ptr<Pool> reader;

  DB() {
    writer->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB, u TEXT UNIQUE)").value();
    reader = OpenReader(path).value();
  }
};

TEST(Layer, TypedValuesRoundTripWithNullsEmptiesAndOptionals) {
  DB db;
  const std::string withNul("a\0b", 3);
  const std::string binary("\x00\xff\x01", 3);
  auto ins = db.writer->exec("INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)", std::numeric_limits<int64_t>::min(),
                             -0.125, withNul, Blob{binary});
  ASSERT_TRUE(ins) << ins.error().message;
  EXPECT_EQ(ins->rowsAffected, 1);
  EXPECT_EQ(ins->lastInsertId, 1);
  ASSERT_TRUE(db.writer->exec("INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)", std::optional<int64_t>{},
                              std::nullopt, std::string(), Blob{}));
  ASSERT_TRUE(db.writer->exec("INSERT INTO t (i, s) VALUES (?, ?)", std::optional<int>(7),
                              std::optional<std::string>("x")));

  auto rows = db.reader->query("SELECT i, r, s, b, typeof(s), typeof(b) FROM t ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE(rows->next().value());
  EXPECT_EQ(rows->get<int64_t>(0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(rows->get<double>(1), -0.125);
  EXPECT_EQ(rows->get<std::string>(2), withNul);
  EXPECT_EQ(rows->get<std::string>(3), binary);
  EXPECT_EQ(rows->get<Bytes>(3), (Bytes{0x00, 0xff, 0x01}));
  EXPECT_EQ(rows->get<std::string>(5), "blob");

  ASSERT_TRUE(rows->next().value());
  EXPECT_EQ(rows->get<std::optional<int64_t>>(0), std::nullopt);
  EXPECT_EQ(rows->get<std::optional<double>>(1), std::nullopt);
  EXPECT_EQ(rows->get<std::string>(4), "text") << "an empty text is not NULL";
  EXPECT_EQ(rows->get<std::string>(5), "blob") << "an empty blob is not NULL";
  EXPECT_EQ(rows->get<int64_t>(0), 0) << "NULL reads as zero through get";
  int64_t i = 0;
  auto strict = rows->scan(i);
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().message.find("NULL"), std::string::npos);

  ASSERT_TRUE(rows->next().value());
  std::optional<int> oi;
  std::optional<double> od = 1.0;
  std::optional<std::string> os;
  ASSERT_TRUE(rows->scan(oi, od, os));
  EXPECT_EQ(oi, 7);
  EXPECT_EQ(od, std::nullopt);
  EXPECT_EQ(os, "x");
  EXPECT_FALSE(rows->next().value());
  EXPECT_FALSE(rows->next().value()) << "stays at the end";
}

TEST(Layer, StatementErrorsCarryKindsAndMessages) {
  DB db;
  auto none = db.reader->queryRow("SELECT id FROM t WHERE id = ?", 42);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(kNoRows));
  EXPECT_EQ(none.error().message, "sql: no rows in result set");

  auto args = db.writer->exec("INSERT INTO t (i) VALUES (?)");
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error().message, "sql: expected 1 arguments, got 0");

  auto two = db.writer->exec("INSERT INTO t (i) VALUES (1); DROP TABLE t");
  ASSERT_FALSE(two) << "a second statement is refused, not dropped silently";
  EXPECT_TRUE(db.writer->queryValue<int64_t>("SELECT count(*) FROM t").value() == 0);
  EXPECT_TRUE(db.writer->exec("INSERT INTO t (i) VALUES (1); -- trailing comment"));

  ASSERT_TRUE(db.writer->exec("INSERT INTO t (u) VALUES ('k')"));
  auto dup = db.writer->exec("INSERT INTO t (u) VALUES ('k')");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().is(kUnique));
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: t.u");

  auto bad = db.writer->query("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such column: nope");
}

TEST(Layer, WritesThroughTheReadOnlyPoolFail) {
  DB db;
  for (const char* sql : {"INSERT INTO t (i) VALUES (1)", "CREATE TABLE x (y)", "DELETE FROM t"}) {
    auto r = db.reader->exec(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_TRUE(r.error().is(kReadOnly)) << r.error().message;
  }
  auto tx = db.reader->begin();
  ASSERT_TRUE(tx);
  EXPECT_FALSE(tx->exec("INSERT INTO t (i) VALUES (1)")) << "nor inside a transaction";
  EXPECT_FALSE(db.reader->execScript("INSERT INTO t (i) VALUES (1);"));
}

TEST(Layer, ConnectionsCarryTheirPragmasAndTheHardening) {
  DB db;
  auto pragma = [](Conn& c, const char* name) { return c.queryValue<std::string>(std::string("PRAGMA ") + name).value(); };
  EXPECT_EQ(pragma(*db.writer, "busy_timeout"), "5000");
  EXPECT_EQ(pragma(*db.writer, "journal_mode"), "wal");
  EXPECT_EQ(pragma(*db.writer, "synchronous"), "1");
  EXPECT_EQ(pragma(*db.writer, "foreign_keys"), "1");
  EXPECT_EQ(pragma(*db.writer, "trusted_schema"), "0");
  EXPECT_EQ(pragma(*db.writer, "query_only"), "0");
  EXPECT_EQ(pragma(*db.reader, "busy_timeout"), "5000");
  EXPECT_EQ(pragma(*db.reader, "query_only"), "1");
  EXPECT_EQ(pragma(*db.reader, "foreign_keys"), "1");
  EXPECT_EQ(pragma(*db.reader, "trusted_schema"), "0");
  // Defensive mode: the schema cannot be edited behind SQLite's back.
  ASSERT_TRUE(db.writer->exec("PRAGMA writable_schema = ON"));
  EXPECT_FALSE(db.writer->exec("UPDATE sqlite_master SET sql = 'CREATE TABLE t (x)' WHERE name = 't'"));
  EXPECT_EQ(db.reader->maxOpen(), readerPoolSize(availableProcessors()));
  EXPECT_EQ(readerPoolSize(1), 2);
  EXPECT_EQ(readerPoolSize(6), 6);
  EXPECT_EQ(db.writer->maxOpen(), 1);
}

TEST(Layer, TransactionsCommitRollBackAndEndOnEveryPath) {
  DB db;
  auto count = [&] { return db.writer->queryValue<int64_t>("SELECT count(*) FROM t").value(); };
  {
    auto tx = db.writer->begin().value();
    ASSERT_TRUE(tx.exec("INSERT INTO t (i) VALUES (1)"));
    ASSERT_TRUE(tx.commit());
    EXPECT_FALSE(tx.commit()) << "only once";
    EXPECT_FALSE(tx.exec("INSERT INTO t (i) VALUES (1)")) << "a finished transaction refuses work";
  }
  {
    auto tx = db.writer->begin().value();
    ASSERT_TRUE(tx.exec("INSERT INTO t (i) VALUES (2)"));
  }  // dropped without commit
  EXPECT_EQ(count(), 1);
  auto failed = db.writer->transact([](Tx& tx) -> Result<void> {
    (void)tx.exec("INSERT INTO t (i) VALUES (3)");
    return fail("stop");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "stop");
  EXPECT_EQ(count(), 1);
  EXPECT_THROW((void)db.writer->transact([](Tx& tx) -> Result<void> {
    (void)tx.exec("INSERT INTO t (i) VALUES (4)");
    throw std::runtime_error("unwinding");
  }),
               std::runtime_error);
  EXPECT_EQ(count(), 1);
  // A BEGIN sent as a plain statement does not leak into the next user.
  ASSERT_TRUE(db.writer->exec("BEGIN"));
  ASSERT_TRUE(db.writer->transact([](Tx& tx) { return voided(tx.exec("INSERT INTO t (i) VALUES (6)")); }));
  EXPECT_EQ(count(), 2);
}

// Reads written against Conn, as the read side's loaders are.
Result<int64_t> countRows(Conn& c) { return c.queryValue<int64_t>("SELECT count(*) FROM t"); }

// A reading unit in the manner of the read side: begins on a pool, runs on
// an open transaction as it is.
Result<int64_t> readUnit(Conn& c, const std::function<Result<int64_t>(Conn&)>& fn) {
  if (c.inTransaction()) return fn(c);
  auto tx = c.begin({.readOnly = true});
  if (!tx) return std::unexpected(wrap(tx.error(), "begin read"));
  return fn(*tx);
}

Result<bool> tx2ForNested(Conn& pool) {
  auto outer = pool.begin({.readOnly = true});
  if (!outer) return std::unexpected(outer.error());
  EXPECT_FALSE(outer->begin()) << "SQLite does not nest transactions";
  auto n = readUnit(*outer, [](Conn& inner) -> Result<int64_t> {
    EXPECT_TRUE(inner.inTransaction());
    return readUnit(inner, countRows);
  });
  if (!n) return std::unexpected(n.error());
  return *n == 2;
}

TEST(Layer, NestedReadsShareOneReadOnlySnapshot) {
  DB db;
  ASSERT_TRUE(db.writer->exec("INSERT INTO t (i) VALUES (1)"));
  auto tx = db.reader->begin({.readOnly = true}).value();
  EXPECT_TRUE(tx.inTransaction());
  EXPECT_FALSE(db.reader->inTransaction());
  auto outer = tx.query("SELECT i FROM t");
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->next().value());
  ASSERT_TRUE(db.writer->exec("INSERT INTO t (i) VALUES (2)")) << "readers never block the writer";
  EXPECT_EQ(countRows(tx).value(), 1) << "nested read inside the open cursor sees the snapshot";
  EXPECT_EQ(countRows(*db.reader).value(), 2) << "the pool's other connection sees the commit";
  outer->close();
  ASSERT_TRUE(tx.rollback());
  EXPECT_EQ(countRows(*db.writer).value(), 2);

  // Work handed a Conn runs inside the transaction it is given.
  auto nested = tx2ForNested(*db.reader);
  EXPECT_TRUE(nested);

  // The same statement text open twice on one connection.
  auto tx2 = db.writer->begin({.readOnly = true}).value();
  auto a = tx2.query("SELECT i FROM t ORDER BY i");
  auto b = tx2.query("SELECT i FROM t ORDER BY i");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->next().value());
  ASSERT_TRUE(b->next().value());
  ASSERT_TRUE(b->next().value());
  EXPECT_EQ(a->get<int>(0), 1);
  EXPECT_EQ(b->get<int>(0), 2);
}

TEST(Layer, WriterUsedInsideItsOwnTransactionFailsFastAndOtherThreadsWait) {
  DB db;
  {
    auto tx = db.writer->begin().value();
    EXPECT_THROW((void)db.writer->exec("INSERT INTO t (i) VALUES (1)"), MisuseError);
    EXPECT_THROW((void)db.writer->query("SELECT 1"), MisuseError);
    EXPECT_THROW((void)db.writer->begin(), MisuseError);

    std::atomic<bool> done = false;
    std::thread other([&] {
      ASSERT_TRUE(db.writer->exec("INSERT INTO t (i) VALUES (2)"));
      done = true;
    });
    // Once the other thread has queued for the connection, it must still
    // be waiting: the transaction holds the writer.
    const auto queuedBy = std::chrono::steady_clock::now() + 30s;
    while (db.writer->stats().waitCount < 1 && std::chrono::steady_clock::now() < queuedBy)
      std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(done) << "another task queues for the one connection";
    ASSERT_TRUE(tx.exec("INSERT INTO t (i) VALUES (1)"));
    ASSERT_TRUE(tx.commit());
    other.join();
    EXPECT_TRUE(done);
    EXPECT_GE(db.writer->stats().waitCount, 1);
  }
  {
    auto rows = db.writer->query("SELECT i FROM t").value();
    EXPECT_THROW((void)db.writer->exec("DELETE FROM t"), MisuseError) << "an open cursor holds the writer too";
  }
  {
    // A cursor kept past its transaction keeps the connection out of the
    // pool until it is closed, so nobody else is handed it meanwhile.
    Rows kept;
    {
      auto tx = db.writer->begin({.readOnly = true}).value();
      kept = tx.query("SELECT i FROM t").value();
    }
    EXPECT_THROW((void)db.writer->exec("DELETE FROM t WHERE 0"), MisuseError);
    kept.close();
    EXPECT_TRUE(db.writer->exec("DELETE FROM t WHERE 0"));
  }
  EXPECT_EQ(db.writer->queryValue<int64_t>("SELECT count(*) FROM t").value(), 2);
}

// A turn asked for while writes queue behind a running one runs right after
// it, before them, with the write lock free for a connection of its own; one
// that gets no connection in time does not run; a thread holding the writer
// cannot ask for one.
TEST(Layer, ATurnGoesBeforeTheQueuedWrites) {
  DB db;
  auto waitsReach = [&](int64_t n) {
    while (db.writer->stats().waitCount < n) std::this_thread::yield();
  };
  auto tx = db.writer->begin().value();
  ASSERT_TRUE(tx.exec("INSERT INTO t (i) VALUES (1)"));
  std::vector<std::thread> queued;
  for (int i = 2; i <= 3; ++i)
    queued.emplace_back([&, i] { ASSERT_TRUE(db.writer->exec("INSERT INTO t (i) VALUES (?)", i)); });
  waitsReach(2);
  int64_t seen = -1;
  Result<void> turn = ok();
  std::thread asker([&] {
    turn = RunInTurn(
        *db.writer,
        [&]() -> Result<void> {
          // The lock is free: another connection writes without waiting.
          Pool own(db.path, PoolKind::Writer, 1);
          MOVANTRA_TRY(own.exec("PRAGMA busy_timeout = 0"));
          MOVANTRA_TRY(own.exec("INSERT INTO t (i) VALUES (10)"));
          auto n = MOVANTRA_TRY(own.queryValue<int64_t>("SELECT count(*) FROM t"));
          seen = n;
          return own.close();
        },
        10s);
  });
  waitsReach(3);
  EXPECT_THROW((void)RunInTurn(*db.writer, [] { return ok(); }, 1s), MisuseError);
  ASSERT_TRUE(tx.commit());
  asker.join();
  for (auto& t : queued) t.join();
  ASSERT_TRUE(turn) << turn.error().message;
  EXPECT_EQ(seen, 2) << "the turn came after a queued write";
  EXPECT_EQ(db.writer->queryValue<int64_t>("SELECT count(*) FROM t").value(), 4);

  auto held = db.writer->begin().value();
  bool ran = false;
  Result<void> late = ok();
  std::thread([&] {
    late = RunInTurn(
        *db.writer,
        [&] {
          ran = true;
          return ok();
        },
        20ms);
  }).join();
  EXPECT_TRUE(!late && late.error().is(kBusy));
  EXPECT_FALSE(ran);
  ASSERT_TRUE(held.rollback());
  EXPECT_TRUE(db.writer->exec("INSERT INTO t (i) VALUES (5)")) << "a turn that gave up leaves the queue working";
}

TEST(Layer, WriterSerialisesConcurrentReadModifyWrite) {
  DB db;
  ASSERT_TRUE(db.writer->exec("INSERT INTO t (id, i) VALUES (1, 0)"));
  std::vector<std::thread> ts;
  std::atomic<int> failures = 0;
  for (int k = 0; k < 4; ++k)
    ts.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        auto r = db.writer->transact([](Tx& tx) -> Result<void> {
          auto v = MOVANTRA_TRY(tx.queryValue<int64_t>("SELECT i FROM t WHERE id = 1"));
          return voided(tx.exec("UPDATE t SET i = ? WHERE id = 1", v + 1));
        });
        if (!r) ++failures;
        auto n = db.reader->queryValue<int64_t>("SELECT i FROM t WHERE id = 1");
        if (!n) ++failures;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(db.writer->queryValue<int64_t>("SELECT i FROM t WHERE id = 1").value(), 200);
  auto s = db.writer->stats();
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.inUse, 0);
  EXPECT_LE(db.reader->stats().open, db.reader->maxOpen());
}

// The kept reads of the whole program go stale by the write generation: a
// write that changed nothing must leave it alone, a write the row hooks do
// not see (a schema change, a table without rowids) must move it.
TEST(Layer, OnlyCommitsThatChangeSomethingMoveTheWriteGeneration) {
  DB db;
  ASSERT_TRUE(db.writer->exec("INSERT INTO t (id, u) VALUES (1, 'a')"));
  Pool memory(":memory:", PoolKind::Writer, 1);
  ASSERT_TRUE(memory.exec("CREATE TABLE m (id INTEGER PRIMARY KEY, u TEXT UNIQUE)"));
  ASSERT_TRUE(memory.exec("INSERT INTO m (u) VALUES ('a')"));
  struct Case {
    Pool* pool;
    const char* sql;
    bool moves;
  };
  const Case cases[] = {
      {db.writer.get(), "INSERT INTO t (u) VALUES ('a') ON CONFLICT(u) DO NOTHING", false},
      {db.writer.get(), "UPDATE t SET s = 'x' WHERE id = 999", false},
      {db.writer.get(), "DELETE FROM t WHERE id = 999", false},
      {db.writer.get(), "INSERT INTO t (u) VALUES ('b')", true},
      {db.writer.get(), "UPDATE t SET s = s WHERE id = 1", true},
      {db.writer.get(), "DELETE FROM t WHERE u = 'b'", true},
      {db.writer.get(), "CREATE TABLE w (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID", true},
      {db.writer.get(), "INSERT INTO w (k, v) VALUES ('k', 'v')", true},
      {db.writer.get(), "INSERT INTO w (k, v) VALUES ('k', 'v') ON CONFLICT(k) DO NOTHING", false},
      // Without a write-ahead log every commit counts, as before.
      {&memory, "INSERT INTO m (u) VALUES ('a') ON CONFLICT(u) DO NOTHING", true},
      {&memory, "INSERT INTO m (u) VALUES ('b')", true},
  };
  for (const auto& c : cases) {
    const uint64_t before = writeGeneration();
    auto r = c.pool->exec(c.sql);
    ASSERT_TRUE(r) << c.sql << ": " << r.error().message;
    EXPECT_EQ(writeGeneration() > before, c.moves) << c.sql;
  }
  // The same inside a transaction: one that changed nothing, then one that did.
  uint64_t before = writeGeneration();
  ASSERT_TRUE(db.writer->transact(
      [](Tx& tx) -> Result<void> { return voided(tx.exec("UPDATE t SET s = 'y' WHERE id = 999")); }));
  EXPECT_EQ(writeGeneration(), before);
  ASSERT_TRUE(db.writer->transact([](Tx& tx) -> Result<void> {
    MOVANTRA_TRY(tx.exec("UPDATE t SET s = 'y' WHERE id = 999"));
    return voided(tx.exec("UPDATE t SET s = 'y' WHERE id = 1"));
  }));
  EXPECT_GT(writeGeneration(), before);
  EXPECT_EQ(db.reader->queryValue<std::string>("SELECT s FROM t WHERE id = 1").value(), "y");
}

TEST(Layer, ClosedPoolRefusesWork) {
  DB db;
  ASSERT_TRUE(db.reader->close());
  auto r = db.reader->query("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kClosed));
  EXPECT_EQ(r.error().message, "sql: database is closed");
  EXPECT_EQ(quoteIdent("we\"ird name"), "\"we\"\"ird name\"");
}

}  // namespace
}  // namespace movantra::db
