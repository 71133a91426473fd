#include "db/migrate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "db/db.hpp"
#include "db/open.hpp"
#include "db/outside.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace movantra::db {
namespace {

using testing::LogCapture;

// Listed out of numeric order on purpose: 3 runs before 2.
std::vector<Migration> testMigrations() {
  return {
      {1, "create_cars", "CREATE TABLE cars (id TEXT PRIMARY KEY, name TEXT NOT NULL);", {}},
      {3, "create_entries",
       "CREATE TABLE entries (id INTEGER PRIMARY KEY, car_id TEXT REFERENCES cars(id));\n"
       "CREATE INDEX idx_entries_car ON entries(car_id);",
       {}},
      {2, "seed_car", "INSERT INTO cars (id, name) VALUES ('c1', 'Golf');", {}},
  };
}

std::vector<int64_t> applied(Pool& db) {
  return testing::column<int64_t>(db, "SELECT version FROM schema_migrations ORDER BY version");
}

std::vector<std::string> runLog(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.withMessage("running migration"))
    out.push_back(LogCapture::attr(r, "version") + ":" + LogCapture::attr(r, "name"));
  return out;
}

TEST(Migrate, EmptyDatabaseRunsAllInListOrderThenNothingOnReopen) {
  movantra::testing::TempDir dir;
  const auto path = dir.file("m.db");
  {
    LogCapture logs;
    auto db = Open(path, testMigrations());
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(runLog(logs), (std::vector<std::string>{"1:create_cars", "3:create_entries", "2:seed_car"}));
    EXPECT_EQ(applied(**db), (std::vector<int64_t>{1, 2, 3}));
    auto at = (*db)->queryValue<std::string>("SELECT applied_at FROM schema_migrations WHERE version = 1");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->size(), 19u) << *at;  // "YYYY-MM-DD HH:MM:SS"
  }
  LogCapture logs;
  auto again = Open(path, testMigrations());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(runLog(logs).empty());
  EXPECT_TRUE(logs.withMessage("restore: applied staged database").empty());
}

TEST(Migrate, OnlyTheMissingVersionRunsAndUnknownVersionsAreIgnored) {
  movantra::testing::TempDir dir;
  const auto path = dir.file("m.db");
  {
    auto all = testMigrations();
    all.erase(all.begin() + 1);  // everything but 3
    ASSERT_TRUE(Open(path, all));
    auto db = Open(path, {});
    ASSERT_TRUE((*db)->exec("INSERT INTO schema_migrations (version) VALUES (99)"));
  }
  LogCapture logs;
  auto db = Open(path, testMigrations());
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(runLog(logs), (std::vector<std::string>{"3:create_entries"}));
  EXPECT_EQ((*db)->queryValue<int64_t>("SELECT count(*) FROM cars").value(), 1) << "2 did not run twice";
}

TEST(Migrate, FailureLeavesEarlierMigrationsAndNoTraceOfTheFailedOne) {
  movantra::testing::TempDir dir;
  const auto path = dir.file("m.db");
  auto list = testMigrations();
  list.insert(list.begin() + 2,
              {7, "half_done", "CREATE TABLE half (x);\nINSERT INTO no_such_table VALUES (1);", {}});
  auto db = Open(path, list);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "migrate: run migration 7: no such table: no_such_table");

  auto plain = Open(path, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(applied(**plain), (std::vector<int64_t>{1, 3}));
  EXPECT_FALSE((*plain)->queryRow("SELECT 1 FROM sqlite_master WHERE name = 'half'")) << "rolled back";
  (*plain)->close().value();

  // The next start resumes with the failed migration once it is mended.
  list[2].sql = "CREATE TABLE half (x);";
  LogCapture logs;
  auto fixed = Open(path, list);
  ASSERT_TRUE(fixed) << fixed.error().message;
  EXPECT_EQ(runLog(logs), (std::vector<std::string>{"7:half_done", "2:seed_car"}));
  EXPECT_EQ(applied(**fixed), (std::vector<int64_t>{1, 2, 3, 7}));
}

TEST(Migrate, CodeStepRunsInTheMigrationsTransaction) {
  movantra::testing::TempDir dir;
  auto list = testMigrations();
  list[2].code = [](Conn& c) -> Result<void> {
    auto n = MOVANTRA_TRY(c.queryValue<int64_t>("SELECT count(*) FROM cars"));
    MOVANTRA_TRY(c.exec("UPDATE cars SET name = name || ?", fmt::format(" ({})", n)));
    return ok();
  };
  auto db = Open(dir.file("a.db"), list);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ((*db)->queryValue<std::string>("SELECT name FROM cars").value(), "Golf (1)");

  list[2].code = [](Conn&) -> Result<void> { return fail("bad data"); };
  auto failed = Open(dir.file("b.db"), list);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "migrate: run migration 2: bad data");
  auto b = Open(dir.file("b.db"), {});
  EXPECT_EQ((*b)->queryValue<int64_t>("SELECT count(*) FROM cars").value(), 0) << "the SQL of 2 was rolled back";
}

