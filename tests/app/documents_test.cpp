// The document store through the assembled application: uploads with their
// refusals, the file route's headers, the access answers across profiles,
// deletes with their blobs, the car deletion, and the scanned sources a
// saved invoice keeps.
#include <gtest/gtest.h>

#include <fmt/format.h>

// Both fixture headers would declare the leak suppressions; this file lists
// theirs together.
#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/documents/store.hpp"
#include "features/intake/staging.hpp"
#include "fixture.hpp"
#include "image/fixtures.hpp"
#include "pdf_fixtures.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

// The leak checker looks for one function of this name in the program, so the macro above has to
// be defined before the fixture headers are included. Each line of the string names one library
// whose leaks are ignored.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\nleak:libfontconfig\n"; }

namespace movantra::app {
namespace documents_test {

using movantra::testing::TempDir;
namespace fx = movantra::testing::images;

// On the wire each delimiter is this text with two more dashes in front, and the last one has two
// dashes behind it as well.
constexpr std::string_view kBoundary = "----docform";
// The first bytes of a JPEG file, which is all the upload looks at.
const std::string kJPEGHead = "\xFF\xD8\xFF\xE0";

// A part with an empty filename is sent as a plain form field, and its type is then ignored.
struct Part {
  std::string name, value, filename, type;
};

// Builds the request body by hand so that a test can repeat a field, as with car_ids, or send a
// file name and type that contradict the bytes. The values are inserted without any escaping, so
// they must not contain the boundary.
std::string multipart(const std::vector<Part>& parts) {
  std::string b;
  for (const auto& p : parts) {
    b += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) b += "; filename=\"" + p.filename + "\"\r\nContent-Type: " + p.type;
    // The blank line ends the headers of the part. The line break after the value belongs to the
    // next delimiter and not to the value, so file bytes arrive unchanged.
    b += "\r\n\r\n" + p.value + "\r\n";
  }
  return b + "--" + std::string(kBoundary) + "--\r\n";
}

// Each test gets its own directory, database and running application. Requests go through the
// server, while the separate pool db looks at the stored rows and prepares states that no request
// would produce.
struct Documents : ::testing::Test {
  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  std::optional<App> app;
  std::unique_ptr<movantra::testing::TestServer> server;
  std::shared_ptr<db::Pool> db;

  void SetUp() override {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    {
      // This first pool creates the database and the starting rows, and it is closed before the
      // application opens the same file. Anna owns c1 and c2, Ben owns c3, and Anna is only a
      // viewer of c3, which the permission tests rely on.
      auto w = *db::Open(cfg.DBPath);
      ASSERT_TRUE(w->exec("INSERT INTO profiles (id, name) VALUES ('anna', 'Anna'), ('ben', 'Ben')"));
      ASSERT_TRUE(w->exec("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('c1', 'Golf', 'VW', "
                          "'Golf', 'anna'), ('c2', 'Zoe', 'Renault', 'Zoe', 'anna'), ('c3', 'Panda', 'Fiat', "
                          "'Panda', 'ben')"));
      ASSERT_TRUE(w->exec("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s1', 'c3', 'anna', 'viewer')"));
      ASSERT_TRUE(w->close());
    }
    auto a = setupApp(ctx, "0.0.0", cfg);
    ASSERT_TRUE(a.has_value()) << a.error().message;
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app->handler);
    db = *db::Open(cfg.DBPath);
  }
  // The server stops first so that no request still uses the application while it closes. The
  // checks for null are needed because a failed assertion in SetUp leaves early, and TearDown runs
  // all the same.
  void TearDown() override {
    if (server) server->stop();
    ctx.cancel();
    if (db) (void)db->close();
    if (app) {
      EXPECT_TRUE(app->close().has_value());
    }
  }

