// The journal of every fleet row with the clock frozen at 2026-03-01 12:00
// in Zurich, against golden files. MOVANTRA_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "seed/journal.hpp"
#include "seed_testing.hpp"

namespace movantra::seed {
namespace {

// The environment variable lets the tests run against another directory; without it the path is
// built from the source directory fixed at compile time.
std::string goldenDir() {
  const char* dir = std::getenv("MOVANTRA_SEED_GOLDEN_DIR");
  return dir ? dir : std::string(MOVANTRA_SOURCE_DIR) + "/tests/seed/golden";
}

// One line per entry, tab-separated, every field of the entry.
std::string render(const std::vector<SeedEntry>& entries) {
  std::string out =
      "date\tdescription\tcategory\tamount\tkm\tquantity\tunit\tdistance\tvendor\tprovenance\thas_cost\tprior_owner"
      "\tservice_items_json\tpositions_json\n";
  for (const auto& e : entries) {
    // The order must match the header above. A missing quantity or distance prints as "-", so it
    // stays distinct from a stored 0, and an amount of 65000 prints as 65000.00. Any change here
    // alters every golden file.
    out += fmt::format("{}\t{}\t{}\t{:.2f}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", e.date, e.description,
                       e.category, e.amount, e.km, e.quantity ? fmt::format("{:.1f}", *e.quantity) : "-", e.unit,
                       e.distance ? std::to_string(*e.distance) : "-", e.vendor, e.provenance, e.hasCost ? 1 : 0,
                       e.priorOwner ? 1 : 0, e.serviceItemsJSON, e.positionsJSON);
  }
  return out;
}

class SeedJournalGolden : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { testing::pinZurich(); }
};

TEST_P(SeedJournalGolden, MatchesGoldenFileAndRepeats) {
  const CarSpec& car = testing::fleetRow(GetParam());
  std::string first = render(buildEntries(car, testing::frozenClock()));
  // A second build with a new clock must give the same text, which would expose state carried over
  // from the first.
  std::string second = render(buildEntries(car, testing::frozenClock()));
  EXPECT_EQ(first, second);

  std::string path = goldenDir() + "/" + car.id + ".tsv";
  // Any value of the variable, even 0, switches to writing. The test then reports itself as
  // skipped, so a rewrite is not mistaken for a passed comparison.
  if (std::getenv("MOVANTRA_UPDATE_GOLDEN")) {
    // Binary mode on writing and reading keeps line ends byte for byte the same on every platform.
    // The temporary stream closes at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << first;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(first, want.str());
}

// The ids are listed by hand, so a new fleet row needs its id here and its own golden file.
INSTANTIATE_TEST_SUITE_P(Fleet, SeedJournalGolden,
                         ::testing::Values("saab", "e30", "9000", "merct1", "alpina", "530d", "q4etron", "r12",
                                           "superb", "i3"));

TEST(SeedJournal, ShapeOfTheLists) {
  testing::pinZurich();
  for (const auto& car : demoFleet()) {
    SCOPED_TRACE(car.id);
    auto entries = buildEntries(car, testing::frozenClock());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].description, "Kauf");
    EXPECT_EQ(entries[0].category, "buy");
    EXPECT_EQ(entries[0].date, car.own.buyDate);
    EXPECT_EQ(entries[0].amount, car.own.buyPrice);
    // Once set, this stays set: costed, costed, free passes, but costed, free, costed fails at the
    // third entry.
    bool inEvents = false;
    for (const auto& e : entries) {
      if (!e.hasCost) inEvents = true;
      EXPECT_EQ(e.hasCost, !inEvents) << e.description;  // the cost-free events come last
      // Dates are ISO strings, so comparing them as text gives calendar order.
      EXPECT_GE(e.date, car.own.buyDate) << e.description;
      EXPECT_LE(e.date, car.own.sold ? car.own.sellDate : std::string("2026-03-01")) << e.description;
    }
  }
  auto merc = buildEntries(testing::fleetRow("merct1"), testing::frozenClock());
  EXPECT_EQ(merc[1].description, "Wohnmobilausbau (Möbel, Küche, Sanitär, Elektrik)");
  EXPECT_TRUE(merc[1].hasCost);
  EXPECT_EQ(merc.back().description, "Verkauf");
  EXPECT_EQ(merc.back().amount, 65000);
  EXPECT_EQ(merc.back().km, 75000);

  CarSpec broken = testing::fleetRow("saab");
  // A day-first date does not parse as a purchase date, and buildEntries answers with an empty
  // list.
  broken.own.buyDate = "27.06.2012";
  EXPECT_TRUE(buildEntries(broken, testing::frozenClock()).empty());
}

}  // namespace
}  // namespace movantra::seed
