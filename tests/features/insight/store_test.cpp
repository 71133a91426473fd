// The fingerprint against a stored car and the cache rows.
#include <gtest/gtest.h>

#include <memory>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/insight/service.hpp"
#include "features/insight/store.hpp"
#include "features/ledger/queries.hpp"
#include "model/civil.hpp"
#include "support.hpp"

namespace movantra::features::insight {
namespace {

using movantra::testing::TempDir;

// A database in a file rather than in memory, so that reopen() can play a restart on the same
// data. Errors throw instead of asserting, because the constructor and the helpers have no test
// body to return from.
struct InsightDB {
  TempDir dir;
  std::shared_ptr<db::Pool> writer;
  InsightDB() { reopen(); }
  ~InsightDB() { (void)writer->close(); }
  // Serves the constructor too, where there is no pool to close yet. The old pool is closed before
  // the file is opened again.
  void reopen() {
    if (writer) (void)writer->close();
    auto opened = db::Open(dir.file("movantra.db"));
    if (!opened) throw std::runtime_error(opened.error().message);
    writer = *opened;
  }
  void must(std::string_view sql) {
    auto r = writer->exec(sql);
    if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error().message);
  }
};

// The car handed to buildFingerprint directly. Its fields enter the line from here, while the
// counts, sums and stamps come from the tables under the same id; the stored car row needs nothing
// but its names.
model::Car fixtureCar() {
  model::Car c;
  c.ID = "C1";
  c.Drivetrain = "benzin";
  c.ModelYear = 2018;
  c.NewPrice = 35000;
  c.CurrentKm = 42000;
  c.DepreciationMethod = "degressive";
  c.EfficiencyClass = "C";
  c.MFKCanton = "ZH";
  c.FirstRegistration = model::dateOf(2018, 3, 1);
  return c;
}

// Answers a single key and hands back the caller's default for the others, so the 0.03 in the line
// can be traced to this function.
std::string settingsGet(std::string_view key, std::string_view def) {
  return key == "imputed_interest_rate" ? "0.03" : std::string(def);
}

// The fingerprint decides when a cached narrative is outdated. It has to move with everything the
// costs depend on and hold still for edits that do not change them.
TEST(InsightFingerprint, HashFollowsCostRowsNotTheirTexts) {
  InsightDB t;
  t.must("INSERT INTO cars (id, name, make, model) VALUES ('C1', 'Car', 'M', 'X')");
  t.must("INSERT INTO entries (id, car_id, category, date, description, amount, km, created_at) "
         "VALUES ('E1', 'C1', 'fuel', '2024-05-01', 'Tanken', 80.5, 1000, '2024-05-01 10:00:00')");
  t.must("INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('R1', 'C1', 'tax', 600)");
  // Reads the tables anew on every call, so each change below shows up in the next hash.
  auto hash = [&] {
    auto fp = buildFingerprint(*t.writer, settingsGet, "de", "CHF", fixtureCar(), "D");
    if (!fp) throw std::runtime_error(fp.error().message);
    return fp->hash();
  };
  auto fp = buildFingerprint(*t.writer, settingsGet, "de", "CHF", fixtureCar(), "D");
  ASSERT_TRUE(fp) << fp.error().message;
  // Amounts have two decimals and missing values leave an empty field, so every value keeps its
  // position. "1|80.50|2024-05-01 10:00:00" is the count, sum and latest stamp of the entries,
  // "1|600.00" the charges, "0|" no impairments; C is the car's own class and D the one passed in
  // for today.
  EXPECT_EQ(fp->line(),
            "v3|de|benzin|2018|35000.00|42000|false||degressive|1|80.50|2024-05-01 10:00:00|1|600.00|0||C|D|ZH|"
            "2018-03-01||||0.03|CHF");
  // A pinned literal: any change to the line's format changes it, and with it the hash of every
  // narrative already cached.
  const std::string first = "8762b3126005a020b0e557837851d87148e6dfec8562a80605a4a5daf0765cc0";
  EXPECT_EQ(fp->hash(), first);
  t.reopen();
  EXPECT_EQ(hash(), first) << "after a restart";

  // The line holds the count, the sum and the creation stamp of the entries, and none of them
  // moves with these columns.
  t.must("UPDATE entries SET description = 'Benzin', date = '2024-05-02', km = 1100 WHERE id = 'E1'");
  EXPECT_EQ(hash(), first) << "editing text, date or km keeps the narrative";

  std::string last = first;
  // The changes build on one another, and each hash is compared with the one before. E2 and R2
  // have amount 0, so their count alone must be enough; the last change leaves the counts alone
  // and moves just the sum, from 600 to 650.
  for (const char* change :
       {"INSERT INTO entries (id, car_id, category, date, description, amount, km) VALUES ('E2', 'C1', 'fuel', '2024-06-01', 'x', 0, 0)",
        "INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('R2', 'C1', 'insurance', 0)",
        "INSERT INTO value_impairments (id, car_id, occurred_on, kind, severity) "
        "VALUES ('I1', 'C1', '2025-01-01', 'hail', 'minor')",
        "UPDATE recurring_charges SET amount = 650 WHERE id = 'R1'"}) {
    t.must(change);
    auto now = hash();
    EXPECT_NE(now, last) << change;
    last = now;
  }
  auto eur = buildFingerprint(*t.writer, settingsGet, "de", "EUR", fixtureCar(), "D");
  EXPECT_NE(eur->hash(), last);
  // An id without rows is no error: it gives zero counts, 0.00 sums and empty stamps, with all
  // separators in place.
  auto bare = buildFingerprint(*t.writer, settingsGet, "de", "CHF", model::Car{.ID = "none"}, "");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->line(), "v3|de||0||0|false|||0|0.00||0|0.00|0|||||||||0.03|CHF");
}