  // The profile_id cookie alone decides who is asking, so one server can answer for Anna and Ben
  // in turn.
  movantra::testing::Response call(const std::string& method, const std::string& path, const std::string& profile,
                                   const std::string& body = {}, const std::string& type = {}) {
    std::vector<std::pair<std::string, std::string>> h{{"Cookie", "profile_id=" + profile}};
    if (!type.empty()) h.emplace_back("Content-Type", type);
    return movantra::testing::fetch(server->port(), method, path, h, body);
  }
  movantra::testing::Response upload(const std::string& profile, std::vector<Part> parts) {
    return call("POST", "/api/documents?tab=T1", profile, multipart(parts),
                "multipart/form-data; boundary=" + std::string(kBoundary));
  }
  int64_t count(const std::string& sql) { return *db->queryValue<int64_t>(sql); }
  // Uploads answer 204 without an id, so the tests ask for the latest document of a kind. Two
  // uploads can carry the same created_at, and the rowid then decides in favour of the later
  // insert.
  std::string newest(const std::string& kind) {
    return *db->queryValue<std::string>(
        "SELECT id FROM documents WHERE kind = ? ORDER BY created_at DESC, rowid DESC LIMIT 1", kind);
  }
  bool blob(const std::string& key) {
    return *db->queryValue<int64_t>("SELECT COUNT(*) FROM car_assets WHERE key = ?", key) > 0;
  }
};

TEST_F(Documents, UploadsAreServedWithSafeHeaders) {
  const std::string pdf = movantra::testing::pdfs::makePDF({"Police"});
  auto r = upload("anna", {{"file", pdf, "police.pdf", "application/pdf"},
                           {"kind", "insurance"},
                           {"title", "Police \xC3\x84/25"},
                           {"car_ids", "c1"},
                           {"valid_to", "2027-01-31"}});
  ASSERT_EQ(r.status, 204) << r.body;
  std::string id = newest("insurance");
  // The key ends in .jpg even though this file is a PDF. The ending says nothing about the
  // content, and the type sent to the browser has to come from the stored content type.
  EXPECT_EQ(*db->queryValue<std::string>("SELECT asset_key FROM documents WHERE id = ?", id), "document/" + id + ".jpg");
  EXPECT_EQ(*db->queryValue<std::string>("SELECT valid_to FROM documents WHERE id = ?", id), "2027-01-31");
  auto f = call("GET", "/api/documents/" + id + "/file", "anna");
  ASSERT_EQ(f.status, 200);
  EXPECT_EQ(f.body, pdf);
  EXPECT_EQ(f.headers.get("Content-Type"), "application/pdf");
  // The title holds a slash and an umlaut. The slash becomes a dash in both forms, the plain name
  // spells the umlaut as Ae, and the extended name keeps it as the percent-encoded bytes C3 84.
  EXPECT_EQ(f.headers.get("Content-Disposition"),
            "inline; filename=\"Police Ae-25.pdf\"; filename*=UTF-8''Police%20%C3%84-25.pdf");
  EXPECT_EQ(f.headers.get("Cache-Control"), "private, max-age=3600, must-revalidate");
  EXPECT_EQ(f.headers.get("X-Content-Type-Options"), "nosniff");

  // An unknown kind and a blank title become "Sonstiges"; the type is the
  // first bytes', whatever name and type the browser sent.
  ASSERT_EQ(upload("anna", {{"file", kJPEGHead + "pixels", "x.html", "text/html"}, {"kind", "weird"}}).status, 204);
  std::string other = newest("other");
  EXPECT_EQ(*db->queryValue<std::string>("SELECT title FROM documents WHERE id = ?", other), "Sonstiges");
  // No car_ids were sent, so the document belongs to the profile alone and has no link row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_cars WHERE document_id = '" + other + "'"), 0);
  f = call("GET", "/api/documents/" + other + "/file", "anna");
  EXPECT_EQ(f.headers.get("Content-Type"), "image/jpeg");
}

