#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "db/db.hpp"
#include "fixture.hpp"
#include "tgdata/reference.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {
namespace {

using testing::Layout;
using testing::Row;
using testing::TGFile;

TEST(Open, MissingFileIsAbsentWithoutError) {
  movantra::testing::TempDir dir;
  for (const std::string& path : {std::string(), dir.file("tgdata.db")}) {
    auto db = DB::Open(path);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    EXPECT_FALSE(db->Available());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("tgdata.db"))) << "the reader must never create the file";
}

TEST(Open, FileThatIsNoDatabaseFails) {
  movantra::testing::TempDir dir;
  std::ofstream(dir.file("tgdata.db")) << std::string(8192, 'x');
  auto db = DB::Open(dir.file("tgdata.db"));
  ASSERT_FALSE(db.has_value());
  EXPECT_NE(db.error().message.find("not a database"), std::string::npos) << db.error().message;
}

TEST(Open, ConnectionsRefuseWritesAndLeaveTheJournalModeAlone) {
  TGFile f;
  f.add({.code = "1VC123"});
  f.write();
  auto pool = openReference(f.path());
  ASSERT_TRUE(pool.has_value() && *pool);
  EXPECT_FALSE((*pool)->exec("DELETE FROM tg_specs").has_value());
  EXPECT_EQ((*pool)->queryValue<std::string>("PRAGMA journal_mode").value_or(""), "delete");
  EXPECT_EQ((*pool)->queryValue<int64_t>("SELECT count(*) FROM tg_specs").value_or(-1), 1);
  EXPECT_FALSE(std::filesystem::exists(f.path() + "-wal"));
}

TEST(Open, ColumnProbeBindsItsNames) {
  TGFile f(Layout::Old);
  f.write();
  auto pool = openReference(f.path());
  ASSERT_TRUE(pool.has_value() && *pool);
  EXPECT_TRUE(hasColumn(**pool, "tg_specs", "make"));
  EXPECT_FALSE(hasColumn(**pool, "tg_specs", "vehicle_group"));
  EXPECT_FALSE(hasColumn(**pool, "tg_specs') --", "make"));
  EXPECT_FALSE(hasColumn(**pool, "no_table", "make"));
}

TEST(Open, ReadsMeta) {
  TGFile f;
  auto db = f.open();
  EXPECT_EQ(db.meta().SchemaVersion, 3);
  EXPECT_EQ(db.meta().Source, "fixture");
  EXPECT_EQ(db.meta().Rows, 42);
  using namespace std::chrono;
  EXPECT_EQ(db.meta().GeneratedAt, sys_days(2026y / March / 1) + hours(11));

  TGFile g;
  g.sql("DELETE FROM meta WHERE k = 'generated_at'; UPDATE meta SET v = 'x' WHERE k = 'rows';");
  auto db2 = g.open();
  EXPECT_EQ(db2.meta().GeneratedAt, system_clock::time_point{});
  EXPECT_EQ(db2.meta().Rows, 0);
  EXPECT_EQ(db2.meta().SchemaVersion, 3);
  EXPECT_EQ(DB().meta().SchemaVersion, 0);
}

// Each look-up below is asserted present (ASSERT_TRUE on the optional) before
// its fields are read; the optional-access check does not take the assertion
// of the optional itself as a check.
// NOLINTBEGIN(bugprone-unchecked-optional-access)
TEST(Lookup, WrittenFormsAndTrailingLetter) {
  TGFile f;
  f.add({.code = "1VC123A", .bestand = 12}).add({.code = "1VC124"}).add({.code = "2AB5", .bestand = 0});
  auto db = f.open();
  struct C {
    std::string in, want;  // want "" is not found
  };
  const C cases[] = {
      {" 1vc-123.a ", "1VC123A"},
      {"1VC123AB", "1VC123A"},   // one extra letter
      {"1VC124X", "1VC124"},
      {"1VC1240", ""},           // an extra digit is never dropped
      {"1VC123ABC", ""},         // only one retry
      {"-./", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto s = db.Lookup(c.in);
    EXPECT_EQ(s ? s->TGCode : "", c.want) << c.in;
  }
  auto a = db.Lookup("1VC123A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Bestand, 12);
  EXPECT_TRUE(a->BestandKnown);
  EXPECT_EQ(a->Body, "Limousine");
  EXPECT_EQ(a->Fuel, "Benzin");
  EXPECT_EQ(a->EfficiencyClass, "C");
  EXPECT_EQ(a->VehicleGroup, "car");
  EXPECT_DOUBLE_EQ(a->ConsWLTP, 6.5);
  EXPECT_DOUBLE_EQ(a->ConsNEFZ, 7.1);
  auto none = db.Lookup("1VC124");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->BestandKnown);
  auto zero = db.Lookup("2AB5");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->BestandKnown);
  EXPECT_EQ(zero->Bestand, 0);
}

