// The real-world and survivors rankings on small realworld.db, tgdata.db
// and rarity.db files: the parameters and their bounds, the answers without
// the data, and the caches (what they keep, when they read again).
#include "features/publicapi/survivors.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "fixture.hpp"
#include "refs_fixture.hpp"

namespace movantra::features::publicapi {
namespace {

using tgdata::testing::realworldSchema;
using tgdata::testing::RefFile;
using tgdata::testing::rwInsert;
using tgdata::testing::TGFile;

// Checks the two rankings, real-world consumption and surviving stock, through their routes. Each
// fixture fills database files with rows, then opens and publishes them, after which get() asks
// the route and the JSON is compared. Both routes keep finished reports in a cache keyed by the
// request: one entry for the real-world ranking, up to 65 for the survivors. The cache tests
// therefore depend on the order of their requests, and they either change the file behind the
// cache or ask for its size.
constexpr const char* kRWNote = "Europäische Kommission, JRC / EEA – OBFCM (CC BY 4.0)";

// Changes the file through a connection of its own while the routes have it published, which lets
// a test tell a cached answer from a new read. It returns nothing because ASSERT_EQ leaves the
// function with a plain return.
void execOn(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(raw);
}

// The last value of each row is the ratio of real to official consumption: 1.20 is reported as 20
// % excess and 2.5 as 150 %.
std::string rwClasses() {
  return "INSERT INTO rw_class VALUES ('PETROL', 'M', 1, 6, 7, 1.20), ('PETROL/ELECTRIC', 'P', 1, 2, 5, 2.5);\n";
}

// Holds a realworld.db whose rows are added first and published afterwards, so that a test can
// choose what is in the file or leave it unpublished.
class PublicRealWorld : public testing::PublicAPI {
 protected:
  // 25 petrol groups G0.. at ratios 1.20 + i/100, a plug-in, and the meta rows.
  RefFile& groups(bool withClasses = true) {
    // Without the class rows the report cannot be read, which the cache test uses to get a failed
    // read from a published file.
    if (withClasses) rw_.sql(rwClasses());
    // G0 at 1.20 has the least excess and G24 at 1.44 the most, so the names at both ends of the
    // ranking are known.
    for (int i = 0; i < 25; ++i)
      rw_.sql(rwInsert({.name = "G" + std::to_string(i), .n = 2000, .ratio = 1.20 + i / 100.0}));
    rw_.sql(rwInsert({.name = "PHEV A", .fuel = "PETROL/ELECTRIC", .mode = "P", .n = 3000, .ratio = 2.0, .eds = 60}))
        .sql("INSERT INTO meta VALUES ('source', 'EEA'), ('reporting_years', '2021-2023'), "
             "('schema_version', '2'), ('source_sha256', 'abc');\n");
    return rw_;
  }
  void publish() { tgdata::PublishRealWorld(rw_.open<tgdata::RealWorldDB>()); }
  RefFile rw_{"realworld.db", realworldSchema(tgdata::testing::Layout::Current)};
};

TEST_F(PublicRealWorld, WithoutTheDataset) {
  auto w = get("/realworld");
  // An absent dataset is not an error: the status stays 200 and "message" gives the reason. The
  // caveats, citation and licence are sent even so.
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.headers.get("Cache-Control"), "public, max-age=3600");
  auto j = ordered(w);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_version", "found", "message", "caveats", "source_note", "citation",
                                            "licence", "provenance"}));
  EXPECT_EQ(j["found"], false);
  EXPECT_EQ(j["message"], "no_dataset");
  EXPECT_EQ(j["caveats"], nlohmann::ordered_json({"not_swiss", "not_per_car", "not_current"}));
  EXPECT_EQ(j["source_note"], kRWNote);
  EXPECT_FALSE(j["citation"].get<std::string>().empty());
  EXPECT_EQ(j["licence"], "CC BY 4.0");
  EXPECT_EQ(j["provenance"], nlohmann::ordered_json({{"note", kRWNote}}));
}