TEST_F(Documents, OnlyPDFsAndPicturesAreKeptByTheirFirstBytes) {
  // The counts are taken before the refused uploads, so a row or a blob left behind by any of them
  // shows up afterwards.
  const int64_t before = count("SELECT COUNT(*) FROM documents");
  const int64_t blobs = count("SELECT COUNT(*) FROM car_assets");
  const std::string refused = "Nur PDF-Dateien und Bilder (JPEG, PNG, WebP, HEIC) können abgelegt werden.";
  // The third file is a film with the name and type of a HEIC picture. HEIC shares the ftyp box
  // with MP4, so the brand after it has to be checked too. The length 12 is given because the text
  // starts with zero bytes, and the literal is split because the f of ftyp would otherwise be read
  // as part of the hex escape.
  for (const Part& file : {Part{"file", "this is not a jpeg at all\n", "fake.jpg", "image/jpeg"},
                           Part{"file", "<html><script>alert(1)</script></html>", "x.html", "text/html"},
                           Part{"file",
                                std::string("\0\0\0\x18"
                                            "ftypmp42",
                                            12) +
                                    "film",
                                "clip.heic", "image/heic"}}) {
    auto r = upload("anna", {file, {"kind", "insurance"}});
    EXPECT_EQ(r.status, 415) << file.filename;
    EXPECT_EQ(r.body, refused) << file.filename;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM car_assets"), blobs);

  // The second entry is named and declared as a JPEG but starts like a PDF, and it must be stored
  // as application/pdf.
  const std::vector<std::pair<Part, std::string>> kept = {
      {{"file", kJPEGHead + "pixels", "photo.jpg", "image/jpeg"}, "image/jpeg"},
      {{"file", "%PDF-1.4 x", "scan.jpg", "image/jpeg"}, "application/pdf"},
  };
  for (const auto& [file, type] : kept) {
    ASSERT_EQ(upload("anna", {file, {"kind", "contract"}}).status, 204) << file.filename;
    // The type is read from the blob's own row, reached through the asset key of the document.
    EXPECT_EQ(*db->queryValue<std::string>(
                  "SELECT a.content_type FROM documents d JOIN car_assets a ON a.key = d.asset_key WHERE d.id = ?",
                  newest("contract")),
              type)
        << file.filename;
  }
}

TEST_F(Documents, RefusalsStoreNothing) {
  const int64_t before = count("SELECT COUNT(*) FROM documents");
  const int64_t blobs = count("SELECT COUNT(*) FROM car_assets");
  struct Case {
    std::vector<Part> parts;
    int status;
    std::string body;
  };
  // The file content "x" is neither a PDF nor a picture, yet the answers are 400 and 403 and not
  // 415, so these checks come before the look at the bytes. Car c3 is refused because a viewer may
  // not attach documents, and an unknown car gets the same answer, so the reply does not reveal
  // which ids exist. The last file is 26214400 + 1 bytes, one more than the limit of 25 MB.
  const std::vector<Case> cases = {
      {{{"kind", "insurance"}}, 400, "Keine Datei ausgewählt."},
      {{{"file", "x", "a.pdf", "application/pdf"}, {"kind", "ausweis"}, {"car_ids", "c1"}, {"car_ids", "c2"}},
       400,
       "Ein Fahrzeugausweis muss genau einem Fahrzeug zugeordnet sein."},
      {{{"file", "x", "a.pdf", "application/pdf"}, {"kind", "ausweis"}},
       400,
       "Ein Fahrzeugausweis muss genau einem Fahrzeug zugeordnet sein."},
      {{{"file", "x", "a.pdf", "application/pdf"}, {"car_ids", "c1"}, {"car_ids", "c3"}},
       403,
       "Für dieses Fahrzeug fehlt die Berechtigung."},
      {{{"file", "x", "a.pdf", "application/pdf"}, {"car_ids", "nope"}}, 403, "Für dieses Fahrzeug fehlt die Berechtigung."},
      {{{"file", "x", "a.pdf", "application/pdf"}, {"doc_date", "31.01.2027"}},
       400,
       "Ungültiges Datum (Format JJJJ-MM-TT)."},
      {{{"file", std::string((25u << 20) + 1, 'a'), "big.pdf", "application/pdf"}},
       413,
       "Die Datei ist zu gross (höchstens 25 MB)."},
  };
  for (const auto& c : cases) {
    auto r = upload("anna", c.parts);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
  }
  // Checked once after all cases, since any one of them storing something would raise a count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM car_assets"), blobs);
}

TEST_F(Documents, AnAusweisReplacesTheOlderOneOfItsCar) {
  ASSERT_EQ(
      upload("anna", {{"file", kJPEGHead + "first", "a.jpg", "image/jpeg"}, {"kind", "ausweis"}, {"car_ids", "c1"}})
          .status,
      204);
  // The id has to be read before the second upload, because afterwards newest returns the
  // replacement.
  std::string first = newest("ausweis");
  ASSERT_TRUE(blob("document/" + first + ".jpg"));
  ASSERT_EQ(
      upload("anna", {{"file", kJPEGHead + "second", "b.jpg", "image/jpeg"}, {"kind", "ausweis"}, {"car_ids", "c1"}})
          .status,
      204);
  std::string second = newest("ausweis");
  EXPECT_NE(first, second);
  // Replacing removes the older row and also its blob, which would otherwise remain without any
  // document pointing to it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE kind = 'ausweis'"), 1);
  EXPECT_FALSE(blob("document/" + first + ".jpg"));
  // The car's own route has to follow the replacement and deliver the new bytes.
  auto f = call("GET", "/api/cars/c1/ausweis", "anna");
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, kJPEGHead + "second");
}

