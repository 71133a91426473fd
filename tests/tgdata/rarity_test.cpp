#include <gtest/gtest.h>

#include "refs_fixture.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {
namespace {

using testing::RefFile;
using testing::kRaritySchema;

std::string stock(const std::string& key, const std::string& date, int64_t n) {
  return fmt::format("INSERT INTO gen_stock VALUES ('{}', '{}', {});\n", key, date, n);
}

TEST(RarityLookup, WhatIsKnownOfAGeneration) {
  RefFile f("rarity.db", kRaritySchema);
  f.sql("INSERT INTO gen_registrations VALUES ('e:regs', 25, 20, 1998, NULL);\n")
      .sql("INSERT INTO gen_registrations VALUES ('e:all', 120, 3, 1970, 1990);\n")
      .sql(stock("e:all", "20230101", 800) + stock("e:all", "20110101", 1000) +
           "INSERT INTO gen_stock VALUES ('e:all', '20150101', NULL);\n")
      .sql("INSERT INTO gen_production_map VALUES ('e:all', 'Q188930'), ('e:prod', 'Q1');\n")
      .sql("INSERT INTO wikidata_production VALUES ('Q188930', 'Golf I', 6800000), ('Q1', NULL, 1);\n");
  auto db = f.open<RarityDB>();
  auto regs = db.Lookup("e:regs");
  ASSERT_TRUE(regs);
  EXPECT_EQ(regs->RegsTotal, 25);
  EXPECT_EQ(regs->RegsNew, 20);
  EXPECT_EQ(regs->RegYearTo, 0);
  EXPECT_TRUE(regs->Stock.empty());
  EXPECT_EQ(regs->Badge(), 1);
  auto all = db.Lookup("e:all");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->Stock.size(), 2u) << "the NULL count is skipped";
  EXPECT_EQ(all->Stock[0].Date, "20110101");
  EXPECT_EQ(all->Stock[1].Count, 800);
  EXPECT_EQ(all->Produced, 6800000);
  EXPECT_EQ(all->ProducedSource, "Q188930");
  EXPECT_EQ(all->ProducedName, "Golf I");
  EXPECT_EQ(all->Badge(), 2);
  EXPECT_FALSE(all->Preserved()) << "lost 20 %";
  auto prod = db.Lookup("e:prod");
  ASSERT_TRUE(prod) << "a production row alone is enough";
  EXPECT_EQ(prod->Produced, 1);
  EXPECT_EQ(prod->ProducedName, "");
  EXPECT_EQ(prod->Badge(), 2);
  EXPECT_FALSE(db.Lookup("e:none"));
  EXPECT_FALSE(db.Lookup(""));
  EXPECT_FALSE(RarityDB().Lookup("e:all"));
}

TEST(RaritySignals, PreservedAndBadge) {
  auto signals = [](std::vector<int64_t> counts, int64_t produced, int64_t regs = 0) {
    RaritySignals s;
    int i = 0;
    for (auto c : counts) s.Stock.push_back({"2011010" + std::to_string(++i), c});
    s.Produced = produced;
    s.RegsTotal = regs;
    return s;
  };
  EXPECT_TRUE(signals({1000, 950, 900}, 5).Preserved());
  EXPECT_FALSE(signals({1000, 899}, 5).Preserved());
  EXPECT_FALSE(signals({1000}, 5).Preserved());
  EXPECT_FALSE(signals({1000, 1000}, 0).Preserved());
  EXPECT_FALSE(signals({0, 1000}, 5).StockDelta().second);
  EXPECT_DOUBLE_EQ(signals({1000, 900}, 0).StockDelta().first, -10);
  EXPECT_EQ(signals({}, 1).Badge(), 2);
  EXPECT_EQ(signals({}, 0, 25).Badge(), 1);
  EXPECT_EQ(signals({}, 0, 26).Badge(), 0);
  EXPECT_EQ(signals({}, 0, 0).Badge(), 0);
}

// Generations g000.. with one M1 code each in tgdata.db, first year 2004.
struct SurvivorFiles {
  testing::TGFile tg;
  RefFile rarity{"rarity.db", kRaritySchema};
  void generation(const std::string& key, const std::string& model, int64_t year = 2004) {
    static int code = 0;
    std::string tgCode = "1G" + std::to_string(++code);
    tg.add({.code = tgCode, .make = "VW", .model = model});
    tg.sql(fmt::format("INSERT INTO tg_gen VALUES ('{}', '{}');\n", tgCode, key));
    tg.sql(fmt::format("INSERT INTO tg_generation VALUES ('{}', 'eu', {}, {}, 0, 1);\n", key, year, year + 6));
  }
};

