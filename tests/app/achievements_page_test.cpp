// The badges through the assembled application: the unlock toast in the
// owner's open tab after an editor's entry, the trophy page, the strip on
// the car page, and the background tasks ending before the close.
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
namespace achievements_page_test {

using namespace std::chrono_literals;
using movantra::testing::TempDir;

// "default" owns c1 (bought at 10'000 km, now at 99'500) and shares it with
// ben as editor; ben owns c2, shared with "default" as viewer. A badge row of
// the editor's entry stores dates the badges on the trophy page.
struct App {
  App() {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    auto w = *db::Open(cfg.DBPath);
    auto must = [&](std::string_view sql) { EXPECT_TRUE(w->exec(sql)) << sql; };
    must("INSERT INTO profiles (id, name) VALUES ('ben', 'Ben')");
    must("INSERT INTO cars (id, name, make, model, model_year, nickname, owner_profile_id, created_at) VALUES "
         "('c1', 'Golf', 'VW', 'Golf', 2019, 'Golfi', 'default', '2023-01-01 10:00:00'), "
         "('c2', 'Polo', 'VW', 'Polo', 2018, 'Bens Polo', 'ben', '2023-02-01 10:00:00')");
    must("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s1', 'c1', 'ben', 'editor'), "
         "('s2', 'c2', 'default', 'viewer')");
    must("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
         "('b1', 'c1', '2023-01-01', 'Kauf', 20000, 10000, 'buy'), "
         "('f1', 'c1', '2025-01-01', 'Tanken', 80, 99500, 'fuel'), "
         "('b2', 'c2', '2023-02-01', 'Kauf', 9000, 50000, 'buy')");
    (void)w->close();
    auto a = setupApp(ctx, "0.0.0", cfg);
    EXPECT_TRUE(a.has_value());
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app.handler);
  }
  ~App() { shut(); }
  void shut() {
    if (!server) return;
    // As the process stops: the context first, then the server.
    ctx.cancel();
    server->stop();
    server.reset();
    EXPECT_TRUE(app.close().has_value());
  }
  std::string host() const { return fmt::format("127.0.0.1:{}", server->port()); }
  movantra::testing::Response call(const std::string& method, const std::string& target, const std::string& body = {},
                                   const std::string& profile = {}) {
    std::vector<std::pair<std::string, std::string>> h = {
        {"Host", host()}, {"Sec-Fetch-Site", "same-origin"}, {"Content-Type", "application/json"}};
    if (!profile.empty()) h.emplace_back("Cookie", "profile_id=" + profile);
    return movantra::testing::fetch(server->port(), method, target, h, body);
  }
  // The live stream of a tab of the profile.
  std::unique_ptr<live::testing::StreamClient> tab(const std::string& tabID, const std::string& profile) {
    std::string target = "/api/sse?datastar=" + live::testing::urlEncode(R"({"tabId":")" + tabID + R"("})");
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host() +
                      "\r\nAccept: text/event-stream\r\nCookie: profile_id=" + profile + "\r\n\r\n";
    return std::make_unique<live::testing::StreamClient>(server->port(), req);
  }
  int64_t count(const std::string& sql) {
    auto r = *db::OpenReader(cfg.DBPath);
    auto n = r->queryValue<int64_t>(sql);
    (void)r->close();
    return n ? *n : -1;
  }

  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  app::App app;
  std::unique_ptr<movantra::testing::TestServer> server;
};

