#include <sqlite3.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <regex>

#include "app/tg_etl.hpp"
#include "app/tools.hpp"
#include "support.hpp"

namespace movantra::app {
namespace {
namespace fs = std::filesystem;
using movantra::testing::TempDir;

// A stream whose text can be read back.
struct Captured {
  std::FILE* f = std::tmpfile();
  ~Captured() { std::fclose(f); }
  std::string text() {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }
};

// Runs with a working directory of its own, restored afterwards.
struct InDir {
  fs::path before = fs::current_path();
  explicit InDir(const std::string& dir) { fs::current_path(dir); }
  ~InDir() { fs::current_path(before); }
};

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string tgRow(const std::string& code) {
  return "Typengenehmigungsnummer\t04 Marke\t04 Typ\t01 Fahrzeugart\r\n" + code + "\tVW\tGOLF\tPersonenwagen\r\n";
}

// A workbook with one listed code, its sheet's rows as inline text cells.
void writeList(const std::string& path, const std::string& code) {
  std::list<std::string> keep;  // the members' bytes, until the package is closed
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  auto add = [&](const char* name, std::string content) {
    keep.push_back(std::move(content));
    zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
    ASSERT_GE(zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8), 0);
  };
  add("xl/workbook.xml",
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
      R"(<sheet name="TG nach Nummer - RT par numéro" sheetId="1" r:id="rId1"/></sheets></workbook>)");
  add("xl/_rels/workbook.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="x" Target="worksheets/sheet1.xml"/></Relationships>)");
  add("xl/worksheets/sheet1.xml",
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row r="1"><c r="A1" t="str"><v>TG Nummer</v></c><c r="B1" t="str"><v>Marke</v></c>)"
      R"(<c r="C1" t="str"><v>Hubraum</v></c></row><row r="2"><c r="A2" t="str"><v>)" +
          code + R"(</v></c><c r="B2" t="str"><v>FIAT</v></c></row></sheetData></worksheet>)");
  ASSERT_EQ(zip_close(z), 0);
}

std::string codes(const std::string& db, const std::string& table) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string out;
  sqlite3_stmt* st = nullptr;
  std::string sql = "SELECT tg_code FROM " + table + " ORDER BY tg_code";
  EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  while (st && sqlite3_step(st) == SQLITE_ROW) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + " ";
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

const std::string kOneSource = "give exactly one of -merged / -in / -tsbasis / -gesamtliste / -tas / -ecoc";

