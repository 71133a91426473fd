/*
 * Seeds the demo fleet into a fresh database file and checks with SQL what was stored, then checks
 * the pictures embedded in the binary. The fixture opens the database and adds owner profiles; a
 * test then writes through a transaction, by insertFleet or by its own calls, and reads back
 * through the pool. A car goes in before its charges and entries, which carry its id. The time
 * zone is pinned and the clock frozen, so date-dependent rows come out the same on every run.
 */
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "embed/embed.hpp"
#include "image/image.hpp"
#include "seed/journal.hpp"
#include "seed_testing.hpp"
#include "support.hpp"

namespace movantra::seed {
namespace {

class SeedInsert : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::pinZurich();
    auto opened = db::Open(dir_.file("movantra.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = *opened;
    // Cars are stored with an owner_profile_id, so these owners are added first. The third owner
    // the tests meet, 'default', is not inserted here.
    ASSERT_TRUE(db_->exec("INSERT INTO profiles (id, name, is_default) VALUES ('collector', 'Sammlung', 0), "
                          "('pro', 'Geschäft', 0)"));
  }

  // Inserts the whole fleet in one transaction; commits only when asked.
  void insertFleet(bool commit) {
    // The transaction lives only as long as this call. With commit false it is destroyed on return
    // without a commit, which is the case NothingCommitsWithoutTheCaller relies on.
    auto tx = db_->begin();
    ASSERT_TRUE(tx) << tx.error().message;
    for (const auto& car : demoFleet()) {
      // One clock for each car, handed to both insertCar and insertEntries.
      auto clock = testing::frozenClock();
      ASSERT_TRUE(insertCar(*tx, car, clock)) << car.id;
      ASSERT_TRUE(insertCharges(*tx, car)) << car.id;
      auto r = insertEntries(*tx, car, clock);
      ASSERT_TRUE(r) << car.id << ": " << r.error().message;
    }
    if (commit) {
      ASSERT_TRUE(tx->commit());
    }
  }

  std::int64_t count(std::string_view sql) {
    auto n = db_->queryValue<std::int64_t>(sql);
    EXPECT_TRUE(n) << sql;
    // A real count is never negative, so after a failed query -1 cannot match an expected number
    // by chance.
    return n ? *n : -1;
  }

  // Declared before db_ because members are destroyed in reverse order: the fixture lets go of the
  // pool before the directory holding its file goes away.
  movantra::testing::TempDir dir_;
  std::shared_ptr<db::Pool> db_;
};

TEST_F(SeedInsert, FleetWithPhotosChargesAndJournals) {
  insertFleet(true);
  EXPECT_EQ(count("SELECT count(*) FROM cars"), 10);
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE kind = 'photo' AND sort_order = 0 AND title = 'Fahrzeugbild'"),
            10);
  EXPECT_EQ(count("SELECT count(*) FROM document_cars dc JOIN documents d ON d.id = dc.document_id"), 10);
  // Inner joins drop a document that lacks either asset, so 10 means that every photo has both its
  // thumbnail and its full picture, under keys built from the document's own id.
  EXPECT_EQ(count("SELECT count(*) FROM documents d JOIN car_assets t ON t.key = d.thumb_asset_key "
                  "JOIN car_assets f ON f.key = d.asset_key "
                  "WHERE d.thumb_asset_key = 'document/' || d.id || '-thumb.jpg' "
                  "AND d.asset_key = 'document/' || d.id || '-full.jpg' "
                  "AND t.content_type = 'image/jpeg' AND f.content_type = 'image/jpeg'"),
            10);
  EXPECT_EQ(count("SELECT count(*) FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
                  "JOIN cars c ON c.id = dc.car_id WHERE d.profile_id = c.owner_profile_id"),
            10);

  {
  auto saab = db_->queryRow("SELECT mfk_canton, mfk_last_date, mfk_next_due, owner_profile_id, name FROM cars "
                            "WHERE id = 'saab'");
  ASSERT_TRUE(saab);
  std::string canton, last, next, owner, name;
  ASSERT_TRUE(saab->scan(canton, last, next, owner, name));
  EXPECT_EQ(canton, "BE");
  EXPECT_EQ(last, "2023-09-13");
  EXPECT_EQ(next, "2029-09-11");
  EXPECT_EQ(owner, "collector");
  EXPECT_EQ(name, "Saab 900 S");
  }

  {
  auto merc = db_->queryRow("SELECT current_km, estimated_sell_price, mfk_canton, mfk_last_date FROM cars "
                            "WHERE id = 'merct1'");
  ASSERT_TRUE(merc);
  std::int64_t km = 0;
  // Optionals take the columns that may be NULL; this sold car has neither an estimated price nor
  // any MFK data.
  std::optional<double> est;
  std::optional<std::string> mcanton, mlast;
  ASSERT_TRUE(merc->scan(km, est, mcanton, mlast));
  EXPECT_EQ(km, 75000);
  EXPECT_FALSE(est);
  EXPECT_FALSE(mcanton);
  EXPECT_FALSE(mlast);
  }

  {
  auto last530 = db_->queryRow("SELECT owner_profile_id, estimated_sell_price, current_km FROM cars WHERE id = '530d'");
  ASSERT_TRUE(last530);
  std::string owner530;
  std::optional<double> est530;
  std::int64_t km530 = 0;
  ASSERT_TRUE(last530->scan(owner530, est530, km530));
  EXPECT_EQ(owner530, "default");
  EXPECT_FALSE(est530);
  EXPECT_EQ(km530, 221000);
  }