TEST(Lookup, UnknownFirstYearReadsAsZero) {
  TGFile f;
  f.add({.code = "3XY1", .year = std::nullopt});
  auto db = f.open();
  auto s = db.Lookup("3XY1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->FirstYear, 0);
}

TEST(Lookup, OldLayoutHasEmptyClassesAndGroups) {
  TGFile f(Layout::Old);
  f.add({.code = "1VC123", .kind = "MOTORRAD"});
  auto db = f.open();
  auto s = db.Lookup("1VC123");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->EfficiencyClass, "");
  EXPECT_EQ(s->VehicleGroup, "");
  EXPECT_EQ(s->ConsWLTP, 0);
  EXPECT_EQ(s->ElecKWh100WLTP, 0);
  EXPECT_EQ(GroupOfApproval(&*s), "moto");
}

TEST(Lookup, EUVINGenerationAndVariant) {
  TGFile f;
  f.add({.code = "1VC1", .vin = "WVWZZZ1KZ"})
      .add({.code = "1VC2", .vin = "WVWZZZ1KZ"})
      .add({.code = "1VC3", .vin = "WVW"})
      .sql("INSERT INTO tg_eu VALUES ('e1*2007/46*0001', '1VC1'), ('e1*2007/46*0001', '1VC2'), "
           "('  ', '1VC1'), ('e1*2001/116*0200', '1VC1');"
           "INSERT INTO tg_gen VALUES ('1VC1', 'e:e1*46*0001');"
           "INSERT INTO tg_generation VALUES ('e:e1*46*0001', 'eu', 2008, 2012, 5000, 2);"
           "INSERT INTO tg_variant_map VALUES ('1VC1', 'vw|golf|1');"
           "INSERT INTO tg_variant VALUES ('vw|golf|1', 2008, 2010, 3000, 1);");
  auto db = f.open();
  EXPECT_EQ(db.LookupEU(" e1*2007/46*0001 ").size(), 2u);
  EXPECT_TRUE(db.LookupEU("e1*2007/46*1").empty());
  EXPECT_TRUE(db.LookupEU(" ").empty());
  EXPECT_EQ(db.EUForTG("1VC1"), (std::vector<std::string>{"e1*2007/46*0001", "e1*2001/116*0200"}));
  EXPECT_TRUE(db.EUForTG("").empty());

  EXPECT_EQ(db.CandidatesByVIN("wvwzzz1kz6w000001").size(), 2u);
  EXPECT_EQ(db.CandidatesByVIN("wvw").size(), 1u);
  EXPECT_TRUE(db.CandidatesByVIN("wv").empty());

  auto g = db.LookupGeneration("1vc-1");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->GenKey, "e:e1*46*0001");
  EXPECT_EQ(g->Kind, "eu");
  EXPECT_EQ(g->Bestand, 5000);
  EXPECT_FALSE(db.LookupGeneration("1VC1X")) << "no retry without the trailing letter";
  auto v = db.LookupVariant("1VC1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->YearFrom, 2008);
  EXPECT_EQ(v->NCodes, 1);
  EXPECT_FALSE(db.LookupVariant("1VC2"));
}

// NOLINTEND(bugprone-unchecked-optional-access)

TEST(Lookup, AbsentReaderAnswersNotFound) {
  DB db;
  EXPECT_FALSE(db.Available());
  EXPECT_FALSE(db.Lookup("1VC123"));
  EXPECT_TRUE(db.LookupEU("x").empty());
  EXPECT_TRUE(db.EUForTG("x").empty());
  EXPECT_TRUE(db.CandidatesByVIN("WVWZZZ1KZ").empty());
  EXPECT_FALSE(db.LookupGeneration("1VC123"));
  EXPECT_FALSE(db.LookupVariant("1VC123"));
  EXPECT_TRUE(db.Catalog().empty());
  EXPECT_TRUE(db.TopBy("power", "", 0, 10).empty());
  EXPECT_TRUE(db.TaxCandidates(2015).empty());
  EXPECT_TRUE(db.CuratedModels(5).empty());
  EXPECT_FALSE(db.ModelAggregate("VW", "GOLF"));
  EXPECT_TRUE(db.SearchMakes("V", 8).empty());
  EXPECT_TRUE(db.SearchVariants("VW", "golf", 8).empty());
  EXPECT_TRUE(db.Close().has_value());
}

TEST(Lookup, ClosedPoolAnswersNotFound) {
  TGFile f;
  f.add({.code = "1VC1"});
  auto db = f.open();
  ASSERT_TRUE(db.Lookup("1VC1"));
  ASSERT_TRUE(db.Close().has_value());
  EXPECT_FALSE(db.Lookup("1VC1"));
  EXPECT_TRUE(db.Catalog().empty());
}

}  // namespace
}  // namespace movantra::tgdata
