// The sale dossier on a real database: the archive's entries in order, its
// change history against a golden file (fixed clock, Zurich time), the cap
// of 2000 events, the archive without a PDF, a history that cannot be read,
// the language of the starting page, and who may start one.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "bus/bus.hpp"
#include "db/assets.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/fixture.hpp"
#include "features/privacy/zip_reader.hpp"
#include "features/reports/sale_dossier.hpp"
#include "model/civil.hpp"

namespace movantra::features::reports {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;

// Whoever the X-Test-Profile header names is the signed-in profile. The reports and the export
// handlers get this same function, so a request and the job it starts agree on who is asking.
std::string dossierProfile(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// The text is read as UTC and must parse, because the result is dereferenced at once. 09:30 here
// comes out as 09:30Z in data.json and as 10:30 in Zurich winter time.
model::Time at(std::string_view s) { return *model::parseSQLiteTime(s); }

// Lancia Fulvia C1 of anna (ben edits, cleo views) with a purchase, a
// workshop visit and a fill; four documents on five keys (one shared, one
// with "/" and "..", one not stored); and four audit rows with fixed times.
struct DossierFixture {
  // The zone is set first and for the whole process, and tzset makes the C library take it up, so
  // local times do not depend on the machine. Cars come before the shares, entries and documents
  // that refer to them.
  DossierFixture() {
    ::setenv("TZ", "Europe/Zurich", 1);
    ::tzset();
    // C2 is there to be kept out: its entry x1 and its document d9 must not turn up in the dossier
    // of C1.
    g.car("C1", "anna");
    g.car("C2", "anna");
    g.must("UPDATE cars SET make = 'Lancia', model = 'Fulvia', model_year = 1972 WHERE id = 'C1'");
    g.share("C1", "ben", "editor");
    g.share("C1", "cleo", "viewer");
    g.entry("e1", "C1", "2019-03-01", "buy", 18500, 0);
    // The comma and the quotes in the description force CSV quoting, and the two items must end up
    // in one cell, as "oil brakes".
    g.must("INSERT INTO entries (id, car_id, date, description, amount, km, category, vendor, service_items_json) VALUES "
           "('e2', 'C1', '2021-05-10', 'Grosser Service, \"komplett\"', 1250.5, 45000, 'werkstatt', 'Garage Rossi', "
           "'[{\"item\":\"oil\"},{\"item\":\"brakes\"}]')");
    g.entry("e3", "C1", "2021-06-01", "fuel", 92.4, 45600);
    g.entry("x1", "C2", "2021-06-01", "fuel", 50, 100);
    // d2 has no row in document_cars and reaches C1 only through its entry e2. d3 repeats the key
    // of d1, so that file may be packed just once, and d4 names a key for which no data is stored
    // below.
    g.must("INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, entry_id) VALUES "
           "('d1', 'anna', 'photo', 'Front', 'document/d1.jpg', 'document/d1-thumb.jpg', NULL), "
           "('d2', 'anna', 'invoice', 'Rechnung', '/document/../d2.pdf', NULL, 'e2'), "
           "('d3', 'anna', 'photo', 'Copy', 'document/d1.jpg', NULL, NULL), "
           "('d4', 'anna', 'photo', 'Gone', 'document/gone.jpg', NULL, NULL), "
           "('d9', 'anna', 'photo', 'Other car', 'document/d9.jpg', NULL, NULL)");
    g.must("INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'C1'), ('d3', 'C1'), ('d4', 'C1'), "
           "('d9', 'C2')");
    db::assets::BlobStore store(g.writer);
    // Keys are stored exactly as the documents spell them, with the leading "/" and the "..".
    // document/gone.jpg is left out on purpose.
    for (auto [key, data] : {std::pair{"document/d1.jpg", "PHOTO1"}, {"document/d1-thumb.jpg", "THUMB1"},
                             {"/document/../d2.pdf", "PDF2"}, {"document/d9.jpg", "PHOTO9"}})
      if (!store.Put(key, data, "application/octet-stream")) throw std::runtime_error("put asset");
    // Times are UTC and cover both offsets: 09:15 in March is 10:15 in Zurich, 08:05 in July is
    // 10:05, and 23:59 on 31 December falls on 1 January at 00:59. The calls must stay in this
    // order, since a row's hash takes in the hash of the row before it.
    event("2024-03-01 09:15:00", "anna", "car", "C1", "create", "", "", "");
    event("2024-03-02 17:40:30", "anna", "entry", "e2", "update", R"({"amount":1200,"vendor":""})",
          R"({"amount":1250.5,"vendor":"Garage Rossi"})", "");
    event("2024-07-15 08:05:00", "ben", "car_share", "ben", "grant", "", "", "");
    event("2024-12-31 23:59:00", "", "entry", "", "import.csv", "", "", R"({"a":1,"b":2,"c":3})");
    // The audit rows hold the id "anna" and not her name, so renaming her after they are written
    // leaves the hash chain valid.
    g.must("UPDATE profiles SET name = 'Annabelle Müller-Lüdenscheid' WHERE id = 'anna'");
  }

  // One audit row with its place in the hash chain.
  void event(std::string_view when, std::string actor, std::string entity, std::string entityID, std::string verb,
             std::string before, std::string after, std::string detail) {
    // These are the fields the hash covers. They must say the same as the columns inserted below,
    // or the chain would no longer verify.
    ledger::EventRow row{.Kind = "mutation",
                         .Actor = actor,
                         .CarID = "C1",
                         .Entity = entity,
                         .EntityID = entityID,
                         .Verb = verb,
                         .Before = before,
                         .After = after,
                         .Detail = detail};
    // One string is both hashed and stored. Formatting the time a second time in another way would
    // break the chain.
    const std::string ts = model::formatRFC3339(at(when));
    const std::string hash = ledger::hashEvent(prevHash, ts, row);
    // Empty text is stored as NULL, which also gives the very first row a NULL prev_hash.
    auto opt = [](const std::string& s) { return s.empty() ? std::optional<std::string>{} : std::optional<std::string>{s}; };
    // The counter is padded to five digits, as in ev00001, so the ids sort as text in the order of
    // insertion, even with the two thousand rows of the cap test.
    g.must("INSERT INTO event_log (id, at, kind, actor_profile_id, car_id, entity, entity_id, verb, before, after, "
           "detail, prev_hash, row_hash) VALUES (?, ?, 'mutation', ?, 'C1', ?, ?, ?, ?, ?, ?, ?, ?)",
           fmt::format("ev{:05}", ++seq), ts, opt(actor), opt(entity), opt(entityID), verb, opt(before), opt(after),
           opt(detail), opt(prevHash), hash);
    prevHash = hash;
  }

  // Without fonts the PDF part fails at once and the build goes on without it, which suits the
  // tests that look at other members. The clock is fixed because its time appears in the texts and
  // in the member dates.
  SaleDossier dossier(bool fonts = true) {
    SaleDossier d;
    d.reports.db = g.writer;
    d.reports.store = std::make_shared<db::assets::BlobStore>(g.writer);
    d.reports.profileOf = dossierProfile;
    d.reports.clock = [] { return at("2025-03-01 09:30:00"); };
    if (!fonts) d.reports.loadFonts = []() -> Result<void> { return fail("fonts are missing"); };
    return d;
  }
  // Builds the dossier of C1 and reads it back. Any failure becomes an exception, so a test that
  // wants to see the error itself has to call SaleDossier::build directly.
  std::vector<privacy::testing::ZipEntry> build(const SaleDossier& d, std::string_view locale = "de") {
    // The counter gives a second build in the same test a file of its own.
    const std::string path = g.dir.file(fmt::format("dossier{}.zip", ++archives));
    auto zw = privacy::ZipWriter::Create(path);
    if (!zw) throw std::runtime_error(zw.error().message);
    auto r = d.build(**zw, "C1", locale);
    if (!r) {
      (*zw)->discard();
      throw std::runtime_error(r.error().message);
    }
    // The archive must be closed before it is read: a zip keeps its directory at the end, and that
    // is written last.
    if (auto c = (*zw)->close(); !c) throw std::runtime_error(c.error().message);
    return privacy::testing::readZip(path);
  }

  DB g;
  // Hash of the newest audit row, empty until the first one is written.
  std::string prevHash;
  int seq = 0, archives = 0;
};

std::vector<std::string> names(const std::vector<privacy::testing::ZipEntry>& zip) {
  std::vector<std::string> out;
  for (const auto& e : zip) out.push_back(e.name);
  return out;
}
// The result points into the vector passed in, so the archive has to be kept in a variable for as
// long as the text is used. A missing member throws instead of giving an empty text.
const std::string& zipEntry(const std::vector<privacy::testing::ZipEntry>& zip, std::string_view name) {
  for (const auto& e : zip)
    if (e.name == name) return e.data;
  throw std::runtime_error("no entry " + std::string(name));
}

// A file that cannot be opened gives an empty string, so the problem shows up as a failed
// comparison with the whole actual text.
std::string golden(std::string_view name) {
  std::ifstream in(std::string(MOVANTRA_SOURCE_DIR) + "/tests/features/reports/testdata/" + std::string(name));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SaleDossier, ArchiveHoldsItsPartsInOrderWithTheGoldenHistory) {
  DossierFixture f;
  auto zip = f.build(f.dossier());
  // Three files come from four documents: d3 shares the photo of d1 and d4 has no data. The key
  // "/document/../d2.pdf" loses its leading slash and its "..", so it cannot point outside the
  // files folder.
  EXPECT_EQ(names(zip), (std::vector<std::string>{"dossier.pdf", "provenance.txt", "data.json", "csv/journal.csv",
                                                  "csv/service-history.csv", "files/document/d2.pdf",
                                                  "files/document/d1-thumb.jpg", "files/document/d1.jpg",
                                                  "README.txt"}));
  // Every member dated with the dossier's time (2025-03-01 09:30 UTC) in
  // local time, as a valid DOS date.
  const time_t madeAt = 1740821400;
  struct tm local{};
  localtime_r(&madeAt, &local);
  // A DOS date packs the years since 1980, the month and the day into 7, 4 and 5 bits. tm_year
  // counts from 1900, hence the 80: 2025 gives 45 << 9 | 3 << 5 | 1 = 23137.
  const uint16_t dosDate = uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  // Seconds are kept in steps of two. 10:30:00 gives 10 << 11 | 30 << 5 | 0 = 21440.
  const uint16_t dosTime = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  for (const auto& e : zip) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.dosDate, dosDate) << e.name;
    EXPECT_EQ(e.dosTime, dosTime) << e.name;
  }
  EXPECT_TRUE(zipEntry(zip, "dossier.pdf").starts_with("%PDF-"));
  EXPECT_EQ(zipEntry(zip, "provenance.txt"), golden("sale_provenance.txt"));
  EXPECT_EQ(zipEntry(zip, "files/document/d1.jpg"), "PHOTO1");
  EXPECT_EQ(zipEntry(zip, "files/document/d2.pdf"), "PDF2");

