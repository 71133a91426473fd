// The documents section "/dokumente", the car page's documents tab and the
// cockpit's documents card through the assembled application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fixture.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace docviews_page_test {

using movantra::testing::TempDir;

void seedCars(db::Pool& w) {
  ASSERT_TRUE(w.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at) "
                     "VALUES ('c1', 'Golf', 'VW', 'Golf', 2019, 'default', 30000, '2023-01-01 10:00:00'),"
                     "('c2', 'Zoe', 'Renault', 'Zoe', 2021, 'default', 10000, '2023-01-01 10:00:00')"));
}

// A policy shared by both cars (valid for another 10 days), a personal
// licence, an invoice scan of a workshop entry of c1 and a photo of c1.
void seedDocuments(db::Pool& w) {
  seedCars(w);
  ASSERT_TRUE(w.execScript(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
      "('e1', 'c1', '2025-03-01', 'Grosser Service', 1234.5, 20000, 'werkstatt');"
      "INSERT INTO documents (id, profile_id, kind, title, asset_key, valid_to, created_at) VALUES "
      "('u1', 'default', 'insurance', 'Police <A>', 'document/u1.pdf', datetime('now', '+10 days'), "
      "'2025-01-01 10:00:00'),"
      "('u2', 'default', 'licence', 'Fuehrerschein', 'document/u2.jpg', NULL, '2025-01-02 10:00:00'),"
      "('ph', 'default', 'photo', '', 'document/ph-full.jpg', NULL, '2025-01-04 10:00:00');"
      "INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id, created_at) VALUES "
      "('i1', 'default', 'invoice', 'Rechnung', 'invoice/e1.pdf', 'e1', '2025-03-02 10:00:00');"
      "INSERT INTO document_cars VALUES ('u1', 'c1'), ('u1', 'c2'), ('ph', 'c1');"
      "INSERT INTO car_assets (key, data, content_type) VALUES ('document/ph-full.jpg', x'ff', 'image/jpeg');"));
}

std::vector<std::string> fetchAll(void (*seed)(db::Pool&), const std::vector<std::string>& paths) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  {
    auto w = *db::Open(cfg.DBPath);
    seed(*w);
    EXPECT_TRUE(w->close());
  }
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  EXPECT_TRUE(app.has_value());
  if (!app) return {};
  std::vector<std::string> bodies;
  {
    movantra::testing::TestServer server(app->handler);
    for (const auto& p : paths) {
      auto r = movantra::testing::fetch(server.port(), "GET", p, {}, "");
      EXPECT_EQ(r.status, 200) << p;
      bodies.push_back(r.body);
    }
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  return bodies;
}

size_t count(const std::string& body, const std::string& part) {
  size_t n = 0;
  for (size_t at = body.find(part); at != std::string::npos; at = body.find(part, at + 1)) ++n;
  return n;
}

// The text after marker (by default the tab bar's count) within the element
// that starts at anchor and ends at end; empty when absent.
std::string after(const std::string& body, const std::string& anchor, const std::string& end,
                  const std::string& marker = "car-tab__count\">") {
  size_t a = body.find(anchor);
  if (a == std::string::npos) return {};
  size_t e = body.find(end, a);
  size_t m = body.find(marker, a);
  if (m == std::string::npos || m > e) return {};
  m += marker.size();
  return body.substr(m, body.find('<', m) - m);
}

TEST(DocumentViews, SectionListsEveryDocumentInEachPlace) {
  const auto pages = fetchAll(seedDocuments, {"/dokumente"});
  ASSERT_EQ(pages.size(), 1u);
  const std::string& b = pages[0];
  EXPECT_NE(b.find("data-signals__ifmissing=\"{_docsGroup: &#39;car&#39;, _docsView: &#39;rows&#39;, "
                   "_docsKind: &#39;all&#39;}\""),
            std::string::npos);
  EXPECT_NE(b.find("Fahrzeugübergreifend / Persönlich"), std::string::npos);
  // The shared policy: cross-vehicle entry, one entry per car, once in the recent list.
  EXPECT_EQ(count(b, ">Police &lt;A&gt;"), 4u);
  EXPECT_EQ(count(b, "/api/documents/u1/cars/"), 2u);
  EXPECT_NE(b.find("gilt für 2 Fahrzeuge"), std::string::npos);
  EXPECT_NE(b.find("bald fällig"), std::string::npos);
  // The invoice scan is titled from its journal entry; the photo row loads the thumb.
  EXPECT_NE(b.find("Grosser Service · CHF 1&#39;234.50"), std::string::npos);
  EXPECT_NE(b.find("/api/cars/c1/photo/ph/thumb"), std::string::npos);
  EXPECT_EQ(b.find("/api/cars/c1/photo/ph/full\" loading"), std::string::npos);
  // Tiles: four documents, one expiring, two vehicles.
  EXPECT_NE(b.find("<div class=\"stat\"><div class=\"stat__value\">4</div>"), std::string::npos);
  EXPECT_NE(b.find("<div class=\"stat stat--soon\"><div class=\"stat__value\">1</div>"), std::string::npos);
  EXPECT_EQ(count(b, "<div class=\"stat\"><div class=\"stat__value\">0</div>"), 1u);  // no tone at zero
  EXPECT_EQ(b.find("documents."), std::string::npos) << "raw message key";
}

