#include <gtest/gtest.h>

#include "refs_fixture.hpp"
#include "tgdata/ecoc.hpp"

namespace movantra::tgdata {
namespace {

using testing::Layout;
using testing::RefFile;
using testing::ecocSchema;

TEST(CanonicalEUKey, Forms) {
  struct Case {
    const char* number;
    const char* withSeq;
    const char* withThird;
  };
  for (auto c : {Case{"E1*2007/46*0123*05", "e1*2007/46*5", "e1*2007/46*123"},
                 Case{" e13*2001/116-2007/46*0012 ", "e13*2001/116*12", "e13*2001/116*12"},
                 Case{"e1*2007/46", "", ""}, Case{"e1*2007/46*000", "", ""}, Case{"*2007/46*12", "", ""}}) {
    EXPECT_EQ(canonicalEUKey(c.number, true), c.withSeq) << c.number;
    EXPECT_EQ(canonicalEUKey(c.number, false), c.withThird) << c.number;
  }
}

TEST(NameKeys, KeysAndLeadingMake) {
  EXPECT_EQ(ecocNameKey("  Yaris \t cross "), "YARIS CROSS");
  EXPECT_EQ(dropLeadingTokenAny("TOYOTA YARIS CROSS", "TOYOTA"), "YARIS CROSS");
  EXPECT_EQ(dropLeadingTokenAny("YARIS CROSS", "TOYOTA"), "YARIS CROSS");
  EXPECT_EQ(dropLeadingTokenAny("BMW", "BMW"), "BMW");
  EXPECT_EQ(dropLeadingTokenAny("LAND ROVER DEFENDER", "LAND ROVER"), "DEFENDER");
  EXPECT_EQ(dropLeadingTokenAny("X", ""), "X");
}

std::string ecocRow(const std::string& number, const std::string& vin, const std::string& co2, Layout layout) {
  // elec_range, noise_stat, noise_drive, hybrid_class, elec_power_kw; the
  // older layout has the two noise levels only.
  std::string tail = layout == Layout::Current ? "'55', '72', '70', 'NOVC-HEV', '60'" : "'72', '70'";
  return fmt::format("INSERT INTO ecoc VALUES ({}, {}, {}, 'EURO 6 AP', 'W', {}, '5,1', '150', {});\n",
                     testing::quoted(number), testing::quoted(canonicalEUKey(number, false)), testing::quoted(vin),
                     testing::quoted(co2), tail);
}

TEST(LookupECOC, VINPrefixThenTheKeysFirstRow) {
  RefFile f("ecoc.db", ecocSchema(Layout::Current));
  f.sql(ecocRow("e1*2007/46*0123*05", "WVWZZZ1KZA", "120", Layout::Current))
      .sql(ecocRow("e1*2007/46*0123*06", "WVWZZZ1KZB", "130", Layout::Current));
  auto db = f.open<ECOCDB>();
  auto hit = db.LookupECOC("E1*2007/46*0123", "WVWZZZ1KZB");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->VINMatched);
  EXPECT_EQ(hit->CO2WLTP, "130");
  EXPECT_EQ(hit->ConsWLTP, "5,1");
  EXPECT_EQ(hit->ElecRangeKm, "55");
  EXPECT_EQ(hit->HybridClass, "NOVC-HEV");
  EXPECT_EQ(hit->ElecPowerKW, "60");
  for (std::string_view prefix : {"XXXXXXXXXX", "", "  "}) {
    auto fallback = db.LookupECOC("e1*2007/46*123", prefix);
    ASSERT_TRUE(fallback) << prefix;
    EXPECT_FALSE(fallback->VINMatched);
  }
  EXPECT_FALSE(db.LookupECOC("e1*2007/46*124", ""));
  // A fourth part is the extension: the number still meets its approval.
  EXPECT_TRUE(db.LookupECOC("e1*2007/46*0123*05", ""));
  EXPECT_FALSE(db.LookupECOC("e1*2007/46*0124*05", ""));
  EXPECT_FALSE(db.LookupECOC("e1*2007/46", ""));
  EXPECT_FALSE(ECOCDB().LookupECOC("e1*2007/46*123", ""));
}

TEST(LookupECOC, OlderFileHasEmptyValuesAndNoVerdict) {
  RefFile f("ecoc.db", ecocSchema(Layout::Old));
  f.sql(ecocRow("e1*2007/46*0123*05", "WVWZZZ1KZA", "120", Layout::Old));
  auto db = f.open<ECOCDB>();
  auto hit = db.LookupECOC("e1*2007/46*0123", "WVWZZZ1KZA");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->CO2WLTP, "120");
  EXPECT_EQ(hit->NoiseStationary, "72");
  EXPECT_EQ(hit->ElecRangeKm, "");
  EXPECT_EQ(hit->HybridClass, "");
  EXPECT_FALSE(db.HybridForModel("GOLF", "VW").found);
}