TEST_F(PublicRealWorld, LimitsAndMinimum) {
  groups();
  publish();
  struct Case {
    std::string query;
    size_t perSide;
    int minPopulation;
  };
  // A limit outside 1 to 50, or one that is no number, gives the default of 10 and is not cut to
  // the nearest bound. 50 itself is accepted, but 25 groups give only 25 / 2 = 12 a side. A
  // minimum of 50 falls back to 1000, while 1500 is taken and still lies below the 2000 vehicles
  // of each group.
  for (const auto& c : std::vector<Case>{
           {"", 10, 1000},
           {"limit=0", 10, 1000},
           {"limit=51", 10, 1000},
           {"limit=x", 10, 1000},
           {"limit=3", 3, 1000},
           {"limit=50", 12, 1000},
           {"min_n=50", 10, 1000},
           {"min_n=1500&limit=2", 2, 1500},
       }) {
    auto j = json(get("/realworld?" + c.query));
    ASSERT_EQ(j["found"], true) << c.query;
    EXPECT_EQ(j["best"].size(), c.perSide) << c.query;
    EXPECT_EQ(j["worst"].size(), c.perSide) << c.query;
    EXPECT_EQ(j["min_population"], c.minPopulation) << c.query;
  }
  auto j = ordered(get("/realworld?limit=2"));
  EXPECT_EQ(j["reporting_years"], "2021-2023");
  // The file has 26 rows, but the plug-in is listed on its own and not counted among those ranked.
  EXPECT_EQ(j["considered"], 25);
  EXPECT_EQ(j["provenance"], nlohmann::ordered_json({{"schema_version", "2"}, {"source", "EEA"},
                                                     {"source_sha256", "abc"}, {"note", kRWNote}}));
  auto& best = j["best"][0];
  EXPECT_EQ(best["name"], "G0");
  // The ratio 1.20 of G0 gives (1.20 - 1) * 100 = 20.
  EXPECT_EQ(best["excess_pct"], 20);
  EXPECT_EQ(best["vehicles"], 2000);
  EXPECT_EQ(best["make"], "Volkswagen") << "from the manufacturer names";
  EXPECT_EQ(j["worst"][0]["name"], "G24");
  EXPECT_EQ(j["plug_ins"][0]["name"], "PHEV A");
  EXPECT_EQ(j["plug_ins"][0]["electric_share_pct"], 60);
  EXPECT_EQ(j["class_norms"], nlohmann::ordered_json::parse(R"([{"fuel":"PETROL","mode":"M","excess_pct":20.0},
    {"fuel":"PETROL/ELECTRIC","mode":"P","excess_pct":150.0}])"));
  EXPECT_FALSE(j["method"].empty());
}

TEST_F(PublicRealWorld, TheCacheKeepsOneSuccessfulRead) {
  // No class medians yet: the read fails and is not kept.
  groups(false);
  publish();
  EXPECT_EQ(json(get("/realworld"))["message"], "no_dataset");
  // The medians are added to the file already published. The next answer can only be found if the
  // failed read was not kept.
  execOn(rw_.path(), rwClasses());
  EXPECT_EQ(json(get("/realworld"))["found"], true) << "a failed read is read again";

  // The same request is served from the entry; another one reads again.
  execOn(rw_.path(), "DELETE FROM rw_type WHERE name = 'G0';");
  // G0 is gone from the file, so seeing it here proves that the answer came from the cache.
  EXPECT_EQ(json(get("/realworld"))["best"][0]["name"], "G0");
  // Another limit is another key: the file is read again, G0 is missing, and this report takes the
  // place of the first.
  EXPECT_EQ(json(get("/realworld?limit=3"))["best"][0]["name"], "G1");
  EXPECT_EQ(json(get("/realworld"))["best"][0]["name"], "G1") << "one entry: the first key was replaced";
}

