/*
 * Pins down the event log's hash chain, its time format and the JSON snapshots of rows against
 * values built in the tests themselves. A mutation's hash covers the hash of the mutation before
 * it, followed by a JSON array of eight strings. The tests either rebuild that text by hand or
 * change stored rows and ask verifyEventChain for the first row that no longer fits. The database
 * tests write through writeEvent, which needs a handle with no open transaction, and read back
 * with plain SQL.
 */
#include "features/ledger/audit.hpp"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace movantra::features::ledger {
namespace audit_test {

using testing::DB;

// The digest computed here from the literal bytes, independently of the
// code under test.
std::string sha256(const std::string& s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The high half of the byte comes first, so 0x3c becomes "3c". The 32 bytes of the digest give
  // 64 characters.
  for (unsigned char c : md) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

TEST(HashEvent, MatchesHandComputedVectors) {
  EventRow r{.Kind = "mutation",
             .Actor = "anna",
             .CarID = "car1",
             .Entity = "entry",
             .EntityID = "e1",
             .Verb = "update",
             .Before = R"({"amount":10})",
             .After = R"({"amount":12.5})",
             .Detail = R"({"count":1})"};
  // The hashed text is the time followed by seven fields in fixed order, without spaces. Before
  // and After hold JSON but enter the array as strings, so their quotes are escaped.
  std::string first = R"(["2026-03-01T09:05:00Z","anna","car1","entry","e1","update","{\"amount\":10}","{\"amount\":12.5}"])";
  EXPECT_EQ(hashEvent("", "2026-03-01T09:05:00Z", r), sha256(first));
  // As long as a real hex digest. The previous hash goes in front of the array as bare text, with
  // no separator, so the first row of a chain hashes the array alone.
  std::string prev(64, 'a');
  EXPECT_EQ(hashEvent(prev, "2026-03-01T09:05:00Z", r), sha256(prev + first));
  // Kind and Detail are not hashed.
  EventRow other = r;
  other.Kind = "action";
  other.Detail.clear();
  EXPECT_EQ(hashEvent("", "2026-03-01T09:05:00Z", other), sha256(first));

  // <, >, & and the line separators escaped; absent values as "".
  EventRow html{.Kind = "mutation", .Actor = "<b>&", .Verb = "create", .After = "a\u2028b\"\\"};
  // CarID, Entity, EntityID and Before are unset, yet each keeps its place as an empty string;
  // dropping them would shift the later fields. The quote and the backslash in After get one
  // backslash each.
  std::string second = "[\"t\",\"\\u003cb\\u003e\\u0026\",\"\",\"\",\"\",\"create\",\"\",\"a\\u2028b\\\"\\\\\"]";
  EXPECT_EQ(hashEvent("", "t", html), sha256(second));
}

TEST(AuditTime, RFC3339WithTrimmedNanoseconds) {
  using namespace std::chrono;
  sys_days d = 2026y / 3 / 1;
  EXPECT_EQ(auditTime(d + 9h + 5min), "2026-03-01T09:05:00Z");
  // 120 ms is 120000000 ns: the trailing zeros go and .12 stays. A whole second loses the point as
  // well, while 1 ns needs all nine digits.
  EXPECT_EQ(auditTime(d + 9h + 5min + 120ms), "2026-03-01T09:05:00.12Z");
  EXPECT_EQ(auditTime(d + 1ns), "2026-03-01T00:00:00.000000001Z");
}

struct Audit : DB {
  Audit() { car("c1", "anna"); }
  // The number goes into both EntityID and After, so the rows differ in their hashed text: 0 gives
  // e0 and {"n":0}. Before and Detail stay empty.
  EventRow mutation(int i) const {
    return EventRow{.Kind = "mutation",
                    .Actor = "anna",
                    .CarID = "c1",
                    .Entity = "entry",
                    .EntityID = "e" + std::to_string(i),
                    .Verb = "create",
                    .After = R"({"n":)" + std::to_string(i) + "}"};
  }
  // Reads by rowid, the order of writing, because ids need not sort that way. Index k is therefore
  // the k-th mutation written, and action rows are left out.
  std::vector<std::string> idsInOrder() {
    std::vector<std::string> out;
    auto rows = writer->query("SELECT id FROM event_log WHERE kind = 'mutation' ORDER BY rowid");
    while (rows && *rows->next()) out.push_back(rows->get<std::string>(0));
    return out;
  }
};

TEST(EventChain, VerifiesAfterManyWritesAndReportsTheFirstBrokenRow) {
  Audit g;
  // A log without rows has nothing to break and must come back as intact, not as an error.
  auto empty = verifyEventChain(*g.writer);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->intact);