// A kept analysis gives the fingerprint of the queries, read once for all
// views of it; the rows it counts include those its analysis leaves out.
TEST(InsightFingerprint, KeptRowsEqualTheQueriedOnesReadOncePerAnalysis) {
  InsightDB t;
  t.must("INSERT INTO cars (id, name, make, model) VALUES ('C1', 'Car', 'M', 'X')");
  t.must("INSERT INTO cars (id, name, make, model) VALUES ('C2', 'Other', 'M', 'Y')");
  // A row of another car: if the filter by car were lost, its 99 would show up in the sums.
  t.must(
      "INSERT INTO entries (id, car_id, category, date, description, amount, km) "
      "VALUES ('O1', 'C2', 'fuel', '2024-05-01', '', 99, 0)");
  // Applied on top of one another, so the comparison runs after each added row. The odd amounts,
  // 300.105 and 600.333, check that both ways of summing round to the same two decimals.
  const char* steps[] = {
      "",  // no rows: zero counts, empty stamps
      "INSERT INTO entries (id, car_id, category, date, description, amount, km, created_at) "
      "VALUES ('E1', 'C1', 'buy', '2023-01-01', '', 20000, 100, '2023-01-01 09:00:00')",
      // before the purchase, by the prior owner, without cost, negative, a stamp in another form
      "INSERT INTO entries (id, car_id, category, date, description, amount, km, created_at) "
      "VALUES ('E2', 'C1', 'werkstatt', '2022-06-01', '', 300.105, 0, '2022-06-01 08:00:00')",
      "INSERT INTO entries (id, car_id, category, date, description, amount, km, prior_owner, created_at) "
      "VALUES ('E3', 'C1', 'tires', '2023-02-01', '', 150.25, 0, 1, '2023-02-01T10:00:00Z')",
      "INSERT INTO entries (id, car_id, category, date, description, amount, km, has_cost) "
      "VALUES ('E4', 'C1', 'cleaning', '2023-03-01', '', 40, 0, 0)",
      "INSERT INTO entries (id, car_id, category, date, description, amount, km) "
      "VALUES ('E5', 'C1', 'fuel', '2023-04-01', '', -10.5, 0)",
      "INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('R1', 'C1', 'tax', 600.333)",
      "INSERT INTO recurring_charges (id, car_id, category, amount, start_date, end_date) "
      "VALUES ('R2', 'C1', 'insurance', 0, '2020-01-01', '2020-12-31')",
      "INSERT INTO value_impairments (id, car_id, occurred_on, kind, severity, created_at) "
      "VALUES ('I1', 'C1', '2025-01-01', 'hail', 'minor', '2025-01-02 07:00:00')",
      "INSERT INTO entries (id, car_id, category, date, description, amount, km) "
      "VALUES ('E6', 'C1', 'sell', '2026-01-01', '', 9000, 90000)",
  };
  for (const char* step : steps) {
    if (*step) t.must(step);
    auto a = ledger::NewQueries(*t.writer).GetCarWithAnalysis("C1");
    ASSERT_TRUE(a) << a.error().message;
    // Called before the first view, so that the three views below can share one read of the rows.
    a->Kept.keep();
    // The expected line comes from the overload that takes a plain car and queries the tables. It
    // has to run before the counter is noted, or its own queries would be counted with those of
    // the views.
    auto want = carFingerprint(*t.writer, a->Car, "de", "D");
    ASSERT_TRUE(want) << want.error().message;
    const uint64_t before = fingerprintRowQueries();
    for (int view = 0; view < 3; ++view) {
      auto got = carFingerprint(*t.writer, *a, "de", "D");
      ASSERT_TRUE(got) << got.error().message;
      // Comparing lines instead of hashes makes a failure show which field differs.
      EXPECT_EQ(got->line(), want->line()) << step;
    }
    // Three views of one analysis add exactly 1 to the counter: the first reads the rows, the
    // others reuse them.
    EXPECT_EQ(fingerprintRowQueries() - before, 1u) << step;
  }
}

