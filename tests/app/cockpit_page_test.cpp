// The overview through the assembled application on a seeded database: the
// panels in their order, and the rail without open items.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace cockpit_page_test {

using movantra::testing::TempDir;

// Two cars of the profile "default" with costs in 2024 and 2025; the first
// one's inspection was due five days ago when overdue is set, and was last
// passed on 15.03.2023 (three years on, the convocation has not come) when
// awaiting is set.
void seed(const std::string& path, bool overdue, bool awaiting = false) {
  auto w = *db::Open(path);
  // The two dates are spliced in as SQL, not bound, because date('now', '-5 days') has to be
  // evaluated by SQLite; a bound value would be stored as plain text. The std::string wrappers are
  // needed since two character pointers cannot be added.
  ASSERT_TRUE(
      w->exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at, "
              "is_primary, mfk_next_due, mfk_last_date) VALUES ('c1', 'Golf', 'VW', 'Golf', 2019, 'default', "
              "30000, '2023-01-01 10:00:00', 1, " +
              std::string(overdue ? "date('now', '-5 days')" : "NULL") + ", " +
              std::string(awaiting ? "'2023-03-15'" : "NULL") +
              "), ('c2', 'Zoe', 'Renault', 'Zoe', 2021, 'default', 12000, '2023-02-01 10:00:00', 0, NULL, "
              "NULL)"));
  // Counts on across both cars, giving the ids e1 to e6. Each car gets one entry in 2024 and two
  // in 2025, so 2025 comes to 4 times 84.50, or 338.00, for the two together.
  int n = 0;
  for (const char* car : {"c1", "c2"})
    for (const char* date : {"2024-03-10", "2025-02-14", "2025-06-20"}) {
      ++n;
      ASSERT_TRUE(w->exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                          "VALUES (?, ?, ?, 'Tanken', 84.5, ?, 'fuel')",
                          fmt::format("e{}", n), std::string(car), std::string(date), int64_t{10000 + 1000 * n}));
    }
  // Closed before the application opens the same file.
  ASSERT_TRUE(w->close());
}

struct Page {
  int status = 0;
  std::string body;
};

// Every call builds its own database and application, so the tests share nothing. The default path
// names the year 2025, which keeps the seeded entries in view whatever the current year is. If the
// setup fails, the status stays 0 and the caller's check for 200 stops the test.
Page overview(bool overdue, bool awaiting = false, const char* path = "/uebersicht?year=2025") {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  seed(cfg.DBPath, overdue, awaiting);
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  EXPECT_TRUE(app.has_value());
  if (!app) return {};
  Page p;
  {
    // The server ends with this block, before the application whose handler it uses is closed.
    movantra::testing::TestServer server(app->handler);
    auto r = movantra::testing::fetch(server.port(), "GET", path);
    p = {r.status, r.body};
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  return p;
}

TEST(CockpitPage, EveryPanelInItsPlace) {
  const auto page = overview(true);
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string& b = page.body;
  // Where one string holds several tags, they must follow each other directly: the main column
  // opens the cockpit, and the primary panel is the first thing in the rail. The overdue
  // inspection is what brings the activity list into the rail.
  const char* order[] = {"<div class=\"cockpit\"><div class=\"cockpit__main\">",
                         "<section class=\"kpi-strip\">",
                         "id=\"content-top\"",
                         "class=\"chart-container\"",
                         "href=\"/auswertungen\"",
                         "<section class=\"cockpit-summary\">",
                         "class=\"table-scroll recent-table\"",
                         "<aside class=\"cockpit__rail\"><section class=\"panel haupt\">",
                         "class=\"activity-list\"",
                         "</aside></div>"};
  size_t at = 0;
  for (const char* part : order) {
    const size_t found = b.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << b;
    at = found;
  }
  // c1 is the car seeded with is_primary set.
  EXPECT_NE(b.find("<a class=\"haupt__link\" href=\"/fahrzeug/c1\">"), std::string::npos);
  for (const char* raw : {"cockpit.primary.", "cockpit.summary.", "cockpit.recent.", "cockpit.fact.", "dashboard.all"})
    EXPECT_EQ(b.find(raw), std::string::npos) << raw;
}

TEST(CockpitPage, NothingOpenLeavesThePrimaryPanelAloneInTheRail) {
  const auto page = overview(false);
  ASSERT_EQ(page.status, 200) << page.body;
  const auto rail = page.body.find("<aside class=\"cockpit__rail\">");
  ASSERT_NE(rail, std::string::npos) << page.body;
  const auto end = page.body.find("</aside>", rail);
  const auto inside = page.body.substr(rail, end - rail);
  EXPECT_EQ(inside.find("activity"), std::string::npos) << inside;
  // The first and the last section being the same means there is at most one; with none at all
  // both searches fail alike, which the next check catches.
  EXPECT_EQ(inside.find("<section"), inside.rfind("<section")) << inside;  // one panel
  EXPECT_NE(inside.find("panel haupt"), std::string::npos);
}

TEST(CockpitPage, AnInspectionAwaitingItsConvocationIsOpen) {
  const auto page = overview(false, true);
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string& b = page.body;
  // Label and number are matched as one piece, so the 1 has to belong to this tile.
  EXPECT_NE(b.find("Offene Termine</div><div class=\"kpi__value\">1</div>"), std::string::npos) << b;
  EXPECT_NE(b.find("MFK: Aufgebot ausstehend"), std::string::npos) << "the KPI names it";
  const auto rail = b.find("<aside class=\"cockpit__rail\">");
  ASSERT_NE(rail, std::string::npos);
  // Cut at the first closing section tag, so only the primary panel is examined and an MFK item in
  // the list below it cannot satisfy the check.
  const auto panel = b.substr(rail, b.find("</section>", rail) - rail);
  EXPECT_NE(panel.find("MFK"), std::string::npos) << panel;
  EXPECT_EQ(panel.find("Alles in Ordnung"), std::string::npos) << panel;
  EXPECT_NE(b.find("class=\"activity-list\""), std::string::npos);

  // A second, freshly seeded application: the appointments page has to reach the same count as the
  // overview. The angle brackets keep a number such as 11 from matching.
  const auto termine = overview(false, true, "/termine");
  ASSERT_EQ(termine.status, 200);
  EXPECT_NE(termine.body.find(">1 offen<"), std::string::npos) << termine.body;
}

}  // namespace
}  // namespace movantra::app