TEST(DocumentViews, SectionWithoutDocumentsShowsTheEmptyState) {
  const auto pages = fetchAll(seedCars, {"/dokumente"});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("empty-state-title\">Noch keine Dokumente"), std::string::npos);
  EXPECT_EQ(pages[0].find("documents__kind-filter"), std::string::npos);
  EXPECT_EQ(pages[0].find("documents__papiere"), std::string::npos);
}

TEST(DocumentViews, CarTabCockpitAndRemindersReadTheList) {
  const auto pages =
      fetchAll(seedDocuments, {"/fahrzeug/c1?tab=dokumente", "/fahrzeug/c2?tab=dokumente", "/", "/termine"});
  ASSERT_EQ(pages.size(), 4u);
  const std::string& c1 = pages[0];
  EXPECT_NE(c1.find("Belege &amp; Papiere"), std::string::npos);
  EXPECT_NE(c1.find("/api/documents/show?car=c1"), std::string::npos);
  EXPECT_EQ(count(c1, ">Police &lt;A&gt;"), 1u);
  EXPECT_NE(c1.find("/api/documents/u1/cars/c1"), std::string::npos);
  EXPECT_EQ(c1.find("Fuehrerschein"), std::string::npos);  // personal
  EXPECT_NE(c1.find("Grosser Service · CHF"), std::string::npos);
  const std::string& c2 = pages[1];
  EXPECT_EQ(count(c2, "class=\"activity-row doc-row\""), 1u);
  EXPECT_EQ(c2.find("Grosser Service"), std::string::npos);
  // The tab bar counts the car's entries of the unified list.
  EXPECT_EQ(after(c1, "tab=dokumente#content-top", "</a>"), "3");
  EXPECT_EQ(after(c2, "tab=dokumente#content-top", "</a>"), "1");
  // The cockpit's documents card counts the entries of the unified list:
  // three of the shared policy, the licence, the invoice scan, the photo.
  EXPECT_EQ(after(pages[2], "class=\"cockpit-card\" href=\"/dokumente\"", "</a>", "cockpit-card__value\">"), "6");
  // The reminders list the policy's validity end.
  EXPECT_NE(pages[3].find("Police &lt;A&gt;"), std::string::npos);
}

// The row's open action: the viewer opens on the calling tab with the
// neighbours of the sequence and the edit form of an uploaded document; a
// filter that excludes the document and another profile's document open
// nothing.
TEST(DocumentViews, ViewerOpensOnTheCallingTab) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  {
    auto w = *db::Open(cfg.DBPath);
    seedDocuments(*w);
    ASSERT_TRUE(w->execScript(
        "INSERT INTO profiles (id, name) VALUES ('ben', 'Ben');"
        "INSERT INTO documents (id, profile_id, kind, title, asset_key, created_at) VALUES "
        "('b1', 'ben', 'insurance', 'Bens Police', 'document/b1.pdf', '2025-01-01 10:00:00');"));
    EXPECT_TRUE(w->close());
  }
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  ASSERT_TRUE(app.has_value());
  // The server outlives the application's close: the live stream ends with the context.
  auto server = std::make_unique<movantra::testing::TestServer>(app->handler);
  [&] {
    auto s = std::make_unique<movantra::live::testing::StreamClient>(
        server->port(), movantra::live::testing::getRequest(
                           "/api/sse?datastar=" + movantra::live::testing::urlEncode(R"({"tabId":"T1"})")));
    ASSERT_TRUE(s->waitFor("text/event-stream")) << s->data();
    ASSERT_TRUE(movantra::apptest::waitSubscribed(*app, "T1"));
    auto post = [&](const std::string& path) {
      return movantra::testing::fetch(server->port(), "POST", path, {{"Content-Type", "application/json"}},
                                      R"({"tabId":"T1"})")
          .status;
    };
    ASSERT_EQ(post("/api/documents/b1/show?car=&kind=all"), 204);
    ASSERT_EQ(post("/api/documents/u1/show?car=c1&kind=photo"), 204);
    ASSERT_EQ(post("/api/documents/u1/show?car=c1&kind=all"), 204);
    ASSERT_TRUE(s->waitFor("document-edit-form")) << s->data();
    std::string d = s->data();
    EXPECT_EQ(d.find(R"(id="document-viewer-modal")"), d.rfind(R"(id="document-viewer-modal")")) << d;
    EXPECT_EQ(d.find("Bens Police"), std::string::npos);
    EXPECT_NE(d.find("doc-viewer__metarow"), std::string::npos);
    EXPECT_NE(d.find("/api/documents/u1/show?car=c2"), std::string::npos);  // next: the policy on c2
    EXPECT_NE(d.find("@put(&#39;/api/documents/u1?tab="), std::string::npos);
    EXPECT_EQ(d.find("documents.viewer"), std::string::npos);
    s->close();
  }();
  server->stop();
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
}

}  // namespace
}  // namespace movantra::app
