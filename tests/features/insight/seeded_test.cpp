// The demo's cached narratives as the car page sees them: written under the
// page's own fingerprint, they are served as they are with AI off.
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/insight/service.hpp"
#include "features/insight/store.hpp"
#include "features/ledger/queries.hpp"
#include "seed/history.hpp"
#include "seed/journal.hpp"
#include "seed_testing.hpp"
#include "support.hpp"

namespace movantra::features::insight {
namespace {

// A file database filled with the demo fleet, and a service on top of it. The fingerprint passed
// in decides which hash the seeded narratives carry, and so whether a render accepts them.
// Comparing seeded() before and after shown() tells whether a render rewrote the row.
struct SeededFleet {
  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> writer;
  std::unique_ptr<InsightService> svc;

  explicit SeededFleet(const seed::NarrativeFingerprint& fingerprint) {
    seed::testing::pinZurich();
    writer = *db::Open(dir.file("movantra.db"));
    auto tx = writer->begin();
    EXPECT_TRUE(tx);
    EXPECT_TRUE(tx->exec("INSERT INTO profiles (id, name, is_default) VALUES ('collector', 'Sammlung', 0), "
                         "('pro', 'Geschäft', 0)"));
    auto clock = seed::testing::frozenClock();
    for (const auto& car : seed::demoFleet()) {
      EXPECT_TRUE(seed::insertCar(*tx, car, clock));
      EXPECT_TRUE(seed::insertCharges(*tx, car));
      EXPECT_TRUE(seed::insertEntries(*tx, car, clock));
    }
    EXPECT_TRUE(seed::seedImpairments(*tx));
    EXPECT_TRUE(seed::seedChargeMix(*tx));
    EXPECT_TRUE(seed::seedActivity(*tx, clock));
    // Goes last and in the same transaction: the fingerprint counts and sums entries, charges and
    // impairments, so cost rows added afterwards would leave the narratives with a stale hash.
    auto r = seed::seedCarInsights(*tx, fingerprint, clock);
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_TRUE(tx->commit());
    svc = std::make_unique<InsightService>(InsightDeps{.db = writer});
  }
  // The service stops first, so no background task is left using the pool when it closes.
  ~SeededFleet() {
    svc->stop();
    (void)writer->close();
  }

  // The cached German text; a failed query and a missing row both give an empty string.
  std::string seeded(std::string_view carID) {
    auto row = getCarInsight(*writer, carID, "de");
    return row && *row ? (*row)->Narrative : "";
  }
  // Renders as the page does, from a fresh analysis of the stored car. This is not a pure read:
  // when the cached hash does not match, the render writes a new row.
  std::string shown(std::string_view carID) {
    auto a = ledger::Queries(*writer).GetCarWithAnalysis(carID);
    EXPECT_TRUE(a) << carID;
    if (!a) return "";
    auto v = svc->carInsightView(i18n::Localizer("de"), *a, a->Rank > 0 ? 1 : 0);
    return v ? v->Narrative : "";
  }
};

const char* const kNarrated[] = {"530d", "saab", "q4etron", "superb"};

// Seeding and rendering have to arrive at the same hash by separate routes, narrativeHashFor here
// and the view's own calculation there. Any difference would replace the seeded text with the
// rule-based one.
TEST(SeededNarratives, ThePageServesThemWithAIOff) {
  SeededFleet f([](db::Conn& tx, std::string_view carID) { return narrativeHashFor(tx, carID, "de"); });
  for (const char* id : kNarrated) {
    std::string text = f.seeded(id);
    ASSERT_FALSE(text.empty()) << id;
    EXPECT_EQ(f.shown(id), text) << id;
    EXPECT_EQ(f.seeded(id), text) << id << ": the row stays";
  }
  // A car without a seeded row gets the rule-based text.
  EXPECT_EQ(f.seeded("e30"), "");
  EXPECT_FALSE(f.shown("e30").empty());
}

TEST(SeededNarratives, AnyOtherHashIsReplacedOnTheFirstRender) {
  // An empty function makes the seed fall back to a placeholder hash, which no calculated
  // fingerprint equals. The first render thus treats the row as outdated and overwrites it, so
  // both the shown and the stored text differ.
  SeededFleet f({});  // "seed-<id>-de"
  std::string text = f.seeded("saab");
  ASSERT_FALSE(text.empty());
  EXPECT_NE(f.shown("saab"), text);
  EXPECT_NE(f.seeded("saab"), text);
}

}  // namespace
}  // namespace movantra::features::insight
