// The upload components where the assembled application places them: the
// empty state's scan zone and lookup field, the capture sheet's lookup, the
// car page's photo rail and invoice drop zone, the car form's scan field, the
// upload cards of a photo upload and the document upload dialog over the
// tab's stream.
#include <gtest/gtest.h>

// The leak suppressions of the image fixtures are listed in documents_test.cpp.
#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fixture.hpp"
#include "image/fixtures.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace upload_test {

using namespace std::chrono_literals;
using movantra::testing::TempDir;
namespace fx = movantra::testing::images;

bool has(const std::string& s, std::string_view needle) { return s.find(needle) != std::string::npos; }

struct Uploads : ::testing::Test {
  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  std::optional<App> app;
  std::unique_ptr<movantra::testing::TestServer> server;

  void start(const std::string& seedSQL) {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    {
      auto w = *db::Open(cfg.DBPath);
      auto put = w->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'k')");
      ASSERT_TRUE(put) << put.error().message;
      if (!seedSQL.empty()) {
        ASSERT_TRUE(w->execScript(seedSQL));
      }
      ASSERT_TRUE(w->close());
    }
    auto a = setupApp(ctx, "0.0.0", cfg);
    ASSERT_TRUE(a.has_value()) << a.error().message;
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app->handler);
  }
  void TearDown() override {
    if (server) server->stop();
    ctx.cancel();
    if (app) {
      EXPECT_TRUE(app->close().has_value());
    }
  }
  std::string page(const std::string& path) {
    auto r = movantra::testing::fetch(server->port(), "GET", path);
    EXPECT_EQ(r.status, 200) << path;
    return r.body;
  }
  std::unique_ptr<movantra::live::testing::StreamClient> stream(const std::string& tab) {
    auto s = std::make_unique<movantra::live::testing::StreamClient>(
        server->port(), movantra::live::testing::getRequest(
                            "/api/sse?datastar=" + movantra::live::testing::urlEncode(R"({"tabId":")" + tab + R"("})")));
    EXPECT_TRUE(s->waitFor("text/event-stream")) << s->data();
    EXPECT_TRUE(movantra::apptest::waitSubscribed(*app, tab));
    return s;
  }
  int post(const std::string& path, const std::string& body, const std::string& type = "application/json") {
    return movantra::testing::fetch(server->port(), "POST", path, {{"Content-Type", type}}, body).status;
  }
};

TEST_F(Uploads, EmptyStateOffersTheScanAndTheLookup) {
  start("");
  std::string b = page("/fahrzeuge");
  EXPECT_TRUE(has(b, R"(id="empty-ausweis-input")")) << b;
  EXPECT_TRUE(has(b, R"(id="empty-ausweis-form")"));
  EXPECT_TRUE(has(b, "ausweis-lookup empty-lookup"));
  EXPECT_TRUE(has(b, "Fahrzeugausweis hierher ziehen"));
  // The capture sheet's own form takes the scan field's pick script and the lookup.
  EXPECT_TRUE(has(b, "ausweis-lookup capture-sheet__lookup"));
  EXPECT_TRUE(has(b, "selector: &#39;#capture-ausweis-form&#39;"));
  EXPECT_TRUE(has(b, R"(class="ausweis-scan")"));
}