TEST(TGETLTool, TheDispatchEndsWithTheFlagParsersStatus) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 1, "tg-etl: " + kOneSource + "\n"},
      {{"-merged", dir.path(), "-in", dir.path()}, 1, "tg-etl: " + kOneSource + "\n"},
      // Parsing stops at the first argument that is not a flag.
      {{"stray", "-merged", dir.path()}, 1, "tg-etl: " + kOneSource + "\n"},
      {{"-h"}, 0, ""},
      {{"-bogus"}, 2, ""},
      {{"-out"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Captured err;
    std::vector<std::string> argv = {"movantra", "tg-etl"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(dispatchTool(argv, err.f), c.status);
    EXPECT_EQ(err.text(), c.err);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  Captured out, err;
  auto help = runTGETL({"-h"}, {.out = out.f, .err = err.f});
  ASSERT_FALSE(help);
  EXPECT_TRUE(help.error().is("help"));
  auto usage = err.text();
  EXPECT_NE(usage.find("movantra tg-etl"), std::string::npos) << usage;
  EXPECT_NE(usage.find("output SQLite path (overwritten)"), std::string::npos) << usage;
  EXPECT_EQ(out.text(), "");
}

TEST(TGETLTool, MergedOnAnEmptyFolderWritesTheSchema) {
  TempDir dir;
  InDir here(dir.path());
  fs::create_directory("src");
  Captured out, err;
  ASSERT_TRUE(runTGETL({"-merged", "src"}, {.out = out.f, .err = err.f}));
  EXPECT_TRUE(std::regex_match(out.text(), std::regex(R"(tg-etl: wrote 0 TG rows to tgdata\.db in (0s|[0-9]+ms|[0-9]+(\.[0-9]{1,3})?s)\n)")))
      << out.text();
  EXPECT_EQ(codes("tgdata.db", "tg_specs"), "");
}

TEST(TGETLTool, ModernFolderNeedsAVehicleFile) {
  TempDir dir;
  write(dir.file("emissionen.txt"), "TG-Code\tEmissionscode\r\n");
  write(dir.file("verbrauch.txt"), "TG-Code\r\n");
  Captured out, err;
  auto none = runTGETL({"-in", dir.path(), "-out", dir.file("t.db")}, {.out = out.f, .err = err.f});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, dir.path() + " holds none of TG-Automobil.txt / TG-Moto.txt / TG-Anhaenger.txt");
  EXPECT_FALSE(fs::exists(dir.file("t.db")));

  write(dir.file("TG-Moto.txt"), tgRow("3HD1"));
  ASSERT_TRUE(runTGETL({"-in", dir.path(), "-out", dir.file("t.db")}, {.out = out.f, .err = err.f}));
  EXPECT_EQ(codes(dir.file("t.db"), "tg_specs"), "3HD1 ");
}

TEST(TGETLTool, EachSourceHasItsOwnDefaultOutput) {
  TempDir dir;
  InDir here(dir.path());
  write("tgdata.db", "keep");
  write("tas.csv", "chTypeApprovalNumber;makeName\r\n1VC123;VW\r\n");
  write("e.csv", "0.2. TypeApprovalNumber;0.10. VehicleIdentificationNumber\r\ne1*2007/46*0123*05;WVW\r\n");
  Captured out, err;
  ASSERT_TRUE(runTGETL({"-tas", "tas.csv"}, {.out = out.f, .err = err.f}));
  ASSERT_TRUE(runTGETL({"-ecoc", "e.csv"}, {.out = out.f, .err = err.f}));
  ASSERT_TRUE(runTGETL({"-tas", "tas.csv", "-out", "named.db"}, {.out = out.f, .err = err.f}));
  EXPECT_EQ(codes("tas.db", "tas_spec"), "1VC123 ");
  EXPECT_EQ(codes("named.db", "tas_spec"), "1VC123 ");
  std::ifstream kept("tgdata.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  auto report = out.text();
  EXPECT_NE(report.find("tg-etl: wrote 1 TG rows to tas.db in "), std::string::npos) << report;
  EXPECT_NE(report.find("tg-etl: wrote 1 TG rows to ecoc.db in "), std::string::npos) << report;
  EXPECT_NE(report.find("tg-etl: wrote 1 TG rows to named.db in "), std::string::npos) << report;

  // A builder's error comes back unchanged.
  auto broken = runTGETL({"-tas", "e.csv"}, {.out = out.f, .err = err.f});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "TAS: missing chTypeApprovalNumber column");
}

TEST(TGETLTool, MergedFindsThePublishedListAndTheTASFiles) {
  TempDir dir;
  write(dir.file("TG-Automobil.txt"), tgRow("1VC123"));
  writeList(dir.file("Neuzugaenge_und_Gesamtliste.xlsx"), "2PUB1");
  writeList(dir.file("Gesamtliste.xlsx"), "9OLD1");
  write(dir.file("TAS_Automobil.csv"), "chTypeApprovalNumber;makeName\r\n4TA1;TESLA\r\n");
  write(dir.file("TAS_Motorrad.csv"), "chTypeApprovalNumber;makeName\r\n5TM1;KTM\r\n");
  write(dir.file("TAS_Anhaenger.csv"), "chTypeApprovalNumber;makeName\r\n6AN1;HUMBAUR\r\n");
  write(dir.file("TAS_Emission.csv"), "chTypeApprovalNumber;exhaustEmissionLevelCodeShort\r\n4TA1;A1\r\n");
  Captured out, err;
  const auto db = dir.file("tgdata.db");
  ASSERT_TRUE(runTGETL({"-merged", dir.path(), "-out", db}, {.out = out.f, .err = err.f}));
  EXPECT_EQ(codes(db, "tg_specs"), "1VC123 2PUB1 4TA1 5TM1 6AN1 ");
  EXPECT_EQ(codes(db, "tg_bestand"), "2PUB1 ");
  EXPECT_NE(out.text().find("tg-etl: wrote 5 TG rows to " + db + " in "), std::string::npos) << out.text();

  // Under its short name alone the list is still found.
  fs::remove(dir.file("Neuzugaenge_und_Gesamtliste.xlsx"));
  ASSERT_TRUE(runTGETL({"-merged", dir.path(), "-out", db}, {.out = out.f, .err = err.f}));
  EXPECT_EQ(codes(db, "tg_bestand"), "9OLD1 ");
}

}  // namespace
}  // namespace movantra::app
