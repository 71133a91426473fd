#include <gtest/gtest.h>

#include <set>

#include "db/db.hpp"
#include "fixture.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {
namespace {

using testing::Layout;
using testing::Row;
using testing::TGFile;

TEST(Catalog, GroupsModelsWithTheirYearRange) {
  TGFile f;
  f.add({.code = "A1", .make = "AUDI", .model = "A4", .year = 0})
      .add({.code = "A2", .make = "AUDI", .model = "A4", .year = 0})
      .add({.code = "B1", .make = "BMW", .model = "320", .year = 1998})
      .add({.code = "B2", .make = "BMW", .model = "320", .year = 2003})
      .add({.code = "B3", .make = "BMW", .model = "320", .year = 0})
      .add({.code = "B4", .make = "BMW", .model = "320", .year = std::nullopt})  // must not end the list
      .add({.code = "B5", .make = "BMW", .model = "320", .year = 2003})
      .add({.code = "C1", .make = "CITROEN", .model = "", .year = 2000})
      .add({.code = "D1", .make = "DACIA", .model = "DUSTER", .year = 2012});
  auto db = f.open();
  auto cat = db.Catalog();
  ASSERT_EQ(cat.size(), 3u);
  EXPECT_EQ(cat[0].Make, "AUDI");
  EXPECT_EQ(cat[0].YearFrom, 0);
  EXPECT_EQ(cat[0].YearTo, 0);
  EXPECT_EQ(cat[0].NCodes, 2);
  EXPECT_EQ(cat[1].Model, "320");
  EXPECT_EQ(cat[1].YearFrom, 1998);
  EXPECT_EQ(cat[1].YearTo, 2003);
  EXPECT_EQ(cat[1].NCodes, 5);
  EXPECT_EQ(cat[1].SampleTG, "B2");  // latest year, smallest code
  EXPECT_EQ(cat[2].Make, "DACIA");
}

void fillBoard(TGFile& f) {
  // 120 models with one code each, and a second, weaker code of model 0.
  for (int i = 0; i < 120; ++i)
    f.add({.code = fmt::format("P{}", i), .make = "MAKE", .model = fmt::format("M{:03}", i),
           .kw = 100.0 + i, .year = 2000 + i % 30});
  f.add({.code = "PX", .make = "MAKE", .model = "M119", .kw = 10, .year = 2010});
  f.add({.code = "MOTO1", .make = "DUCATI", .model = "MONSTER", .kind = "MOTORRAD", .kw = 80, .group = "moto"});
  f.add({.code = "NOKW", .make = "MAKE", .model = "ZERO", .kw = 0});
}

TEST(TopBy, LimitsDedupeAndFilters) {
  TGFile f;
  fillBoard(f);
  auto db = f.open();
  struct C {
    std::string dim, group;
    int64_t from;
    int limit;
    size_t want;
  };
  const C cases[] = {
      {"power", "", 0, 0, 25},   {"power", "", 0, -5, 25},   {"power", "car", 0, 500, 25},
      {"power", "", 0, 100, 100}, {"power", "", 0, 101, 25}, {"power", "car", 2010, 50, 41},
      {"power", "moto", 0, 10, 1}, {"power", "truck", 0, 10, 0}, {"speed", "", 0, 10, 0},
      {"noise", "", 0, 200, 25},
  };
  for (const auto& c : cases) {
    auto board = db.TopBy(c.dim, c.group, c.from, c.limit);
    EXPECT_EQ(board.size(), c.want) << c.dim << " " << c.group << " " << c.from << " " << c.limit;
    std::set<std::string> models;
    for (const auto& e : board) {
      EXPECT_TRUE(models.insert(e.Make + "|" + e.Model).second) << "one entry per make and model";
      if (c.from > 0) {
        EXPECT_TRUE(e.FirstYear >= c.from && e.FirstYear <= c.from + 9) << e.FirstYear;
      }
    }
  }
  auto top = db.TopBy("power", "", 0, 3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].SampleTG, "P119");
  EXPECT_DOUBLE_EQ(top[0].Value, 219);
  EXPECT_EQ(top[1].Model, "M118");
  auto decade = db.TopBy("power", "car", 2010, 5);
  ASSERT_EQ(decade.size(), 5u);
  EXPECT_EQ(decade[0].SampleTG, "P109");  // 2019, the strongest of the decade
}