  {
  // The sold car's journal ends with its sale, written last of its costed rows.
  auto sale = db_->queryRow("SELECT description, amount, km, has_cost FROM entries WHERE car_id = 'merct1' "
                            "ORDER BY rowid DESC LIMIT 1");
  // The highest rowid is the row inserted last, so this also shows that no cost-free event follows
  // the sale for this car.
  ASSERT_TRUE(sale);
  std::string desc;
  double amount = 0;
  std::int64_t saleKm = 0;
  bool hasCost = false;
  ASSERT_TRUE(sale->scan(desc, amount, saleKm, hasCost));
  EXPECT_EQ(desc, "Verkauf");
  EXPECT_EQ(amount, 65000);
  EXPECT_EQ(saleKm, 75000);
  EXPECT_TRUE(hasCost);
  }

  // The two electric cars have no tax row, which is why ten cars give ten insurance rows but only
  // eight tax rows below.
  EXPECT_EQ(count("SELECT count(*) FROM recurring_charges WHERE category = 'tax' AND car_id IN ('q4etron', 'i3')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM recurring_charges WHERE category = 'insurance'"), 10);
  EXPECT_EQ(count("SELECT count(*) FROM recurring_charges WHERE category = 'tax'"), 8);
  EXPECT_EQ(count("SELECT count(*) FROM recurring_charges WHERE period <> 'year'"), 0);

  // Every entry row as buildEntries made it, in order; nulls where absent.
  std::int64_t total = 0;
  for (const auto& car : demoFleet()) total += static_cast<std::int64_t>(buildEntries(car, testing::frozenClock()).size());
  // The expected total is computed from buildEntries with the same frozen clock, so a change to
  // the journal needs no new number here.
  EXPECT_EQ(count("SELECT count(*) FROM entries"), total);
  // Comparing the restricted count with the full one proves there is no exception: a single row
  // outside fuel and electricity with a quantity, a distance or a unit would make the first
  // smaller.
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE quantity IS NULL AND distance IS NULL AND unit = '' "
                  "AND category NOT IN ('fuel', 'electricity')"),
            count("SELECT count(*) FROM entries WHERE category NOT IN ('fuel', 'electricity')"));
  // Only empty strings are caught here; a NULL compares as unknown in SQL and would not be
  // counted.
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE service_items_json = '' OR positions_json = ''"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE has_cost = 0 AND amount <> 0"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE category = 'buy' AND has_cost = 1"), 10);
}

TEST_F(SeedInsert, NothingCommitsWithoutTheCaller) {
  insertFleet(false);
  EXPECT_EQ(count("SELECT count(*) FROM cars"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM car_assets"), 0);
}

TEST_F(SeedInsert, CarWithoutThumbnailGetsNoPhoto) {
  CarSpec car = demoFleet()[0];
  // The fleet's thumbnails are named after the car id, so a new id leaves the car without a
  // picture. The insert must still succeed and leave no document, asset or link behind.
  car.id = "nophoto";
  auto tx = db_->begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(insertCar(*tx, car, testing::frozenClock()));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count("SELECT count(*) FROM cars WHERE id = 'nophoto'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM car_assets"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM document_cars"), 0);
}

TEST_F(SeedInsert, DuplicateCarFailsWithItsName) {
  auto tx = db_->begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(insertCar(*tx, demoFleet()[0], testing::frozenClock()));
  // The second insert meets the id already written in the same, still open transaction. The error
  // must start with the car's name so that a failed seed run shows which row caused it.
  auto again = insertCar(*tx, demoFleet()[0], testing::frozenClock());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.starts_with("insert car Saab 900 S: ")) << again.error().message;
}

TEST(SeedPictures, EmbeddedAtTheirSizes) {
  struct Case {
    std::string name;
    int width, height;
  };
  std::vector<Case> cases = {{"seed_assets/q4etron-full.jpg", 2000, 1333}, {"seed_assets/e30-g1.jpg", 1200, 621},
                             {"seed_assets/9000-g3.jpg", 1000, 1500},     {"seed_assets/merct1-g3.jpg", 1500, 685},
                             {"seed_assets/saab-g1.jpg", 1500, 996}};
  // Every fleet car needs a thumbnail of exactly 400 by 267, while the full and gallery pictures
  // above differ in size.
  for (const auto& car : demoFleet()) cases.push_back({"seed_assets/" + car.id + "-thumb.jpg", 400, 267});
  for (const auto& c : cases) {
    auto data = embed::Find(c.name);
    ASSERT_TRUE(data) << c.name;
    auto size = image::headerSize(*data);
    ASSERT_TRUE(size) << c.name;
    EXPECT_EQ(*size, (image::Size{c.width, c.height})) << c.name;
  }
  // Counts all embedded pictures, including those whose size is not checked, so adding or removing
  // one means changing this number.
  EXPECT_EQ(embed::WithPrefix("seed_assets/").size(), 36u);
  EXPECT_FALSE(embed::Find("seed_assets/q4etron-g1.jpg"));
}

}  // namespace
}  // namespace movantra::seed
