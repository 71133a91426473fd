/*
 * Tests the real-world consumption build from its smallest parts up to whole CSV files. First come
 * number parsing, name normalising, quantiles, rounding and text sharing. Then hand-made groups go
 * through writeRealWorld, and the rows of rw.db are compared with figures worked out by hand.
 * Last, BuildRealWorld reads complete files, where the checks are on which rows are skipped and
 * why, how rows fall into groups and what is left on disk after an error. Tests that write files
 * use a fresh temporary directory, so the same file names can be used again.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "files.hpp"
#include "support.hpp"
#include "tgbuild/realworld.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::query;
using testing::readFile;
using testing::value;
using testing::writeFile;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono;

// The build time is passed in, so generated_at can be compared exactly.
const sys_seconds kRWBuilt = sys_days{2026y / 3 / 1} + 10h + 15min;

// A ","-separated file, each cell written as it stands.
std::string commaCSV(const std::vector<std::vector<std::string>>& records, const std::string& eol = "\n") {
  std::string out;
  for (const auto& cells : records) {
    // An empty record gives a bare line end, which LenientQuotes uses as a blank line.
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
    out += eol;
  }
  return out;
}

// Hashes the input independently of the builder, as 64 lower-case hex digits for SHA-256.
std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the terminating zero. The %02x format keeps a leading zero, so byte 10
  // gives "0a".
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

// The row literals below follow this order, and BadInputLeavesTheOldFile removes EEA_Fm by its
// index 5. The builder itself goes by column names: LenientQuotes gets by with seven of these.
const std::vector<std::string> kHeader = {"EEA_Mh", "EEA_Cn", "EEA_Ec", "EEA_Ep", "EEA_Ft", "EEA_Fm",
                                          "EEA_Fc", "RW_FC",  "RW_EC",  "RW_eds", "EEA_VFN"};

// Outer blanks and one sign are accepted, but the whole text must be a number, so "6,5" isn't cut
// down to 6. Infinity, NaN and a value too large for a double give no value, which keeps them out
// of the medians.
TEST(RealWorldValues, ParseFloat) {
  struct Case {
    std::string text;
    std::optional<double> want;
  } cases[] = {
      {"6.5", 6.5},    {" 6.5 ", 6.5}, {"+2", 2},     {"-1.25", -1.25}, {"1e2", 100},
      {"", {}},        {"  ", {}},     {"6,5", {}},   {"abc", {}},      {"1.5x", {}},
      {"inf", {}},     {"NaN", {}},    {"1e999", {}}, {"+-1", {}},      {"++1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFloat(c.text), c.want) << c.text;
}

// Names are part of the group key, so spellings that differ in case or blanks must end up equal.
// Letters beyond ASCII are raised too, and a name of blanks becomes empty, which the build skips.
TEST(RealWorldValues, NormName) {
  EXPECT_EQ(normName("  toyota   yaris\tcross "), "TOYOTA YARIS CROSS");
  EXPECT_EQ(normName("puma"), "PUMA");
  EXPECT_EQ(normName("citroën c3"), "CITROËN C3");
  EXPECT_EQ(normName(" \t "), "");
}

// The position is q * (n - 1) in the sorted values. For 4, 5, 6, 10 and q = 0.25 it is 0.75, which
// gives 4 + 0.75 * 1 = 4.75; for q = 0.75 it is 2.25, which gives 6 + 0.25 * 4 = 7.
TEST(RealWorldValues, QuantilesInterpolateBetweenRanks) {
  struct Case {
    std::vector<float> values;
    double q;
    std::optional<double> want;
  } cases[] = {
      {{}, 0.5, {}},
      {{7}, 0.25, 7},
      {{7}, 0.75, 7},
      {{10, 4, 6, 5}, 0.5, 5.5},
      {{10, 4, 6, 5}, 0.25, 4.75},
      {{10, 4, 6, 5}, 0.75, 7},
      {{1, 2, 3}, 0.5, 2},
  };
  for (auto& c : cases) {
    // median sorts its argument in place, and quantile is then given the sorted vector. The copy
    // leaves the case itself unchanged.
    auto v = c.values;
    median(v);  // sorts
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_EQ(quantile(v, c.q), c.want) << c.q;
  }
  std::vector<float> none;
  EXPECT_FALSE(median(none));
}

// 0.0625 is exact in binary, so 62.5 thousandths is a true half. Rounding halves to even would
// give 0.062 here instead of 0.063.
TEST(RealWorldValues, RoundsToThreeDecimalsHalvesAway) {
  EXPECT_DOUBLE_EQ(round3(double(6.12345f)), 6.123);
  EXPECT_DOUBLE_EQ(round3(0.0625), 0.063);
  EXPECT_DOUBLE_EQ(round3(-0.0625), -0.063);
  EXPECT_DOUBLE_EQ(round3(1.15), 1.15);
}

TEST(RealWorldValues, InternerSharesTexts) {
  Interner in;
  std::string a = "PETROL", b = "PETROL";
  auto x = in.intern(a), y = in.intern(b);
  // a and b are separate strings with equal text. Comparing the pointers shows that the storage is
  // shared, which comparing the texts would not.
  EXPECT_EQ(x.data(), y.data());
  EXPECT_EQ(in.size(), 1u);
}

// One vehicle of a group.
struct Vehicle {
  // The measured value comes first, so {6.5f, 5.0f} means 6.5 in use against an official 5.0.
  float real, official;
};

// Fills three parallel vectors with one entry per vehicle. ec, eds, makes and vfn stay empty, and
// the tests that need them set them afterwards.
RealWorldAcc accOf(const std::vector<Vehicle>& vs) {
  RealWorldAcc a;
  for (auto v : vs) {
    a.fc.push_back(v.real);
    a.off.push_back(v.official);
    a.ratio.push_back(static_cast<float>(double(v.real) / double(v.official)));
  }
  return a;
}

struct Written {
  std::string path;
  RealWorldStats stats;
};

// The stats go in and out: the row counts, hash and size set here end up in the meta table, while
// writeRealWorld fills in Types, Classes and Families.
Written writeGroups(const TempDir& dir, RealWorldGroups groups) {
  Written w{dir.file("rw.db"), {}};
  w.stats.RowsRead = 30;
  w.stats.RowsUsed = 20;
  w.stats.RowsSkipped = 10;
  w.stats.SourceSHA256 = std::string(64, 'a');
  w.stats.SourceBytes = 1234;
  auto r = writeRealWorld(w.path, groups, w.stats, kRWBuilt);
  EXPECT_TRUE(r) << r.error().message;
  return w;
}

// coalesce turns a missing median into the text NULL, so it can't be mistaken for 0 or an empty
// text.
const char* kTypeCols =
    "SELECT n,fc_off,off_p25,off_p75,fc_real,fc_p25,fc_p75,ratio,coalesce(ec_real,'NULL'),coalesce(eds,'NULL'),"
    "makes FROM rw_type";

TEST(WriteRealWorld, FiguresPerGroup) {
  auto one = accOf({{6.5f, 5.0f}});
  // Only this case has values for ec and eds. The other groups must store NULL for them, not 0.
  one.ec = {16.0f};
  one.eds = {40.0f};
  auto four = accOf({{4, 4}, {5, 5}, {6, 6}, {10, 10}});
  // The ratios are 1.2 and 1.1, with a median of 1.15. Dividing the two medians, 8.5 by 7.5, would
  // give about 1.133, so this case tells the two methods apart.
  auto ratios = accOf({{6, 5}, {11, 10}});
  auto rounded = accOf({{6.12345f, 6.12345f}});
  struct Case {
    std::string name;
    RealWorldAcc acc;
    Rows want;
  } cases[] = {
      {"one vehicle", one, {{"1", "5.0", "5.0", "5.0", "6.5", "6.5", "6.5", "1.3", "16.0", "40.0", ""}}},
      {"four values", four, {{"4", "5.5", "4.75", "7.0", "5.5", "4.75", "7.0", "1.0", "NULL", "NULL", ""}}},
      {"median of ratios", ratios, {{"2", "7.5", "6.25", "8.75", "8.5", "7.25", "9.75", "1.15", "NULL", "NULL", ""}}},
      {"three decimals", rounded,
       {{"1", "6.123", "6.123", "6.123", "6.123", "6.123", "6.123", "1.0", "NULL", "NULL", ""}}},
  };
  for (auto& c : cases) {
    TempDir dir;
    RealWorldGroups g;
    g[{"GOLF", 1498, 85, "PETROL", "M"}] = c.acc;
    auto w = writeGroups(dir, g);
    EXPECT_EQ(query(w.path, kTypeCols), c.want) << c.name;
    EXPECT_EQ(w.stats.Types, 1) << c.name;
    EXPECT_EQ(w.stats.Classes, 1) << c.name;
  }
}

// A class pools the vehicles of its groups instead of averaging group medians. PETROL has five
// official values of 4 and three of 5, so the median is 4, where the medians 4 and 5 of the two
// groups would average 4.5. Reading by rowid also shows the order of writing: types by name, then
// fuel, whatever the order of insertion.
TEST(WriteRealWorld, ClassesCollectEveryGroup) {
  TempDir dir;
  RealWorldGroups g;
  g[{"B", 1000, 50, "PETROL", "M"}] = accOf({{5, 5}, {5, 5}, {5, 5}});
  g[{"A", 1000, 50, "PETROL", "M"}] = accOf({{8, 4}, {8, 4}, {8, 4}, {8, 4}, {8, 4}});
  g[{"A", 1000, 50, "DIESEL", "M"}] = accOf({{4, 4}});
  auto w = writeGroups(dir, g);
  EXPECT_EQ(query(w.path, "SELECT fuel,mode,n,fc_off,fc_real,ratio FROM rw_class ORDER BY rowid"),
            (Rows{{"DIESEL", "M", "1", "4.0", "4.0", "1.0"}, {"PETROL", "M", "8", "4.0", "8.0", "2.0"}}));
  EXPECT_EQ(query(w.path, "SELECT name,fuel,n FROM rw_type ORDER BY rowid"),
            (Rows{{"A", "DIESEL", "1"}, {"A", "PETROL", "5"}, {"B", "PETROL", "3"}}));
  EXPECT_EQ(w.stats.Types, 3);
  EXPECT_EQ(w.stats.Classes, 2);
}

TEST(WriteRealWorld, MakesMostCommonFirstAtMostTwelve) {
  TempDir dir;
  RealWorldGroups g;
  auto acc = accOf({{5, 5}});
  // The names are in reverse order, so the expected result can't come from the order of insertion.
  // L with 4 and O with 2 lead, the ties follow alphabetically, and K, M and N fall off after
  // twelve.
  const char* names[] = {"O", "N", "M", "L", "K", "J", "I", "H", "G", "F", "E", "D", "C", "B", "A"};
  for (const char* n : names) acc.makes.push_back({n, 1});
  acc.makes[3].N = 4;  // L
  acc.makes[0].N = 2;  // O
  g[{"GOLF", 1498, 85, "PETROL", "M"}] = acc;
  auto w = writeGroups(dir, g);
  EXPECT_EQ(value(w.path, "SELECT makes FROM rw_type"), "L;O;A;B;C;D;E;F;G;H;I;J");
}

TEST(WriteRealWorld, FamiliesInByteOrder) {
  TempDir dir;
  RealWorldGroups g;
  auto acc = accOf({{5, 5}, {5, 5}, {5, 5}});
  // The families are given in the wrong order on purpose. POLO below has none and therefore adds
  // no row.
  acc.vfn = {{"IP-b", 2}, {"IP-A", 1}};
  g[{"GOLF", 1498, 85, "PETROL", "M"}] = acc;
  g[{"POLO", 999, 70, "PETROL", "M"}] = accOf({{5, 5}});
  auto w = writeGroups(dir, g);
  EXPECT_EQ(query(w.path, "SELECT name,ccm,kw,fuel,mode,vfn,n FROM rw_vfn ORDER BY rowid"),
            (Rows{{"GOLF", "1498", "85", "PETROL", "M", "IP-A", "1"}, {"GOLF", "1498", "85", "PETROL", "M", "IP-b", "2"}}));
  EXPECT_EQ(w.stats.Families, 2);
}

TEST(WriteRealWorld, MetaAndIndexes) {
  TempDir dir;
  RealWorldGroups g;
  g[{"GOLF", 1498, 85, "PETROL", "M"}] = accOf({{5, 5}});
  auto w = writeGroups(dir, g);
  // Reading by rowid checks the order in which the keys were written as well as their values.
  auto meta = query(w.path, "SELECT k,v FROM meta ORDER BY rowid");
  ASSERT_EQ(meta.size(), 14u);
  std::vector<std::string> keys;
  for (const auto& r : meta) keys.push_back(r[0]);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "generated_at", "source", "source_sha256",
                                            "source_bytes", "reporting_years", "licence", "attribution", "citation",
                                            "rows_read", "rows_used", "rows_skipped", "groups", "population_floor"}));
  EXPECT_EQ(meta[0][1], "2");
  EXPECT_EQ(meta[1][1], "2026-03-01T10:15:00Z");
  EXPECT_TRUE(meta[2][1].ends_with(
      "/jrc-legent/legent-data/-/raw/main/OBFCM/light_duty_vehicles/obfcm_M1_2021_2023_concatenated_unique_vehicles.csv"))
      << meta[2][1];
  EXPECT_EQ(meta[3][1], std::string(64, 'a'));
  EXPECT_EQ(meta[4][1], "1234");
  EXPECT_EQ(meta[5][1], "2021-2023");
  EXPECT_EQ(meta[6][1], "CC BY 4.0");
  EXPECT_EQ(meta[7][1], "Europäische Kommission, JRC / EEA – OBFCM (CC BY 4.0)");
  EXPECT_NE(meta[8][1].find("2025"), std::string::npos);
  // The first three are the figures set in writeGroups, and the last is the single group of this
  // test.
  EXPECT_EQ((std::vector<std::string>{meta[9][1], meta[10][1], meta[11][1], meta[12][1]}),
            (std::vector<std::string>{"30", "20", "10", "1"}));
  EXPECT_EQ(meta[13][1], "none (n is stored per group; the reader picks the floor)");
  // The name filter leaves out indexes that SQLite creates by itself for keys.
  EXPECT_EQ(query(w.path, "SELECT name,tbl_name FROM sqlite_master WHERE type='index' AND name LIKE 'ix_%' ORDER BY name"),
            (Rows{{"ix_rw_type_join", "rw_type"}, {"ix_rw_vfn_vfn", "rw_vfn"}}));
  // No temporary or journal file may remain beside the finished database.
  EXPECT_EQ(testing::listDir(dir.path()), (std::vector<std::string>{"rw.db"}));
}

// A file covering the grouping rules.
std::string groupingFile() {
  // The first two rows form one group, since 1498.6 and 85.5 round to 1499 and 86, and name, fuel
  // and mode are normalised. The GOLF rows probe the limits: a consumption of 200 is still used,
  // 200.01 and 0 are not, and neither are 10000 ccm or 2001 kW. The last record has only two
  // cells.
  return commaCSV({kHeader,
                   {"Toyota", "  toyota   yaris ", "1498.6", "85.5", "petrol/electric", "h", "4.5", "5.4", "", "", "IP-1"},
                   {"TOYOTA", "TOYOTA YARIS", "1499", "86", "PETROL/ELECTRIC", "H", "4.5", "5.0", "", "", "IP-1"},
                   {"Tesla", "MODEL 3", "", "150", "ELECTRIC", "", "0", "0", "15", "100", ""},
                   {"VW", "", "1498", "85", "PETROL", "M", "5", "6", "", "", ""},
                   {"VW", "GOLF", "1498", "85", "PETROL", "M", "5", "\"6,5\"", "", "", ""},
                   {"VW", "GOLF", "1498", "85", "PETROL", "M", "5", "0", "", "", ""},
                   {"VW", "GOLF", "1498", "85", "PETROL", "M", "5", "200", "", "", ""},
                   {"VW", "GOLF", "1498", "85", "PETROL", "M", "5", "200.01", "", "", ""},
                   {"VW", "GOLF", "10000", "85", "PETROL", "M", "5", "6", "", "", ""},
                   {"VW", "GOLF", "1498", "2001", "PETROL", "M", "5", "6", "", "", ""},
                   {"BMW", "\"330E, TOURING\"", "1998", "135", "PETROL/ELECTRIC", "P", "1.5", "3", "0", "100", ""},
                   {"BMW", "\"330E, TOURING\"", "1998", "135", "PETROL/ELECTRIC", "P", "1.5", "4", "18", "100.5", ""},
                   {"BMW", "\"330E, TOURING\"", "1998", "135", "PETROL/ELECTRIC", "P", "1.5", "5", "20", "-1", ""},
                   {"", "\"330E, TOURING\"", "1998", "135", "PETROL/ELECTRIC", "P", "1.5", "6", "22", "50", ""},
                   {"", "short"}},
                  "\r\n");
}

TEST(BuildRealWorld, GroupsAndSkips) {
  TempDir dir;
  // The byte order mark must not stick to the first header name, or the makes would be lost. It
  // still belongs to the source, so the hash and size below include it.
  std::string bytes = "\xEF\xBB\xBF" + groupingFile();
  writeFile(dir.file("in.csv"), bytes);
  auto b = BuildRealWorld(dir.file("in.csv"), dir.file("rw.db"), kRWBuilt);
  ASSERT_FALSE(b.error) << b.error->message;
  const auto& st = b.stats;
  EXPECT_EQ(st.RowsRead, 15);
  EXPECT_EQ(st.RowsUsed, 7);
  EXPECT_EQ(st.RowsSkipped, 8);
  // Each skipped row has one reason, and displacement and power are checked before consumption:
  // the Tesla has a consumption of 0 but counts under displacement, with the 10000 ccm, 2001 kW
  // and two-cell rows.
  EXPECT_EQ(st.SkipReasons, (std::map<std::string, int64_t>{{"implausible consumption", 2},
                                                             {"no commercial name", 1},
                                                             {"no consumption pair", 1},
                                                             {"no displacement/power", 4}}));
  EXPECT_EQ(st.SourceSHA256, sha256Hex(bytes));
  EXPECT_EQ(st.SourceBytes, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(st.Types, 3);
  EXPECT_EQ(st.Families, 1);
  EXPECT_EQ(st.Classes, 3);
  // For the 330E, an ec of 0 is ignored, so 18, 20 and 22 give 20. Of the eds values, 100.5 and -1
  // are out of range, and 100 and 50 give 75. All four rows still count in n, and the row without
  // a make adds nothing to makes.
  EXPECT_EQ(query(dir.file("rw.db"),
                  "SELECT name,ccm,kw,fuel,mode,n,fc_real,coalesce(ec_real,'NULL'),coalesce(eds,'NULL'),makes "
                  "FROM rw_type ORDER BY name"),
            (Rows{{"330E, TOURING", "1998", "135", "PETROL/ELECTRIC", "P", "4", "4.5", "20.0", "75.0", "BMW"},
                  {"GOLF", "1498", "85", "PETROL", "M", "1", "200.0", "NULL", "NULL", "VW"},
                  {"TOYOTA YARIS", "1499", "86", "PETROL/ELECTRIC", "H", "2", "5.2", "NULL", "NULL", "TOYOTA"}}));
  EXPECT_EQ(query(dir.file("rw.db"), "SELECT name,vfn,n FROM rw_vfn"), (Rows{{"TOYOTA YARIS", "IP-1", "2"}}));
  EXPECT_EQ(value(dir.file("rw.db"), "SELECT v FROM meta WHERE k='source_sha256'"), sha256Hex(bytes));
}

// A file without vehicles is no error and still gives a complete database with no groups.
TEST(BuildRealWorld, HeaderOnlyGivesNoGroups) {
  TempDir dir;
  writeFile(dir.file("in.csv"), commaCSV({kHeader}));
  auto b = BuildRealWorld(dir.file("in.csv"), dir.file("rw.db"), kRWBuilt);
  ASSERT_FALSE(b.error) << b.error->message;
  EXPECT_EQ(b.stats.RowsRead + b.stats.RowsUsed + b.stats.RowsSkipped + b.stats.Types, 0);
  EXPECT_EQ(value(dir.file("rw.db"), "SELECT count(*) FROM rw_type"), "0");
  EXPECT_EQ(value(dir.file("rw.db"), "SELECT v FROM meta WHERE k='groups'"), "0");
}

// Whatever goes wrong, an existing output file keeps its bytes and no partial file is left behind.
// The overlong record is 17 MiB, above the limit of 16777216 bytes, and comes after a good row, so
// this also holds for a failure in the middle of reading. Rows are numbered from 1 after the
// header.
TEST(BuildRealWorld, BadInputLeavesTheOldFile) {
  std::vector<std::string> noMode = kHeader;
  noMode.erase(noMode.begin() + 5);
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"no mode column", commaCSV({noMode, {"VW", "GOLF"}}),
       "OBFCM: missing column \"EEA_Fm\" (header has 10 columns)"},
      {"no name column", commaCSV({{"X"}}), "OBFCM: missing column \"EEA_Cn\" (header has 1 columns)"},
      {"empty file", "", "read OBFCM header: EOF"},
      {"overlong record",
       commaCSV({kHeader, {"VW", "GOLF", "1498", "85", "PETROL", "M", "5", "6"}}) + std::string(17u << 20, 'x'),
       "read OBFCM row 2: record longer than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir.file("rw.db"), "old file");
    writeFile(dir.file("in.csv"), c.bytes);
    auto b = BuildRealWorld(dir.file("in.csv"), dir.file("rw.db"), kRWBuilt);
    ASSERT_TRUE(b.error) << c.name;
    EXPECT_EQ(b.error->message, c.want) << c.name;
    EXPECT_EQ(readFile(dir.file("rw.db")), "old file") << c.name;
    EXPECT_EQ(testing::listDir(dir.path()), (std::vector<std::string>{"in.csv", "rw.db"})) << c.name;
  }
  TempDir dir;
  auto b = BuildRealWorld(dir.file("missing.csv"), dir.file("rw.db"), kRWBuilt);
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.error->message, "open " + dir.file("missing.csv") + ": No such file or directory");
  // With no input to open, no output file is created either.
  EXPECT_TRUE(testing::listDir(dir.path()).empty());
}

TEST(BuildRealWorld, LenientQuotes) {
  TempDir dir;
  // A stray quote inside a field, a doubled quote, a quoted line break and
  // an open quote closed by the end of the file.
  std::string bytes = commaCSV({{"EEA_Cn", "EEA_Ec", "EEA_Ep", "EEA_Ft", "EEA_Fm", "EEA_Fc", "RW_FC"},
                                {"AB\"C", "1000", "50", "PETROL", "M", "5", "6"},
                                {"\"D\"\"E\"", "1000", "50", "PETROL", "M", "5", "6"},
                                {"\"F\nG\"", "1000", "50", "PETROL", "M", "5", "6"},
                                {"\"H\"I\"", "1000", "50", "PETROL", "M", "5", "6"},
                                {},
                                {"J", "1000", "50", "PETROL", "M", "5", "\"6"}});
  writeFile(dir.file("in.csv"), bytes);
  auto b = BuildRealWorld(dir.file("in.csv"), dir.file("rw.db"), kRWBuilt);
  ASSERT_FALSE(b.error) << b.error->message;
  // The blank line is not counted as a row. The open quote in the last record swallows the final
  // line break, and 6 is still read because outer blanks are trimmed.
  EXPECT_EQ(b.stats.RowsRead, 5);
  EXPECT_EQ(b.stats.RowsUsed, 5);
  // The line break inside the quoted name becomes a single blank through name normalising, so "F"
  // and "G" end up as one name.
  EXPECT_EQ(query(dir.file("rw.db"), "SELECT name FROM rw_type ORDER BY name"),
            (Rows{{"AB\"C"}, {"D\"E"}, {"F G"}, {"H\"I"}, {"J"}}));
}

}  // namespace
}  // namespace movantra::tgbuild
