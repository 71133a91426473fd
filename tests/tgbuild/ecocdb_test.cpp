/*
 * Checks how BuildECOC turns a certificate CSV into a SQLite file, and what is left on disk when
 * it fails. One pass over the records feeds two results: the certificate rows, which are distinct
 * by number and VIN prefix, and a hybrid verdict per make and name, which counts repeated records
 * too. The file is read back with SQL and through the ECOCDB reader. The last test calls the
 * median and the verdict directly, for cases that are awkward to reach through a CSV.
 */
#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "tgbuild/refdbs.hpp"
#include "tgdata/ecoc.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::csv;
using testing::query;
using testing::writeFile;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono;

// A fixed build time, so that generated_at can be compared as text: 2026-03-01T10:15:00Z.
const sys_seconds kECOCBuilt = sys_days{2026y / 3 / 1} + 10h + 15min;

// The records below fill their cells in this order, and a record may stop early. The cells it
// lacks read as empty.
const std::vector<std::string> kECOCHeader = {
    "0.2. TypeApprovalNumber", "0.10. VehicleIdentificationNumber", "0.1. Make", "0.2.1. CommercialName",
    "23.1. ClassOfHybridVehicleCode", "27.3. MaximumNetPowerElectricEngine", "47. ExhaustEmissionLevelEuro",
    "N9 Emcod", "49. WLTPCombinedCO2", "49. WLTPCombinedFuelCons", "49. WLTPElecEnergyConsPureElectric",
    "49. WLTPAllElectricRangeExternCharg", "49. WLTPElectricRangePureElectric", "46. SoundLevelStationary",
    "46. SoundLevelDriveBy"};

// One certificate record: number, VIN prefix, make, name, hybrid class and
// motor power; the other cells empty.
std::vector<std::string> hybrid(const std::string& eu, const std::string& vin, const std::string& make,
                                const std::string& name, const std::string& cls, const std::string& kw) {
  return {eu, vin, make, name, cls, kw};
}

