// The comparison page and the analyses section through the assembled
// application on seeded databases.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <regex>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "support.hpp"
#include "testclient.hpp"
#include "views/viewopts.hpp"

namespace movantra::app {
namespace analyses_page_test {

using movantra::testing::TempDir;

// One vehicle to seed. The tests fill it with designated initialisers, which C++ accepts only in
// declaration order, so reordering the fields breaks kFleet. Fields left out keep their defaults:
// still held, not sold, bought in 2020.
struct SeedCar {
  std::string id, name, group;
  std::string disposedAt;  // empty: still held
  double buyPrice = 0;
  int buyYear = 2020;
  int sellYear = 0;  // 0: not sold
  double sellPrice = 0;
  double fuelPerYear = 0;
};

// Writes cars and costs straight into the database before the application opens it. It returns
// void because the ASSERT macros need that; a failed one leaves only seed itself, and get carries
// on.
void seed(const std::string& path, const std::vector<SeedCar>& cars) {
  auto w = *db::Open(path);
  // Counts on across all cars, so the entry ids e1, e2 and so on do not repeat from one car to the
  // next.
  int n = 0;
  for (const auto& c : cars) {
    ASSERT_TRUE(w->exec("INSERT INTO cars (id, name, make, model, owner_profile_id, current_km, vehicle_group, "
                        "disposed_at) VALUES (?, ?, 'Make', ?, 'default', 60000, ?, ?)",
                        c.id, c.name, c.name, c.group,
                        c.disposedAt.empty() ? std::optional<std::string>() : std::optional<std::string>(c.disposedAt)))
        << c.id;
    // The category doubles as the description. A failed ASSERT in here returns from the lambda
    // alone.
    auto add = [&](const std::string& date, const std::string& category, double amount, int64_t km) {
      ++n;
      ASSERT_TRUE(w->exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?)",
                          fmt::format("e{}", n), c.id, date, category, amount, km, category));
    };
    add(fmt::format("{}-01-15", c.buyYear), "buy", c.buyPrice, 10000);
    // A car without a sale year gets fuel up to 2025, the disposed one included. Golf, bought in
    // 2020, gets six fuel entries at 18000 to 58000 km; Polo, sold in 2019, gets five at 18000 to
    // 50000 km.
    int last = c.sellYear ? c.sellYear : 2025;
    for (int y = c.buyYear; y <= last; ++y)
      add(fmt::format("{}-06-15", y), "fuel", c.fuelPerYear, 10000 + 8000 * (y - c.buyYear + 1));
    // The sale lies one 8000 km step past the last fuel entry, so the odometer keeps rising: Polo
    // ends at 10000 + 8000 * 6 = 58000 km.
    if (c.sellYear) add(fmt::format("{}-12-01", c.sellYear), "sell", c.sellPrice, 10000 + 8000 * (last - c.buyYear + 2));
  }
  ASSERT_TRUE(w->close());
}

struct Page {
  int status = 0;
  std::string body;
};

// Seeds a fresh database, starts the whole application on it and fetches the targets in order, so
// pages[i] belongs to targets[i]. All targets of one call see the same data. The results are
// copies and outlive both server and temporary directory.
std::vector<Page> get(const std::vector<SeedCar>& cars, const std::vector<std::string>& targets) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  seed(cfg.DBPath, cars);
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  EXPECT_TRUE(app.has_value());
  // Callers assert the number of pages before they index, so an empty vector ends the test there.
  if (!app) return {};
  std::vector<Page> out;
  {
    // The server runs the application's handler, so this scope ends it before the application is
    // closed.
    movantra::testing::TestServer server(app->handler);
    for (const auto& t : targets) {
      auto r = movantra::testing::fetch(server.port(), "GET", t);
      out.push_back({r.status, r.body});
    }
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  return out;
}

// Counts matches without overlap, since each search resumes behind the last hit. The searched text
// must not be empty: the step would be zero and the loop would not end.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The rank badges of the cards in page order ("1" for the trophy).
std::vector<std::string> ranks(const std::string& body) {
  std::vector<std::string> out;
  // Matches either an svg tag or a number up to the next tag. Group 2 takes part only for a
  // number, so an unmatched group 2 means the trophy and is reported as rank 1.
  std::regex re("<span class=\"cmp-card__rank\">(<svg[^>]*>|([0-9]+)<)");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[2].matched ? (*it)[2].str() : "1");
  return out;
}