  const std::string& data = zipEntry(zip, "data.json");
  // The fixture has no battery readings and no valuations, and such a group is written as null,
  // not as an empty list.
  EXPECT_TRUE(data.starts_with("{\n  \"battery_readings\": null,\n  \"car\": {\n")) << data.substr(0, 200);
  // The line break and the two spaces tie the match to a key of the outermost object, since rows
  // further in carry a car_id too.
  EXPECT_NE(data.find("\n  \"car_id\": \"C1\",\n"), std::string::npos);
  EXPECT_NE(data.find("\n  \"exported_at\": \"2025-03-01T09:30:00Z\",\n"), std::string::npos);
  EXPECT_NE(data.find("\"export_format\": 1"), std::string::npos);
  EXPECT_NE(data.find("\"valuations\": null"), std::string::npos);
  EXPECT_EQ(data.find("x1"), std::string::npos) << "another car's entry";
  EXPECT_EQ(data.find("Other car"), std::string::npos);
  EXPECT_NE(data.find("\"Rechnung\""), std::string::npos) << "a document attached to an entry";
  EXPECT_TRUE(data.ends_with("}\n"));

  const std::string& journal = zipEntry(zip, "csv/journal.csv");
  // The byte order mark tells spreadsheet programs that the file is UTF-8.
  EXPECT_TRUE(journal.starts_with("\xEF\xBB\xBFid,car_id,")) << journal.substr(0, 80);
  // The leading line break makes sure an id is found at the start of a row and not inside another
  // cell.
  EXPECT_LT(journal.find("\ne1,"), journal.find("\ne2,"));
  EXPECT_LT(journal.find("\ne2,"), journal.find("\ne3,"));
  EXPECT_NE(journal.find("\"Grosser Service, \"\"komplett\"\"\""), std::string::npos);

