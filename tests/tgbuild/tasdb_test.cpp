#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "tgbuild/refdbs.hpp"
#include "tgdata/tas.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::csv;
using testing::query;
using testing::value;
using testing::writeFile;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono;

const sys_seconds kBuilt = sys_days{2026y / 3 / 1} + 10h + 15min;

// A TAS passenger-car file: two written forms of one code, a short record,
// a record without whitelisted cells, one without a code.
std::string tasCars(bool bom) {
  return csv({{"chTypeApprovalNumber", "versionNo", "definitive", "makeName", "commercialName", "engineType",
               "gearboxEmissions1.chGearboxType", "chNrOfDoors", "notListed"},
              {"1vc 123", "3.0", "2024-05-01T10:00:00", " VW ", "Golf <R> & Co", "EA888", "M6", "5", "dropped"},
              {"1VC-123", "4", "2025-01-01T00:00:00", "LATER", "", "", "", "", ""},
              {"2BM1", "", "", "", "", "", "", "", "x"},
              {"3AU1", "1,9", "d", "AUDI"},
              {"", "9", "", "NO CODE"}},
             bom);
}

TEST(BuildTAS, WritesOneRowPerCodeAndCountsRepeats) {
  TempDir dir;
  writeFile(dir.file("plain.csv"), tasCars(false));
  writeFile(dir.file("bom.csv"), tasCars(true));
  auto plain = BuildTAS(dir.file("plain.csv"), dir.file("plain.db"), kBuilt);
  auto bom = BuildTAS(dir.file("bom.csv"), dir.file("bom.db"), kBuilt);
  ASSERT_TRUE(plain) << plain.error().message;
  ASSERT_TRUE(bom) << bom.error().message;
  EXPECT_EQ(*plain, 4);
  EXPECT_EQ(*bom, 4);

  const std::string all = "SELECT tg_code, version, definitive, spec_json FROM tas_spec ORDER BY tg_code";
  const Rows want = {
      {"1VC123", "3", "2024-05-01T10:00:00",
       R"({"chNrOfDoors":"5","commercialName":"Golf \u003cR\u003e \u0026 Co","engineType":"EA888",)"
       R"("gearboxEmissions1.chGearboxType":"M6","makeName":"VW"})"},
      {"2BM1", "0", "", "{}"},
      {"3AU1", "1", "d", R"({"makeName":"AUDI"})"}};
  EXPECT_EQ(query(dir.file("plain.db"), all), want);
  EXPECT_EQ(query(dir.file("bom.db"), all), want);
  const std::string meta = "SELECT k, v FROM meta ORDER BY k";
  EXPECT_EQ(query(dir.file("plain.db"), meta),
            (Rows{{"generated_at", "2026-03-01T10:15:00Z"},
                  {"rows", "4"},
                  {"schema_version", "2"},
                  {"source", "4000-Typengenehmigungen_TAS/4300-Datensaetze (TAS_Automobil.csv)"}}));
  EXPECT_EQ(query(dir.file("bom.db"), meta), query(dir.file("plain.db"), meta));
  EXPECT_EQ(testing::listDir(dir.path()), (std::vector<std::string>{"bom.csv", "bom.db", "plain.csv", "plain.db"}));

  // The data sheet's reader finds the record under the normalised code.
  auto reader = tgdata::TASDB::Open(dir.file("plain.db"));
  ASSERT_TRUE(reader) << reader.error().message;
  auto sheet = reader->LookupSheet("1VC123");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->Version, 3);
  EXPECT_EQ(sheet->Fields.at("commercialName"), "Golf <R> & Co");
  EXPECT_EQ(sheet->Fields.size(), 5u);
  ASSERT_TRUE(reader->Close());
}

TEST(BuildTAS, FailuresLeaveTheOldFile) {
  struct Case {
    std::string name, content, want;
  };
  const std::vector<Case> cases = {
      {"no code column", csv({{"TypeApprovalNumber", "versionNo"}, {"1VC123", "1"}}),
       "TAS: missing chTypeApprovalNumber column"},
      {"empty file", "", "read TAS header: EOF"},
      {"open quote", csv({{"chTypeApprovalNumber", "makeName"}, {"1VC123", "VW"}}) + "2AB1;\"never closed\r\n",
       "read TAS row 1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("tas.csv"), c.content);
    writeFile(dir.file("tas.db"), "previous");
    auto r = BuildTAS(dir.file("tas.csv"), dir.file("tas.db"), kBuilt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
    EXPECT_EQ(testing::readFile(dir.file("tas.db")), "previous");
    EXPECT_EQ(testing::listDir(dir.path()), (std::vector<std::string>{"tas.csv", "tas.db"}));
  }
  TempDir dir;
  auto missing = BuildTAS(dir.file("none.csv"), dir.file("tas.db"), kBuilt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("open ")) << missing.error().message;
}

TEST(BuildTAS, HeaderOnlyGivesAnEmptyTable) {
  TempDir dir;
  writeFile(dir.file("tas.csv"), csv({{"chTypeApprovalNumber", "versionNo"}}));
  auto n = BuildTAS(dir.file("tas.csv"), dir.file("tas.db"), kBuilt);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(value(dir.file("tas.db"), "SELECT count(*) FROM tas_spec"), "0");
  EXPECT_EQ(value(dir.file("tas.db"), "SELECT v FROM meta WHERE k = 'rows'"), "0");
}

}  // namespace
}  // namespace movantra::tgbuild
