// The car page's chart tabs and overview through the assembled application
// on a seeded database.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace {

using movantra::testing::TempDir;

// One car with monthly fills over 2024 (fuel, with the odometer), workshop
// visits of two maintenance groups, repairs in two years and a stated
// inspection.
void seedCharts(db::Pool& w) {
  ASSERT_TRUE(w.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at, "
                     "mfk_last_date, mfk_next_due, fuel_consumption_l100km) VALUES ('c1', 'Golf', 'VW', 'Golf', 2019, "
                     "'default', 30000, '2023-01-01 10:00:00', '2023-05-02', date('now', '+400 days'), 6.2)"));
  ASSERT_TRUE(w.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                     "('b1', 'c1', '2023-01-02', 'Kauf', 20000, 9000, 'buy')"));
  for (int m = 1; m <= 12; ++m)
    ASSERT_TRUE(w.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                       "VALUES (?, 'c1', ?, 'Tanken', ?, ?, 'fuel', ?, 'L')",
                       fmt::format("f{}", m), fmt::format("2024-{:02}-10", m), 60.0 + m, int64_t{10000 + 700 * m},
                       36.0 + (m % 3)));
  ASSERT_TRUE(w.exec(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) VALUES "
      "('w1', 'c1', '2023-06-01', 'Bremsen', 800, 9500, 'werkstatt', '[{\"item\":\"brake_fluid\",\"reason\":\"wear\"}]'),"
      "('w2', 'c1', '2024-06-01', 'Service', 450, 14000, 'werkstatt', '[{\"item\":\"oil\",\"reason\":\"damage\"}]')"));
}

struct Page {
  int status = 0;
  std::string body;
};

// GET of each path on the assembled application over a seeded database.
std::vector<Page> fetchAll(void (*seed)(db::Pool&), const std::vector<std::string>& paths) {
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
  std::vector<Page> pages;
  {
    movantra::testing::TestServer server(app->handler);
    for (const auto& p : paths) {
      auto r = movantra::testing::fetch(server.port(), "GET", p);
      pages.push_back({r.status, r.body});
    }
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  return pages;
}

bool inOrder(const std::string& body, std::initializer_list<const char*> parts) {
  size_t at = 0;
  for (const char* p : parts) {
    at = body.find(p, at);
    if (at == std::string::npos) {
      ADD_FAILURE() << "missing or out of order: " << p;
      return false;
    }
  }
  return true;
}

TEST(CarChartTabs, EnergyAndMaintenanceTabsDrawTheirCharts) {
  const auto pages = fetchAll(seedCharts, {"/fahrzeug/c1?tab=energie", "/fahrzeug/c1?tab=wartung"});
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].status, 200) << pages[0].body;
  EXPECT_TRUE(inOrder(pages[0].body, {"class=\"energy-charts\"", "Verbrauch im Verlauf", "<qv-echarts",
                                      "Preis pro Einheit", "<qv-echarts", "Verbrauch nach Saison", "<qv-echarts",
                                      "class=\"entry-table\""}));
  ASSERT_EQ(pages[1].status, 200) << pages[1].body;
  EXPECT_TRUE(inOrder(pages[1].body, {"Wartungsverlauf", "<qv-echarts", "Ausgaben nach System",
                                      "Wohin das Werkstattgeld ging", "<qv-echarts", "Reparaturh\xC3\xA4ufigkeit",
                                      "<qv-echarts", "class=\"entry-table\""}));
  EXPECT_EQ(pages[1].body.find("chart."), std::string::npos) << "no raw message key";
}

}  // namespace
}  // namespace movantra::app