// Two cars and a motorcycle still held, a car sold in 2019, a disposed car.
const std::vector<SeedCar> kFleet = {
    {.id = "c1", .name = "Golf", .group = "car", .buyPrice = 30000, .buyYear = 2020, .fuelPerYear = 1500},
    {.id = "c2", .name = "Zoe", .group = "car", .buyPrice = 25000, .buyYear = 2021, .fuelPerYear = 600},
    {.id = "m1", .name = "Honda", .group = "moto", .buyPrice = 9000, .buyYear = 2022, .fuelPerYear = 300},
    {.id = "s1", .name = "Polo", .group = "car", .buyPrice = 18000, .buyYear = 2015, .sellYear = 2019,
     .sellPrice = 9000, .fuelPerYear = 900},
    {.id = "d1", .name = "Panda", .group = "car", .disposedAt = "2024-05-01 00:00:00", .buyPrice = 8000,
     .buyYear = 2016, .fuelPerYear = 700},
};

// Ranks start anew in each group: 1, 2, 3 for the cars and 1 for the motorcycle, hence two
// winners.
TEST(ComparisonPage, RanksPerVehicleGroupAndEveryPillFlipsOneToggle) {
  auto pages = get(kFleet, {"/vergleich"});
  ASSERT_EQ(pages.size(), 1u);
  const auto& b = pages[0].body;
  ASSERT_EQ(pages[0].status, 200) << b;
  ASSERT_NE(b.find("id=\"comparison-panel\""), std::string::npos) << b;
  // Golf, Zoe and the sold Polo in the car group, the Honda alone; the disposed Panda is out.
  EXPECT_EQ(count(b, "class=\"comparison-group__heading\""), 2u);
  EXPECT_NE(b.find("PKW"), std::string::npos);
  EXPECT_NE(b.find("Motorrad"), std::string::npos);
  EXPECT_EQ(count(b, "cmp-card cmp-card--winner"), 2u);
  EXPECT_EQ(b.find("/fahrzeug/d1"), std::string::npos);
  auto r = ranks(b);
  // A multiset leaves open which group the page shows first.
  std::multiset<std::string> got(r.begin(), r.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"1", "1", "2", "3"}));

  // The pattern fixes the order of the attributes, so a change to the pill's markup shows up as a
  // wrong pill count below.
  std::regex pill("<a class=\"cmp-filter[^\"]*\" title=\"[^\"]*\" aria-label=\"[^\"]*\" href=\"([^\"]*)\"");
  int pills = 0;
  for (auto it = std::sregex_iterator(b.begin(), b.end(), pill); it != std::sregex_iterator(); ++it) {
    ++pills;
    std::string href = (*it)[1].str();
    int flipped = 0;
    // Looks for each toggle at its default value in the link. A toggle that defaults to true and
    // appears as false is not found and counts as flipped, and so would one missing from the link.
    for (const auto& row : views::segmentToggles) {
      std::string on = fmt::format("{}={}", row.Key, row.Default ? "true" : "false");
      if (href.find(on) == std::string::npos) ++flipped;
    }
    EXPECT_EQ(flipped, 1) << href;
    // A search from the back limited to position 0 is a prefix test.
    EXPECT_EQ(href.rfind("/vergleich?", 0), 0u) << href;
  }
  EXPECT_EQ(pills, 7);
}

TEST(ComparisonPage, FewerThanTwoComparableVehiclesShowOnlyTheHint) {
  std::vector<SeedCar> fleet = {kFleet[0], kFleet[4], kFleet[4]};
  // The copied Panda needs an id of its own to be a third vehicle. That leaves one comparable car,
  // Golf, beside two disposed ones.
  fleet[2].id = "d2";
  auto pages = get(fleet, {"/vergleich", "/auswertungen"});
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].status, 200);
  EXPECT_NE(pages[0].body.find("<div class=\"section-hint\">Der Vergleich benötigt mindestens zwei Fahrzeuge.</div>"),
            std::string::npos);
  EXPECT_EQ(pages[0].body.find("comparison-panel"), std::string::npos);
  EXPECT_EQ(pages[0].body.find("cmp-filters"), std::string::npos);
  // The analyses count every vehicle: the tabs show, the cost header stands without its bars.
  const auto& a = pages[1].body;
  ASSERT_NE(a.find("id=\"auswertungen-panel\""), std::string::npos) << a;
  auto at = a.find("<div class=\"comparison-header\">KOSTEN · CHF/km</div>");
  ASSERT_NE(at, std::string::npos);
  // Compares the 11 characters right behind the header with the start of a chart tag; a result
  // other than 0 means no chart follows directly.
  EXPECT_NE(a.compare(at + std::string("<div class=\"comparison-header\">KOSTEN · CHF/km</div>").size(), 11,
                      "<qv-echarts"),
            0);
}