// Generations of model year 1995 (and one of 2005), one M1 code each, with
// their census stock.
class PublicSurvivors : public testing::PublicAPI {
 protected:
  // Adds one code with its link to the generation and the generation itself, which runs for six
  // more years: 1995 to 2001. The counter keeps the codes distinct within a test.
  void generation(const std::string& key, const std::string& model, int64_t year = 1995) {
    std::string code = "1S" + std::to_string(++codes_);
    tg_.add({.code = code, .make = "VW", .model = model, .year = year});
    tg_.sql(fmt::format("INSERT INTO tg_gen VALUES ('{}', '{}');\n", code, key));
    tg_.sql(fmt::format("INSERT INTO tg_generation VALUES ('{}', 'eu', {}, {}, 0, 1);\n", key, year, year + 6));
  }
  static std::string stock(const std::string& key, const std::string& date, int64_t n) {
    return fmt::format("INSERT INTO gen_stock VALUES ('{}', '{}', {});\n", key, date, n);
  }
  // Fills both files before opening them; the generation key links the stock in rarity.db to the
  // vehicles in tgdata.db.
  void publish(bool threeCensuses = true) {
    for (int i = 0; i < 10; ++i) {
      std::string key = fmt::format("e:g{}", i);
      generation(key, "M" + std::to_string(i));
      // Each generation starts with 1000 cars and keeps 50 fewer than the one before: M0 has 900
      // left (90 %), M9 has 450 (45 %).
      rarity_.sql(stock(key, "20110101", 1000)).sql(stock(key, "20240101", 900 - 50 * i));
      // M3 gets no figure for 2017, so its series has a gap in the middle.
      if (threeCensuses && i != 3) rarity_.sql(stock(key, "20170101", 950));
    }
    // This one starts in 2005, outside the default cohort of 1990 to 1999, and must not be counted
    // there.
    generation("e:late", "LATE", 2005);
    rarity_.sql(stock("e:late", "20110101", 1000)).sql(stock("e:late", "20240101", 990));
    tgdata::Publish(tg_.open());
    tgdata::PublishRarity(rarity_.open<tgdata::RarityDB>());
  }
  TGFile tg_;
  RefFile rarity_{"rarity.db", tgdata::testing::kRaritySchema};
  int codes_ = 0;
};

TEST_F(PublicSurvivors, WithoutTheData) {
  auto j = ordered(get("/survivors"));
  // Comparing the text itself checks the order of the fields as well as which are left out.
  EXPECT_EQ(j.dump(), R"({"api_version":1,"found":false,"message":"no_census",)"
                      R"("source_note":"Quelle: ASTRA / opendata.swiss","provenance":{"schema_version":0,)"
                      R"("note":"Quelle: ASTRA / opendata.swiss"}})");
  EXPECT_EQ(survivorsCacheSize(), 0u) << "no report, nothing kept";
}