TEST(BuildECOC, HybridVerdictsPerMakeAndName) {
  std::vector<std::vector<std::string>> records = {kECOCHeader};
  int seq = 0;
  // Each record gets a number of its own from seq, so none of them collapse into one certificate
  // row. Records pushed directly do not advance seq.
  auto add = [&](const std::string& make, const std::string& name, const std::string& cls, const std::string& kw,
                 int times) {
    for (int i = 0; i < times; ++i)
      records.push_back(hybrid("e1*2007/46*" + std::to_string(++seq), "VIN", make, name, cls, kw));
  };
  add("Toyota", "NINE ONE", "NOVC-HEV", "10", 9);  // mild
  add("Toyota", "NINE ONE", "NOVC-HEV", "22", 1);  // undetermined
  add("Toyota", "NINE ONE", "OVC-HEV", "60", 2);   // plug-ins: provenance only
  // 8 mild of 10 is 80 %, which is not enough for a verdict, so this name has no row. NINE ONE
  // above has 9 of 10 and gets one.
  add("Toyota", "EIGHT TWO", "NOVC-HEV", "10", 8);
  add("Toyota", "EIGHT TWO", "NOVC-HEV", "40", 2);
  // Two records are below the three that a verdict needs, and the one without a number that
  // follows does not count as the third.
  add("Toyota", "TWO", "NOVC-HEV", "10", 2);
  records.push_back(hybrid("", "VIN", "Toyota", "TWO", "NOVC-HEV", "10"));  // no number: ignored
  add("Toyota", "PLUGS", "OVC-HEV", "80", 3);
  // The class is compared without regard to case, and "18,5" is read with a decimal comma as 18.5.
  add("Kia", "COMMA", "novc-hev", "18,5", 3);
  add("Kia", "STRONG", "NOVC-HEV", "25", 3);
  add("Kia", "UNKNOWN", "NOVC-HEV", "", 3);
  // Sorted, the four powers are 10, 12, 14 and 16. An even count takes the upper of the two middle
  // values, so 14.0 is stored, not 13.
  add("Kia", "MEDIAN", "NOVC-HEV", "16", 1);
  add("Kia", "MEDIAN", "NOVC-HEV", "10", 1);
  add("Kia", "MEDIAN", "NOVC-HEV", "14", 1);
  add("Kia", "MEDIAN", "NOVC-HEV", "12", 1);
  // Blanks are trimmed and collapsed and the case is folded, so these 2 records join the one below
  // and reach the count of 3.
  add("Kia", "  spaced \t  name ", "NOVC-HEV", "5", 2);
  add("Kia", "SPACED NAME", "NOVC-HEV", "5", 1);
  // One number and VIN prefix three times: one ecoc row, three hybrid records.
  for (int i = 0; i < 3; ++i) records.push_back(hybrid("e9*2018/858*1", "SAME", "Mazda", "REPEAT", "NOVC-HEV", "10"));

  TempDir dir;
  writeFile(dir.file("eDatenblatt.csv"), csv(records, true));
  auto n = BuildECOC(dir.file("eDatenblatt.csv"), dir.file("ecoc.db"), kECOCBuilt);
  ASSERT_TRUE(n) << n.error().message;
  // The result counts certificate rows: seq of them from add and one for the repeated number. The
  // record without a number is left out.
  EXPECT_EQ(*n, seq + 1);
  const auto out = dir.file("ecoc.db");
  EXPECT_EQ(query(out, "SELECT make, name, kind, n, elec_kw, plugin_n FROM ecoc_hybrid ORDER BY make, name"),
            (Rows{{"KIA", "COMMA", "mild", "3", "18.5", "0"},
                  {"KIA", "MEDIAN", "mild", "4", "14.0", "0"},
                  {"KIA", "SPACED NAME", "mild", "3", "5.0", "0"},
                  {"KIA", "STRONG", "strong", "3", "25.0", "0"},
                  {"MAZDA", "REPEAT", "mild", "3", "10.0", "0"},
                  {"TOYOTA", "NINE ONE", "mild", "10", "10.0", "2"}}));
  EXPECT_EQ(query(out, "SELECT k, v FROM meta ORDER BY k"),
            (Rows{{"generated_at", "2026-03-01T10:15:00Z"},
                  {"rows", std::to_string(seq + 1)},
                  {"schema_version", "4"},
                  {"source", "3000-eDatenblatt/eDatenblatt.csv"}}));
  EXPECT_EQ(query(out, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%' ORDER BY name"),
            (Rows{{"ix_ecoc_hybrid_name"}, {"ix_ecoc_key"}}));
}

// The third record repeats the number and VIN prefix of the second, and the first one seen is
// kept: its CO2 value stays 0 and 999 does not appear.
TEST(BuildECOC, CertificateRowsAndTheReader) {
  TempDir dir;
  writeFile(dir.file("e.csv"),
            csv({kECOCHeader,
                 {"e1*2007/46*0123*05", "WVWZZZ1KZA", "VW", "Golf GTE", "OVC-HEV", "85", "EURO 6 AP", "B07", "28",
                  "1,2", "", "62", "", "72", "69"},
                 {"e1*2007/46*0123*05", "WVWZZZ1KZB", "VW", "ID.3", "", "", "", "", "0", "", "155", "", "420", "",
                  ""},
                 {"e1*2007/46*0123*05", "WVWZZZ1KZB", "VW", "REPEAT", "", "", "", "", "999"},
                 {"x", "short"}}));
  auto n = BuildECOC(dir.file("e.csv"), dir.file("ecoc.db"), kECOCBuilt);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 3);
  // The second column is a lookup key made from the number, with the leading zero of 0123 and the
  // extension 05 dropped; "x" does not have that form and gets an empty key. One range column
  // serves two CSV columns: 62 comes from the externally charged range and 420 from the pure
  // electric one. Cells are stored as text, so "1,2" keeps its comma.
  EXPECT_EQ(query(dir.file("ecoc.db"), "SELECT * FROM ecoc ORDER BY eu_number, vin_prefix"),
            (Rows{{"e1*2007/46*0123*05", "e1*2007/46*123", "WVWZZZ1KZA", "EURO 6 AP", "B07", "28", "1,2", "", "62",
                   "72", "69", "OVC-HEV", "85"},
                  {"e1*2007/46*0123*05", "e1*2007/46*123", "WVWZZZ1KZB", "", "", "0", "", "155", "420", "", "", "",
                   ""},
                  {"x", "", "short", "", "", "", "", "", "", "", "", "", ""}}));

  auto reader = tgdata::ECOCDB::Open(dir.file("ecoc.db"));
  ASSERT_TRUE(reader) << reader.error().message;
  auto byVIN = reader->LookupECOC("e1*2007/46*0123*05", "WVWZZZ1KZA");
  ASSERT_TRUE(byVIN);
  EXPECT_TRUE(byVIN->VINMatched);
  EXPECT_EQ(byVIN->ElecRangeKm, "62");
  EXPECT_EQ(byVIN->HybridClass, "OVC-HEV");
  // Neither the extension nor the VIN prefix is given and the E is a capital, yet the key finds a
  // row. VINMatched tells the caller that the variant is not confirmed.
  auto byKey = reader->LookupECOC("E1*2007/46*123", "");
  ASSERT_TRUE(byKey);
  EXPECT_FALSE(byKey->VINMatched);
  ASSERT_TRUE(reader->Close());
}

