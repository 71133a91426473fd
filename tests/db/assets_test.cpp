#include "db/assets.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "support.hpp"

namespace movantra::db::assets {
namespace {

const std::vector<Migration> kSchema = {
    {1, "car_assets",
     "CREATE TABLE car_assets (key TEXT PRIMARY KEY, data BLOB NOT NULL, content_type TEXT NOT NULL DEFAULT "
     "'image/jpeg', created_at DATETIME DEFAULT CURRENT_TIMESTAMP);",
     {}},
};

TEST(BlobStore, PutReplacesGetReadsDeleteForgets) {
  movantra::testing::TempDir dir;
  auto db = Open(dir.file("a.db"), kSchema).value();
  BlobStore blobs(db);
  Store& store = blobs;
  const std::string first("\x00\x01jpeg", 6), second("%PDF-1.7\n\x00", 10);

  ASSERT_TRUE(store.Put("document/d1", first, ""));
  EXPECT_EQ(db->queryValue<std::string>("SELECT content_type FROM car_assets WHERE key = 'document/d1'").value(),
            "image/jpeg");
  ASSERT_TRUE(db->exec("UPDATE car_assets SET created_at = '2000-01-01 00:00:00'"));
  ASSERT_TRUE(store.Put("document/d1", second, "application/pdf"));
  EXPECT_EQ(store.Get("document/d1").value(), second);
  auto row = db->queryRow("SELECT content_type, created_at > '2000-01-01 00:00:00', typeof(data) FROM car_assets")
                 .value();
  EXPECT_EQ(row.get<std::string>(0), "application/pdf");
  EXPECT_TRUE(row.get<bool>(1)) << "a replaced blob gets a new time";
  EXPECT_EQ(row.get<std::string>(2), "blob");
  row.close();

  ASSERT_TRUE(store.Put("document/empty", "", "image/png"));
  EXPECT_EQ(store.Get("document/empty").value(), "");

  auto missing = store.Get("document/never");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kNoRows));
  EXPECT_EQ(missing.error().message, "sql: no rows in result set");

  EXPECT_TRUE(store.Delete("document/never"));
  ASSERT_TRUE(store.Delete("document/d1"));
  EXPECT_TRUE(store.Get("document/d1").error().is(kNoRows));
  EXPECT_EQ(store.URL("document/empty"), "");
  EXPECT_EQ(store.URL("document/never"), "");

  // Inside a caller's open transaction on the writer the store would wait
  // for ever for the connection that transaction holds; it fails at once.
  auto tx = db->begin().value();
  EXPECT_THROW((void)store.Put("document/d2", "x", ""), MisuseError);
}

TEST(BlobStore, WritesInsideATransactionCommitOrRollBackWithIt) {
  movantra::testing::TempDir dir;
  auto db = Open(dir.file("a.db"), kSchema).value();
  BlobStore store(db);
  for (const char* key : {"photo/c1/a", "photo/c1/b", "photo/c1_x/a", "photo/c10/a", "photo/c%/a"})
    ASSERT_TRUE(store.Put(key, "x", ""));
  {
    auto tx = db->begin().value();
    ASSERT_TRUE(PutIn(tx, "photo/c2/a", "y", "image/png"));
    EXPECT_EQ(DeletePrefixIn(tx, "photo/c1/").value(), 2);
    // Rolled back: neither the put nor the delete took effect.
  }
  EXPECT_EQ(db->queryValue<int>("SELECT COUNT(*) FROM car_assets").value(), 5);
  auto tx = db->begin().value();
  EXPECT_EQ(DeletePrefixIn(tx, "photo/c1/").value(), 2);
  EXPECT_EQ(DeletePrefixIn(tx, "photo/c%/").value(), 1) << "% is a plain character";
  ASSERT_TRUE(DeleteIn(tx, "photo/c10/a"));
  ASSERT_TRUE(PutIn(tx, "photo/c2/a", "y", "image/png"));
  ASSERT_TRUE(tx.commit());
  auto keys = db->query("SELECT key FROM car_assets ORDER BY key").value();
  std::vector<std::string> got;
  while (keys.next().value()) got.push_back(keys.get<std::string>(0));
  EXPECT_EQ(got, (std::vector<std::string>{"photo/c1_x/a", "photo/c2/a"}));
}

TEST(BlobStore, ErrorsNameTheKey) {
  movantra::testing::TempDir dir;
  auto db = Open(dir.file("b.db"), {}).value();
  BlobStore store(db);
  auto put = store.Put("car-photo/\"x\".jpg", "b", "");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message, "assets: put \"car-photo/\\\"x\\\".jpg\": no such table: car_assets");
  auto del = store.Delete("k");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message, "assets: delete \"k\": no such table: car_assets");
  auto get = store.Get("k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message, "no such table: car_assets") << "passed on unwrapped";
}

}  // namespace
}  // namespace movantra::db::assets