  const std::string& services = zipEntry(zip, "csv/service-history.csv");
  // The row of e2 follows the header directly, so the earlier purchase e1 is not listed as a
  // service.
  EXPECT_TRUE(services.starts_with(
      "\xEF\xBB\xBF"
      "date,km,service_type,title,vendor,amount,provenance,items,has_scan,has_invoice\n2021-05-10,45000,"))
      << services;
  EXPECT_NE(services.find(",Garage Rossi,1250.5,"), std::string::npos) << services;
  EXPECT_NE(services.find(",oil brakes,false,"), std::string::npos) << services;

  EXPECT_EQ(zipEntry(zip, "README.txt"), golden("sale_readme.txt"));
}

TEST(SaleDossier, HistoryCSVWritesFormulasAsTextAndAmountsAsNumbers) {
  model::ServiceVisit v;
  // Cells starting with "=", "@" or a tab could be run as formulas by a spreadsheet, so they get
  // an apostrophe in front. The amount also starts with a sign, yet it must stay the number -12.5.
  v.Title = "=1+1";
  v.Vendor = "@SUM(A1)";
  v.ServiceType = "\t=1+1";
  v.Provenance = "Garage";
  v.Amount = -12.5;
  v.HasAmount = true;
  std::string csv = privacy::csvText(saleServiceHistoryCSV({v}));
  std::string row = csv.substr(csv.find('\n') + 1);
  EXPECT_NE(row.find(",'\t=1+1,'=1+1,'@SUM(A1),-12.5,Garage,"), std::string::npos) << row;
}

