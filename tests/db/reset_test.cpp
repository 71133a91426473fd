/*
 * Checks that a factory reset empties the user tables, restores the default profile and leaves
 * schema and migration ledger alone. The tests open a small schema through the normal migrations,
 * fill it, run FactoryReset on the writer pool and count rows, also through a separate reader. A
 * second schema without a profiles table makes the reset fail, to show that nothing is lost then.
 */
#include "db/reset.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace movantra::db {
namespace {

// The tables the reset meets, in small: profiles with the cars they own,
// blobs, an AUTOINCREMENT table, and a table whose name needs quoting.
const std::vector<Migration> kSchema = {
    {1, "schema",
     "CREATE TABLE profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL, is_default INTEGER NOT NULL DEFAULT 0,"
     " created_at DATETIME);\n"
     "CREATE TABLE cars (id TEXT PRIMARY KEY, profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE);\n"
     "CREATE TABLE entries (id TEXT PRIMARY KEY, car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE RESTRICT);\n"
     "CREATE TABLE car_assets (key TEXT PRIMARY KEY, data BLOB NOT NULL, content_type TEXT NOT NULL DEFAULT "
     "'image/jpeg', created_at DATETIME DEFAULT CURRENT_TIMESTAMP);\n"
     "CREATE TABLE achievements (id INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT);\n"
     "CREATE TABLE \"odd \"\"name\"\"; DROP TABLE profiles\" (x);\n",
     {}},
    {2, "seed", "INSERT INTO profiles VALUES ('default', 'Mein Profil', 1, CURRENT_TIMESTAMP);", {}},
};

// Parents go in before their children, because foreign keys are enforced. A failed ASSERT leaves
// only this function, not the calling test.
void fill(Conn& db) {
  for (const char* sql : {
           "INSERT INTO profiles VALUES ('p2', 'Zweit', 0, CURRENT_TIMESTAMP)",
           "UPDATE profiles SET name = 'Renamed' WHERE id = 'default'",
           "INSERT INTO cars VALUES ('c1', 'default'), ('c2', 'p2')",
           "INSERT INTO entries VALUES ('e1', 'c1'), ('e2', 'c2')",
           "INSERT INTO car_assets (key, data) VALUES ('document/x.jpg', x'00ff')",
           "INSERT INTO achievements (what) VALUES ('a'), ('b')",
           "INSERT INTO \"odd \"\"name\"\"; DROP TABLE profiles\" VALUES (1)",
       })
    ASSERT_TRUE(db.exec(sql)) << sql;
}

// A table name cannot be a bound parameter. Unquoted, the semicolon in the odd table's name would
// end the statement and start a DROP.
int64_t count(Conn& db, const std::string& table) {
  return db.queryValue<int64_t>("SELECT count(*) FROM " + quoteIdent(table)).value();
}

TEST(FactoryReset, WipesUserDataKeepsSchemaLedgerAndSequenceAndSeedsTheDefaultProfile) {
  movantra::testing::TempDir dir;
  auto db = Open(dir.file("r.db"), kSchema).value();
  fill(*db);
  // Opened before the reset, so the count through it shows that an already open pool sees the
  // change.
  auto reader = OpenReader(dir.file("r.db")).value();
  for (int round = 0; round < 2; ++round) {  // a reset of a reset database gives the same
    ASSERT_TRUE(FactoryReset(*db)) << "round " << round;
    for (const char* t : {"cars", "entries", "car_assets", "achievements", "odd \"name\"; DROP TABLE profiles"})
      EXPECT_EQ(count(*db, t), 0) << t;
    // fill renamed this profile and added "p2", so the name must be back and the second row gone.
    auto p = db->queryRow("SELECT id, name, is_default, created_at IS NOT NULL FROM profiles").value();
    EXPECT_EQ(p.get<std::string>(0), "default");
    EXPECT_EQ(p.get<std::string>(1), "Mein Profil");
    EXPECT_EQ(p.get<int>(2), 1);
    EXPECT_TRUE(p.get<bool>(3));
    EXPECT_FALSE(p.next().value()) << "exactly one profile";
    // The writer pool has a single connection, so the rows are closed before the next statement.
    p.close();
    EXPECT_EQ(count(*db, "schema_migrations"), 2);
    // Two inserts brought the sequence to 2; keeping it means the insert after the loop gets id 3
    // instead of reusing 1.
    EXPECT_EQ(db->queryValue<int64_t>("SELECT seq FROM sqlite_sequence WHERE name = 'achievements'").value(), 2);
    EXPECT_EQ(db->queryValue<int64_t>("PRAGMA foreign_keys").value(), 1);
    EXPECT_EQ(count(*reader, "cars"), 0) << "the read-only pool sees the wiped state";
  }
  ASSERT_TRUE(db->exec("INSERT INTO achievements (what) VALUES ('c')"));
  EXPECT_EQ(db->queryValue<int64_t>("SELECT max(id) FROM achievements").value(), 3);
}

TEST(FactoryReset, FailureBeforeCommitChangesNothingAndForeignKeysComeBackOn) {
  movantra::testing::TempDir dir;
  auto schema = kSchema;
  // Without profiles the reset cannot insert the default profile and fails at that step.
  schema.push_back({3, "no_profiles", "DROP TABLE cars; DROP TABLE entries; DROP TABLE profiles;", {}});
  auto db = Open(dir.file("f.db"), schema).value();
  ASSERT_TRUE(db->exec("INSERT INTO car_assets (key, data) VALUES ('k', x'01')"));
  auto r = FactoryReset(*db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "factory reset: seed default profile: no such table: profiles");
  // Whatever the reset had deleted before it failed must be undone.
  EXPECT_EQ(count(*db, "car_assets"), 1) << "rolled back";
  EXPECT_EQ(db->queryValue<int64_t>("PRAGMA foreign_keys").value(), 1);
}

}  // namespace
}  // namespace movantra::db
