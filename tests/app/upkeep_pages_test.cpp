// The service-booklet and battery tabs and their commands through the
// assembled application.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fixture.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace upkeep_pages_test {

using movantra::testing::TempDir;

// An electric car of "default" with two readings, shared with "viewer" as
// viewer; the application serves on a free port.
struct App {
  // Seeds the file through a connection of its own, closes it, and only then starts the
  // application on it. The checks are EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  App() {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    {
      auto w = *db::Open(cfg.DBPath);
      EXPECT_TRUE(w->exec("INSERT INTO profiles (id, name) VALUES ('viewer', 'Vera')"));
      EXPECT_TRUE(w->exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, drivetrain, "
                          "current_km, created_at) VALUES ('c1', 'Zoe', 'Renault', 'Zoe', 2021, 'default', 'elektro', "
                          "52000, '2023-01-01 10:00:00')"));
      EXPECT_TRUE(w->exec("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s1', 'c1', 'viewer', 'viewer')"));
      // Two readings give the sparkline a course. The newer one, 88 % on 1 March 2024, is the text
      // the battery test looks for, with the source dashboard shown as Bordcomputer.
      EXPECT_TRUE(w->exec("INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source) VALUES "
                          "('r1', 'c1', '2022-03-01', 10000, 96, 'dashboard'), "
                          "('r2', 'c1', '2024-03-01', 52000, 88, 'dashboard')"));
      EXPECT_TRUE(w->close());
    }
    auto a = setupApp(ctx, "0.0.0", cfg);
    EXPECT_TRUE(a.has_value());
    // The application moves into its member first, so that the server is built on the handler of
    // the object that stays.
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app.handler);
  }
  // Requests must have ended before the application closes, so the server stops first. Closing has
  // to succeed, which makes each test check the shutdown too.
  ~App() {
    ctx.cancel();
    server->stop();
    EXPECT_TRUE(app.close().has_value());
  }
  // Sends a request with the headers a browser adds for a call from the page itself. An empty
  // profile sends no cookie and acts as "default"; "viewer" sends profile_id=viewer.
  movantra::testing::Response call(const std::string& method, const std::string& target, const std::string& body = {},
                                   const std::string& profile = {}) {
    std::vector<std::pair<std::string, std::string>> h = {
        {"Host", fmt::format("127.0.0.1:{}", server->port())}, {"Sec-Fetch-Site", "same-origin"},
        {"Content-Type", "application/json"}};
    if (!profile.empty()) h.emplace_back("Cookie", "profile_id=" + profile);
    return movantra::testing::fetch(server->port(), method, target, h, body);
  }
  // Reads through a separate connection, so it sees what the application has committed and not
  // what a page claims. A failed query gives -1, which no expected count equals.
  int64_t count(const std::string& sql) {
    auto w = *db::OpenReader(cfg.DBPath);
    auto n = w->queryValue<int64_t>(sql);
    (void)w->close();
    return n ? *n : -1;
  }

  // Members are destroyed in reverse order: the server goes before the application, and the
  // folder, declared first, outlives everything that uses the database file.
  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  app::App app;
  std::unique_ptr<movantra::testing::TestServer> server;
};

// Follows the number of readings through additions, refusals and deletions: 2 seeded, 3 after the
// owner's addition, 2 after the one deletion that succeeds.
TEST(UpkeepPages, BatteryTabAndItsCommands) {
  App a;
  auto page = a.call("GET", "/fahrzeug/c1?tab=batterie");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<svg class=\"soh-spark\""), std::string::npos);
  EXPECT_NE(page.body.find("88.0 % \u00b7 Bordcomputer \u00b7 01.03.2024"), std::string::npos);
  // Raw text keys with this prefix must not reach the page.
  EXPECT_EQ(page.body.find("cardetail.batterie."), std::string::npos);

  auto add = a.call("POST", "/api/cars/c1/battery",
                    R"({"tabId":"T1","date":"2025-03-01","km":60000,"soh_pct":86.5,"source":"dashboard","note":""})");
  EXPECT_EQ(add.status, 204) << add.body;
  EXPECT_EQ(a.count("SELECT count(*) FROM battery_readings"), 3);

  // A viewer sees the readings without delete buttons and is refused.
  auto viewerPage = a.call("GET", "/fahrzeug/c1?tab=batterie", "", "viewer");
  ASSERT_EQ(viewerPage.status, 200) << viewerPage.body;
  EXPECT_NE(viewerPage.body.find("soh-spark"), std::string::npos);
  EXPECT_EQ(viewerPage.body.find("delbattery_"), std::string::npos);
  // The owner's page does carry the button, which proves that the marker is the right one and that
  // its absence for the viewer means something.
  EXPECT_NE(page.body.find("delbattery_r1"), std::string::npos);
  EXPECT_EQ(a.call("POST", "/api/cars/c1/battery", R"({"tabId":"T1","date":"2025-03-01","soh_pct":80,"source":"obd"})",
                   "viewer")
                .status,
            403);
  // The order matters: the viewer's refused attempt must leave r1 in place for the owner's 204,
  // and the repeated deletion then finds nothing and gets 404.
  EXPECT_EQ(a.call("DELETE", "/api/battery/r1", "", "viewer").status, 403);
  EXPECT_EQ(a.call("DELETE", "/api/battery/r1").status, 204);
  EXPECT_EQ(a.call("DELETE", "/api/battery/r1").status, 404);
  // Also shows that the viewer's refused reading was not stored, as 3 - 1 = 2.
  EXPECT_EQ(a.count("SELECT count(*) FROM battery_readings"), 2);
}

