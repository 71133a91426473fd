/*
 * Builds rarity.db files with RarityBuilder and reads them back with plain SQL and with the tgdata
 * readers. The fixture writes a small tgdata.db, and every builder takes its generation map from
 * that file. Registrations, census snapshots and production figures go in through the Add calls,
 * and Finish writes the totals and closes the builder to further input. The tests cover a full run
 * with hand-counted figures, a build without input, the error texts and the optional cold archive.
 * Expected counts are tied to the fixture's four codes, so changing those codes changes the
 * numbers here too.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files.hpp"
#include "rarity_fixture.hpp"
#include "support.hpp"
#include "tgbuild/cold.hpp"
#include "tgbuild/raritybuild.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::censusFile;
using testing::genOf;
using testing::query;
using testing::tsv;
using testing::value;
using testing::writeFile;
using RarityRows = std::vector<std::vector<std::string>>;

// Month, day, hour, minute and second are 3, 4, 5, 6 and 7, all different, so two swapped fields
// would show up in generated_at.
const auto kBuiltAt = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
                      std::chrono::minutes{6} + std::chrono::seconds{7};

// The order of the members matters, since they are initialised from top to bottom: tg and out need
// dir, and golf and bmw are read from the database that tg has just written.
struct RarityBuild : ::testing::Test {
  TempDir dir;
  std::string tg = testing::writeRarityTGData(dir.path());
  std::string out = dir.file("rarity.db");
  std::string golf = genOf(tg, "1VA001"), bmw = genOf(tg, "1BM001");

  // Returns the full path, so a call can stand directly as an argument of an Add call. The error
  // tests build their expected messages from the same path.
  std::string file(const std::string& name, const std::string& bytes) {
    writeFile(dir.file(name), bytes);
    return dir.file(name);
  }
  // Each call makes a new builder for the same out path. "A" is the code that marks a used import.
  // The builder is moved out of the result because *b is an lvalue, and a plain return would ask
  // for a copy.
  RarityBuilder builder() {
    auto b = RarityBuilder::New(tg, out, {"A"});
    EXPECT_TRUE(b) << b.error().message;
    return std::move(*b);
  }
};

TEST_F(RarityBuild, FixtureRunWritesEveryTable) {
  // The equality below would also hold if both lookups found nothing and gave the same
  // placeholder, so that case is ruled out first. The sums further down add up both Golf codes
  // under one key.
  ASSERT_NE(golf, "<none>");
  ASSERT_EQ(golf, genOf(tg, "1VA002")) << "both Golf codes are one generation";
  auto b = builder();
  // Used-import codes: "A" and " A " are used imports, an empty one is new.
  auto regs = file("NEUZU-2024.txt", tsv({{"Typengenehmigungs-Nr", "Gebrauchtcode", "Erstinverkehrsetzung_Jahr"},
                                          {"1VA001", "", "2004"},
                                          {"1VA002", "A", "2006-03-01"},
                                          {"1va.001", " A ", "2005"},
                                          {"1BM001", "", ""},
                                          {"9ZZ999", "", "2001"}}));
  ASSERT_TRUE(b.AddRegistrations(regs));

  // An older census: twenty Golfs of 2004 and two BMWs.
  std::vector<std::vector<std::string>> older;
  for (int i = 0; i < 20; ++i) older.push_back({"1VA001", "001", "2004", "I", "ZH", "B"});
  older.push_back({"1BM001", "001", "1999", "I", "BE", "D"});
  older.push_back({"1BM001", "001", "1999", "I", "BE", "D"});
  auto first = b.AddStock("20200101", "BEST_ARCHIV-20200101.txt", file("a.txt", censusFile(older)));
  ASSERT_FALSE(first.error) << first.error->message;

  auto stock = b.AddStock("20240101", "BEST-20240101.txt",
                          file("b.txt", censusFile({
                                            {"1VA.001", "001", "2005", "I", "ZH", "B"},
                                            {"1va 002", "001", "2005", "I", "ZH", "B"},
                                            {"1VA001", "001", "", "I", "ZH", "B"},
                                            {"1BM001", "001", "199", "I", "BE", "D"},
                                            {"1VA001", "1", "2005", "I", "ZH", "B"},
                                            {"1VA001", "002", "2005", "I", "ZH", "B"},
                                            {"1VA001", "001", "2005", "A", "ZH", "B"},
                                            {"1VA001", "001", "2005", "", "ZH", "B"},
                                            {"", "001", "2005", "I", "ZH", "B"},
                                            {},
                                        })));
  ASSERT_FALSE(stock.error) << stock.error->message;
  EXPECT_EQ(stock.stats.FleetTotal, 10);
  EXPECT_EQ(stock.stats.Cars, 5) << "kinds 1 and 002 and statuses other than I are no cars";
  EXPECT_EQ(stock.stats.Mapped, 4);
  EXPECT_EQ(stock.stats.Generations, 2);
  // The cohorts are Golf 2005, Golf 0 and BMW 0. An empty year and the three-digit "199" both go
  // to year 0, so a car with an unusable year stays in the stock.
  EXPECT_EQ(stock.stats.CohortRows, 3);

  // 66 distinct unmapped codes: the first 64 keep their names, later new
  // ones go under "<other>", a held one still counts under its own.
  std::vector<std::vector<std::string>> unmapped;
  for (int i = 0; i < 66; ++i) unmapped.push_back({fmt::format("X{:02}", i), "001", "2010", "I", "VD", "B"});
  unmapped.push_back({"X00", "001", "2010", "I", "VD", "B"});
  auto none = b.AddStock("20250101", "BEST-20250101.txt", file("c.txt", censusFile(unmapped)));
  ASSERT_FALSE(none.error) << none.error->message;
  // That is 64 named codes plus "<other>", which takes X64 and X65. The second X00 row arrives
  // after the limit is reached and still raises X00 to 2.
  EXPECT_EQ(none.stats.Unmapped.size(), 65u);
  EXPECT_EQ(none.stats.Unmapped.at("<other>"), 2);
  EXPECT_EQ(none.stats.Unmapped.at("X00"), 2);
  EXPECT_EQ(none.stats.Unmapped.at("X63"), 1);
  EXPECT_FALSE(none.stats.Unmapped.contains("X64"));

  // The curated list: the first entry matching a generation wins; an entry
  // without patterns is skipped; the make is a bound value.
  auto map = ResolveProductionMap(tg, {{"Q1", "Golf", "VW", {"golf%"}},
                                       {"Q2", "Golf again", "VW", {"%OLF%", "GTI%"}},
                                       {"Q3", "BMW", "BMW", {}},
                                       {"Q4", "3 Series", "BMW", {"NOPE%", "320%"}},
                                       {"Q5", "any", "VW' OR '1'='1", {"%"}}});
  ASSERT_TRUE(map) << map.error().message;
  // Q1 takes the Golf although its pattern is in lower case, and Q2 comes too late for it. Q4
  // matches through its second pattern. The Fiat has to be absent: if the make of Q5 became part
  // of the SQL text, its "%" could match that generation as well.
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{golf, "Q1"}, {bmw, "Q4"}}));
  // The entry without an id is dropped. Of the two Q4 entries the later one stays in the table,
  // with "3 Series" and 7, while the production count includes both and comes to 3.
  ASSERT_TRUE(b.AddProduction({{"Q1", "Golf", 100}, {"", "nameless", 9}, {"Q4", "old", 5}, {"Q4", "3 Series", 7}},
                              *map));

  auto stats = b.Finish(kBuiltAt);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(stats->Registrations, 2);
  EXPECT_EQ(stats->StockSnapshots, 3);
  EXPECT_EQ(stats->Production, 3) << "a repeated entity counts twice";
  EXPECT_EQ(stats->ProductionMapped, 2);

  // "1va.001" is read as 1VA001, so the Golf has three registrations, one of them new, from 2004
  // to 2006 ("2006-03-01" gives 2006). The BMW has no year and gets 0 and 0, and 9ZZ999 has no
  // generation and leaves no row. The expected rows here and below rely on the golf key sorting
  // before the bmw key.
  EXPECT_EQ(query(out, "SELECT * FROM gen_registrations ORDER BY gen_key"),
            (RarityRows{{golf, "3", "1", "2004", "2006"}, {bmw, "1", "1", "0", "0"}}));
  EXPECT_EQ(query(out, "SELECT gen_key, stock FROM gen_stock WHERE snapshot = '20240101' ORDER BY gen_key"),
            (RarityRows{{golf, "3"}, {bmw, "1"}}));
  EXPECT_EQ(query(out, "SELECT gen_key, first_reg_year, stock FROM gen_stock_cohort WHERE snapshot = '20240101' "
                       "ORDER BY gen_key, first_reg_year"),
            (RarityRows{{golf, "0", "1"}, {golf, "2005", "2"}, {bmw, "0", "1"}}));
  // The status tally of the 2024 census adds up to 7, not 10: the two rows of another kind and the
  // empty row are left out before statuses are counted. Rows with status A or none are counted
  // there, though they are not cars.
  EXPECT_EQ(query(out, "SELECT * FROM census_snapshot ORDER BY snapshot"),
            (RarityRows{{"20200101", "BEST_ARCHIV-20200101.txt", "22", "22", "22", "2", R"({"I":22})", "{}"},
                        {"20240101", "BEST-20240101.txt", "10", "5", "4", "2", R"({"":1,"A":1,"I":5})",
                         R"({"\u003cblank\u003e":1})"},
                        {"20250101", "BEST-20250101.txt", "67", "67", "0", "0", R"({"I":67})",
                         value(out, "SELECT unmapped_json FROM census_snapshot WHERE snapshot = '20250101'")}}));
  EXPECT_EQ(value(out, "SELECT COUNT(*) FROM gen_stock WHERE snapshot = '20250101'"), "0");
  // The comparison above takes this cell from the file itself and so proves nothing about it. Its
  // text is checked here instead.
  auto unmappedJSON = value(out, "SELECT unmapped_json FROM census_snapshot WHERE snapshot = '20250101'");
  // The standard encoder's escapes of "<" and ">".
  EXPECT_EQ(unmappedJSON.substr(0, 36), R"({"\u003cother\u003e":2,"X00":2,"X01")");
  // Keys are written in byte order, so "<" comes before "X" and X63 is last. The lengths 36 and 8
  // are those of the expected pieces and must change with them.
  EXPECT_EQ(unmappedJSON.substr(unmappedJSON.size() - 8), R"("X63":1})");
  EXPECT_EQ(query(out, "SELECT * FROM wikidata_production ORDER BY q_id"),
            (RarityRows{{"Q1", "Golf", "100"}, {"Q4", "3 Series", "7"}}));
  EXPECT_EQ(query(out, "SELECT k, v FROM meta ORDER BY k"),
            (RarityRows{{"generated_at", "2026-03-04T05:06:07Z"},
                        {"production", "3"},
                        {"production_mapped", "2"},
                        {"registrations", "2"},
                        {"schema_version", "3"},
                        {"stock_snapshots", "3"}}));

  // The schema the readers rely on.
  struct Table {
    const char* name;
    // The column names in table order, joined by single spaces.
    const char* columns;
  };
  for (auto t : {Table{"gen_registrations", "gen_key regs_total regs_new year_from year_to"},
                 Table{"gen_stock", "gen_key snapshot stock"},
                 Table{"gen_stock_cohort", "gen_key snapshot first_reg_year stock"},
                 Table{"census_snapshot", "snapshot source rows_total cars cars_mapped gens status_json unmapped_json"},
                 Table{"wikidata_production", "q_id label produced"},
                 Table{"gen_production_map", "gen_key q_id"},
                 Table{"meta", "k v"}}) {
    std::string cols;
    for (const auto& r : query(out, std::string("PRAGMA table_info(") + t.name + ")")) cols += (cols.empty() ? "" : " ") + r[1];
    EXPECT_EQ(cols, t.columns) << t.name;
  }
  EXPECT_EQ(value(out, "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = 'ix_gen_stock_key'"),
            "gen_stock");

  // The landed readers see the file's figures: the census without mapped
  // cars has no gen_stock rows, so the reader counts two dates.
  auto rarity = tgdata::RarityDB::Open(out);
  ASSERT_TRUE(rarity) << rarity.error().message;
  EXPECT_EQ(rarity->StockSnapshotCount(), 2);
  auto signals = rarity->Lookup(golf);
  ASSERT_TRUE(signals);
  EXPECT_EQ(signals->RegsTotal, 3);
  EXPECT_EQ(signals->RegsNew, 1);
  EXPECT_EQ(signals->RegYearFrom, 2004);
  EXPECT_EQ(signals->RegYearTo, 2006);
  // The entries are in date order: 20 cars in the 2020 census, then 3 in the 2024 one.
  ASSERT_EQ(signals->Stock.size(), 2u);
  EXPECT_EQ(signals->Stock[0].Count, 20);
  EXPECT_EQ(signals->Stock[1].Count, 3);
  EXPECT_EQ(signals->Produced, 100);
  EXPECT_EQ(signals->ProducedSource, "Q1");
  auto tgdb = tgdata::DB::Open(tg);
  ASSERT_TRUE(tgdb) << tgdb.error().message;
  auto survivors = tgdata::Survivors(*tgdb, *rarity, 2000, 2010, 1, 8);
  ASSERT_TRUE(survivors);
  EXPECT_EQ(survivors->SnapshotFirst, "20200101");
  EXPECT_EQ(survivors->SnapshotLast, "20240101");
  EXPECT_EQ(survivors->Considered, 1) << "the BMW generation has no EU approval";
  ASSERT_EQ(survivors->Best.size(), 1u);
  EXPECT_EQ(survivors->Best[0].GenKey, golf);
  EXPECT_EQ(survivors->Best[0].StockFirst, 20);
  EXPECT_EQ(survivors->Best[0].StockLast, 3);
  // 3 of 20 cars are left, and 100 * 3 / 20 is 15.
  EXPECT_DOUBLE_EQ(survivors->Best[0].SurvivalPct, 15);
  (void)rarity->Close();
  (void)tgdb->Close();
}

// The output path already holds bytes that are no SQLite database. Finish succeeds only if the
// builder replaces that file instead of opening it.
TEST_F(RarityBuild, EmptyBuildIsAValidFile) {
  writeFile(out, "stale bytes");
  auto b = builder();
  auto stats = b.Finish(kBuiltAt);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(query(out, "SELECT k, v FROM meta WHERE k IN ('stock_snapshots', 'production', 'registrations') ORDER BY k"),
            (RarityRows{{"production", "0"}, {"registrations", "0"}, {"stock_snapshots", "0"}}));
  // These are the seven tables of the schema list in the first test, created even when nothing was
  // added.
  EXPECT_EQ(value(out, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "7");
}

TEST_F(RarityBuild, FailuresAndTheFinishedBuilder) {
  auto noPath = RarityBuilder::New("", out, {"A"});
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().message, "rarity build: TGDataPath is required");
  // SQLite takes a file of zero bytes for an empty database, so the failure comes when the
  // generation map is read, as the prefix shows. Here and below, rfind with position 0 and a
  // result of 0 means "starts with".
  auto noGen = RarityBuilder::New(file("empty.db", ""), out, {"A"});
  ASSERT_FALSE(noGen);
  EXPECT_EQ(noGen.error().message.rfind("gen map: ", 0), 0u) << noGen.error().message;
  auto missing = RarityBuilder::New(dir.file("absent.db"), out, {"A"});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent.db"))) << "tgdata.db is only read";

  auto b = builder();
  auto regs = b.AddRegistrations(dir.file("absent.txt"));
  ASSERT_FALSE(regs);
  EXPECT_EQ(regs.error().message.rfind("registrations " + dir.file("absent.txt") + ": ", 0), 0u);

  // A census header without the status column: nothing of it is counted.
  auto bad = file("bad.txt", "Typengenehmigungs-Nr\tFahrzeugart_Code\tErstinverkehrsetzung_Jahr\n1VA001\t001\t2004\n");
  auto stock = b.AddStock("20240101", "BEST-20240101.txt", bad);
  ASSERT_TRUE(stock.error);
  // The path appears twice in the message: first after "stock", then again in front of the header
  // error.
  EXPECT_EQ(stock.error->message.rfind("stock " + bad + ": " + bad + ": census header: required column(s) unresolved: "
                                       "reg_status_code",
                                       0),
            0u)
      << stock.error->message;

  // The two failed Add calls don't end the build. Finish still writes a valid file, and the
  // rejected census isn't counted as a snapshot.
  ASSERT_TRUE(b.Finish(kBuiltAt));
  EXPECT_EQ(value(out, "SELECT v FROM meta WHERE k = 'stock_snapshots'"), "0");
  auto again = b.Finish(kBuiltAt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "rarity build: already finished");
  // A finished builder answers before it looks at its arguments: the same bad census gave a header
  // error above, and even an empty production list is refused.
  EXPECT_EQ(b.AddRegistrations(bad).error().message, "rarity build: already finished");
  EXPECT_EQ(b.AddStock("20240101", "x", bad).error->message, "rarity build: already finished");
  EXPECT_EQ(b.AddProduction({}, {}).error().message, "rarity build: already finished");
  EXPECT_TRUE(b.Close()) << "Close after Finish is a no-op";
}

TEST_F(RarityBuild, ColdArchiveTakesTheInServiceCars) {
  auto cold = ColdCensus::Open(dir.file("cold.db"));
  ASSERT_TRUE(cold) << cold.error().message;
  auto b = builder();
  // The builder gets a pointer to the archive, so cold has to stay alive while censuses are added.
  // It is declared before the builder and therefore destroyed after it.
  b.WithColdArchive(&*cold);
  // No efficiency or body column: those cells are empty.
  auto r1 = b.AddStock("20240101", "BEST-20240101.txt",
                       file("a.txt", censusFile({{"1VA.001", "001", "2005", "I", "ZH", "B"},
                                                 {"1va 001", "001", "2005-06", "I", "ZH", "B"},
                                                 {"1VA001", "001", "2005", "A", "ZH", "B"},
                                                 {"1VA001", "002", "2005", "I", "ZH", "B"},
                                                 {"9ZZ", "001", "", "I", "GR", "D"}})));
  ASSERT_FALSE(r1.error) << r1.error->message;
  auto r2 = b.AddStock("20250101", "BEST-20250101.txt", file("b.txt", censusFile({{"1VA001", "001", "2005", "I", "ZH", "B"}})));
  ASSERT_FALSE(r2.error) << r2.error->message;
  ASSERT_TRUE(b.Finish(kBuiltAt));
  // The first census gives two cells: 1VA001 with a count of 2, because both spellings and both
  // "2005" and "2005-06" fall together, and 9ZZ, which is kept without a generation and with year
  // 0. The rows with status A and kind 002 are left out. The second census adds one cell, since
  // the snapshot is part of the key.
  EXPECT_EQ(cold->Cells(), 3);
  // The archive is finished separately, after the builder, with the list of its snapshots.
  ASSERT_TRUE(cold->Finish({"20240101", "20250101"}));
  const auto path = dir.file("cold.db");
  EXPECT_EQ(query(path, "SELECT * FROM census_cold ORDER BY snapshot, tg_code"),
            (RarityRows{{"20240101", "1VA001", "2005", "ZH", "B", "", "", "", "", "2"},
                        {"20240101", "9ZZ", "0", "GR", "D", "", "", "", "", "1"},
                        {"20250101", "1VA001", "2005", "ZH", "B", "", "", "", "", "1"}}));
}

}  // namespace
}  // namespace movantra::tgbuild