TEST(BuildECOC, FailuresLeaveTheOldFile) {
  struct Case {
    std::string name, content, want;
  };
  // Row numbers in the message start at 0 after the header. Two good records come first, so the
  // open quote is in row 2.
  const std::vector<Case> cases = {
      {"no number column", csv({{"TypeApprovalNumber"}, {"e1*2007/46*1"}}),
       "eCOC: missing 0.2. TypeApprovalNumber column"},
      {"empty file", "", "read eCOC header: EOF"},
      {"open quote", csv({{"0.2. TypeApprovalNumber"}, {"e1*1*1"}, {"e1*1*2"}}) + "\"open\r\n", "read eCOC row 2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("e.csv"), c.content);
    // Stands for the result of an earlier run. It has to survive with its content unchanged.
    writeFile(dir.file("ecoc.db"), "previous");
    auto r = BuildECOC(dir.file("e.csv"), dir.file("ecoc.db"), kECOCBuilt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
    EXPECT_EQ(testing::readFile(dir.file("ecoc.db")), "previous");
    // The directory holds the same two names as before, so a failed build leaves no temporary file
    // behind.
    EXPECT_EQ(testing::listDir(dir.path()), (std::vector<std::string>{"e.csv", "ecoc.db"}));
  }
}

TEST(BuildECOC, MedianAndVerdict) {
  struct MedianCase {
    std::vector<double> in;
    double want;
  };
  // The input need not be sorted, and an empty list gives 0.
  for (const auto& c : std::vector<MedianCase>{{{}, 0}, {{5}, 5}, {{16, 10, 14, 12}, 14}, {{3, 1, 2}, 2}})
    EXPECT_EQ(medianOf(c.in), c.want);

  // Equal counts: the lower kind decides, and mild at 50 % gives none.
  HybridAgg tie;
  tie.kinds[1] = 2;
  tie.kinds[2] = 2;
  tie.n = 4;
  EXPECT_EQ(tie.verdict().kind, tgdata::HybridKind::None);
  HybridAgg undetermined;
  // Agreement alone is not enough: all 5 records are of this kind, and there is still no verdict.
  undetermined.kinds[4] = 5;
  undetermined.n = 5;
  EXPECT_EQ(undetermined.verdict().kind, tgdata::HybridKind::None);
  HybridAgg strong;
  strong.kinds[2] = 3;
  strong.n = 3;
  EXPECT_EQ(strong.verdict().kind, tgdata::HybridKind::Strong);
  // No motor power was collected, so the median of an empty list gives 0 while the kind still
  // stands.
  EXPECT_EQ(strong.verdict().elecKW, 0);
}

}  // namespace
}  // namespace movantra::tgbuild