  ASSERT_TRUE(writeEvent(*g.writer, g.mutation(0)));
  auto first = g.writer->queryRow("SELECT prev_hash, row_hash, at, before, detail FROM event_log");
  ASSERT_TRUE(first);
  // The first row stores an empty string as its previous hash. NULL is what rows outside the chain
  // carry, as the count of action rows below shows.
  EXPECT_EQ(first->get<std::optional<std::string>>(0), std::optional<std::string>(""));
  EXPECT_FALSE(first->get<std::optional<std::string>>(3).has_value()) << "empty fields are NULL";
  std::string at = first->get<std::string>(2);
  // Recomputed from the time as stored, so the column must hold the very text that was hashed. The
  // NULL in before enters the array as an empty string.
  EXPECT_EQ(first->get<std::string>(1),
            sha256(R"([")" + at + R"(","anna","c1","entry","e0","create","","{\"n\":0}"])"));
  first->close();

  for (int i = 1; i < 300; ++i) {
    ASSERT_TRUE(writeEvent(*g.writer, g.mutation(i)));
    // True for 50, 100, 150, 200 and 250, which gives the five action rows counted below. They lie
    // between mutations in rowid order, so the chain has to step over them.
    if (i % 50 == 0) {
      EventRow action{.Kind = "action",
                      .Actor = "anna",
                      .CarID = "c1",
                      .Entity = "entry",
                      .Verb = "import.csv",
                      .Detail = actionCount(i)};
      ASSERT_TRUE(writeEvent(*g.writer, action));
    }
  }
  auto check = verifyEventChain(*g.writer);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_TRUE(check->intact) << check->brokenID;
  EXPECT_EQ(*g.writer->queryValue<int64_t>("SELECT count(*) FROM event_log WHERE kind = 'action' AND "
                                           "prev_hash IS NULL AND row_hash IS NULL"),
            5);

  // Detail and action rows are outside the hash.
  g.must("UPDATE event_log SET detail = '{\"count\":99}'");
  g.must("UPDATE event_log SET verb = 'import.tankbuch' WHERE kind = 'action'");
  EXPECT_TRUE(verifyEventChain(*g.writer)->intact);

  auto ids = g.idsInOrder();
  ASSERT_EQ(ids.size(), 300u);
  // Each column gets a database of its own, so the break can only come from that one change. The
  // third row keeps its old hash while its text differs, so that row itself is reported, not the
  // one after it.
  for (const char* column : {"before", "after", "at"}) {
    Audit t;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writeEvent(*t.writer, t.mutation(i)));
    auto tids = t.idsInOrder();
    t.must(std::string("UPDATE event_log SET ") + column + " = '{\"n\":42}' WHERE id = ?", tids[2]);
    auto broken = verifyEventChain(*t.writer);
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->intact) << column;
    EXPECT_EQ(broken->brokenID, tids[2]) << column;
  }
  // The remaining rows keep their text and hashes. The row after the gap is the one reported,
  // because its prev_hash belongs to the deleted row.
  g.must("DELETE FROM event_log WHERE id = ?", ids[120]);
  auto gap = verifyEventChain(*g.writer);
  ASSERT_TRUE(gap);
  EXPECT_FALSE(gap->intact);
  EXPECT_EQ(gap->brokenID, ids[121]);
}

TEST(EventChain, FollowsInsertionOrderNotIdOrder) {
  Audit g;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(writeEvent(*g.writer, g.mutation(i)));
  // Ids that sort against the order of writing, as two processes writing in
  // the same millisecond can produce.
  auto ids = g.idsInOrder();
  // The id is not part of the hashed text, so renaming a row leaves its hash valid.
  g.must("UPDATE event_log SET id = 'z-' || id WHERE id = ?", ids[0]);
  g.must("UPDATE event_log SET id = 'y-' || id WHERE id = ?", ids[1]);
  // Must link to mutation 3, the last one written, whichever id sorts highest.
  ASSERT_TRUE(writeEvent(*g.writer, g.mutation(4)));
  auto check = verifyEventChain(*g.writer);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->intact) << check->brokenID;
}