TEST(TopBy, OldLayoutHasNoGroupOrEnergyBoards) {
  TGFile f(Layout::Old);
  fillBoard(f);
  auto db = f.open();
  EXPECT_TRUE(db.TopBy("power", "moto", 0, 10).empty());
  EXPECT_TRUE(db.TopBy("consumption", "", 0, 10).empty());
  EXPECT_EQ(db.TopBy("power", "", 0, 10).size(), 10u);
  EXPECT_TRUE(db.TaxCandidates(2015).empty());
}

TEST(TopBy, EnergyBoardsKeepTheirFuels) {
  TGFile f;
  f.add({.code = "B1", .make = "A", .model = "PETROL", .fuel = "B", .consWltp = 5.5})
      .add({.code = "H1", .make = "A", .model = "PHEV", .fuel = "C", .consWltp = 1.2, .elecWltp = 15})
      .add({.code = "D1", .make = "A", .model = "DIESEL", .fuel = "D", .consWltp = 4.5})
      .add({.code = "E1", .make = "T", .model = "EV", .fuel = "E", .consWltp = 0, .elecWltp = 16})
      .add({.code = "E2", .make = "T", .model = "TINY", .fuel = "E", .consWltp = 0, .elecWltp = 4});
  auto db = f.open();
  auto cons = db.TopBy("consumption", "", 0, 10);
  ASSERT_EQ(cons.size(), 2u);
  EXPECT_EQ(cons[0].Model, "DIESEL");
  auto elec = db.TopBy("electricity", "", 0, 10);
  ASSERT_EQ(elec.size(), 1u);
  EXPECT_EQ(elec[0].Model, "EV");
}

TEST(TaxCandidates, OnePerModelWithTheLargestValues) {
  TGFile f;
  f.add({.code = "G2", .make = "VW", .model = "GOLF", .ccm = 1400, .kw = 90, .fuel = "B", .year = 2018,
         .co2 = 120, .efficiency = "B"})
      .add({.code = "G1", .make = "VW", .model = "GOLF", .ccm = 1968, .kw = 85, .fuel = "D", .year = 2016,
            .co2 = 110, .efficiency = "A"})
      .add({.code = "G0", .make = "VW", .model = "GOLF", .year = 2010})           // before 2015
      .add({.code = "P1", .make = "VW", .model = "POLO", .year = 2019, .efficiency = ""})  // no class
      .add({.code = "T1", .make = "VW", .model = "TRUCK", .kind = "LASTWAGEN", .year = 2019});
  auto db = f.open();
  auto tax = db.TaxCandidates(2015);
  ASSERT_EQ(tax.size(), 1u);
  EXPECT_EQ(tax[0].SampleTG, "G1");
  EXPECT_EQ(tax[0].FirstYear, 2018);
  EXPECT_EQ(tax[0].DisplacementCcm, 1968);
  EXPECT_DOUBLE_EQ(tax[0].PowerKw, 90);
  EXPECT_EQ(tax[0].CO2Gkm, 120);
  EXPECT_EQ(tax[0].EfficiencyClass, "B");
  EXPECT_EQ(tax[0].Fuel, "Diesel");
}