// All three vehicles are in the car group, so a descending sort must turn the sequence 1, 2, 3
// into 3, 2, 1: the badge belongs to the car, not to its position, and there is still one winner.
TEST(ComparisonPage, DescendingKeepsTheRanks) {
  std::vector<SeedCar> fleet = {kFleet[0], kFleet[1], kFleet[3]};
  auto pages = get(fleet, {"/vergleich", "/vergleich?sort_field=all_in&sort_desc=true"});
  ASSERT_EQ(pages.size(), 2u);
  auto asc = ranks(pages[0].body), desc = ranks(pages[1].body);
  EXPECT_EQ(asc, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(desc, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(count(pages[1].body, "cmp-card--winner"), 1u);
  EXPECT_NE(pages[1].body.find("#i-chevron-down"), std::string::npos);
}

TEST(AnalysesPage, CostsOfAYearShowThePerCarChartAndThePie) {
  auto pages = get(kFleet, {"/auswertungen?chart=kosten&year=2024", "/auswertungen?chart=foo", "/auswertungen"});
  ASSERT_EQ(pages.size(), 3u);
  const auto& y = pages[0].body;
  ASSERT_EQ(pages[0].status, 200) << y;
  EXPECT_NE(y.find("Kosten 2024 je Fahrzeug"), std::string::npos) << y;
  EXPECT_NE(y.find("Verteilung 2024</div><div class=\"cost-pie-container\"><qv-echarts"), std::string::npos);
  EXPECT_NE(y.find("<option value=\"2024\" selected>2024</option>"), std::string::npos);
  EXPECT_NE(y.find("data-on-change=\"window.location.href="), std::string::npos);
  // The per-car bars name every vehicle with costs in 2024, the disposed one included.
  EXPECT_NE(y.find("&#34;Make Panda&#34;"), std::string::npos);
  EXPECT_EQ(y.find("Noch keine Kosten in diesem Jahr erfasst."), std::string::npos);
  // An unknown chart name and no chart name must both end on the costs tab.
  for (const auto& p : {pages[1], pages[2]}) {
    EXPECT_NE(p.body.find("class=\"segmented__item segmented__item--active\" role=\"tab\" aria-selected=\"true\">Kosten<"),
              std::string::npos)
        << p.body;
    EXPECT_NE(p.body.find("KOSTEN · CHF/km</div><qv-echarts"), std::string::npos);
    EXPECT_NE(p.body.find("Kosten je Jahr"), std::string::npos);
  }
}

TEST(AnalysesPage, UsageValueAndHistoryTabs) {
  auto pages = get(kFleet, {"/auswertungen?chart=nutzung", "/auswertungen?chart=wert", "/auswertungen?chart=historie"});
  ASSERT_EQ(pages.size(), 3u);
  const auto& use = pages[0].body;
  EXPECT_NE(use.find("BESITZDAUER"), std::string::npos) << use;
  // The chart data is JSON inside an HTML attribute, so its quotes appear escaped in the page.
  EXPECT_NE(use.find("&#34;kind&#34;:&#34;gantt&#34;"), std::string::npos);
  EXPECT_EQ(count(use, "class=\"comparison-group__heading\""), 2u);
  EXPECT_NE(use.find("GEFAHRENE KM/MONAT (DURCHSCHNITT)"), std::string::npos);
  // No vehicle carries a value: only the hint.
  EXPECT_NE(pages[1].body.find("Sobald mindestens zwei Fahrzeuge einen aktuellen Wert"), std::string::npos);
  // The league holds the sold and the disposed vehicle.
  const auto& hist = pages[2].body;
  EXPECT_NE(hist.find("<section class=\"panel past-cars\">"), std::string::npos) << hist.substr(hist.find("comparison-chart-wrapper"), 3000);
  EXPECT_NE(hist.find("class=\"text-link\" href=\"/fahrzeug/s1\">Make Polo</a>"), std::string::npos);
  EXPECT_NE(hist.find("class=\"text-link\" href=\"/fahrzeug/d1\">Make Panda</a>"), std::string::npos);
  // Golf is still held, so the list of past cars must not link to it.
  EXPECT_EQ(hist.find("class=\"text-link\" href=\"/fahrzeug/c1\""), std::string::npos);
}

}  // namespace
}  // namespace movantra::app