TEST(Survivors, RanksTheCohort) {
  SurvivorFiles f;
  // 450 generations keep the name lookups in more than one batch.
  for (int i = 0; i < 450; ++i) {
    std::string key = fmt::format("e:g{:03}", i);
    f.generation(key, "M" + std::to_string(i));
    f.rarity.sql(stock(key, "20110101", 1000 + i) + stock(key, "20240101", 500 + i));
  }
  f.generation("e:golf", "Golf");
  f.generation("e:late", "Late", 2012);
  f.generation("e:few", "Few");
  f.generation("e:imports", "Imports");
  f.generation("e:fine", "Fine");
  f.rarity.sql(stock("e:golf", "20110101", 12000) + stock("e:golf", "20240101", 8000))
      .sql(stock("e:late", "20110101", 9000) + stock("e:late", "20240101", 9000))
      .sql(stock("e:few", "20110101", 499) + stock("e:few", "20240101", 499))
      .sql(stock("e:imports", "20110101", 10000) + stock("e:imports", "20240101", 10000))
      .sql(stock("e:fine", "20110101", 10000) + stock("e:fine", "20240101", 9500) + stock("e:fine", "20170101", 1))
      .sql("INSERT INTO gen_registrations VALUES ('e:imports', 2000, 1001, 2004, 2010), "
           "('e:fine', 2000, 1000, 2004, 2010);\n");
  auto tg = f.tg.open();
  auto rarity = f.rarity.open<RarityDB>();
  auto r = Survivors(tg, rarity, 2000, 2010, 0, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SnapshotFirst, "20110101");
  EXPECT_EQ(r->SnapshotLast, "20240101");
  EXPECT_EQ(CensusYears(*r).first, "2011");
  EXPECT_EQ(CensusYears(*r).second, "2024");
  EXPECT_EQ(r->Considered, 452) << "450 + golf + fine; late is outside, few below 500, imports too many new";
  ASSERT_EQ(r->Best.size(), 8u);
  EXPECT_EQ(r->Best[0].GenKey, "e:fine");
  EXPECT_DOUBLE_EQ(r->Best[0].SurvivalPct, 95);
  EXPECT_EQ(r->Best[1].Model, "Golf");
  EXPECT_EQ(r->Best[1].String(), "VW Golf (2004) 12000→8000 = 66.7%");
  EXPECT_EQ(r->Worst[0].GenKey, "e:g000");
  EXPECT_EQ(r->Worst.size(), 8u);
  EXPECT_EQ(rarity.StockSnapshotCount(), 3);

  auto strict = Survivors(tg, rarity, 2000, 2010, 9600, 3);
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->Considered, 2) << "golf and fine";
  EXPECT_EQ(strict->Best.size(), 2u);
  EXPECT_EQ(strict->Worst[0].GenKey, "e:golf");

  EXPECT_FALSE(Survivors(tg, rarity, 0, 2010, 0, 8));
  EXPECT_FALSE(Survivors(tg, rarity, 2010, 2009, 0, 8));
  EXPECT_FALSE(Survivors(tg, rarity, 1950, 1960, 0, 8)) << "no named generation";
  EXPECT_FALSE(Survivors(DB(), rarity, 2000, 2010, 0, 8));
  EXPECT_FALSE(Survivors(tg, RarityDB(), 2000, 2010, 0, 8));
}

TEST(Survivors, EqualShareByKeyAndASingleCensusIsNothing) {
  SurvivorFiles f;
  for (auto key : {"e:b", "e:a", "e:c"}) {
    f.generation(key, key);
    f.rarity.sql(stock(key, "20110101", 1000) + stock(key, "20240101", 900));
  }
  auto tg = f.tg.open();
  auto r = Survivors(tg, f.rarity.open<RarityDB>(), 2004, 2004, 0, 8);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Best.size(), 3u);
  EXPECT_EQ(r->Best[0].GenKey, "e:a");
  EXPECT_EQ(r->Best[2].GenKey, "e:c");
  EXPECT_EQ(r->Worst[0].GenKey, "e:c");

  RefFile single("rarity.db", kRaritySchema);
  single.sql(stock("e:a", "20110101", 1000) + stock("e:b", "20110101", 1000));
  EXPECT_FALSE(Survivors(tg, single.open<RarityDB>(), 2004, 2004, 0, 8));
}

TEST(StockSeries, OneSeriesPerKeyWithEmptySlots) {
  RefFile f("rarity.db", kRaritySchema);
  f.sql(stock("A", "20110101", 10) + stock("A", "20240101", 8) + stock("B", "20170101", 5));
  std::vector<std::string> keys{"A", "A", ""};
  for (int i = 0; i < 450; ++i) keys.push_back("K" + std::to_string(i));
  keys.push_back("B");
  auto db = f.open<RarityDB>();
  auto s = db.StockSeriesFor(keys);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Dates, (std::vector<std::string>{"20110101", "20170101", "20240101"}));
  EXPECT_EQ(s->Stock.size(), 452u);
  EXPECT_EQ(s->Stock.at("A"), (std::vector<std::optional<int64_t>>{10, std::nullopt, 8}));
  EXPECT_EQ(s->Stock.at("B"), (std::vector<std::optional<int64_t>>{std::nullopt, 5, std::nullopt}));
  EXPECT_FALSE(db.StockSeriesFor({""}));
  EXPECT_FALSE(db.StockSeriesFor({}));
  EXPECT_EQ(RarityDB().StockSnapshotCount(), 0);
  RefFile empty("rarity.db", kRaritySchema);
  EXPECT_FALSE(empty.open<RarityDB>().StockSeriesFor({"A"}));
}

}  // namespace
}  // namespace movantra::tgdata