TEST(InsightStore, UpsertKeepsOneRowPerCarAndLocaleAndCascades) {
  InsightDB t;
  t.must("INSERT INTO cars (id, name, make, model) VALUES ('C1', 'Car', 'M', 'X')");
  // A missing row is a success holding an empty optional, distinct from a failed query; hence the
  // two checks.
  auto none = getCarInsight(*t.writer, "C1", "de");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto at = model::dateOf(2026, 1, 2) + std::chrono::hours(3);
  ASSERT_TRUE(upsertCarInsight(*t.writer, "C1", "de", at, {.Narrative = "a", .Source = "heuristic", .InputHash = "h1"}));
  // Same car and locale as the row before, so text, source, model, hash and time are all replaced.
  // The English row after it has its own key and leaves this one alone.
  ASSERT_TRUE(upsertCarInsight(*t.writer, "C1", "de", at + std::chrono::hours(1),
                               {.Narrative = "b", .Source = "llm", .Model = "mistral-small-latest", .InputHash = "h2"}));
  ASSERT_TRUE(upsertCarInsight(*t.writer, "C1", "en", at, {.Narrative = "c", .Source = "heuristic", .InputHash = "h1"}));
  auto row = getCarInsight(*t.writer, "C1", "de");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->Narrative, "b");
  EXPECT_EQ((*row)->Model, "mistral-small-latest");
  EXPECT_EQ((*row)->InputHash, "h2");
  EXPECT_EQ((*row)->GeneratedAt, at + std::chrono::hours(1));
  auto en = getCarInsight(*t.writer, "C1", "en");
  EXPECT_EQ((*en)->Model, "");
  // An empty model is stored as NULL and read back as an empty string. The English row is the one
  // counted, as the German one now names a model.
  EXPECT_EQ(t.writer->queryValue<int64_t>("SELECT count(*) FROM car_insights WHERE model IS NULL").value_or(-1), 1);
  // Both locales go with their car, so no narrative is left behind for an id that no longer
  // exists.
  t.must("DELETE FROM cars WHERE id = 'C1'");
  EXPECT_EQ(t.writer->queryValue<int64_t>("SELECT count(*) FROM car_insights").value_or(-1), 0);
}

}  // namespace
}  // namespace movantra::features::insight