TEST_F(Documents, AnotherProfilesDocumentIsNotFound) {
  ASSERT_EQ(upload("anna", {{"file", "%PDF-1.4 x", "a.pdf", "application/pdf"}, {"kind", "contract"}, {"car_ids", "c1"}})
                .status,
            204);
  std::string id = newest("contract");
  // The form would be acceptable from the owner, so the refusal of the PUT comes from who is
  // asking and not from a bad field.
  const std::string form = "kind=warranty&title=Neu&car_ids=c2";
  struct Case {
    std::string method, path, body;
  };
  // Ben has no role on c1, and reading, editing, deleting and unlinking all have to give him the
  // same answer.
  const Case cases[] = {{"GET", "/api/documents/" + id + "/file", ""},
                        {"PUT", "/api/documents/" + id + "?tab=T1", form},
                        {"DELETE", "/api/documents/" + id, ""},
                        {"DELETE", "/api/documents/" + id + "/cars/c1", ""}};
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, "ben", c.body, c.body.empty() ? "" : "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, 404) << c.method << " " << c.path;
    EXPECT_EQ(r.body, "Not found") << c.path;
  }
  // The link is still there, so neither the refused edit, which named c2, nor the refused unlink
  // had an effect.
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_cars WHERE document_id = '" + id + "' AND car_id = 'c1'"), 1);

  // The owner edits, unlinks and deletes.
  auto r = call("PUT", "/api/documents/" + id + "?tab=T1", "anna", "kind=ausweis&title=&car_ids=c2&car_ids=c1",
                "application/x-www-form-urlencoded");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(*db->queryValue<std::string>("SELECT kind || '|' || title FROM documents WHERE id = ?", id),
            "other|Sonstiges");
  // Month 13 has the right shape but is no date, so the value is checked and not just its format.
  EXPECT_EQ(call("PUT", "/api/documents/" + id, "anna", "valid_to=2027-13-01", "application/x-www-form-urlencoded")
                .status,
            400);
  // The first unlink succeeds, and the repeat finds no link and answers 404. A second delete is
  // therefore reported and not silently accepted.
  EXPECT_EQ(call("DELETE", "/api/documents/" + id + "/cars/c2", "anna").status, 204);
  r = call("DELETE", "/api/documents/" + id + "/cars/c2", "anna");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
  // With its last link gone the document must not disappear; deleting it takes the separate
  // request further down.
  EXPECT_EQ(call("DELETE", "/api/documents/" + id + "/cars/c1", "anna").status, 204);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE id = '" + id + "'"), 1);  // a personal document now
  EXPECT_EQ(call("DELETE", "/api/documents/" + id, "anna").status, 204);
  // Deleting the document takes its blob along, and the file route then answers as for an id that
  // never existed.
  EXPECT_FALSE(blob("document/" + id + ".jpg"));
  r = call("GET", "/api/documents/" + id + "/file", "anna");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
}