TEST(EventChain, WriteFailuresLeaveNoRowAndAreOnlyLogged) {
  Audit g;
  testing::LogCapture logs;
  // Without the table the insert fails. logEvent returns nothing to check, so the captured message
  // is the only sign of the failure.
  g.must("ALTER TABLE event_log RENAME TO event_log_old");
  logEvent(*g.writer, g.mutation(1));
  EXPECT_EQ(logs.count("§38 event_log write"), 1u);
  g.must("ALTER TABLE event_log_old RENAME TO event_log");
  EXPECT_EQ(*g.writer->queryValue<int64_t>("SELECT count(*) FROM event_log"), 0);
  // Inside an open transaction the writer refuses rather than nesting.
  auto tx = g.writer->begin();
  ASSERT_TRUE(tx);
  EXPECT_FALSE(writeEvent(*tx, g.mutation(2)));
}

TEST(Snapshot, SortedMembersStoredFormsAndDateTimes) {
  Audit g;
  // The quantity is the next double above 0.3, so the snapshot has to print all 17 digits to tell
  // them apart. has_cost is not given here; the 1 expected below is filled in by the database.
  g.must("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
         "VALUES ('e1', 'c1', '2024-05-01', '<b>Öl & Filter</b>', 12.5, 42000, 'werkstatt', 0.30000000000000004, "
         "NULL)");
  std::string snap = entitySnapshot(*g.writer, "entry", "e1");
  EXPECT_NE(snap.find(R"("amount":12.5,)"), std::string::npos) << snap;
  EXPECT_NE(snap.find(R"("date":"2024-05-01T00:00:00Z")"), std::string::npos) << snap;
  EXPECT_NE(snap.find(R"("description":"\u003cb\u003eÖl \u0026 Filter\u003c/b\u003e")"), std::string::npos) << snap;
  EXPECT_NE(snap.find(R"("km":42000,)"), std::string::npos) << snap;
  EXPECT_NE(snap.find(R"("quantity":0.30000000000000004,)"), std::string::npos) << snap;
  EXPECT_NE(snap.find(R"("unit":null)"), std::string::npos) << snap;
  EXPECT_NE(snap.find(R"("has_cost":1,)"), std::string::npos) << snap;
  EXPECT_TRUE(snap.starts_with(R"({"amount":)")) << "members sorted by name: " << snap;

  // Date-time columns keep their zone and a non-zero fraction; text that is
  // no time stays a string.
  struct Case {
    const char *stored, *json;
  };
  // A space between date and time becomes T, a missing zone becomes Z, .500 shrinks to .5, and an
  // offset is kept rather than converted to UTC. 30 February has the shape of a date but is none,
  // so it stays as stored.
  for (const Case& c : std::vector<Case>{{"2024-06-01 10:11:12", R"("2024-06-01T10:11:12Z")"},
                                         {"2024-06-01T10:11:12.500Z", R"("2024-06-01T10:11:12.5Z")"},
                                         {"2024-06-01 10:11:12+02:00", R"("2024-06-01T10:11:12+02:00")"},
                                         {"2024-06-01", R"("2024-06-01T00:00:00Z")"},
                                         {"soon", R"("soon")"},
                                         {"2024-02-30", R"("2024-02-30")"}}) {
    g.must("UPDATE cars SET disposed_at = ? WHERE id = 'c1'", std::string(c.stored));
    std::string car = entitySnapshot(*g.writer, "car", "c1");
    EXPECT_NE(car.find(std::string(R"("disposed_at":)") + c.json), std::string::npos) << c.stored << ": " << car;
  }
  // An empty string stands for no snapshot, whether no row is found or, as in the third call, the
  // statement itself fails.
  EXPECT_EQ(entitySnapshot(*g.writer, "car_share", "c1"), "");
  EXPECT_EQ(entitySnapshot(*g.writer, "entry", "missing"), "");
  EXPECT_EQ(snapshotRow(*g.writer, "SELECT nonsense FROM nowhere"), "");
  // Members follow the column names, not the order of the SELECT, so a comes before b.
  EXPECT_EQ(snapshotRow(*g.writer, "SELECT 1 AS b, 'x' AS a"), R"({"a":"x","b":1})");
  EXPECT_EQ(actionCount(3), R"({"count":3})");
}

}  // namespace
}  // namespace movantra::features::ledger