TEST_F(PublicSurvivors, CohortsAndLimits) {
  publish();
  struct Case {
    std::string query;
    std::string message;
    int from, to;
    size_t perSide;
  };
  // 1980 to 2010 is the widest span let through; one more year is too wide. Years in reverse,
  // before 1900 or after 2100 are a bad cohort, while 2000 to 2001 is a proper one in which no
  // generation starts. Limits of 0 and 30 give the default of 8. With 25 both sides list all ten
  // generations, so unlike in the real-world ranking the same one may stand on both sides.
  for (const auto& c : std::vector<Case>{
           {"", "", 1990, 1999, 8},
           {"from=abc&to=&limit=", "", 1990, 1999, 8},
           {"from=1980&to=2011", "cohort_too_wide", 0, 0, 0},
           {"from=1980&to=2010", "", 1980, 2010, 8},
           {"from=1990&to=1985", "bad_cohort", 0, 0, 0},
           {"from=1899&to=1905", "bad_cohort", 0, 0, 0},
           {"from=2101&to=2105", "bad_cohort", 0, 0, 0},
           {"from=2000&to=2001", "no_census", 0, 0, 0},
           {"limit=30", "", 1990, 1999, 8},
           {"limit=0", "", 1990, 1999, 8},
           {"limit=3", "", 1990, 1999, 3},
           {"limit=25", "", 1990, 1999, 10},
       }) {
    auto w = get("/survivors?" + c.query);
    EXPECT_EQ(w.code, 200) << c.query;
    auto j = json(w);
    EXPECT_EQ(j.value("message", ""), c.message) << c.query;
    EXPECT_EQ(j["found"], c.message.empty()) << c.query;
    EXPECT_EQ(j["source_note"], "Quelle: ASTRA / opendata.swiss");
    EXPECT_EQ(j["provenance"]["schema_version"], 3);
    // An answer with a message has no ranking to compare, but its status, source note and
    // provenance were checked above.
    if (!c.message.empty()) continue;
    EXPECT_EQ(j["cohort_from"], c.from) << c.query;
    EXPECT_EQ(j["cohort_to"], c.to) << c.query;
    EXPECT_EQ(j["best"].size(), c.perSide) << c.query;
    EXPECT_EQ(j["worst"].size(), c.perSide) << c.query;
  }
  auto j = ordered(get("/survivors"));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_version", "found", "census_from", "census_to", "cohort_from",
                                            "cohort_to", "considered", "best", "worst", "census_dates", "method",
                                            "source_note", "provenance"}));
  // The census dates are full days in the file; the range is given in years.
  EXPECT_EQ(j["census_from"], "2011");
  EXPECT_EQ(j["census_to"], "2024");
  EXPECT_EQ(j["considered"], 10);
  EXPECT_EQ(j["method"], nlohmann::ordered_json({"passenger_only", "eu_generations_only", "not_on_sale", "min_stock",
                                                 "observation_not_experiment"}));
  EXPECT_EQ(j["census_dates"], nlohmann::ordered_json({"20110101", "20170101", "20240101"}));
  // 900 of 1000 cars left give 90.0, and the three stock figures stand in the order of
  // "census_dates".
  EXPECT_EQ(j["best"][0], nlohmann::ordered_json::parse(R"({"make":"VW","model":"M0","year_from":1995,
    "year_to":2001,"stock_first":1000,"stock_last":900,"survival_pct":90.0,"stock":[1000,950,900]})"));
  // The worst list starts with M9, so index 6 is M3, with 900 - 50 * 3 = 750 cars left.
  EXPECT_EQ(j["worst"][6]["model"], "M3");
  EXPECT_EQ(j["worst"][6]["stock"], nlohmann::ordered_json({1000, nullptr, 750})) << "no figure at one census";
}

TEST_F(PublicSurvivors, TwoCensusDatesGiveNoSeries) {
  // Leaves out the census of 2017. The first and last figures still give a ranking, but both the
  // dates and the series per model are dropped.
  publish(false);
  auto j = json(get("/survivors"));
  ASSERT_EQ(j["found"], true);
  EXPECT_FALSE(j.contains("census_dates"));
  for (auto& s : j["best"]) EXPECT_FALSE(s.contains("stock"));
}

TEST_F(PublicSurvivors, TheCacheIsEmptiedPastSixtyFour) {
  publish();
  // 65 distinct keys are stored; the 66th empties the table first.
  int stored = 0;
  // The 66 keys are 25 limits each for 1990 and 1991 and 16 for 1992. All limits are in the
  // accepted range and each cohort includes 1995, so each request finds a report and is kept under
  // a key of its own.
  for (int from = 1990; from <= 1995 && stored < 66; ++from)
    for (int limit = 1; limit <= 25 && stored < 66; ++limit) {
      ASSERT_EQ(json(get(fmt::format("/survivors?from={}&to=1999&limit={}", from, limit)))["found"], true);
      ++stored;
      // The size is compared only up to 65, since the 66th request leaves a single entry, checked
      // after the loop.
      if (stored <= 65) {
        EXPECT_EQ(survivorsCacheSize(), size_t(stored));
      }
    }
  ASSERT_EQ(stored, 66);
  EXPECT_EQ(survivorsCacheSize(), 1u);
  get("/survivors?from=2000&to=2001");
  EXPECT_EQ(survivorsCacheSize(), 1u) << "no report is kept";
}

// Unlike publicInt, this one drops blanks around the number. Other text gives the fallback, here
// 7, and no leading part is used: "1.5" does not become 1, nor "12x" 12.
TEST(PublicRankingHelpers, WholeNumbers) {
  for (auto [text, want] : std::vector<std::pair<std::string, int64_t>>{
           {"12", 12}, {" 12 ", 12}, {"-3", -3}, {"1.5", 7}, {"", 7}, {"x", 7}, {"12x", 7}})
    EXPECT_EQ(atoiDefault(text, 7), want) << text;
}

}  // namespace
}  // namespace movantra::features::publicapi
