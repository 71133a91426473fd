// The papers page "/papiere" and the document viewer's openers through the
// assembled application.
#include <gtest/gtest.h>

#include <string>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fixture.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace papers_page_test {

using movantra::testing::TempDir;

// Compares bytes exactly, so the markup expected below has to match in attribute order, spacing
// and letter case.
bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The application on a database that seed filled; run gets its port and the
// application.
template <class Seed, class Run>
void withApp(Seed seed, Run run) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  // A loopback address, so an update check made during the test stays on this machine.
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  {
    // The seeding pool is closed again before setupApp opens the same file, so the application
    // finds the rows from its start. No step here creates tables: seed relies on db::Open having
    // done so and on the profile 'default' being there.
    auto w = *db::Open(cfg.DBPath);
    seed(*w);
    EXPECT_TRUE(w->close());
  }
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  ASSERT_TRUE(app.has_value());
  // The server outlives the application's close: a live stream ends with the context.
  auto server = std::make_unique<movantra::testing::TestServer>(app->handler);
  // A failed ASSERT inside run returns from run alone, so the shutdown steps below still take
  // place.
  run(server->port(), *app);
  // The server calls app->handler, so it is stopped before the context ends and the application
  // closes.
  server->stop();
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
}

// Sends no cookie, so the page is that of the profile 'default'. The header asks for Swiss French
// first, which the page has to answer with its plain "fr" texts.
movantra::testing::Response getPapiere(int port) {
  return movantra::testing::fetch(port, "GET", "/papiere", {{"Accept-Language", "fr-CH,fr;q=0.9"}}, "");
}