TEST_F(Documents, PhotosGoWithTheirSizesAndCarDeletionKeepsSharedDocuments) {
  // A photo is stored in three sizes, but the document row names only the full one and the thumb.
  // The medium key has to be worked out from the others when the photo is deleted, or its blob
  // would stay behind.
  for (auto v : {"full", "medium", "thumb"})
    ASSERT_TRUE(db->exec("INSERT INTO car_assets (key, data) VALUES (?, 'x')", fmt::format("document/p1-{}.jpg", v)));
  ASSERT_TRUE(db->exec("INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key) VALUES ('p1', "
                       "'anna', 'photo', 'Foto', 'document/p1-full.jpg', 'document/p1-thumb.jpg')"));
  ASSERT_TRUE(db->exec("INSERT INTO document_cars VALUES ('p1', 'c1')"));
  // This path under the car does not delete the photo. The delete on the next request still finds
  // it and answers 204.
  auto r = call("DELETE", "/api/cars/c1/documents/p1", "anna");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
  EXPECT_EQ(call("DELETE", "/api/documents/p1", "anna").status, 204);
  for (auto v : {"full", "medium", "thumb"}) EXPECT_FALSE(blob(fmt::format("document/p1-{}.jpg", v))) << v;

  // Two documents prepare the car deletion: one is linked to c1 and c2, the other to c1 alone.
  ASSERT_EQ(upload("anna", {{"file", "%PDF-1.4 shared", "s.pdf", "application/pdf"},
                            {"kind", "insurance"},
                            {"car_ids", "c1"},
                            {"car_ids", "c2"}})
                .status,
            204);
  std::string shared = newest("insurance");
  ASSERT_EQ(
      upload("anna", {{"file", "%PDF-1.4 lone", "l.pdf", "application/pdf"}, {"kind", "warranty"}, {"car_ids", "c1"}})
          .status,
      204);
  std::string lone = newest("warranty");
  // Deleting c1 takes away its links. The shared document keeps its link to c2 and its blob, while
  // the other one has no car left and goes together with its blob.
  ASSERT_EQ(call("DELETE", "/api/cars/c1", "anna").status, 204);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cars WHERE id = 'c1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_cars WHERE document_id = '" + shared + "'"), 1);
  EXPECT_TRUE(blob("document/" + shared + ".jpg"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE id = '" + lone + "'"), 0);
  EXPECT_FALSE(blob("document/" + lone + ".jpg"));
}

TEST_F(Documents, ASavedInvoiceKeepsItsStagedSource) {
  // The image library has to be started before the fixtures encode their first picture.
  fx::startVips();
  // The two pictures differ in size and neither is square, so a quarter turn can be seen in the
  // dimensions and a mix-up of the slots would be noticed.
  const std::string rotated = fx::jpeg(40, 20), plain = fx::jpeg(30, 10);
  const std::string pdf = movantra::testing::pdfs::makePDF(
      {"Rechnung Garage Muster AG, Service 120000 km, Total CHF 480.00, Datum 12.03.2026"});
  // A batch is staged in steps: the placeholders reserve the slots, fillStaged adds the bytes to
  // each one, and setTransform then records a turn for a slot that exists.
  ASSERT_TRUE(features::intake::insertPlaceholders(*db, "anna", "c1", "B1", "invoice",
                                                   {{.Slot = 0, .Filename = "a.jpg", .ContentType = "image/jpeg"},
                                                    {.Slot = 1, .Filename = "b.jpg", .ContentType = "image/jpeg"},
                                                    {.Slot = 2, .Filename = "c.pdf", .ContentType = "application/pdf"}}));
  ASSERT_TRUE(features::intake::fillStaged(*db, "anna", "c1", "B1", 0, 1, "image/jpeg", "", rotated));
  ASSERT_TRUE(features::intake::fillStaged(*db, "anna", "c1", "B1", 1, 1, "image/jpeg", "", plain));
  ASSERT_TRUE(features::intake::fillStaged(*db, "anna", "c1", "B1", 2, 1, "application/pdf", "", pdf));
  // Only slot 0 gets a turn of 90 degrees. Slot 1 stays untouched for comparison.
  ASSERT_TRUE(features::intake::setTransform(*db, "anna", "c1", "B1", 0, 90, "", ""));
  std::vector<std::string> ids;
  for (int slot = 0; slot < 3; ++slot) {
    // Each entry names its page through batch_id and source_slot, and ocr_store_source asks for
    // the page to be kept. The doubled braces are how fmt writes a single brace.
    auto r = call("POST", "/api/cars/c1/entries", "anna",
                  fmt::format(R"({{"tabId":"T1","date":"2026-03-12","description":"Service {}","art":"werkstatt",)"
                              R"("amount":480,"km":120000,"batch_id":"B1","source_slot":{},"ocr_store_source":true}})",
                              slot, slot),
                  "application/json");
    ASSERT_EQ(r.status, 204) << r.body;
    // The answer has no body, so the entry is found by its description, which the slot number
    // makes unique.
    ids.push_back(*db->queryValue<std::string>("SELECT id FROM entries WHERE description = ?",
                                               fmt::format("Service {}", slot)));
  }
  // The key ends in .jpg for every kind of source, the PDF included.
  auto stored = [&](const std::string& entry) {
    return *db->queryValue<std::string>("SELECT data FROM car_assets WHERE key = ?", "invoice/" + entry + ".jpg");
  };
  // The recorded turn is applied on saving, so 40 by 20 becomes 20 by 40. The size is compared and
  // not the bytes, because turning means encoding the picture again.
  auto size = fx::sizeOf(stored(ids[0]));
  EXPECT_EQ(size, (fx::Dim{20, 40}));
  // Without a turn the bytes must come back exactly as staged, which rules out a needless new
  // encoding that would lose quality.
  EXPECT_EQ(stored(ids[1]), plain);
  EXPECT_EQ(stored(ids[2]), pdf);
  EXPECT_EQ(*db->queryValue<std::string>("SELECT content_type FROM car_assets WHERE key = ?",
                                         "invoice/" + ids[2] + ".jpg"),
            "application/pdf");
  // The PDF is stored with a companion blob ending in .md, and the plain picture has none.
  EXPECT_TRUE(blob("invoice/" + ids[2] + ".md"));
  EXPECT_FALSE(blob("invoice/" + ids[1] + ".md"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE kind = 'invoice' AND entry_id IS NOT NULL"), 3);
  auto f = call("GET", "/api/entries/" + ids[2] + "/invoice", "anna");
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.headers.get("Content-Type"), "application/pdf");
  // The download name is built from the entry's description, and its ending follows the stored
  // type and not the key.
  EXPECT_EQ(f.headers.get("Content-Disposition"), "inline; filename=\"Service 2.pdf\"");
  // A viewer of the car may not have it; no role at all is not found.
  ASSERT_TRUE(db->exec("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s2', 'c1', 'ben', 'viewer')"));
  // A viewer knows that the car exists, so the answer may be 403. Once the share is deleted, the
  // same request has to look as if there were no such entry.
  EXPECT_EQ(call("GET", "/api/entries/" + ids[2] + "/invoice", "ben").status, 403);
  ASSERT_TRUE(db->exec("DELETE FROM car_shares WHERE id = 's2'"));
  EXPECT_EQ(call("GET", "/api/entries/" + ids[2] + "/invoice", "ben").body, "Not found");
}

// Booklet pages kept on save become booklet documents of the stamped events;
// without the choice nothing is kept.
TEST_F(Documents, SavedBookletRecordsKeepTheirPages) {
  fx::startVips();
  const std::string page = fx::jpeg(30, 10);
  ASSERT_TRUE(features::intake::insertPlaceholders(*db, "anna", "c1", "B2", "booklet",
                                                   {{.Slot = 0, .Filename = "p.jpg", .ContentType = "image/jpeg"}}));
  ASSERT_TRUE(features::intake::fillStaged(*db, "anna", "c1", "B2", 0, 1, "image/jpeg", "", page));
  // The service type becomes the description of the entry, so each call uses a different one to
  // make its entry easy to find. Every call points to the same staged page in slot 0.
  auto save = [&](bool keep, const std::string& type) {
    return call("POST", "/api/cars/c1/booklet", "anna",
                fmt::format(R"({{"tabId":"T1","batch_id":"B2","store_source":{},"records":[{{"date":"2023-05-10",)"
                            R"("performed_km":45000,"service_type":"{}","included":true,"source_slot":0}}]}})",
                            keep ? "true" : "false", type),
                "application/json");
  };
  // The save without the choice comes first. It must keep nothing, and it must also leave the
  // staged page in place, because the next save needs it.
  ASSERT_EQ(save(false, "Ohne").status, 204);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE kind = 'booklet'"), 0);
  ASSERT_EQ(save(true, "Inspektion").status, 204);
  const auto entry = *db->queryValue<std::string>("SELECT id FROM entries WHERE description = 'Inspektion'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE kind = 'booklet' AND entry_id = '" + entry + "'"), 1);
  // The page is stored under the id of the entry, with its bytes unchanged.
  EXPECT_EQ(*db->queryValue<std::string>("SELECT data FROM car_assets WHERE key = ?", "service-record/" + entry + ".jpg"),
            page);

  // Pages swept from staging meanwhile: the record is saved, nothing is kept,
  // and the saving tab is told so.
  namespace lt = movantra::live::testing;
  // The event stream is opened by hand for tab T1, the same tabId that save sends. The message for
  // the saving tab can only arrive here if the two ids match.
  lt::StreamClient tab(server->port(), "GET /api/sse?datastar=" + lt::urlEncode(R"({"tabId":"T1"})") +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
                                           "Cookie: profile_id=anna\r\n\r\n");
  ASSERT_TRUE(tab.waitFor("text/event-stream")) << tab.data();
  // Receiving the headers does not yet mean that the tab is subscribed. Without this wait the
  // message could be sent before anyone listens, and the test would fail now and then.
  ASSERT_TRUE(movantra::apptest::waitSubscribed(*app, "T1"));
  // The batch is removed only now, after the earlier save has used it, so the next save refers to
  // a page that is gone.
  ASSERT_TRUE(features::intake::deleteStagedBatch(*db, "anna", "c1", "B2"));
  ASSERT_EQ(save(true, "Service").status, 204);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE description = 'Service'"), 1);
  // The one booklet document is the one from the earlier save, so the count must not have risen.
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE kind = 'booklet'"), 1);
  EXPECT_TRUE(tab.waitFor("Das Originaldokument war nicht mehr vorhanden")) << tab.data();
  tab.close();
}

TEST_F(Documents, ListsOfTheStore) {
  namespace docs = features::documents;
  // The rows cover each way a document can be attached: u2 has no car, u1 and ph have two, a1 and
  // a2 are rivals on c1, and i1 has no link row and reaches c2 only through its entry e1. The
  // times are written out so that the order does not depend on how fast the inserts run.
  ASSERT_TRUE(db->execScript(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES ('e1', 'c2', '2026-01-01', "
      "'Service', 100, 0, 'werkstatt');"
      "INSERT INTO documents (id, profile_id, kind, title, asset_key, created_at) VALUES "
      "('u1', 'anna', 'insurance', 'Police', 'document/u1.jpg', '2026-01-01 10:00:00'),"
      "('u2', 'anna', 'licence', 'Ausweis', 'document/u2.jpg', '2026-01-02 10:00:00'),"
      "('a1', 'anna', 'ausweis', 'Alt', 'document/a1.jpg', '2026-01-01 10:00:00'),"
      "('a2', 'anna', 'ausweis', 'Neu', 'document/a2.jpg', '2026-01-03 10:00:00'),"
      "('ph', 'anna', 'photo', 'Foto', 'document/ph-full.jpg', '2026-01-04 10:00:00');"
      "INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id, created_at) VALUES "
      "('i1', 'anna', 'invoice', 'Service', 'invoice/e1.jpg', 'e1', '2026-01-05 10:00:00');"
      "INSERT INTO document_cars VALUES ('u1', 'c1'), ('u1', 'c2'), ('a1', 'c1'), ('a2', 'c1'), ('ph', 'c1'), ('ph', 'c2');"));
  // Only u1 and u2 come back. The ausweis, photo and invoice rows belong to Anna as well but are
  // left out of this list.
  auto user = docs::GetUserDocuments(*db, "anna");
  ASSERT_TRUE(user) << user.error().message;
  ASSERT_EQ(user->size(), 2u);
  EXPECT_EQ((*user)[0].ID, "u2");  // newest first
  EXPECT_TRUE((*user)[0].CarIDs.empty());
  EXPECT_EQ((*user)[1].CarIDs, (std::vector<std::string>{"c1", "c2"}));
  // The result has one item per pair of document and car, so ph appears twice. The invoice i1 is
  // found through its entry, and u1 is missing although it is linked to both cars.
  auto cars = docs::ListCarDocuments(*db, {"c1", "c2"});
  ASSERT_TRUE(cars) << cars.error().message;
  std::vector<std::string> pairs;
  for (const auto& d : *cars) pairs.push_back(d.ID + "@" + d.CarIDs.at(0));
  // Sorted here because the test checks which pairs are present and not the order in which they
  // are returned.
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::string>{"a1@c1", "a2@c1", "i1@c2", "ph@c1", "ph@c2"}));
  auto ausweis = docs::GetAusweisDocuments(*db, {"c1", "c2"});
  ASSERT_TRUE(ausweis);
  // The result is keyed by car. For c1 the later a2 wins over a1, and c2 has no ausweis and
  // therefore no key at all.
  EXPECT_EQ(ausweis->size(), 1u);
  EXPECT_EQ(ausweis->at("c1").ID, "a2");
  // The name of the page decides whether anything is loaded, and for this one the list stays
  // empty.
  EXPECT_TRUE(docs::documentsUserDocs(*db, "vergleich", "anna", {"c1"}).empty());
  // The two documents of the profile are joined by the three of c1, namely a1, a2 and ph. The
  // invoice is missing because its entry belongs to c2.
  EXPECT_EQ(docs::documentsUserDocs(*db, "dokumente", "anna", {"c1"}).size(), 2u + 3u);
}

// An upload whose body ends before its declared length (the sender closed
// its side) is answered as a broken form, and nothing is stored.
TEST_F(Documents, ABodyCutShortIsAnsweredAsInvalidFormData) {
  // The program's own server streams the upload to the handler.
  http::ServerOptions opts;
  // The lambda holds its own copy of the rules pointer, so it does not reach back into the
  // fixture. It decides per request whether the body is passed on while it is still arriving,
  // which is the case in which a handler can meet a body that breaks off.
  opts.streamBody = [rules = app->bodyRules](const http::Request& req) { return rules->streams(req); };
  // Being local, this server is destroyed at the end of the test and thus before TearDown closes
  // the application whose handler it uses.
  movantra::testing::TestServer streaming(app->handler, opts);
  const std::string body = multipart({{"file", std::string(2000, 'x'), "scan.pdf", "application/pdf"}});
  movantra::testing::Conn c(streaming.port());
  ASSERT_TRUE(c.connected());
  // The head is written by hand because Content-Length has to announce the full body, while only
  // half of it follows.
  const std::string head = "POST /api/documents?tab=T1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(streaming.port()) +
                           "\r\nCookie: profile_id=anna\r\nContent-Type: multipart/form-data; boundary=" +
                           std::string(kBoundary) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_TRUE(c.sendRaw(head + body.substr(0, body.size() / 2)));
  // Only the sending side is closed. The server sees the end of the data, and the connection stays
  // open for its answer.
  c.shutdownWrite();
  auto r = c.read();
  // Checked first, so that a dropped connection is told apart from an answer with the wrong
  // status.
  ASSERT_TRUE(r.ok) << "no answer";
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Invalid form data");
  // The fixture creates no documents of its own, so the count can be compared with zero directly.
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
}

}  // namespace
}  // namespace movantra::app