// Opens one stream per profile and compares what the same command brings to each.
TEST(UpkeepPages, TheReadingDialogOpensForEditorsOnly) {
  App a;
  // Writes the request by hand because the stream needs a profile cookie. The tab id travels as
  // percent-encoded JSON in the query, {"tabId":"T-owner"} for the owner.
  auto stream = [&](const std::string& tab, const std::string& profile) {
    std::string target = "/api/sse?datastar=" + live::testing::urlEncode(R"({"tabId":")" + tab + R"("})");
    return std::make_unique<live::testing::StreamClient>(
        a.server->port(), "GET " + target + " HTTP/1.1\r\nHost: " + fmt::format("127.0.0.1:{}", a.server->port()) +
                              "\r\nAccept: text/event-stream\r\nCookie: profile_id=" + profile + "\r\n\r\n");
  };
  auto owner = stream("T-owner", "default");
  auto viewer = stream("T-viewer", "viewer");
  ASSERT_TRUE(owner->waitFor("text/event-stream"));
  ASSERT_TRUE(viewer->waitFor("text/event-stream"));
  // Both tabs must be subscribed before the first command, or a missing dialog could simply mean a
  // missed event.
  ASSERT_TRUE(movantra::apptest::waitSubscribed(a.app, "T-owner"));
  ASSERT_TRUE(movantra::apptest::waitSubscribed(a.app, "T-viewer"));
  // The viewer gets 204 like the owner; the refusal shows only in what the stream carries.
  EXPECT_EQ(a.call("POST", "/api/cars/c1/battery/new", R"({"tabId":"T-viewer"})", "viewer").status, 204);
  EXPECT_EQ(a.call("POST", "/api/cars/c1/battery/new", R"({"tabId":"T-owner"})").status, 204);
  EXPECT_TRUE(owner->waitFor("battery-modal")) << owner->data();
  // The absence of the dialog can be checked only after the viewer's batch has arrived; checked
  // earlier it would hold for a stream that is still empty.
  EXPECT_TRUE(viewer->waitFor("_busy"));  // the batch ran
  EXPECT_EQ(viewer->data().find("battery-modal"), std::string::npos);
  owner->close();
  viewer->close();
}

// Saves one record and looks for it both in the table and on the page.
TEST(UpkeepPages, SavedBookletRecordsShowOnTheBookletTab) {
  App a;
  auto empty = a.call("GET", "/fahrzeug/c1?tab=serviceheft");
  ASSERT_EQ(empty.status, 200);
  // The empty notice comes first, so the section found later must stem from the save.
  EXPECT_NE(empty.body.find("Noch keine Serviceheft-Einträge."), std::string::npos);
  auto save = a.call("POST", "/api/cars/c1/booklet",
                     R"({"tabId":"T1","records":[{"date":"2023-05-10","performed_km":45000,"service_type":"Inspektion",)"
                     R"("catalog_items":"brake_fluid","vendor":"Garage Muster","included":true}]})");
  EXPECT_EQ(save.status, 204);
  // The record names one catalogue item, so one interval takes over its 45000 km.
  EXPECT_EQ(a.count("SELECT count(*) FROM service_intervals WHERE last_km = 45000"), 1);
  auto page = a.call("GET", "/fahrzeug/c1?tab=serviceheft");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("class=\"booklet-section\""), std::string::npos) << page.body;
  // With a single record both ranges start and end at the same value: 2023 to 2023 and 45'000 to
  // 45'000. The thousands apostrophe is escaped in the markup.
  EXPECT_NE(page.body.find("1 Eintrag \u00b7 2023\u20132023 \u00b7 45&#39;000\u201345&#39;000 km"), std::string::npos);
  EXPECT_NE(page.body.find("data-prov=\"stamped\">gestempelt<"), std::string::npos);
  EXPECT_EQ(page.body.find("cardetail.serviceheft."), std::string::npos);
  // The role alone leads to the refusal, even with no records to save.
  EXPECT_EQ(a.call("POST", "/api/cars/c1/booklet", R"({"tabId":"T1","records":[]})", "viewer").status, 403);
}

}  // namespace
}  // namespace movantra::app
