// The program started beside a type-approval database and a document
// mirror: the car page shows the data-sheet tab, and GET
// /api/cars/{id}/tg-pdf serves the scanned document inline or redirects to
// a signed offload link.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "refs_fixture.hpp"
#include "support.hpp"
#include "testclient.hpp"
#include "tgpdf/tgpdf.hpp"

namespace movantra::app {
namespace datasheet_process_test {

using movantra::testing::Child;
using movantra::testing::programPath;
using namespace std::chrono_literals;

std::string carID(const std::string& dbPath, const std::string& code) {
  sqlite3* raw = nullptr;
  // The connection is read-only because the running program has the same file open and owns its
  // contents.
  if (sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "<open>";
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(raw, "SELECT id FROM cars WHERE type_approval = ?", -1, &st, nullptr) == SQLITE_OK) {
    // SQLITE_TRANSIENT makes SQLite copy the bound text, so the statement does not depend on the
    // lifetime of code.
    sqlite3_bind_text(st, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    // The column text belongs to the statement and dies with sqlite3_finalize, so it is copied
    // into out first.
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  // If the prepare failed, st is still null, and finalizing null does nothing.
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return out;
}

// One running program over the fixture directory.
struct Server {
  Child child;
  int port = 0;
  // The environment is built by a lambda that is called at once, because the child is started in
  // the initializer list, before the constructor body runs. The body then waits for the log line
  // and reads the port from it.
  Server(const std::string& dbPath, std::map<std::string, std::string> extra)
      : child({programPath()}, [&] {
          // Port 0 lets the system choose a free port, so test runs side by side do not collide.
          std::map<std::string, std::string> env{{"PORT", "0"},
                                                 {"DB_PATH", dbPath},
                                                 {"OPEN_BROWSER", "false"},
                                                 {"MOVANTRA_AWAIT_PID", ""},
                                                 {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}};
          // Entries of extra are applied last and replace a default with the same name.
          for (auto& [k, v] : extra) env[k] = v;
          return env;
        }()) {
    // A start that fails or takes longer than 180 seconds leaves port at 0, which is why each
    // block of the test checks the port before it sends a request.
    if (!child.waitForOutput("server listening", 180s)) return;
    auto out = child.out();
    auto at = out.find("addr=127.0.0.1:");
    if (at != std::string::npos) port = std::stoi(out.substr(at + 15));
  }
  // Ends the program and waits up to 20 seconds for it, so that the next Server in the test can
  // open the same database after this one has let go of it.
  ~Server() {
    child.signal(SIGTERM);
    child.wait(20s);
  }
  movantra::testing::Response get(const std::string& path, const std::string& lang = "de") {
    return movantra::testing::fetch(port, "GET", path, {{"Accept-Language", lang}});
  }
};

// Four types cover the cases of the document route. 1AB234 is of the oldest epoch and has a German
// and a French scan, 1AB235 has a file but a later epoch, 1AB236 has a fitting epoch but no file,
// and 1AB237 has a file that is not a PDF.
struct Fixture {
  tgdata::testing::TGFile tg;
  std::string dbPath, mirror;
  Fixture() {
    tg.add({.code = "1AB234", .make = "VW", .model = "KAEFER", .efficiency = ""})
        .add({.code = "1AB235", .model = "GOLF"})
        .add({.code = "1AB236", .model = "POLO"})
        .add({.code = "1AB237", .model = "PASSAT"})
        .sql("UPDATE tg_specs SET source_epoch = 'bis1985' WHERE tg_code IN ('1AB234', '1AB237');\n"
             "UPDATE tg_specs SET source_epoch = 'ab1995' WHERE tg_code = '1AB235';\n"
             "UPDATE tg_specs SET source_epoch = '1985-1995' WHERE tg_code = '1AB236';\n");
    tg.write();
    dbPath = tg.dir() + "/movantra.db";
    // The mirror lies beside the database under the name tgpdf. The first server gets no setting
    // for it and still has to report it as ready.
    mirror = tg.dir() + "/tgpdf";
    std::filesystem::create_directory(mirror);
    std::ofstream(mirror + "/1AB234.pdf") << "%PDF-1.4 deutsch";
    std::ofstream(mirror + "/1AB234_fr.pdf") << "%PDF-1.4 fr";
    std::ofstream(mirror + "/1AB235.pdf") << "%PDF-1.4 later";
    // The content decides here: the name ends in .pdf, but the bytes do not start with the PDF
    // signature.
    std::ofstream(mirror + "/1AB237.pdf") << "<html>not a pdf</html>";
  }
};

TEST(Datasheet, TabAndOriginalDocumentThroughTheProgram) {
  Fixture f;
  // The ids outlive the first server because the later ones run on the same database file and ask
  // for the same cars.
  std::map<std::string, std::string> ids;
  {
    Server s(f.dbPath, {});
    ASSERT_NE(s.port, 0) << s.child.out() << s.child.err();
    EXPECT_NE(s.child.out().find("§91: TG-PDF mirror ready"), std::string::npos) << s.child.out();
    // The cars differ only in their type code, so different answers further down come from the
    // type data and the mirror alone.
    for (std::string code : {"1AB234", "1AB235", "1AB236", "1AB237"}) {
      auto created = movantra::testing::fetch(
          s.port, "POST", "/api/cars", {{"Content-Type", "application/json"}},
          R"({"tabId":"T1","make":"VW","model":"Kaefer","model_year":1975,"drivetrain":"benzin",)"
          R"("type_approval":")" + code + R"(","first_registration":"1975-05-01"})");
      ASSERT_EQ(created.status, 204) << created.body;
      ids[code] = carID(f.dbPath, code);
    }

    auto pdf = s.get("/api/cars/" + ids["1AB234"] + "/tg-pdf");
    EXPECT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.body, "%PDF-1.4 deutsch");
    EXPECT_EQ(pdf.headers.get("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf.headers.get("Content-Disposition"), "inline; filename=\"Typenschein_1AB234.pdf\"");
    EXPECT_EQ(pdf.headers.get("Cache-Control"), "private, max-age=3600");
    // "%PDF-1.4 deutsch" is 8 + 1 + 7 = 16 bytes long.
    EXPECT_EQ(pdf.headers.get("Content-Length"), "16");
    EXPECT_EQ(pdf.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(pdf.headers.get("X-Source-Note").starts_with("Quelle: ASTRA / "));
    EXPECT_EQ(s.get("/api/cars/" + ids["1AB234"] + "/tg-pdf", "fr").body, "%PDF-1.4 fr");
    // There is no Italian scan, so the request falls back to the file without a language suffix.
    EXPECT_EQ(s.get("/api/cars/" + ids["1AB234"] + "/tg-pdf", "it").body, "%PDF-1.4 deutsch");

    // The two messages separate the reasons: 1AB235 is refused for its epoch although its file
    // exists, while 1AB236 and 1AB237 pass the epoch and fail on the file, one absent and one not
    // a PDF.
    struct Refusal {
      std::string path, body;
    } refusals[] = {
        {"/api/cars/nope/tg-pdf", "not found\n"},
        {"/api/cars/" + ids["1AB235"] + "/tg-pdf", "no original TG document\n"},
        {"/api/cars/" + ids["1AB236"] + "/tg-pdf", "original TG document not found\n"},
        {"/api/cars/" + ids["1AB237"] + "/tg-pdf", "original TG document not found\n"},
    };
    for (const auto& r : refusals) {
      auto got = s.get(r.path);
      EXPECT_EQ(got.status, 404) << r.path;
      EXPECT_EQ(got.body, r.body) << r.path;
    }

    // The tab with the seal, both charts' elements and the original's link.
    auto page = s.get("/fahrzeug/" + ids["1AB234"] + "?tab=werksdatenblatt");
    EXPECT_EQ(page.status, 200);
    // The class and the link are matched as one piece of text, which proves that this very tab is
    // the active one and not merely that some tab is.
    EXPECT_NE(page.body.find("car-tab car-tab--active\" href=\"/fahrzeug/" + ids["1AB234"] + "?tab=werksdatenblatt"),
              std::string::npos);
    EXPECT_NE(page.body.find("<section class=\"panel panel--wdb\">"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("id=\"wdb-arc-top-" + ids["1AB234"] + "\""), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/api/cars/" + ids["1AB234"] + "/tg-pdf\""), std::string::npos);
    auto later = s.get("/fahrzeug/" + ids["1AB235"] + "?tab=werksdatenblatt");
    EXPECT_NE(later.body.find("panel--wdb"), std::string::npos);
    EXPECT_NE(later.body.find("energy-label__chart"), std::string::npos) << "the type's class on today's scale";
    // The closing quote is part of the pattern, so only a link that ends in /tg-pdf counts.
    EXPECT_EQ(later.body.find("/tg-pdf\""), std::string::npos) << "no original for a later epoch";

    // The tab's download link answers with the factory data sheet as a PDF.
    EXPECT_NE(page.body.find("href=\"/api/cars/" + ids["1AB234"] + "/werksdatenblatt.pdf\""), std::string::npos);
    auto sheet = s.get("/api/cars/" + ids["1AB234"] + "/werksdatenblatt.pdf");
    EXPECT_EQ(sheet.status, 200) << sheet.body;
    EXPECT_EQ(sheet.headers.get("Content-Type"), "application/pdf");
    EXPECT_TRUE(sheet.body.starts_with("%PDF-"));
    std::string cd = sheet.headers.get("Content-Disposition");
    EXPECT_TRUE(cd.starts_with("attachment; filename=\"Werksdatenblatt_")) << cd;
    // Only the start and the end of the file name are pinned, and the part between them is left
    // open.
    EXPECT_NE(cd.find("_1AB234.pdf\""), std::string::npos) << cd;
    EXPECT_EQ(s.get("/api/cars/nope/werksdatenblatt.pdf").body, "not found\n");
  }
  {
    // With the offload: a signed redirect; a blank secret switches it off.
    Server s(f.dbPath, {{"MOVANTRA_DL_BASE_URL", "https://dl.example.ch/"}, {"MOVANTRA_DL_SIGNING_SECRET", "k3y"}});
    ASSERT_NE(s.port, 0) << s.child.out() << s.child.err();
    EXPECT_EQ(s.child.out().find("k3y"), std::string::npos) << "the secret is never logged";
    auto r = s.get("/api/cars/" + ids["1AB234"] + "/tg-pdf");
    EXPECT_EQ(r.status, 302);
    std::string loc = r.headers.get("Location");
    const std::string prefix = "https://dl.example.ch/tg/1AB234.pdf?exp=";
    ASSERT_TRUE(loc.starts_with(prefix)) << loc;
    // std::stoll reads the digits after the prefix and stops at the next character, which leaves
    // the rest of the query aside.
    int64_t exp = std::stoll(loc.substr(prefix.size()));
    // The expiry is taken from the answer and signed again with the same key, so the whole link
    // can be compared exactly without knowing the second in which it was made.
    EXPECT_EQ(loc, tgpdf::SignedURL("https://dl.example.ch", "k3y", "1AB234.pdf", exp));
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The link is valid for about 300 seconds; the margin of 30 covers the time between the answer
    // and this reading of the clock.
    EXPECT_NEAR(double(exp - now.count()), 300.0, 30.0);
    // A missing file is refused even with the offload on, so no redirect leads to a document the
    // mirror lacks.
    EXPECT_EQ(s.get("/api/cars/" + ids["1AB236"] + "/tg-pdf").body, "original TG document not found\n");
  }
  {
    // The secret is three spaces. The 200 below shows that it counts as unset and that the file is
    // served directly.
    Server s(f.dbPath, {{"MOVANTRA_DL_BASE_URL", "https://dl.example.ch/"}, {"MOVANTRA_DL_SIGNING_SECRET", "   "}});
    ASSERT_NE(s.port, 0);
    EXPECT_EQ(s.get("/api/cars/" + ids["1AB234"] + "/tg-pdf").status, 200);
  }
  {
    // A directory that does not exist gives a message of its own, different from the one for a
    // single missing document.
    Server s(f.dbPath, {{"MOVANTRA_TG_PDF_DIR", f.tg.dir() + "/missing"}});
    ASSERT_NE(s.port, 0);
    auto r = s.get("/api/cars/" + ids["1AB234"] + "/tg-pdf");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "TG-PDF mirror not configured\n");
  }
}

}  // namespace
}  // namespace movantra::app