TEST(SaleDossier, WithoutAPdfTheGuideStillNamesIt) {
  DossierFixture f;
  auto zip = f.build(f.dossier(false));
  EXPECT_EQ(names(zip).front(), "provenance.txt");
  // The nine members of the full archive less the PDF.
  EXPECT_EQ(zip.size(), 8u);
  EXPECT_NE(zipEntry(zip, "README.txt").find("\n  dossier.pdf     "), std::string::npos);
}

TEST(SaleDossier, ListsTheNewest2000Events) {
  DossierFixture f;
  // 1997 rows and the four of the fixture make 2001, one more than the cap. From i = 1680 on the
  // days start again at 1 January, so some times repeat, but they all lie after the fixture's rows
  // and the one dropped is still the event of 2024-03-01.
  for (int i = 0; i < 1997; ++i)
    f.event(fmt::format("2025-01-{:02} 10:{:02}:00", 1 + i / 60 % 28, i % 60), "anna", "entry", "e3", "update", "",
            "", "");
  auto zip = f.build(f.dossier(false));
  const std::string& text = zipEntry(zip, "provenance.txt");
  EXPECT_NE(text.find("Prüfkette intakt · 2000 Ereignisse\n"), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(text.find("2024-03-01 10:15"), std::string::npos) << "the oldest event is left out";
  EXPECT_NE(text.find("2024-03-02 18:40"), std::string::npos);
  // The two field changes are amount and vendor of the update to e2, which makes 2010 lines. The
  // added rows have no before or after and take one line each.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8 + 2000 + 2) << "header, events and two field changes";
}

TEST(SaleDossier, AnUnreadableHistoryFailsTheBuild) {
  DossierFixture f;
  // The table is renamed after the fixture has filled it, so the query for the history fails while
  // the rest of the car can still be read.
  f.g.must("ALTER TABLE event_log RENAME TO event_log_gone");
  const std::string path = f.g.dir.file("failed.zip");
  auto zw = privacy::ZipWriter::Create(path);
  ASSERT_TRUE(zw);
  auto r = f.dossier(false).build(**zw, "C1", "de");
  (*zw)->discard();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("audit events"), std::string::npos) << r.error().message;
}

TEST(SaleDossier, TextsFollowThePageThatStartedIt) {
  DossierFixture f;
  auto zip = f.build(f.dossier(false), "fr");
  EXPECT_TRUE(zipEntry(zip, "README.txt").starts_with("Dossier de vente Movantra\n")) << zipEntry(zip, "README.txt");
  EXPECT_NE(zipEntry(zip, "provenance.txt").find("Chaîne de contrôle intacte · 4 événements"), std::string::npos);
}