TEST(Migrate, TwoProcessesStartingTogetherApplyEachMigrationOnce) {
  movantra::testing::TempDir dir;
  const auto path = dir.file("race.db");
  auto list = testMigrations();
  // Holds the write lock long enough for the other opener to queue behind it.
  list[0].code = [](Conn&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ok();
  };
  Result<std::shared_ptr<Pool>> a = fail("not run"), b = fail("not run");
  std::thread ta([&] { a = Open(path, list); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread tb([&] { b = Open(path, list); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(applied(**a), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ((*a)->queryValue<int64_t>("SELECT count(*) FROM cars").value(), 1);
}

TEST(Migrate, ParsesTheOrderFileAndAttachesCodeSteps) {
  std::map<std::string, std::string, std::less<>> files = {
      {"001_init.sql", "CREATE TABLE a (x);"},
      {"028_later_number.sql", "-- a note\n--   name:  §28 – later number  \r\n\nSELECT 28;"},
      {"027_earlier_number.sql", "SELECT 27;"},
  };
  auto lookup = [&](std::string_view n) -> std::optional<std::string_view> {
    auto it = files.find(n);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  CodeSteps steps;
  steps[27] = [](Conn&) { return ok(); };
  auto list = parseMigrations("001_init.sql\n028_later_number.sql\r\n\n027_earlier_number.sql", lookup, steps);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].version, 28);
  EXPECT_EQ(list[1].name, "§28 – later number") << "the header names it, not the file";
  EXPECT_EQ(list[0].name, "init") << "without a header, the file name does";
  EXPECT_TRUE(list[1].sql.ends_with("SELECT 28;"));
  EXPECT_EQ(list[2].version, 27);
  EXPECT_TRUE(list[2].code);
  EXPECT_FALSE(list[0].code);

  EXPECT_THROW(parseMigrations("002_missing.sql", lookup, {}), std::logic_error);
  EXPECT_THROW(parseMigrations("001_init.sql\n001_init.sql", lookup, {}), std::logic_error);
  CodeSteps orphan;
  orphan[5] = [](Conn&) { return ok(); };
  EXPECT_THROW(parseMigrations("001_init.sql", lookup, orphan), std::logic_error);
  files["init.sql"] = "";
  EXPECT_THROW(parseMigrations("init.sql", lookup, {}), std::logic_error);
}

TEST(Migrate, TheProgramsListMatchesItsEmbeddedFiles) {
  auto list = AllMigrations();  // throws when ORDER and the files disagree
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().name, "initial schema");
  movantra::testing::TempDir dir;
  LogCapture logs;
  auto db = Open(dir.file("all.db"));
  ASSERT_TRUE(db) << db.error().message;
  std::vector<std::string> want;
  for (const auto& m : list) want.push_back(fmt::format("{}:{}", m.version, m.name));
  EXPECT_EQ(runLog(logs), want) << "every migration, in list order";
  EXPECT_EQ((*db)->queryValue<int64_t>("SELECT count(*) FROM schema_migrations").value(),
            static_cast<int64_t>(list.size()));
}

TEST(OutsideFile, AStepLimitStopsACraftedViewAndTheSchemaIsTheMigrations) {
  movantra::testing::TempDir dir;
  const auto path = dir.file("crafted.db");
  {
    Pool w(path, PoolKind::Writer, 1);
    ASSERT_TRUE(w.execScript(
        "CREATE TABLE t (x INTEGER);"
        "CREATE VIEW endless AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r;"));
    (void)w.close();
  }
  auto file = StepLimitedFile::open(path, 1'000'000);
  ASSERT_TRUE(file) << file.error().message;
  auto schema = readSchema((*file)->pool());
  ASSERT_TRUE(schema) << schema.error().message;
  ASSERT_EQ(schema->size(), 2u);
  EXPECT_EQ((*schema)[0].type, "table");
  EXPECT_EQ((*schema)[1].type, "view");
  EXPECT_FALSE((*file)->spent());
  auto endless = (*file)->pool().queryValue<int64_t>("SELECT MAX(x) FROM endless");
  ASSERT_FALSE(endless);
  EXPECT_TRUE((*file)->spent());
  // Lifted, the limit stops nothing.
  (*file)->lift();
  EXPECT_FALSE((*file)->spent());
  EXPECT_EQ((*file)->pool().queryValue<int64_t>("SELECT x FROM endless LIMIT 1 OFFSET 200000").value_or(-1), 200001);

  // The schema the migrations make for a set of versions, in list order and
  // without a log line each; equal to that of a database opened with them.
  LogCapture logs;
  auto two = migratedSchema(testMigrations(), {1, 3});
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_TRUE(runLog(logs).empty());
  auto opened = Open(dir.file("opened.db"), testMigrations());
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*two, *readSchema(**opened));
  std::vector<std::string> names;
  for (const auto& o : *two) names.push_back(o.type + ":" + o.name);
  EXPECT_EQ(names, (std::vector<std::string>{"index:idx_entries_car", "index:sqlite_autoindex_cars_1",
                                              "table:cars", "table:entries", "table:schema_migrations"}));
  EXPECT_EQ(migratedSchema(testMigrations(), {1})->size(), 3u);
}

}  // namespace
}  // namespace movantra::db