TEST(CuratedModels, RegistrationsThenRecordTopUps) {
  TGFile f;
  f.add({.code = "G1", .make = "VW", .model = "GOLF", .year = 0, .bestand = 500})
      .add({.code = "G2", .make = "VW", .model = "GOLF", .year = 2004, .bestand = 300})
      .add({.code = "G3", .make = "VW", .model = "GOLF", .year = std::nullopt})
      .add({.code = "P1", .make = "VW", .model = "POLO", .year = 2010, .bestand = 100})
      .add({.code = "L1", .make = "LAMBO", .model = "LOUD", .kw = 500, .year = 2015, .noise = 99})
      .add({.code = "Z1", .make = "NONE", .model = "NOREG", .year = 2015, .bestand = 0, .noise = 1});
  auto db = f.open();
  EXPECT_TRUE(db.CuratedModels(0).empty());
  auto one = db.CuratedModels(1);
  ASSERT_GE(one.size(), 1u);
  EXPECT_EQ(one[0].Model, "GOLF");
  EXPECT_EQ(one[0].RegisteredCH, 800);
  EXPECT_EQ(one[0].YearFrom, 2004);
  EXPECT_EQ(one[0].YearTo, 2004);
  EXPECT_EQ(one[0].NCodes, 3);
  EXPECT_EQ(one[0].Source, "registrations");

  auto all = db.CuratedModels(50);
  std::vector<std::string> names;
  for (const auto& m : all) names.push_back(m.Model + ":" + m.Source);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(names[0], "GOLF:registrations");
  EXPECT_EQ(names[1], "POLO:registrations");
  EXPECT_EQ(names[2], "LOUD:records");  // the loudest comes first on the noise board
  EXPECT_EQ(std::count(names.begin(), names.end(), "NOREG:records"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "GOLF:records"), 0);
  EXPECT_EQ(all.size(), 4u);
}

TEST(ModelAggregate, SumsAllCodesListsTwelve) {
  TGFile f;
  for (int i = 0; i < 30; ++i)
    f.add({.code = fmt::format("C{:02}", i), .make = "VW", .model = "GOLF",
           .year = i == 0 ? std::optional<int64_t>() : std::optional<int64_t>(1990 + i), .bestand = i});
  f.add({.code = "O1", .make = "VW", .model = "GOLF PLUS", .bestand = 1000});
  auto db = f.open();
  auto agg = db.ModelAggregate("VW", "GOLF");
  ASSERT_TRUE(agg);
  EXPECT_EQ(agg->NCodes, 30);
  EXPECT_EQ(agg->RegisteredCH, 435);
  EXPECT_EQ(agg->Variants.size(), 12u);
  EXPECT_EQ(agg->RepresentativeTG, "C29");
  EXPECT_EQ(agg->YearFrom, 1991);
  EXPECT_EQ(agg->YearTo, 2019);
  EXPECT_EQ(agg->Variants[0].Fuel, "Benzin");
  EXPECT_FALSE(db.ModelAggregate("VW", "golf"));
}

TEST(ModelAggregate, RowThatDoesNotReadDropsTheAnswer) {
  TGFile f;
  f.add({.code = "C1", .make = "VW", .model = "GOLF"})
      .add({.code = "C2", .make = "VW", .model = "GOLF"})
      .sql("UPDATE tg_specs SET power_kw = NULL WHERE tg_code = 'C2';");
  auto db = f.open();
  EXPECT_FALSE(db.ModelAggregate("VW", "GOLF"));
}

struct NullIntCase {
  std::string expr;
  int64_t want;
};

TEST(SqlNullInt, ToleratesWhatAggregatesGive) {
  TGFile f;
  f.write();
  db::Pool raw(f.path(), db::PoolKind::Reference, 1);
  const NullIntCase cases[] = {{"2017", 2017}, {"2017.9", 2017}, {"-3.7", -3}, {"NULL", 0},
                               {"'2017'", 0},  {"'abc'", 0},     {"x'01'", 0}};
  for (const auto& c : cases) {
    auto row = raw.queryRow("SELECT " + c.expr);
    ASSERT_TRUE(row.has_value()) << c.expr;
    EXPECT_EQ(sqlNullInt(*row, 0), c.want) << c.expr;
  }
}

}  // namespace
}  // namespace movantra::tgdata
