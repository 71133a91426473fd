/*
 * Checks how census rows are counted into cells and written to a SQLite file. Rows added between
 * two flushes are grouped by their normalised values, and flush writes the groups under the
 * snapshot date it is given. Finish then adds the meta rows and ends the work, whereas Close alone
 * ends it without them. The tests read the file back with SQL after that.
 */
#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "tgbuild/cold.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::query;
using testing::value;
using ColdRows = std::vector<std::vector<std::string>>;

// Rows of a header with every cold column; cells in the order of coldFields.
const std::vector<std::string> coldFields = {"Typengenehmigungs-Nr",   "Erstinverkehrsetzung_Jahr", "Inverkehrsetzung_Kanton",
                                             "Treibstoff_Code",         "Emissionscode",             "Energieeffizienzkategorie",
                                             "Karosserieform_Code",     "Gebrauchtcode"};

// The cells are taken by value so that the strings behind the views live until add returns.
void addRow(ColdCensus& cold, const CensusHeader& h, std::vector<std::string> cells) {
  std::vector<std::string_view> views(cells.begin(), cells.end());
  cold.add(CensusRow(h, views));
}

// The path first holds bytes that are no database, so Open has to replace an existing file rather
// than open it.
TEST(ColdCensus, CellsFlushesAndMeta) {
  TempDir dir;
  const auto path = dir.file("cold.db");
  testing::writeFile(path, "stale");
  auto h = NewCensusHeader(coldFields, {});
  ASSERT_TRUE(h);
  auto cold = ColdCensus::Open(path);
  ASSERT_TRUE(cold) << cold.error().message;

  // Codes that differ only in punctuation, blanks and case are one cell.
  addRow(*cold, *h, {"1va.001", "2005", "ZH", "B", "6", "C", "30", ""});
  // Normalises to the same cell as the row before: the code becomes 1VA001, the date gives the
  // year 2005 and the canton loses its blanks. The next row differs in the used code, and the one
  // after has no year, which is stored as 0. Four rows thus make 3 cells, one of them with n = 2.
  addRow(*cold, *h, {" 1VA-001 ", "2005-01-01", " ZH ", "B", "6", "C", "30", ""});
  addRow(*cold, *h, {"1VA001", "2005", "ZH", "B", "6", "C", "30", "A"});
  addRow(*cold, *h, {"1VA001", "", "ZH", "B", "6", "", "30", ""});
  ASSERT_TRUE(cold->flush("20240101"));
  EXPECT_EQ(cold->Cells(), 3);
  ASSERT_TRUE(cold->flush("20240101")) << "a second flush has nothing to write";
  EXPECT_EQ(cold->Cells(), 3);
  // The same values under another snapshot form a new cell, since the date is part of the grain.
  // That brings the total to 4.
  addRow(*cold, *h, {"1VA001", "2005", "ZH", "B", "6", "C", "30", ""});
  ASSERT_TRUE(cold->flush("20250101"));
  // Added after the last flush, so it belongs to no snapshot. Finish does not write it, and the
  // cell count in meta stays 4.
  addRow(*cold, *h, {"LATE", "2005", "ZH", "B", "6", "C", "30", ""});
  ASSERT_TRUE(cold->Finish({"20240101", "20250101"}));
  EXPECT_TRUE(cold->Close()) << "Close after Finish";
  // The snapshots row checked below still lists the two dates, which shows that "x" was not
  // written.
  EXPECT_TRUE(cold->Finish({"x"})) << "Finish after Finish does nothing";

  EXPECT_EQ(query(path, "SELECT * FROM census_cold ORDER BY snapshot, first_reg_year, used_code"),
            (ColdRows{{"20240101", "1VA001", "0", "ZH", "B", "6", "", "30", "", "1"},
                      {"20240101", "1VA001", "2005", "ZH", "B", "6", "C", "30", "", "2"},
                      {"20240101", "1VA001", "2005", "ZH", "B", "6", "C", "30", "A", "1"},
                      {"20250101", "1VA001", "2005", "ZH", "B", "6", "C", "30", "", "1"}}));
  EXPECT_EQ(query(path, "SELECT k, v FROM meta ORDER BY rowid"),
            (ColdRows{{"schema_version", "1"},
                      {"grain", "tg_code × snapshot × first_reg_year × canton × fuel × emission × efficiency × body × used"},
                      {"scope", "Fahrzeugart_Code=001 (Personenwagen), status=I"},
                      {"snapshots", "20240101,20250101"},
                      {"cells", "4"}}));
  // SQLite keeps no SQL text for the indexes it makes itself, so the NULL test leaves just the two
  // created by name.
  EXPECT_EQ(value(path, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                        "AND sql IS NOT NULL ORDER BY name)"),
            "ix_cold_snapshot ix_cold_tg");
}

TEST(ColdCensus, MissingColumnsAndAnUnfinishedFile) {
  TempDir dir;
  const auto path = dir.file("cold.db");
  auto h = NewCensusHeader({"Typengenehmigungs-Nr", "Erstinverkehrsetzung_Jahr"}, {});
  ASSERT_TRUE(h);
  auto cold = ColdCensus::Open(path);
  ASSERT_TRUE(cold);
  addRow(*cold, *h, {"1VA001", "1999"});
  ASSERT_TRUE(cold->flush("20240101"));
  ASSERT_TRUE(cold->Close());
  EXPECT_EQ(query(path, "SELECT tg_code, first_reg_year, canton, efficiency_class, n FROM census_cold"),
            (ColdRows{{"1VA001", "1999", "", "", "1"}}));
  // The count succeeds with 0, so the meta table already exists before Finish. The flushed cell is
  // in the file all the same.
  EXPECT_EQ(value(path, "SELECT COUNT(*) FROM meta"), "0") << "Close writes no meta rows";
  EXPECT_TRUE(cold->Finish({"20240101"})) << "Finish after Close does nothing";

  // Open does not create a missing parent directory.
  auto noDir = ColdCensus::Open(dir.file("absent/cold.db"));
  EXPECT_FALSE(noDir);
}

}  // namespace
}  // namespace movantra::tgbuild
