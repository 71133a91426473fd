/*
 * Checks the CSV export of a car's journal, from the HTTP answer down to the quoting of one field.
 * The Fixture fills two cars with awkward texts and fixes the time zone and the handler's clock,
 * so that whole files can be compared with stored golden ones. The analysis of a car still held
 * depends on the current time, so its file is built a second time with a pinned time and compared
 * line by line. The last test calls the helpers for cells and file names directly.
 */
#include "features/journal/export.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"
#include "features/ledger/queries.hpp"
#include "model/civil.hpp"
#include "model/cost.hpp"

namespace movantra::features::journal {
namespace export_test {

using ledger::testing::DB;
using ledger::testing::Recorder;

std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// Points into the source tree, so an update run rewrites the stored files themselves.
std::string goldenPath(const std::string& name) {
  return std::string(MOVANTRA_SOURCE_DIR) + "/tests/features/journal/golden/" + name;
}

// The golden file's bytes; MOVANTRA_UPDATE_GOLDEN=1 writes got first.
std::string golden(const std::string& name, const std::string& got) {
  // In an update run the file is written first and then read back, so the comparison passes. The
  // temporary stream closes at the end of its statement, before the read. Without the update a
  // missing file yields empty text, and the comparison fails.
  if (const char* u = std::getenv("MOVANTRA_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(goldenPath(name), std::ios::binary) << got;
  }
  std::ifstream in(goldenPath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Two cars of anna's: "Alpha 2.0/TX", sold, and "Beta", still held; cleo may
// view the first, ben has no role.
struct Fixture {
  Fixture() {
    // The export prints local time: the fixed clock's 09:30:05 is UTC and appears as 10:30:05 in
    // Zurich's winter. The setting holds for the whole process.
    setenv("TZ", "Europe/Zurich", 1);
    tzset();
    g.must("INSERT INTO cars (id, name, make, model, owner_profile_id, created_at) VALUES "
           "('C1', 'Alpha 2.0/TX', 'Make', 'Model', 'anna', '2024-01-01 10:00:00'), "
           "('C2', 'Beta', 'Make', 'Model', 'anna', '2024-01-01 10:00:00')");
    g.share("C1", "cleo", "viewer");
    auto e = [&](const char* id, const char* car, const char* date, const char* desc, const char* kind, double amount,
                 int64_t km, const char* created, std::string vendor) {
      // Values are bound, not pasted into the statement, because the texts below contain quotes,
      // backslashes and a line break.
      g.must("INSERT INTO entries (id, car_id, date, description, category, amount, km, created_at, vendor) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             id, car, date, desc, kind, amount, km, created, vendor);
    };
    // The texts cover what a CSV has to handle: commas, quotes, a leading space, a line break and
    // formula starts. E5 sells C1; C2 has no sale and stays held.
    e("E1", "C1", "2024-01-10", "Kauf ab Platz", "buy", 20000, 10000, "2024-01-10 08:00:00", "Garage Nord, Bern");
    e("E2", "C1", "2024-03-05", "Service, Öl \"5W-30\"", "werkstatt", 480.5, 12000, "2024-03-05 17:45:10", "");
    e("E3", "C1", "2024-04-01", "=HYPERLINK(\"x\")", "tires", 900, 13000, "2024-04-01 09:00:00", "@Reifen AG");
    e("E4", "C1", "2024-05-01", " Dachbox\nverkauft", "upgrade", -150, 14000, "2024-05-01 12:00:00", "");
    e("E5", "C1", "2024-12-20", "Verkauf", "sell", 15000, 20000, "2024-12-20 16:00:00", "");
    e("E6", "C2", "2024-02-01", "Kauf", "buy", 8000, 50000, "2024-02-01 10:00:00", "");
    e("E7", "C2", "2024-06-01", "-20% Rabatt Wäsche", "cleaning", 35, 52000, "2024-06-01 10:00:00", "");
    e("E8", "C2", "2024-07-01", "\\.", "fee", 40, 52500, "2024-07-01 10:00:00", "");
    handlers = ExportHandlers{.db = g.writer, .profileOf = profileHeader, .now = [] {
                                return *model::parseSQLiteTime("2025-03-01 09:30:05");
                              }};
  }

  // Without a language no localizer is attached, and the export comes out in German.
  Recorder get(const std::string& car, const std::string& profile, const char* lang = nullptr) {
    http::Request req;
    req.method = "GET";
    req.pathParams = {{"id", car}};
    req.headers.set("X-Test-Profile", profile);
    if (lang) i18n::WithLocalizer(req, i18n::NewLocalizer(lang));
    Recorder w;
    handlers.ExportCarCSV(req, w);
    return w;
  }

  DB g;
  ExportHandlers handlers;
};

TEST(ExportCarCSV, SoldAndHeldCarsMatchTheirFiles) {
  Fixture f;
  // Cleo is only a viewer, which is enough to export.
  auto sold = f.get("C1", "cleo");
  ASSERT_EQ(sold.status(), 200) << sold.body;
  EXPECT_EQ(sold.headers.get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(sold.headers.get("Content-Disposition"),
            "attachment; filename=\"Alpha_2.0-TX_journal_2025-03-01.csv\"; "
            "filename*=UTF-8''Alpha_2.0-TX_journal_2025-03-01.csv");
  ASSERT_TRUE(sold.body.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(sold.body, golden("export_sold_de.csv", sold.body));

  // A car still held runs its analysis up to the clock, so its file is
  // compared as built from the same rows with the analysis time pinned.
  auto held = f.get("C2", "anna", "en");
  ASSERT_EQ(held.status(), 200) << held.body;
  EXPECT_EQ(held.body.find("Sale price"), std::string::npos);
  EXPECT_EQ(held.headers.get("Content-Disposition"),
            "attachment; filename=\"Beta_journal_2025-03-01.csv\"; filename*=UTF-8''Beta_journal_2025-03-01.csv");
  ledger::Queries q = ledger::NewQueries(*f.g.writer);
  auto read = q.GetCarWithAnalysis("C2");
  ASSERT_TRUE(read) << read.error().message;
  auto pinned = model::AnalyzeCarWithParams(read->Car, read->Entries, read->Charges, q.analysisParams("anna"), {}, {},
                                            {}, *model::parseSQLiteTime("2025-03-01 09:30:05"));
  // journalCSV returns the text without the byte order mark that the handler puts in front, so it
  // is added here.
  std::string body = "\xEF\xBB\xBF" + journalCSV(i18n::NewLocalizer("en"), pinned, "2025-03-01 10:30:05");
  EXPECT_EQ(body, golden("export_held_en.csv", body));
  // The handler's file differs from it only in the figures that run with the clock.
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  };
  auto a = lines(held.body), b = lines(body);
  // Has to stop the test on a mismatch, because the loop indexes both lists by the length of the
  // first.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // These are the English labels, so they match only while the file is requested in "en".
    bool clocked = b[i].starts_with("Days held,") || b[i].starts_with("Cost per day,");
    if (!clocked) {
      EXPECT_EQ(a[i], b[i]) << i;
    }
  }
}

TEST(ExportCarCSV, NoRoleReadsAsMissing) {
  Fixture f;
  // C1 exists but ben has no role on it, and C9 does not exist; the answers must look the same.
  for (auto [car, profile] : {std::pair{"C1", "ben"}, std::pair{"C9", "anna"}}) {
    auto w = f.get(car, profile);
    EXPECT_EQ(w.status(), 404) << car << " " << profile;
    EXPECT_EQ(w.body.substr(0, 9), "not found");
    EXPECT_TRUE(w.headers.get("Content-Disposition").empty());
  }
  // A car without entries ends with the column names.
  f.g.must("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C3', 'Empty', 'M', 'M', 'anna')");
  auto w = f.get("C3", "anna");
  ASSERT_EQ(w.status(), 200);
  EXPECT_TRUE(w.body.ends_with("Datum,Beschreibung,Art,Betrag (CHF),km,Erstellt am,Aussteller\n")) << w.body;
}

TEST(ExportFile, FieldsAndFileNames) {
  struct Field {
    std::string in, want;
  } fields[] = {
      {"plain", "plain"},       {"a,b", "\"a,b\""},       {"say \"x\"", "\"say \"\"x\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {" lead", "\" lead\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""}, {"\\.", "\"\\.\""}, {"trail ", "trail "}, {"", ""},
  };
  // A comma, a quote, a line break, a leading space or the exact text \. leads to quoting, and
  // inner quotes are doubled. A trailing space and an empty field stay as they are.
  for (const auto& f : fields) EXPECT_EQ(csvField(f.in), f.want) << f.in;
  for (const char* formula : {"=1+1", "+41 79", "-5", "@SUM(A1)"}) EXPECT_EQ(textCell(formula), std::string("'") + formula);
  EXPECT_EQ(textCell("Service"), "Service");

  // Every start a spreadsheet runs as a formula; the field then quotes what
  // holds a line break.
  struct Formula {
    std::string in, want;
  } formulas[] = {
      {"=1+1", "'=1+1"},         {"+1", "'+1"},         {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"}, {"\t=1+1", "'\t=1+1"}, {"\r=1+1", "\"'\r=1+1\""},
      {"Service", "Service"},    {"1+1=", "1+1="},
  };
  // The apostrophe is added before quoting, so it ends up inside the quotes. It also means the tab
  // no longer leads the field, which therefore stays unquoted. Only the start counts: "1+1=" is
  // left alone.
  for (const auto& f : formulas) EXPECT_EQ(csvField(textCell(f.in)), f.want) << f.in;

  EXPECT_EQ(exportFileName("Golf GTI 2.0/TSI", "2025-03-01"), "Golf_GTI_2.0-TSI_journal_2025-03-01.csv");
  EXPECT_EQ(exportFileName("a\\b:c*d?e\"f<g>h|i", "2025-03-01"), "a-b-c-d-e-f-g-h-i_journal_2025-03-01.csv");
  // Control characters are dropped, the colon becomes a dash and the space an underscore, so a
  // car's name cannot start a new header line.
  EXPECT_EQ(exportFileName("Evil\r\nSet-Cookie: x\x7f", "2025-03-01"), "EvilSet-Cookie-_x_journal_2025-03-01.csv");
  // The plain name replaces é with a single underscore although it takes two bytes in UTF-8; the
  // second form keeps both as %C3%A9.
  EXPECT_EQ(contentDisposition("Zoé_journal_2025-03-01.csv"),
            "attachment; filename=\"Zo__journal_2025-03-01.csv\"; filename*=UTF-8''Zo%C3%A9_journal_2025-03-01.csv");
}

}  // namespace
}  // namespace movantra::features::journal