TEST_F(Uploads, CarPageRailsAndTheCarFormScan) {
  start(
      "INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('c1', 'Golf', 'VW', 'Golf', 'default');"
      "INSERT INTO documents (id, profile_id, kind, title, asset_key, sort_order) VALUES ('p1', 'default', 'photo', "
      "'Foto', 'document/p1-full.jpg', 0);"
      "INSERT INTO document_cars VALUES ('p1', 'c1');");
  std::string b = page("/fahrzeug/c1?tab=journal");
  EXPECT_TRUE(has(b, R"(id="upl-galc1-rail")")) << b;
  EXPECT_TRUE(has(b, R"(data-upl-url="/api/cars/c1/photo")"));
  EXPECT_TRUE(has(b, R"(id="upl-intake_invoice_c1")"));
  EXPECT_TRUE(has(b, "__intakeStart(&#39;c1&#39;, &#39;invoice&#39;, evt.dataTransfer, $tabId)"));
  // The service-booklet tab starts booklet scans from its own zone.
  std::string booklet = page("/fahrzeug/c1?tab=serviceheft");
  EXPECT_TRUE(has(booklet, R"(id="upl-intake_booklet_c1")")) << booklet;
  EXPECT_TRUE(has(booklet, "__intakeStart(&#39;c1&#39;, &#39;booklet&#39;, evt.dataTransfer, $tabId)"));

  auto s = stream("T1");
  ASSERT_EQ(post("/api/cars/new", R"({"tabId":"T1"})"), 204);
  EXPECT_TRUE(s->waitFor("car-form-scan-input")) << s->data();
  EXPECT_TRUE(s->waitFor("ausweis-lookup car-form-lookup"));

  // A photo upload of the rail reports its card; an unreadable one an error card and a notice.
  fx::startVips();
  const std::string boundary = "----b";
  auto form = [&](const std::string& data) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"a.jpg\"\r\n" +
           "Content-Type: image/jpeg\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
  };
  EXPECT_EQ(post("/api/cars/c1/photo?tab=T1&batch=galc1&slot=1&name=a.jpg", form(fx::jpeg(64, 48)),
                 "multipart/form-data; boundary=" + boundary),
            200);
  EXPECT_TRUE(s->waitFor("upl-galc1-card-1")) << s->data();
  EXPECT_TRUE(s->waitFor("Fertig"));
  EXPECT_GE(post("/api/cars/c1/photo?tab=T1&batch=galc1&slot=0&name=b.jpg", form("not an image"),
                 "multipart/form-data; boundary=" + boundary),
            400);
  EXPECT_TRUE(s->waitFor("upl-card__phase--err")) << s->data();
  EXPECT_TRUE(s->waitFor("window.__notify&&window.__notify("));
  // Both cards, in slot order.
  auto last = s->data().rfind("id=\"upl-galc1-rail\"");
  ASSERT_NE(last, std::string::npos);
  std::string rail = s->data().substr(last);
  EXPECT_LT(rail.find("upl-galc1-card-0"), rail.find("upl-galc1-card-1")) << rail;
  s->close();
}

TEST_F(Uploads, DocumentUploadDialogOpensForTheAskedCar) {
  start(
      "INSERT INTO profiles (id, name) VALUES ('ben', 'Ben');"
      "INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('c1', 'Golf', 'VW', 'Golf', 'default'), "
      "('c2', 'Zoe', 'Renault', 'Zoe', 'default'), ('c3', 'Panda', 'Fiat', 'Panda', 'ben');"
      "INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s1', 'c3', 'default', 'viewer');");
  auto s = stream("T1");
  // A car the profile may only view opens nothing; a car it edits opens the
  // dialog with that car ticked.
  ASSERT_EQ(post("/api/documents/show?car=c3", R"({"tabId":"T1"})"), 204);
  ASSERT_EQ(post("/api/documents/show?car=c2", R"({"tabId":"T1"})"), 204);
  ASSERT_TRUE(s->waitFor("document-upload-modal")) << s->data();
  ASSERT_TRUE(s->waitFor("doc-upload-valid-to"));
  std::string d = s->data();
  EXPECT_EQ(d.find(R"(id="document-upload-modal")"), d.rfind(R"(id="document-upload-modal")")) << d;
  EXPECT_TRUE(has(d, R"(value="c2" checked)")) << d;
  EXPECT_FALSE(has(d, R"(value="c1" checked)"));
  EXPECT_TRUE(has(d, R"(value="c3")"));  // offered like the others; the upload refuses it
  EXPECT_TRUE(has(d, "Hochladen"));
  EXPECT_TRUE(has(d, "_upl_docupload_file"));
  s->close();
}

}  // namespace
}  // namespace movantra::app
