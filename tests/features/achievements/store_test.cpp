/*
 * Exercises the stored badge rows on a database file that is opened anew for each test in its own
 * temporary directory. Rows go in through Record, and their times are then overwritten with plain
 * SQL, since rows written within the same second could not show the order of the reads. Results
 * are compared as short strings of badge and subject. Some expectations rest on row ids that rise
 * in the order of insertion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/achievements/store.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "support.hpp"

using namespace movantra;
using namespace movantra::features::achievements;

namespace {

class AchievementStore : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use the pool
  // without checking it.
  void SetUp() override {
    auto w = db::Open(dir.file("movantra.db"));
    ASSERT_TRUE(w) << w.error().message;
    db = *w;
  }

  // Demands a new row: Record yields an error, or true for a row written and false for a badge
  // already held. A failure leaves this helper but not the calling test.
  void record(const std::string& profile, const std::string& badge, const std::string& kind,
              const std::string& subject, const std::string& context = "") {
    auto r = Record(*db, profile, badge, kind, subject, context);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(*r) << badge;
  }

  void set(const std::string& sql) {
    auto r = db->exec(sql);
    ASSERT_TRUE(r) << r.error().message;
  }

  // "profile/badge/subject" of every row, in id order.
  std::vector<std::string> all() {
    std::vector<std::string> out;
    auto rows = db->query("SELECT profile_id, achievement_id, subject_id FROM achievements ORDER BY id");
    EXPECT_TRUE(rows);
    // A read error ends the loop just as the last row does.
    while (rows && rows->next().value_or(false))
      out.push_back(rows->get<std::string>(0) + "/" + rows->get<std::string>(1) + "/" + rows->get<std::string>(2));
    return out;
  }

  // The message is built only when the expectation fails, so error() is not called on a good
  // result. The test carries on after that, hence the second check before the rows are read.
  std::vector<std::string> ids(const Result<std::vector<Row>>& rows) {
    std::vector<std::string> out;
    EXPECT_TRUE(rows) << rows.error().message;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.AchievementID + "/" + r.SubjectID);
    return out;
  }

  // Declared before the pool, so it is destroyed after the pool's handle has been let go.
  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> db;
};

using V = std::vector<std::string>;

TEST_F(AchievementStore, RecordKeepsTheFirstRowAndStoresAnEmptyContextAsNull) {
  record("p1", "car_km_100k", "car", "c1", "100000");
  set("UPDATE achievements SET unlocked_at = '2021-03-04 05:06:07'");
  // Offers a newer context, 120000. The answer is false, and the checks below find the old 100000
  // and the 2021 time untouched.
  auto again = Record(*db, "p1", "car_km_100k", "car", "c1", "120000");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(*again);
  // The unique index spans profile, badge and subject id, not the kind.
  again = Record(*db, "p1", "car_km_100k", "fleet", "c1", "");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // A badge already held writes nothing: no commit moves the kept reads on.
  const uint64_t generation = db::writeGeneration();
  ASSERT_TRUE(Record(*db, "p1", "car_km_100k", "car", "c1", ""));
  EXPECT_EQ(db::writeGeneration(), generation);
  record("p1", "held_value", "car", "c1");

  auto rows = ProfileRows(*db, "p1");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  // ProfileRows lists the newest first. The car_km_100k row was set back to 2021, so it comes
  // last, and held_value, recorded just now, is in front.
  const Row& first = rows->back();
  EXPECT_EQ(first.AchievementID, "car_km_100k");
  EXPECT_EQ(first.ProfileID, "p1");
  EXPECT_EQ(first.SubjectKind, "car");
  EXPECT_EQ(first.Context, "100000");
  EXPECT_EQ(model::formatSQLiteTime(first.UnlockedAt), "2021-03-04 05:06:07");
  EXPECT_FALSE(first.Seen);
  EXPECT_EQ(rows->front().Context, "");
  // An empty context reads back as an empty string, so only a direct query can show that the
  // column holds NULL.
  auto nulls = db->queryValue<int64_t>("SELECT count(*) FROM achievements WHERE context IS NULL");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, 1);
}

TEST_F(AchievementStore, PruneDeletesOnlyTheGivenIdsOfOneSubject) {
  for (const char* badge : {"car_km_100k", "car_km_300k", "held_value"}) record("p1", badge, "car", "c1");
  for (const char* badge : {"car_km_300k", "held_value"}) record("p1", badge, "car", "c2");
  record("p2", "held_value", "car", "c1");
  record("p1", "fleet_count_3", "fleet", "p1");

  auto none = pruneMilestones(*db, "p1", "car", "c1", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  auto other = pruneMilestones(*db, "p1", "fleet", "c1", {"car_km_300k", "held_value"});
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, 0) << "the kind is part of the subject";

  // Three ids are given but two rows go, since car_odo_400k was not recorded. The same badges of
  // c2 and of profile p2 must survive.
  auto pruned = pruneMilestones(*db, "p1", "car", "c1", {"car_km_300k", "held_value", "car_odo_400k"});
  ASSERT_TRUE(pruned) << pruned.error().message;
  EXPECT_EQ(*pruned, 2);
  EXPECT_EQ(all(), (V{"p1/car_km_100k/c1", "p1/car_km_300k/c2", "p1/held_value/c2", "p2/held_value/c1",
                      "p1/fleet_count_3/p1"}));

  // A pruned milestone that is reached again comes back as a new, unseen row.
  record("p1", "held_value", "car", "c1");
  // Unseen rows come oldest first, with ties going to the lower id, so the row just written is the
  // last one.
  auto unseen = UnseenRows(*db, "p1");
  ASSERT_TRUE(unseen);
  EXPECT_FALSE(unseen->back().Seen);
  EXPECT_EQ(unseen->back().AchievementID, "held_value");
}

TEST_F(AchievementStore, MarkSeenKeepsTheFirstSeenTime) {
  record("p1", "car_odo_100k", "car", "c1");
  auto rows = UnseenRows(*db, "p1");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  int64_t id = rows->front().ID;

  ASSERT_TRUE(MarkSeen(*db, id));
  EXPECT_TRUE(ids(UnseenRows(*db, "p1")).empty());
  set("UPDATE achievements SET seen_at = '2022-01-01 00:00:00'");
  // The seen time was moved to 2022 beforehand, so a second call that wrote the current time would
  // show up below.
  ASSERT_TRUE(MarkSeen(*db, id));
  EXPECT_TRUE(MarkSeen(*db, id + 100)) << "an unknown id changes nothing";
  auto seenAt = db->queryValue<std::string>("SELECT seen_at FROM achievements WHERE id = ?", id);
  ASSERT_TRUE(seenAt);
  EXPECT_EQ(*seenAt, "2022-01-01 00:00:00");
  auto profile = ProfileRows(*db, "p1");
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->front().Seen);
}

TEST_F(AchievementStore, NamedReadsSelectAndOrderTheirRows) {
  record("p1", "car_km_100k", "car", "c1");
  record("p1", "car_odo_100k", "car", "c1");
  record("p1", "car_odo_100k", "car", "c2");
  record("p1", "fleet_count_3", "fleet", "c1");  // a fleet whose profile id equals a vehicle id
  record("p2", "car_km_100k", "car", "c1");
  set("UPDATE achievements SET unlocked_at = '2024-01-01 00:00:00'");
  set("UPDATE achievements SET unlocked_at = '2023-01-01 00:00:00' WHERE achievement_id = 'car_odo_100k' AND "
      "subject_id = 'c2'");
  // Id 2 is the second row recorded, car_odo_100k of c1.
  ASSERT_TRUE(MarkSeen(*db, 2));

  // Unseen rows rise by unlock time and then by id: the 2023 row first, then ids 1 and 4. The
  // profile list is the exact reverse order, newest and highest id first: 4, 2, 1, then 3.
  EXPECT_EQ(ids(UnseenRows(*db, "p1")), (V{"car_odo_100k/c2", "car_km_100k/c1", "fleet_count_3/c1"}));
  EXPECT_EQ(ids(ProfileRows(*db, "p1")),
            (V{"fleet_count_3/c1", "car_odo_100k/c1", "car_km_100k/c1", "car_odo_100k/c2"}));
  // The fleet row with subject c1 is absent, because this read also filters on the kind.
  EXPECT_EQ(ids(CarRows(*db, "p1", "c1")), (V{"car_odo_100k/c1", "car_km_100k/c1"}));
  // The quotes must be taken as part of the value; spliced into the statement they would match
  // other rows.
  EXPECT_EQ(ids(CarRows(*db, "p1", "c1' OR '1'='1")), V{});
  EXPECT_EQ(ids(ProfileRows(*db, "p3")), V{});
}

TEST_F(AchievementStore, DatabaseErrorsComeBackAndNoIdsRunNothing) {
  record("p1", "car_km_100k", "car", "c1");
  // The pool object lives on while its statements fail. Pruning with an empty list still succeeds,
  // which shows that it returns before it reaches the database.
  ASSERT_TRUE(db->close());
  auto none = pruneMilestones(*db, "p1", "car", "c1", {});
  ASSERT_TRUE(none) << "no statement runs for no ids";
  EXPECT_EQ(*none, 0);
  EXPECT_FALSE(pruneMilestones(*db, "p1", "car", "c1", {"car_km_100k"}));
  EXPECT_FALSE(Record(*db, "p1", "car_odo_100k", "car", "c1", ""));
  EXPECT_FALSE(MarkSeen(*db, 1));
  auto rows = UnseenRows(*db, "p1");
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().is(db::kClosed)) << rows.error().message;
}

}  // namespace