TEST(SaleDossier, OnlyTheOwnerStartsAndTheJobCarriesThePageLanguage) {
  DossierFixture f;
  auto bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  auto tab = bus->Subscribe(ctx, "T1");
  auto d = std::make_shared<SaleDossier>(f.dossier(false));
  d->bus = bus;
  // The two objects need each other: the handlers take a builder made from d, and d gets the
  // handlers afterwards. That is why d is created first and shared.
  auto exports = privacy::Handlers::Create({.cmds = {f.g.writer, bus, dossierProfile},
                                            .blobs = std::make_shared<db::assets::BlobStore>(f.g.writer),
                                            .saleDossier = saleDossierBuilder(d),
                                            .tempDir = f.g.dir.file("")});
  d->exports = exports;
  auto start = [&](std::string profile, std::string locale = "de") {
    http::Request req;
    req.method = "POST";
    req.pathParams = {{"id", "C1"}};
    req.body = R"({"tabId":"T1"})";
    req.headers.set("X-Test-Profile", profile);
    i18n::WithLocalizer(req, i18n::Localizer(locale));
    Recorder w;
    d->StartSaleDossier(req, w);
    return std::pair{w.status(), w.body};
  };
  // ben may edit the car and cleo may view it, yet they get the same answer as dora, who has no
  // share in it.
  for (const char* p : {"ben", "cleo", "dora"}) EXPECT_EQ(start(p), (std::pair{404, std::string("not found\n")})) << p;
  // Demo mode refuses even the owner. It has to be off again before the start that should succeed.
  d->demoMode = true;
  EXPECT_EQ(start("anna").first, 403);
  d->demoMode = false;
  {
    // Build tasks use the job table too, so it is read under its mutex. The refused starts must
    // have left nothing in it.
    std::lock_guard lock(exports->exports().mu);
    EXPECT_TRUE(exports->exports().jobs.empty());
  }

  ASSERT_EQ(start("anna", "it").first, 204);
  std::string token;
  {
    std::lock_guard lock(exports->exports().mu);
    ASSERT_EQ(exports->exports().jobs.size(), 1u);
    // The token is copied because it is needed after the lock is released: to match the tab's
    // message and to ask for the job.
    token = exports->exports().jobs.begin()->first;
    const auto& job = exports->exports().jobs.begin()->second;
    EXPECT_EQ(job.kind, "sale");
    EXPECT_EQ(job.carID, "C1");
    EXPECT_EQ(job.locale, "it");
    EXPECT_EQ(job.profileID, "anna");
  }
  // Nothing is waited for here, so both messages must be in the queue by the time the start
  // returns, the toast before the export message with the token.
  auto first = tab->tryPop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type, "ui.toast");
  EXPECT_EQ(first->Message, i18n::Localizer("it").T("saledossier.building"));
  auto second = tab->tryPop();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Type, "ui.export");
  EXPECT_EQ(second->BatchID, token);
  // The build runs on a task of its own: wait for its end.
  std::string status;
  // Waits up to 600 times 50 ms, 30 seconds. A failed build ends the loop as well, and the
  // assertion after it then prints the job's error.
  for (int i = 0; i < 600; ++i) {
    status = exports->job(token)->status;
    if (status != "building") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(status, "ready") << exports->job(token)->errMsg;
  auto zip = privacy::testing::readZip(exports->job(token)->path);
  // The language has travelled from the request through the job to the builder, which runs without
  // the request.
  EXPECT_TRUE(zipEntry(zip, "README.txt").starts_with("Dossier di vendita Movantra\n"));
  ctx.cancel();
}

TEST(SaleDossier, ASecondStartFromTheBuildingTabStartsNothing) {
  DossierFixture f;
  auto bus = bus::NewEventBus();
  // The gate holds each build back until release is set, so the jobs are sure to be still building
  // when they are counted. The future is shared because several builds wait on it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto d = std::make_shared<SaleDossier>(f.dossier(false));
  d->bus = bus;
  auto exports = privacy::Handlers::Create(
      {.cmds = {f.g.writer, bus, dossierProfile},
       .saleDossier = [released](privacy::ZipWriter& zw, std::string_view, std::string_view, std::string_view) {
         released.wait();
         return privacy::writeFile(zw, "README.txt", "x");
       },
       .tempDir = f.g.dir.file("")});
  d->exports = exports;
  auto start = [&](const char* body) {
    http::Request req;
    req.method = "POST";
    req.pathParams = {{"id", "C1"}};
    req.body = body;
    req.headers.set("X-Test-Profile", "anna");
    Recorder w;
    d->StartSaleDossier(req, w);
    return w.status();
  };
  auto jobs = [&] {
    std::lock_guard lock(exports->exports().mu);
    return exports->exports().jobs.size();
  };
  EXPECT_EQ(start(R"({"tabId":"T1"})"), 204);
  // The repeated start gets the same 204 as the first, so the answer does not tell them apart and
  // the jobs have to be counted.
  EXPECT_EQ(start(R"({"tabId":"T1"})"), 204);
  EXPECT_EQ(jobs(), 1u) << "the tab still builds its first dossier";
  EXPECT_EQ(start(R"({"tabId":"T2"})"), 204);
  EXPECT_EQ(start("{}"), 204);
  EXPECT_EQ(start("{}"), 204);
  EXPECT_EQ(jobs(), 4u) << "another tab, and requests without a tab, are never busy";
  // Has to come before the wait below, as the builds would otherwise stay blocked. The wait lets
  // them finish before the fixture's database and folder go away.
  release.set_value();
  // The builds end on their own tasks.
  for (int i = 0; i < 600; ++i) {
    bool building = false;
    {
      std::lock_guard lock(exports->exports().mu);
      for (const auto& [token, job] : exports->exports().jobs) building = building || job.status == "building";
    }
    if (!building) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace
}  // namespace movantra::features::reports