TEST(LookupECOC, ARowWithANullIsNoRow) {
  RefFile f("ecoc.db", ecocSchema(Layout::Current));
  f.sql("INSERT INTO ecoc VALUES ('e1*1*5', 'e1*1*5', 'A', NULL, '', '', '', '', '', '', '', '', '');\n");
  EXPECT_FALSE(f.open<ECOCDB>().LookupECOC("e1*1*5", "A"));
}

std::string hybridRow(const std::string& name, const std::string& make, const std::string& kind, int64_t n,
                      const std::string& kw) {
  return fmt::format("INSERT INTO ecoc_hybrid VALUES ({}, {}, {}, {}, {}, 0);\n", testing::quoted(name),
                     testing::quoted(make), testing::quoted(kind), n, kw);
}

TEST(HybridForModel, Consensus) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, int64_t, std::string>> rows;  // kind, n, kW
    bool found;
    HybridKind kind;
    double kw;
  };
  const std::vector<Case> cases{
      {"MIXED", {{"mild", 10, "4"}, {"strong", 20, "40"}}, false, HybridKind::None, 0},
      {"ODDKIND", {{"mild", 10, "4"}, {"turbo", 90, "80"}}, true, HybridKind::Mild, 4},
      {"LARGESTN", {{"mild", 10, "4"}, {"mild", 30, "6"}}, true, HybridKind::Mild, 6},
      {"EQUALN", {{"mild", 30, "4"}, {"mild", 30, "6"}}, true, HybridKind::Mild, 4},
      {"NULLKW", {{"strong", 30, "NULL"}}, true, HybridKind::Strong, 0},
      {"NOCOUNT", {{"plugin", 0, "50"}}, true, HybridKind::Plugin, 0},
      {"NONEONLY", {{"", 10, "4"}}, false, HybridKind::None, 0},
  };
  RefFile f("ecoc.db", ecocSchema(Layout::Current));
  for (const auto& c : cases) {
    int i = 0;
    for (const auto& [kind, n, kw] : c.rows) f.sql(hybridRow(c.name, "MAKE" + std::to_string(i++), kind, n, kw));
  }
  auto db = f.open<ECOCDB>();
  for (const auto& c : cases) {
    auto v = db.HybridForModel(c.name, "");
    EXPECT_EQ(v.found, c.found) << c.name;
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_DOUBLE_EQ(v.elecKW, c.kw) << c.name;
  }
}

TEST(HybridForModel, ExactNameThenWithoutMakeThenPrefixRows) {
  RefFile f("ecoc.db", ecocSchema(Layout::Current));
  f.sql(hybridRow("YARIS CROSS", "TOYOTA", "strong", 50, "59"))
      .sql(hybridRow("C-HR HYBRID", "TOYOTA", "strong", 40, "72"))
      .sql(hybridRow("SWIFT", "SUZUKI", "mild", 40, "2.3"))
      .sql(hybridRow("BMW", "BMW", "mild", 40, "8"))
      .sql(hybridRow("BMW 320E", "BMW", "plugin", 40, "80"));
  auto db = f.open<ECOCDB>();
  // The name with the make in front finds the row without it.
  auto v = db.HybridForModel("Toyota  Yaris Cross", "Toyota");
  EXPECT_TRUE(v.found);
  EXPECT_EQ(v.kind, HybridKind::Strong);
  EXPECT_DOUBLE_EQ(v.elecKW, 59);
  // C-HR HYBRID starts with the asked name; SWIFT is the start of the asked one.
  EXPECT_EQ(db.HybridForModel("TOYOTA C-HR", "TOYOTA").kind, HybridKind::Strong);
  EXPECT_EQ(db.HybridForModel("SWIFT SPORT", "SUZUKI").kind, HybridKind::Mild);
  EXPECT_FALSE(db.HybridForModel("SWIFT SPORT", "TOYOTA").found) << "prefix rows belong to the make";
  EXPECT_FALSE(db.HybridForModel("SWIFTER", "SUZUKI").found) << "a prefix ends at a word";
  // A name of the make alone is looked up as it is; by prefix it meets
  // both rows, whose kinds differ, but the exact row answers first.
  EXPECT_EQ(db.HybridForModel("BMW", "BMW").kind, HybridKind::Mild);
  EXPECT_FALSE(db.HybridForModel("", "BMW").found);
  EXPECT_FALSE(ECOCDB().HybridForModel("SWIFT", "SUZUKI").found);
}

}  // namespace
}  // namespace movantra::tgdata