// Two cars reach the profile 'default': c1, which it owns, and c2, which ben owns and shares with
// it as editor. Only c1 may give cards, although the policy p1 is linked to both cars and c2 has a
// registration document of its own.
TEST(PapersPage, FrenchCardsOfTheProfilesOwnCars) {
  withApp(
      [](db::Pool& w) {
        // One-byte blobs are enough, as the test looks at status and type and not at the content.
        // p1 has date('now') as its valid_to and so pins the boundary: a policy ending today still
        // gets its card.
        ASSERT_TRUE(w.execScript(
            "INSERT INTO profiles (id, name) VALUES ('ben', 'Ben');"
            "INSERT INTO cars (id, name, make, model, nickname, owner_profile_id) VALUES "
            "('c1', 'Golf', 'VW', 'Golf', 'A & B', 'default'), ('c2', 'Polo', 'VW', 'Polo', 'Bens Polo', 'ben');"
            "INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s1', 'c2', 'default', 'editor');"
            "INSERT INTO car_assets (key, data, content_type) VALUES ('document/a1.jpg', x'ff', 'image/jpeg'),"
            "('document/a2.jpg', x'ff', 'image/jpeg'), ('document/p1.pdf', x'25', 'application/pdf');"
            "INSERT INTO documents (id, profile_id, kind, title, asset_key, valid_to, created_at) VALUES "
            "('a1', 'default', 'ausweis', '', 'document/a1.jpg', NULL, '2025-01-01 10:00:00'),"
            "('a2', 'ben', 'ausweis', '', 'document/a2.jpg', NULL, '2025-01-01 10:00:00'),"
            "('p1', 'default', 'insurance', 'Police <2026>', 'document/p1.pdf', date('now'), "
            "'2025-01-02 10:00:00');"
            "INSERT INTO document_cars VALUES ('a1', 'c1'), ('a2', 'c2'), ('p1', 'c1'), ('p1', 'c2');"));
      },
      [](int port, const App&) {
        auto r = getPapiere(port);
        ASSERT_EQ(r.status, 200);
        const std::string& b = r.body;
        EXPECT_TRUE(b.starts_with("<!doctype html><html lang=\"fr\">")) << b.substr(0, 200);
        EXPECT_TRUE(has(b, "<title>Papiers \u2013 Movantra</title>")) << b;
        EXPECT_TRUE(has(b, R"(<link rel="manifest" href="/static/manifest.json">)"));
        EXPECT_TRUE(has(b, R"(<link rel="stylesheet" href="/static/movantra.css">)"));
        // The delimiter x is needed because the text itself holds a closing parenthesis followed
        // by a quote, after "dark", which would end a plain raw string there.
        EXPECT_TRUE(has(b, R"x(<meta name="theme-color" content="#14130f" media="(prefers-color-scheme: dark)">)x"));
        EXPECT_TRUE(has(b, "navigator.serviceWorker.register('/sw.js', {scope: '/'})"));
        EXPECT_TRUE(has(b, R"(<body class="glovebox-body"><a href="/dokumente" class="glovebox-close" aria-label="Retour à Movantra">)"))
            << b;
        // The registration card and the policy ending today, with the name escaped.
        EXPECT_TRUE(has(b, R"(<img class="glovebox-card__media" src="/api/cars/c1/ausweis" alt=""><p class="glovebox-card__caption">A &amp; B · )"))
            << b;
        // The car goes by its nickname "A & B", not by its name "Golf". The policy is a PDF and
        // sits in an iframe, where the JPEG scan above gets an img.
        EXPECT_TRUE(has(b, R"(<iframe class="glovebox-card__frame" src="/api/documents/p1/file" title="A &amp; B · Police &lt;2026&gt;">)"))
            << b;
        // The car shared in by another profile gives no card.
        EXPECT_FALSE(has(b, "Bens Polo"));
        EXPECT_FALSE(has(b, "/api/cars/c2/ausweis"));
        // The dot keeps the plain address /papiere from matching, so that only a key shown in
        // place of its text fails here.
        EXPECT_FALSE(has(b, "papiere.")) << "a raw message key";
        EXPECT_EQ(r.headers.get("X-Papers-Cache"), "default") << "an unprotected profile's papers may be kept";
        // The files the cards load are served inline.
        auto file = movantra::testing::fetch(port, "GET", "/api/documents/p1/file", {}, "");
        // The blobs x'25' and x'ff' are too short to tell a type from; the types expected here are
        // those stored in content_type beside them.
        EXPECT_EQ(file.status, 200);
        EXPECT_EQ(file.headers.get("Content-Type"), "application/pdf");
        auto scan = movantra::testing::fetch(port, "GET", "/api/cars/c1/ausweis", {}, "");
        EXPECT_EQ(scan.status, 200);
        EXPECT_EQ(scan.headers.get("Content-Type"), "image/jpeg");
      });
}

TEST(PapersPage, EmptyStateWithoutPapers) {
  withApp(
      [](db::Pool& w) {
        // A car without documents: the empty state depends on the papers, not on whether the
        // profile has cars.
        ASSERT_TRUE(w.exec("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('c1', 'Golf', 'VW', 'Golf', 'default')"));
      },
      [](int port, const App&) {
        auto r = getPapiere(port);
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(has(r.body, R"(<div class="glovebox-empty"><p>Pas encore de papiers</p><a href="/dokumente">Téléverser un document</a></div>)"))
            << r.body;
        EXPECT_FALSE(has(r.body, "glovebox-carousel"));
      });
}

// The openers of a car's registration document, an entry's invoice and a
// service record's scan show the viewer on the calling tab; without such a
// document nothing opens.
TEST(DocumentViewerOpeners, OpenTheViewerOnTheCallingTab) {
  withApp(
      [](db::Pool& w) {
        // No car_assets rows are made, as the viewer is checked by the address it loads and not by
        // a file. e2 carries both the service record sr1 and the booklet b1, while e3 and c2 have
        // no document and serve the cases where nothing opens.
        ASSERT_TRUE(w.execScript(
            "INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('c1', 'Golf', 'VW', 'Golf', 'default'),"
            "('c2', 'Polo', 'VW', 'Polo', 'default');"
            "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_record_id) VALUES "
            "('e1', 'c1', '2025-03-01', 'Bremsen', 400, 20000, 'werkstatt', NULL),"
            "('e2', 'c1', '2025-04-01', 'Service', 0, 25000, 'werkstatt', 'sr1'),"
            "('e3', 'c1', '2025-05-01', 'Ohne Beleg', 10, 26000, 'other', NULL);"
            "INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id, created_at) VALUES "
            "('a1', 'default', 'ausweis', '', 'document/a1.jpg', NULL, '2025-01-01 10:00:00'),"
            "('i1', 'default', 'invoice', 'Rechnung', 'invoice/e1.pdf', 'e1', '2025-03-02 10:00:00'),"
            "('b1', 'default', 'booklet', 'Serviceheft', 'booklet/e2.jpg', 'e2', '2025-04-02 10:00:00');"
            "INSERT INTO document_cars VALUES ('a1', 'c1');"));
      },
      [](int port, const App& app) {
        // The stream and the posts below are tied together by the tab id T1, sent here as JSON in
        // the query and there in the body.
        movantra::live::testing::StreamClient s(
            port, movantra::live::testing::getRequest(
                      "/api/sse?datastar=" + movantra::live::testing::urlEncode(R"({"tabId":"T1"})")));
        ASSERT_TRUE(s.waitFor("text/event-stream")) << s.data();
        // An opener's event reaches the tab once its stream listens.
        ASSERT_TRUE(movantra::apptest::waitSubscribed(app, "T1"));
        // Gives back the status alone, since the viewer arrives on the stream and not in the
        // answer.
        auto post = [&](const std::string& path) {
          return movantra::testing::fetch(port, "POST", path, {{"Content-Type", "application/json"}},
                                          R"({"tabId":"T1"})")
              .status;
        };
        struct Case {
          std::string opener, shows;
        } cases[] = {
            {"/api/cars/c1/ausweis/show", R"(src="/api/cars/c1/ausweis")"},
            {"/api/entries/e1/invoice/show", R"(src="/api/entries/e1/invoice")"},
            {"/api/service-records/sr1/scan/show", R"(src="/api/service-records/e2/scan")"},
        };
        // The third case asks by the service record sr1 but expects an address with e2, the entry
        // that carries sr1 and the booklet.
        for (const auto& c : cases) {
          // A 204 does not tell whether a viewer opened, as the openers without a document answer
          // the same; only the stream shows it.
          ASSERT_EQ(post(c.opener), 204) << c.opener;
          EXPECT_TRUE(s.waitFor(c.shows)) << c.opener << "\n" << s.data();
        }
        // Nothing to show: no car document, no entry document.
        ASSERT_EQ(post("/api/cars/c2/ausweis/show"), 204);
        ASSERT_EQ(post("/api/entries/e3/invoice/show"), 204);
        // Posted last as a marker: once its viewer is on the stream, the two openers before it
        // have been answered and the count can be taken. i1 belongs to e1, so the viewer loads the
        // entry's invoice address, seen here for the second time.
        ASSERT_EQ(post("/api/documents/i1/show?car=c1&kind=all"), 204);
        ASSERT_TRUE(s.waitFor(R"(src="/api/entries/e1/invoice")", std::chrono::seconds(5), 2)) << s.data();
        // Three viewers from the cases and one from i1 make four; one opened for c2 or e3 would
        // raise the count.
        EXPECT_EQ(movantra::live::testing::RecordingWriter::occurrences(s.data(), R"(id="document-viewer-modal")"), 4);
        s.close();
      });
}

}  // namespace
}  // namespace movantra::app
