/*
 * Tests the vehicle photo gallery: upload, cover, reorder, delete and serving. Handlers are called
 * directly with hand-built requests, except in the last test, which uses a real connection. The
 * fixture owns the database, the bus and one subscribed tab; a test runs a command and then reads
 * back rows, blobs and events. Reading events empties the tab's queue, so each read covers what
 * happened since the one before. Roles on car1 are fixed: anna owns it, ben edits, cleo views, and
 * dora has no role.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bus/bus.hpp"
#include "db/assets.hpp"
#include "features/vehicles/gallery.hpp"
#include "features/ledger/fixture.hpp"
#include "http/server.hpp"
#include "i18n/i18n.hpp"
#include "image/fixtures.hpp"
#include "testclient.hpp"

namespace movantra::features::vehicles {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;
namespace fx = movantra::testing::images;

// The dashes belong to the boundary itself; in the body each delimiter puts two more in front.
constexpr std::string_view kBoundary = "----photoform";

// Builds a body with a single part. An empty filename leaves the attribute out, which makes the
// part an ordinary form field instead of a file. The data must not contain the delimiter, since
// nothing is escaped.
std::string multipart(std::string_view field, std::string_view filename, std::string_view data) {
  std::string b = "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(field) +
                  "\"";
  if (!filename.empty()) b += "; filename=\"" + std::string(filename) + "\"";
  // The line break before the closing delimiter belongs to the delimiter, so the data arrives
  // without an extra one.
  b += "\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(data) + "\r\n--" + std::string(kBoundary) +
       "--\r\n";
  return b;
}

// A body stream the handler must not touch.
struct Untouched : http::BodyStream {
  // Records the failure without stopping the test and returns an error, so a handler that does
  // read gets no data to work with.
  Result<std::size_t> read(char*, std::size_t) override {
    ADD_FAILURE() << "the body was read";
    return fail("read");
  }
  // Reports that a body is still waiting, as it would be on a real connection.
  bool done() const override { return false; }
};

struct Photos : ::testing::Test {
  Photos() {
    db.car("car1", "anna");
    db.car("car2", "anna");
    db.share("car1", "ben", "editor");
    db.share("car1", "cleo", "viewer");
    // The commands share the fixture's writer and bus, so the tests see their rows and events
    // directly.
    cmds.writer = db.writer;
    cmds.bus = bus;
    cmds.profileOf = [](const http::Request& r) { return r.headers.get("X-Profile"); };
    tab = bus->Subscribe(ctx, "tab1");
  }
  // Cancels the subscription's context while the bus and the receiver still exist; members are
  // destroyed only after this body has run.
  ~Photos() override { ctx.cancel(); }

  // Fills in the path parameters a router would supply: the car as "id", then extras such as docID
  // or variant.
  http::Request request(std::string_view method, std::string_view profile, std::string car,
                        std::vector<std::pair<std::string, std::string>> params = {}) {
    http::Request req;
    req.method = std::string(method);
    req.headers.set("X-Profile", std::string(profile));
    req.pathParams.emplace_back("id", std::move(car));
    for (auto& p : params) req.pathParams.push_back(std::move(p));
    return req;
  }

  // Posts an image as anna to car1 unless told otherwise. The query carries tab, batch, slot and
  // name, which decide the events. The file is named car.jpg whatever its bytes are, and the
  // part's type is generic, so neither tells the real format.
  Recorder upload(const std::string& image, std::string query = "", std::string profile = "anna",
                  std::string locale = "de") {
    auto req = request("POST", profile, "car1");
    req.rawQuery = std::move(query);
    req.body = multipart("photo", "car.jpg", image);
    req.headers.set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
    req.headers.set("Content-Length", std::to_string(req.body.size()));
    i18n::WithLocalizer(req, i18n::NewLocalizer(locale));
    Recorder w;
    UploadCarPhoto(cmds, req, w);
    return w;
  }

  // Takes everything out of the tab's queue without waiting. A second call right after returns
  // nothing.
  std::vector<model::Event> events() {
    std::vector<model::Event> out;
    while (auto ev = tab->tryPop()) out.push_back(std::move(*ev));
    return out;
  }

  // A failing query gives -1, so a check for zero rows cannot pass by accident.
  int64_t count(std::string_view sql) { return db.writer->queryValue<int64_t>(sql).value_or(-1); }
  // A missing blob reads as an empty string.
  std::string blob(const std::string& key) {
    return db::assets::BlobStore(db.writer).Get(key).value_or("");
  }

  // A photo document of car with its three blobs (the medium left out for a legacy photo).
  void photo(const std::string& car, const std::string& id, std::optional<int64_t> order,
             const std::string& created = "2024-01-01 10:00:00", bool legacy = false) {
    // Legacy keys are built from the car and not from the photo, so a second legacy photo on the
    // same car would share the blobs of the first.
    std::string full = legacy ? "car-photo/" + car + "-full.jpg" : photoBlobKey(id, "full");
    std::string thumb = legacy ? "car-photo/" + car + "-thumb.jpg" : photoBlobKey(id, "thumb");
    db.must(
        "INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, sort_order, created_at) "
        "VALUES (?, 'anna', 'photo', 'Fahrzeugfoto', ?, ?, ?, ?)",
        id, full, thumb, order, created);
    db.must("INSERT INTO document_cars (document_id, car_id) VALUES (?, ?)", id, car);
    db::assets::BlobStore store(db.writer);
    (void)store.Put(full, "full of " + id, "image/jpeg");
    (void)store.Put(thumb, "thumb of " + id, "image/jpeg");
    if (!legacy) (void)store.Put(photoBlobKey(id, "medium"), "medium of " + id, "image/jpeg");
  }

  // The ids in the order the gallery shows them; the first one is the cover.
  std::vector<std::string> gallery(const std::string& car = "car1") {
    std::vector<std::string> ids;
    for (const auto& p : ledger::GetCarPhotos(*db.writer, car)) ids.push_back(p.ID);
    return ids;
  }
  // Sort orders in gallery order, with nullopt for a photo that has none set.
  std::vector<std::optional<int64_t>> orders(const std::string& car = "car1") {
    std::vector<std::optional<int64_t>> out;
    for (const auto& p : ledger::GetCarPhotos(*db.writer, car)) out.push_back(p.SortOrder);
    return out;
  }

  // Members are destroyed in reverse order, so the commands and the receiver go before the bus,
  // and the database goes last.
  DB db;
  std::shared_ptr<bus::EventBus> bus = bus::EventBus::Create();
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab;
  ledger::Commands cmds;
};

TEST_F(Photos, UploadStoresThreeSizesAndTheDocument) {
  auto w = upload(fx::jpeg(4000, 3000, 0, true));
  ASSERT_EQ(w.status(), 200) << w.body;
  EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
  auto answer = nlohmann::json::parse(w.body);
  ASSERT_EQ(answer.size(), 1u);
  std::string id = answer.at("docId");
  EXPECT_EQ(id.size(), 26u);
  EXPECT_TRUE(w.body.ends_with("}\n"));

  // Each size keeps the 4:3 shape of the 4000 × 3000 original: scaled to a longer side of 2000,
  // 1200 and 400, the heights become 1500, 900 and 300.
  EXPECT_EQ(fx::sizeOf(blob("document/" + id + "-full.jpg")), (fx::Dim{2000, 1500}));
  EXPECT_EQ(fx::sizeOf(blob("document/" + id + "-medium.jpg")), (fx::Dim{1200, 900}));
  EXPECT_EQ(fx::sizeOf(blob("document/" + id + "-thumb.jpg")), (fx::Dim{400, 300}));
  auto row = db.writer->queryRow(
      "SELECT d.profile_id, d.kind, d.title, d.asset_key, d.thumb_asset_key, d.sort_order, dc.car_id "
      "FROM documents d JOIN document_cars dc ON dc.document_id = d.id WHERE d.id = ?",
      id);
  ASSERT_TRUE(row) << row.error().message;
  std::string profile, kind, title, full, thumb, car;
  // Starts at -1 so that the 0 expected below must come from the row.
  int64_t order = -1;
  ASSERT_TRUE(row->scan(profile, kind, title, full, thumb, order, car));
  EXPECT_EQ(profile, "anna");
  EXPECT_EQ(kind, "photo");
  EXPECT_EQ(title, "Fahrzeugfoto");
  EXPECT_EQ(full, "document/" + id + "-full.jpg");
  EXPECT_EQ(thumb, "document/" + id + "-thumb.jpg");
  // The first photo of a car gets order 0.
  EXPECT_EQ(order, 0);
  EXPECT_EQ(car, "car1");
  // An open SQLite statement keeps its read going, so the row is closed once its values are copied
  // out.
  row->close();

  // No tab and no batch: no progress, no card, and the vehicle refreshes.
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Type, "car.updated");
  EXPECT_EQ(evs[0].CarID, "car1");
}

TEST_F(Photos, UploadOfAnEditorIsFiledUnderTheOwnerAndComesOutUpright) {
  // A HEIC photo (HEIF carries its rotation in the container, which the
  // decoder applies) and a JPEG stored sideways with an EXIF orientation.
  struct Case {
    std::string what, bytes;
    fx::Dim size;
    std::pair<int, int> red, blue;
  };
  // Orientation 6 means a quarter turn clockwise for display. The stored 80 × 40 image becomes 40
  // × 80 and its red left half moves to the top, hence red at (20, 10) and blue at (20, 70). The
  // HEIC image keeps its shape.
  const Case cases[] = {
      {"heic", fx::save(fx::twoTone(80, 40), ".heic"), {80, 40}, {10, 20}, {70, 20}},
      {"exif rotated jpeg", fx::jpeg(80, 40, 6), {40, 80}, {20, 10}, {20, 70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = upload(c.bytes, "", "ben");
    ASSERT_EQ(w.status(), 200) << w.body;
    std::string id = nlohmann::json::parse(w.body).at("docId");
    // ben uploads as an editor, yet the document belongs to anna, the owner of the car.
    EXPECT_EQ(db.writer->queryValue<std::string>("SELECT profile_id FROM documents WHERE id = ?", id).value_or(""),
              "anna");
    // Both variants keep the source's size: an image smaller than the target is not enlarged.
    for (std::string_view variant : {"full", "thumb"}) {
      std::string stored = blob(photoBlobKey(id, variant));
      EXPECT_EQ(fx::sizeOf(stored), c.size);
      EXPECT_TRUE(fx::isRed(fx::rgbAt(stored, c.red.first, c.red.second)));
      EXPECT_TRUE(fx::isBlue(fx::rgbAt(stored, c.blue.first, c.blue.second)));
    }
  }
}

TEST_F(Photos, ProgressAndCardsFollowTabAndBatch) {
  // Tab without batch: percentages, then "car.updated".
  ASSERT_EQ(upload(fx::jpeg(300, 200), "tab=tab1").status(), 200);
  auto evs = events();
  ASSERT_GE(evs.size(), 2u);
  // Everything but the last event is progress. Comparing i + 1 avoids subtracting from an unsigned
  // size.
  for (size_t i = 0; i + 1 < evs.size(); ++i) {
    EXPECT_EQ(evs[i].Type, "ui.photo.progress");
    EXPECT_EQ(evs[i].SourceTabID, "tab1");
  }
  // The last progress before the refresh has to reach 100, or the tab's bar would stop short.
  EXPECT_EQ(evs[evs.size() - 2].Pct, 100);
  EXPECT_EQ(evs.back().Type, "car.updated");

  // Batch: uploading cards, then processing and done; no "car.updated".
  ASSERT_EQ(upload(fx::jpeg(300, 200), "tab=tab1&batch=w1&slot=2&name=Front.jpg", "anna", "en").status(), 200);
  evs = events();
  ASSERT_GE(evs.size(), 3u);
  std::vector<std::string> phases;
  for (const auto& ev : evs) {
    EXPECT_EQ(ev.Type, "ui.upload.card");
    EXPECT_EQ(ev.BatchID, "w1");
    EXPECT_EQ(ev.Slot, 2);
    EXPECT_EQ(ev.Name, "Front.jpg");
    // Several cards may carry the same message with different percentages. Repeats in a row
    // collapse, so Uploading, Uploading, Processing, Done counts as three phases.
    if (phases.empty() || phases.back() != ev.Message) phases.push_back(ev.Message);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"Uploading", "Processing", "Done"}));
  EXPECT_EQ(evs.back().Pct, 100);

  // Batch without tab: the cards name no tab, so tab1 hears nothing, and
  // with a batch there is no "car.updated" either.
  ASSERT_EQ(upload(fx::jpeg(300, 200), "batch=w2", "anna", "en").status(), 200);
  EXPECT_TRUE(events().empty());
}

TEST_F(Photos, ABrokenImageGivesOneErrorCard) {
  auto w = upload("not an image", "tab=tab1&batch=w1&slot=1&name=x.jpg", "anna", "en");
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.body, "Invalid or unsupported image format.");
  EXPECT_EQ(w.headers.get("X-Localized-Refusal"), "1");
  int errors = 0;
  for (const auto& ev : events()) {
    ASSERT_EQ(ev.Type, "ui.upload.card");
    // -1 in the percentage marks the failure card. Other cards may only say Uploading, so a broken
    // image never gets as far as Processing.
    if (ev.Pct == -1) {
      ++errors;
      EXPECT_EQ(ev.Message, "Failed");
      EXPECT_EQ(ev.Reason, "Invalid or unsupported image format.");
    } else {
      EXPECT_EQ(ev.Message, "Uploading");
    }
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(count("SELECT count(*) FROM documents"), 0);
}

TEST_F(Photos, FormFailuresAnswerPlainText) {
  struct Case {
    std::string contentType, body;
    int status;
    std::string answer;
  };
  const std::string type = "multipart/form-data; boundary=" + std::string(kBoundary);
  // The first two cases fail as a form: a wrong content type and a body that breaks off. The last
  // two parse but hold no usable photo, because the part has another name or no filename.
  const Case cases[] = {
      {"text/plain", "photo", 400, "Invalid form data\n"},
      {type, "--" + std::string(kBoundary) + "\r\nbroken", 400, "Invalid form data\n"},
      {type, multipart("picture", "car.jpg", "x"), 400, "No photo provided\n"},
      {type, multipart("photo", "", "x"), 400, "No photo provided\n"},
  };
  for (const auto& c : cases) {
    // Built by hand without a Content-Length, so the missing header must not be what refuses the
    // request.
    auto req = request("POST", "anna", "car1");
    req.rawQuery = "tab=tab1&batch=w1";
    req.body = c.body;
    req.headers.set("Content-Type", c.contentType);
    Recorder w;
    UploadCarPhoto(cmds, req, w);
    EXPECT_EQ(w.status(), c.status) << c.body;
    EXPECT_EQ(w.body, c.answer) << c.body;
    auto evs = events();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back().Pct, -1);
    // The answer's body is fixed English text, while the card's reason is translated; without a
    // localizer it comes out in German.
    EXPECT_EQ(evs.back().Reason, "Foto konnte nicht hochgeladen werden. Bitte erneut versuchen.");
  }
}

TEST_F(Photos, AccessAndSizeAreCheckedBeforeTheBodyIsRead) {
  struct Case {
    std::string profile;
    std::string length;
    int status;
  };
  // 26 << 20 is 27,262,976 bytes, or 26 MiB. Only the header claims this length, so the refusal
  // has to come from the header alone.
  const Case cases[] = {
      {"cleo", "100", 403},  // viewer
      {"dora", "100", 404},  // no role
      {"anna", std::to_string(26 << 20), 413},
  };
  // All three requests name a tab and a batch. The refused profiles still cause no event, so a
  // card may be published only after the access check has passed.
  for (const auto& c : cases) {
    auto req = request("POST", c.profile, "car1");
    req.rawQuery = "tab=tab1&batch=w1";
    req.headers.set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
    req.headers.set("Content-Length", c.length);
    req.bodyStream = std::make_shared<Untouched>();
    Recorder w;
    UploadCarPhoto(cmds, req, w);
    EXPECT_EQ(w.status(), c.status) << c.profile;
    auto evs = events();
    if (c.status == 413) {
      ASSERT_EQ(evs.size(), 1u);  // the error card, after the access check
      EXPECT_EQ(evs[0].Pct, -1);
    } else {
      EXPECT_TRUE(evs.empty()) << c.profile;
    }
  }
}

// A failing write at any point leaves neither blobs nor rows behind.
TEST_F(Photos, AFailedStoreLeavesNothing) {
  // The first trigger fails on a blob, the second on the row linking document and car. Both tables
  // must be empty either way, so blobs and rows have to be undone together.
  const char* triggers[] = {
      "CREATE TRIGGER t BEFORE INSERT ON car_assets WHEN NEW.key LIKE '%-full.jpg' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
      "CREATE TRIGGER t BEFORE INSERT ON document_cars BEGIN SELECT RAISE(ABORT, 'disk full'); END",
  };
  std::string image = fx::jpeg(300, 200);
  for (const char* trigger : triggers) {
    db.must(trigger);
    auto w = upload(image);
    EXPECT_EQ(w.status(), 500) << trigger;
    EXPECT_EQ(w.body, i18n::Localizer("de").T("storage.save_failed") + "\n");
    EXPECT_EQ(count("SELECT count(*) FROM car_assets"), 0) << trigger;
    EXPECT_EQ(count("SELECT count(*) FROM documents"), 0) << trigger;
    // Both triggers are named t, so the next CREATE would fail if this one stayed.
    db.must("DROP TRIGGER t");
  }
  // The same image goes through once the triggers are gone, which shows that they caused the
  // failures.
  EXPECT_EQ(upload(image).status(), 200);
}

TEST_F(Photos, NextSortOrderFollowsTheLargestSetOne) {
  struct Case {
    std::vector<std::optional<int64_t>> existing;
    int64_t next;
  };
  // The next order is the largest set one plus one, not the number of photos: 0, 1 and 4 give 5,
  // where counting would give 3. Photos without an order are ignored, and with none set it starts
  // at 0.
  const Case cases[] = {
      {{}, 0},
      {{std::nullopt, std::nullopt}, 0},
      {{0, 1, 4}, 5},
      {{0, std::nullopt, 1, 4}, 5},
  };
  // Counts on across the cases, so no document id is used twice.
  int n = 0;
  for (const auto& c : cases) {
    db.must("DELETE FROM documents");
    for (const auto& o : c.existing) photo("car1", "p" + std::to_string(n++), o);
    photo("car2", "other" + std::to_string(n++), 9);  // another vehicle's photos do not count
    std::string id = "new" + std::to_string(n++);
    // The thumbnail key is empty here and has to be stored as NULL, as the count below checks.
    auto r = insertCarPhotoOrdered(*db.writer, id, "anna", "Fahrzeugfoto", photoBlobKey(id, "full"), "", "car1");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.next);
    EXPECT_EQ(count(("SELECT count(*) FROM documents WHERE id = '" + id + "' AND thumb_asset_key IS NULL").c_str()), 1);
  }
}

TEST_F(Photos, GalleryOrderSetOnesFirstThenCreation) {
  photo("car1", "a", 2, "2024-01-01 10:00:00");
  photo("car1", "b", std::nullopt, "2024-01-01 09:00:00");
  photo("car1", "c", 0, "2024-01-03 10:00:00");
  photo("car1", "d", 1, "2024-01-02 10:00:00");
  photo("car1", "e", std::nullopt, "2024-01-01 08:00:00");
  photo("car1", "f", 0, "2024-01-02 10:00:00");  // equal order: the older first
  photo("car2", "x", 0);
  // Set orders come first: f and c share 0 and the older f leads, then d with 1 and a with 2. e
  // and b have none and follow by creation time.
  EXPECT_EQ(gallery(), (std::vector<std::string>{"f", "c", "d", "a", "e", "b"}));
  EXPECT_EQ(GetCarPhotoKey(*db.writer, "car1", "thumb"), photoBlobKey("f", "thumb"));
  EXPECT_EQ(GetCarPhotoKey(*db.writer, "car1", "medium"), photoBlobKey("f", "medium"));
  // An unknown variant gets the full key here, while the document route answers it with a 404.
  EXPECT_EQ(GetCarPhotoKey(*db.writer, "car1", "anything"), photoBlobKey("f", "full"));
  EXPECT_EQ(GetCarPhotoKey(*db.writer, "car3", "full"), "");
  // x belongs to car2, so asking for it through car1 finds nothing.
  EXPECT_EQ(carPhotoKeyByDoc(*db.writer, "car1", "x", "full"), "");
  EXPECT_EQ(carPhotoKeyByDoc(*db.writer, "car2", "x", "thumb"), photoBlobKey("x", "thumb"));
}

TEST_F(Photos, CoverReorderAndDeleteLeaveAGaplessOrder) {
  struct Case {
    std::string what;
    std::vector<std::string> photos;
    std::string method, doc, body;
    int status;
    std::vector<std::string> after;
  };
  // X is a photo of car2 throughout. Photos that a reorder does not name keep their place ahead of
  // the named ones: C, A on A, B, C gives B, C, A. Repeats count once and unknown ids are skipped.
  // An empty or unreadable body names nothing and leaves the sequence as it is.
  const Case cases[] = {
      {"cover third of four", {"A", "B", "C", "D"}, "cover", "C", "", 204, {"C", "A", "B", "D"}},
      {"cover of another car's photo", {"A", "B"}, "cover", "X", "", 404, {"A", "B"}},
      {"reorder named last", {"A", "B", "C"}, "order", "", R"({"order":["C","A"]})", 204, {"B", "C", "A"}},
      {"reorder repeats and strangers", {"A", "B", "C"}, "order", "", R"({"order":["C","C","X","B","A"]})", 204,
       {"C", "B", "A"}},
      {"reorder empty body", {"A", "B", "C"}, "order", "", "", 204, {"A", "B", "C"}},
      {"reorder unreadable body", {"A", "B", "C"}, "order", "", "{not json", 204, {"A", "B", "C"}},
      {"reorder without photos", {}, "order", "", R"({"order":["A"]})", 204, {}},
      {"delete the cover", {"A", "B", "C"}, "delete", "A", "", 204, {"B", "C"}},
      {"delete another car's photo", {"A"}, "delete", "X", "", 404, {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.must("DELETE FROM documents");
    db.must("DELETE FROM car_assets");
    // Orders with gaps, so that every command visibly renumbers.
    for (size_t i = 0; i < c.photos.size(); ++i) photo("car1", c.photos[i], int64_t(i * 3));
    photo("car2", "X", 0);
    // Empties the queue, so the events read below belong to this case's command.
    events();
    http::Request req;
    Recorder w;
    if (c.method == "cover") {
      // ben is only an editor, which is enough for all three commands.
      req = request("POST", "ben", "car1", {{"docID", c.doc}});
      SetCarPhotoCover(cmds, req, w);
    } else if (c.method == "order") {
      req = request("POST", "ben", "car1");
      req.body = c.body;
      ReorderCarPhotos(cmds, req, w);
    } else {
      req = request("DELETE", "ben", "car1", {{"docID", c.doc}});
      DeleteCarPhotoOne(cmds, req, w);
    }
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(gallery(), c.after);
    auto evs = events();
    // A reorder on a car without photos also answers 204 but publishes nothing.
    if (c.status == 204 && !c.photos.empty()) {
      std::vector<std::optional<int64_t>> gapless;
      // The orders were 0, 3, 6 and so on, and must now be 0, 1, 2. This holds even for a reorder
      // that changed no position.
      for (size_t i = 0; i < c.after.size(); ++i) gapless.emplace_back(int64_t(i));
      EXPECT_EQ(orders(), gapless);
      ASSERT_EQ(evs.size(), 1u);
      EXPECT_EQ(evs[0].Type, "car.updated");
    } else {
      EXPECT_TRUE(evs.empty());
    }
    EXPECT_EQ(gallery("car2"), (std::vector<std::string>{"X"}));
  }
  // A refused delete keeps the photo whole.
  EXPECT_EQ(count("SELECT count(*) FROM document_cars WHERE document_id = 'A'"), 1);
  EXPECT_EQ(blob(photoBlobKey("A", "medium")), "medium of A");
}

TEST_F(Photos, DeleteRemovesRowAndBlobsTogether) {
  photo("car1", "A", 0);
  photo("car1", "B", 1);
  // A blob that cannot be deleted keeps the whole photo.
  db.must("CREATE TRIGGER t BEFORE DELETE ON car_assets WHEN OLD.key LIKE '%A-thumb.jpg' "
          "BEGIN SELECT RAISE(ABORT, 'locked'); END");
  auto req = request("DELETE", "anna", "car1", {{"docID", "A"}});
  Recorder failed;
  // The trigger blocks only the thumbnail. The full blob and the row could be deleted, so finding
  // them afterwards shows that the whole delete was rolled back.
  DeleteCarPhotoOne(cmds, req, failed);
  EXPECT_EQ(failed.status(), 500);
  EXPECT_EQ(gallery(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(blob(photoBlobKey("A", "full")), "full of A");
  db.must("DROP TRIGGER t");

  Recorder w;
  DeleteCarPhotoOne(cmds, req, w);
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(gallery(), (std::vector<std::string>{"B"}));
  // B had order 1 and moves up to 0, which makes it the cover.
  EXPECT_EQ(orders(), (std::vector<std::optional<int64_t>>{0}));
  EXPECT_EQ(count("SELECT count(*) FROM document_cars WHERE document_id = 'A'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM car_assets WHERE key LIKE 'document/A-%'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM car_assets WHERE key LIKE 'document/B-%'"), 3);

  // Commands need the owner or an editor.
  for (auto [profile, status] : {std::pair{"cleo", 403}, std::pair{"dora", 404}}) {
    auto r = request("DELETE", profile, "car1", {{"docID", "B"}});
    Recorder refused;
    DeleteCarPhotoOne(cmds, r, refused);
    EXPECT_EQ(refused.status(), status) << profile;
  }
  EXPECT_EQ(gallery(), (std::vector<std::string>{"B"}));
}

TEST_F(Photos, ServingPerRoleVariantAndRoute) {
  photo("car1", "A", 0);
  photo("car1", "L", 1, "2023-01-01 10:00:00", true);  // stored before documents: no medium blob
  photo("car2", "X", 0);
  db.must("UPDATE cars SET nickname = 'Der Rote' WHERE id = 'car1'");
  struct Case {
    std::string profile, route, doc, variant;
    int status;
    std::string body, disposition, cache;
  };
  // A document's address always means the same photo and can be cached for a year. The cover's
  // address can lead to another photo after a reorder, so it is kept for an hour.
  const std::string year = "max-age=31536000, immutable", hour = "max-age=3600, must-revalidate";
  // The filename is expected for the full cover and comes from the car's nickname. Refusals carry
  // no cache header, so a 404 is not given a lifetime.
  const Case cases[] = {
      {"anna", "cover", "", "full", 200, "full of A", "inline; filename=\"Der Rote.jpg\"", hour},
      {"cleo", "cover", "", "thumb", 200, "thumb of A", "", hour},
      {"anna", "doc", "A", "medium", 200, "medium of A", "", year},
      {"anna", "doc", "L", "medium", 200, "full of L", "", year},  // falls back to the full bytes
      {"anna", "doc", "L", "thumb", 200, "thumb of L", "", year},
      {"anna", "doc", "A", "original", 404, "404 page not found\n", "", ""},
      {"anna", "doc", "X", "full", 404, "404 page not found\n", "", ""},   // another vehicle's photo
      {"dora", "cover", "", "full", 404, "404 page not found\n", "", ""},  // no role on the vehicle
      {"dora", "doc", "A", "thumb", 404, "404 page not found\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile + " " + c.route + " " + c.doc + " " + c.variant);
    auto req = request("GET", c.profile, "car1", {{"variant", c.variant}});
    if (!c.doc.empty()) req.pathParams.emplace_back("docID", c.doc);
    Recorder w;
    if (c.route == "cover") GetCarPhoto(cmds, *db.writer, req, w);
    else GetCarPhotoDoc(cmds, *db.writer, req, w);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.headers.get("Content-Disposition"), c.disposition);
    EXPECT_EQ(w.headers.get("Cache-Control"), c.cache);
    // Expected on refusals as well, so the header has to be set before the first possible return.
    EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff");
    if (c.status == 200) {
      EXPECT_EQ(w.headers.get("Content-Type"), "image/jpeg");
    }
  }
  // A thumb has no fallback; a vehicle without nickname, make and model downloads as Fahrzeugfoto.jpg.
  db.must("DELETE FROM car_assets WHERE key = ?", photoBlobKey("A", "thumb"));
  // A nickname of blanks counts as no name, so the fallback label is used.
  db.must("UPDATE cars SET nickname = '  ', make = '', model = '' WHERE id = 'car1'");
  auto thumb = request("GET", "anna", "car1", {{"variant", "thumb"}});
  Recorder t;
  GetCarPhoto(cmds, *db.writer, thumb, t);
  EXPECT_EQ(t.status(), 404);
  auto full = request("GET", "anna", "car1", {{"variant", "full"}});
  Recorder f;
  GetCarPhoto(cmds, *db.writer, full, f);
  EXPECT_EQ(f.headers.get("Content-Disposition"), "inline; filename=\"Fahrzeugfoto.jpg\"");
  EXPECT_EQ(carPhotoLabel(*db.writer, "nope"), "Fahrzeugfoto");
}

// The whole way over a real connection: a streamed multipart upload of a
// 4000 × 3000 photo, and a too large one refused before its body is sent.
TEST_F(Photos, UploadOverTheWire) {
  http::ServerOptions opts;
  // Has each request's body streamed, so the handler reads the photo piece by piece instead of
  // finding it in req.body.
  opts.streamBody = [](const http::Request&) { return true; };
  // There is no router or login here, so the lambda adds the car and the profile itself.
  movantra::testing::TestServer server(
      [this](http::Request& req, http::ResponseWriter& w) {
        req.pathParams.emplace_back("id", "car1");
        req.headers.set("X-Profile", "anna");
        UploadCarPhoto(cmds, req, w);
      },
      opts);
  const std::string type = "multipart/form-data; boundary=" + std::string(kBoundary);
  movantra::testing::Conn c(server.port());
  auto r = c.request("POST", "/api/cars/car1/photo?tab=tab1", {{"Content-Type", type}},
                     multipart("photo", "4000x3000.jpg", fx::jpeg(4000, 3000, 0, true)));
  ASSERT_EQ(r.status, 200) << r.body;
  std::string id = nlohmann::json::parse(r.body).at("docId");
  EXPECT_EQ(fx::sizeOf(blob(photoBlobKey(id, "full"))), (fx::Dim{2000, 1500}));
  // The response has arrived, so the upload's events are already in the queue.
  auto evs = events();
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs[evs.size() - 2].Pct, 100);

  movantra::testing::Conn big(server.port());
  // Sends the headers only. With Expect: 100-continue a client holds its body back until told to
  // go on, so the 413 has to arrive without one of the announced 27,262,976 bytes being sent.
  ASSERT_TRUE(big.sendRaw("POST /api/cars/car1/photo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                          "\r\nContent-Length: " + std::to_string(26 << 20) + "\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(big.read().status, 413);
}

}  // namespace
}  // namespace movantra::features::vehicles