TEST(AchievementsApp, EditorsEntryToastsInTheOwnersTabOnly) {
  App a;
  // The first sweep at start finds nothing earned yet.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(a.count("SELECT count(*) FROM achievements"), 0);
  auto owner = a.tab("T-owner", "default");
  auto editor = a.tab("T-editor", "ben");
  ASSERT_TRUE(owner->waitFor("text/event-stream")) << owner->data();
  ASSERT_TRUE(editor->waitFor("text/event-stream")) << editor->data();
  ASSERT_TRUE(movantra::apptest::waitSubscribed(a.app, "T-owner"));
  ASSERT_TRUE(movantra::apptest::waitSubscribed(a.app, "T-editor"));
  auto r = a.call("POST", "/api/cars/c1/entries",
                  R"({"tabId":"T-editor","date":"2025-06-01","description":"Service","km":110500,"amount":200,)"
                  R"("art":"werkstatt"})",
                  "ben");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_TRUE(owner->waitFor("Auszeichnung erreicht: Über 100&#39;000 km gefahren")) << owner->data();
  EXPECT_TRUE(owner->waitFor("achv-toast-car_km_100k-c1"));
  for (int i = 0; i < 300 && a.count("SELECT count(*) FROM achievements WHERE seen_at IS NULL") > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(a.count("SELECT count(*) FROM achievements WHERE achievement_id = 'car_km_100k' AND "
                    "profile_id = 'default' AND subject_id = 'c1' AND seen_at IS NOT NULL"),
            1);
  EXPECT_EQ(a.count("SELECT count(*) FROM achievements WHERE profile_id = 'ben' AND subject_id = 'c1'"), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(editor->data().find("achv-toast"), std::string::npos);
  owner->close();
  editor->close();

  // The trophy page: the fleet and the own car with dates, not the shared
  // one; no live stream.
  auto page = a.call("GET", "/auszeichnungen");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("achv-block achv-block--wide"), std::string::npos);
  EXPECT_NE(page.body.find("<h2 class=\"achv-block__title\">Golfi</h2>"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("Bens Polo</h2>"), std::string::npos);
  EXPECT_NE(page.body.find("erreicht am "), std::string::npos);
  EXPECT_EQ(page.body.find("/api/sse"), std::string::npos);
  EXPECT_EQ(page.body.find("achv.trophy."), std::string::npos);
  auto en = a.call("GET", "/auszeichnungen", "", "ben");
  ASSERT_EQ(en.status, 200);
  EXPECT_NE(en.body.find("<h2 class=\"achv-block__title\">Bens Polo</h2>"), std::string::npos);
  EXPECT_EQ(en.body.find("Golfi</h2>"), std::string::npos);
  // The frame as on every page: the profile chip carries the profile's name.
  EXPECT_NE(en.body.find("<span class=\"avatar\">BE</span>"), std::string::npos) << en.body;
  EXPECT_EQ(en.body.find("<span class=\"avatar\">?</span>"), std::string::npos);

  // The strip on the car page's overview.
  auto car = a.call("GET", "/fahrzeug/c1");
  ASSERT_EQ(car.status, 200);
  EXPECT_NE(car.body.find("class=\"achv-strip\""), std::string::npos);

}

// The trophy page and the car page are served from the analysis kept
// between requests: a repeat shows the same, the shared vehicle stays out of
// the owner's trophies, and an entry saved in between shows at once.
TEST(AchievementsApp, KeptAnalysisFollowsEveryWrite) {
  App a;
  const std::string earned = "<span class=\"achv-item__name\">Über 100&#39;000 km gefahren</span>";
  auto trophies = [&] {
    auto page = a.call("GET", "/auszeichnungen");
    EXPECT_EQ(page.status, 200) << page.body;
    auto at = page.body.find("<div class=\"achv-page\"");
    return at == std::string::npos ? std::string() : page.body.substr(at);
  };
  const std::string first = trophies();
  ASSERT_NE(first.find("Golfi</h2>"), std::string::npos) << first;
  EXPECT_EQ(first.find(earned), std::string::npos);
  // The overview reads the same kept fleet between the two.
  ASSERT_EQ(a.call("GET", "/uebersicht").status, 200);
  const std::string again = trophies();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again.find("Bens Polo</h2>"), std::string::npos);

  auto journal = [&] {
    auto page = a.call("GET", "/fahrzeug/c1?tab=journal");
    EXPECT_EQ(page.status, 200) << page.body;
    return page.body;
  };
  EXPECT_EQ(journal().find("Grosser Service"), std::string::npos);
  EXPECT_EQ(journal().find("Grosser Service"), std::string::npos);
  auto r = a.call("POST", "/api/cars/c1/entries",
                  R"({"date":"2025-06-01","description":"Grosser Service","km":110500,"amount":200,)"
                  R"("art":"werkstatt"})");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_NE(journal().find("Grosser Service"), std::string::npos);
  EXPECT_NE(trophies().find(earned), std::string::npos);
}

}  // namespace
}  // namespace movantra::app
