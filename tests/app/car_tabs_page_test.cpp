// The car page's chart tabs and overview through the assembled application
// on a seeded database.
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
namespace car_tabs_page_test {

using movantra::testing::TempDir;

// One car with monthly fills over 2024 (fuel, with the odometer), workshop
// visits of two maintenance groups, repairs in two years and a stated
// inspection.
void seedCharts(db::Pool& w) {
  // The due date is reckoned from today, so the inspection stays 400 days ahead whenever the test
  // runs. An ASSERT that fails in here leaves only this function, and the caller goes on with a
  // half-filled database.
  ASSERT_TRUE(w.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at, "
                     "mfk_last_date, mfk_next_due, fuel_consumption_l100km) VALUES ('c1', 'Golf', 'VW', 'Golf', 2019, "
                     "'default', 30000, '2023-01-01 10:00:00', '2023-05-02', date('now', '+400 days'), 6.2)"));
  // The purchase is the lowest odometer reading, 9000 km, so the fills and workshop visits seeded
  // here all lie after it in date and in distance.
  ASSERT_TRUE(w.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                     "('b1', 'c1', '2023-01-02', 'Kauf', 20000, 9000, 'buy')"));
  // Month 1 gives f1 on 2024-01-10 with 61.00 for 37 L at 10700 km, month 12 gives f12 with 72.00
  // for 36 L at 18400 km. Amount and quantity both vary, so the price per litre changes from fill
  // to fill, and twelve months reach every season.
  for (int m = 1; m <= 12; ++m)
    ASSERT_TRUE(w.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                       "VALUES (?, 'c1', ?, 'Tanken', ?, ?, 'fuel', ?, 'L')",
                       fmt::format("f{}", m), fmt::format("2024-{:02}-10", m), 60.0 + m, int64_t{10000 + 700 * m},
                       36.0 + (m % 3)));
  // The readings fit between the others: 9500 km before the first fill, 14000 km between the fills
  // of May (13500) and June (14200).
  ASSERT_TRUE(w.exec(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) VALUES "
      "('w1', 'c1', '2023-06-01', 'Bremsen', 800, 9500, 'werkstatt', '[{\"item\":\"brake_fluid\",\"reason\":\"wear\"}]'),"
      "('w2', 'c1', '2024-06-01', 'Service', 450, 14000, 'werkstatt', '[{\"item\":\"oil\",\"reason\":\"damage\"}]')"));
}

// A copy of the answer, so the tests can read it after the server and the application are gone.
struct Page {
  int status = 0;
  std::string body;
};

// An empty body also means that the request goes out without a Content-Type header.
struct Call {
  std::string method, path, body;
};

// Each request in turn on the assembled application over a seeded database;
// the statements of check run on the database afterwards, their first
// column's text in order.
std::vector<Page> fetchAll(void (*seed)(db::Pool&), const std::vector<Call>& calls,
                           const std::vector<std::string>& check = {}, std::vector<std::string>* checked = nullptr) {
  // Declared first and so destroyed last: the folder outlives the application that keeps its
  // database there.
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  // A loopback address, so that an update check does not leave the machine.
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  {
    // The seed has a pool of its own, closed before the application opens the same file. The seed
    // inserts at once, so opening a new file has to leave the tables in place.
    auto w = *db::Open(cfg.DBPath);
    seed(*w);
    EXPECT_TRUE(w->close());
  }
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  EXPECT_TRUE(app.has_value());
  // The callers compare the number of pages before they index, so an empty result ends their test
  // there.
  if (!app) return {};
  std::vector<Page> pages;
  {
    // The server calls into the application's handler, so this block ends it before the
    // application is closed.
    movantra::testing::TestServer server(app->handler);
    for (const auto& c : calls) {
      std::vector<std::pair<std::string, std::string>> headers;
      if (!c.body.empty()) headers.emplace_back("Content-Type", "application/json");
      // One request at a time, so a later call sees what an earlier one wrote, and pages[i]
      // answers calls[i].
      auto r = movantra::testing::fetch(server.port(), c.method, c.path, headers, c.body);
      pages.push_back({r.status, r.body});
    }
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  // The statements run only when there is somewhere to put the results, and only after the
  // application has closed. A failing statement still adds a row, its error text, so the positions
  // in checked keep matching those in check.
  if (checked) {
    auto w = *db::Open(cfg.DBPath);
    for (const auto& sql : check) {
      auto v = w->queryValue<std::string>(sql);
      checked->push_back(v ? *v : "error: " + v.error().message);
    }
    EXPECT_TRUE(w->close());
  }
  return pages;
}

std::vector<Call> gets(std::initializer_list<const char*> paths) {
  std::vector<Call> out;
  for (const char* p : paths) out.push_back({"GET", p, ""});
  return out;
}

// The parts may have anything between them. The search resumes at the start of the last match, not
// behind it, so the same part twice in a row would be met by one occurrence; put a different part
// between repeats.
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

// Each title is followed by a chart element, which ties the chart to its title. Were the first
// chart missing, the search would take the one below "Preis pro Einheit" and then fail to find
// that title after it.
TEST(CarChartTabs, EnergyAndMaintenanceTabsDrawTheirCharts) {
  const auto pages = fetchAll(seedCharts, gets({"/fahrzeug/c1?tab=energie", "/fahrzeug/c1?tab=wartung"}));
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].status, 200) << pages[0].body;
  EXPECT_TRUE(inOrder(pages[0].body, {"class=\"energy-charts\"", "Verbrauch im Verlauf", "<qv-echarts",
                                      "Preis pro Einheit", "<qv-echarts", "Verbrauch nach Saison", "<qv-echarts",
                                      "class=\"entry-table entry-table--stack\""}));
  ASSERT_EQ(pages[1].status, 200) << pages[1].body;
  // Umlauts are written as UTF-8 bytes. A hex escape swallows every hex digit that follows, so
  // this form works only where the next letter is not a to f; otherwise the literal has to be
  // split.
  EXPECT_TRUE(inOrder(pages[1].body, {"Wartungsverlauf", "<qv-echarts", "Ausgaben nach System",
                                      "Wohin das Werkstattgeld ging", "<qv-echarts", "Reparaturh\xC3\xA4ufigkeit",
                                      "<qv-echarts", "class=\"entry-table entry-table--stack\""}));
  // A message without a translation would show up as its key.
  EXPECT_EQ(pages[1].body.find("chart."), std::string::npos) << "no raw message key";
}

// c1 as above with a valuation and a damage repair; c2 sold.
void seedValues(db::Pool& w) {
  // Builds on the rows of seedCharts, so c1 keeps its purchase and has no sale, which makes it the
  // car still owned.
  seedCharts(w);
  ASSERT_TRUE(w.exec("UPDATE cars SET new_price = 30000 WHERE id = 'c1'"));
  ASSERT_TRUE(w.exec("INSERT INTO valuations (id, car_id, date, value, source) VALUES "
                     "('v1', 'c1', '2024-05-01', 14000, 'appraisal')"));
  // The tests use this entry's id, date and description: d1 is the repair for which an impairment
  // is offered.
  ASSERT_TRUE(w.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) "
                     "VALUES ('d1', 'c1', '2024-08-01', 'Heckschaden', 2300, 17000, 'werkstatt', "
                     "'[{\"item\":\"respray\",\"reason\":\"damage\"}]')"));
  ASSERT_TRUE(w.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, created_at) VALUES "
                     "('c2', 'Zoe', 'Renault', 'Zoe', 2018, 'default', '2020-01-01 10:00:00')"));
  // Purchase and sale together make c2 a finished ownership: 10000 paid, 6000 received, 40000 km
  // driven. Its entry b2 also serves as the entry of another car when an impairment is recorded
  // for c1.
  ASSERT_TRUE(w.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                     "('b2', 'c2', '2020-01-02', 'Kauf', 10000, 1000, 'buy'), "
                     "('s2', 'c2', '2024-01-02', 'Verkauf', 6000, 41000, 'sell')"));
}

TEST(CarOverviewTab, TilesRetrospectiveAndImpairmentsOnTheirTabs) {
  const auto pages = fetchAll(seedValues, gets({"/fahrzeug/c1", "/fahrzeug/c2", "/fahrzeug/c1?tab=serviceheft"}));
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& p : pages) {
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.body.find("cardetail.overview."), std::string::npos) << "no raw message key";
  }
  EXPECT_TRUE(inOrder(pages[0].body, {"Aufschl\xC3\xBCsselung", "report/maintenance.pdf", "class=\"overview-grid\"",
                                      "Kostenaufteilung", "Kosten pro Jahr", "Wert im Verlauf", "valuations/new",
                                      "Dossier (PDF)", "class=\"value-log\"", "Nutzung", "Saison"}));
  EXPECT_EQ(pages[0].body.find("Bilanz nach Verkauf"), std::string::npos) << "no retrospective while owned";
  EXPECT_TRUE(inOrder(pages[1].body, {"Bilanz nach Verkauf", "Wertverlust", "Aufschl\xC3\xBCsselung"}));
  // No impairment is seeded, so the panel shows its empty text while it offers the repair d1.
  EXPECT_TRUE(inOrder(pages[2].body, {"class=\"panel impairment-panel\"", "Heckschaden",
                                      "impairments/new?entry=d1", "Noch keine Wertminderungen"}));
}

TEST(ValueCommandsRoutes, ValuationAndImpairmentThroughTheRouter) {
  std::vector<std::string> rows;
  // The order matters: v1 is deleted twice to get a refusal the second time, and the page comes
  // last so that it shows the results of the writes.
  const auto pages = fetchAll(
      seedValues,
      {{"POST", "/api/cars/c1/valuations", R"({"tabId":"t","date":"2025-01-10","value":12500,"source":"auction"})"},
       {"POST", "/api/cars/c1/impairments",
        R"({"tabId":"t","occurred_on":"2024-08-01","odometer_km":null,"kind":"hail","severity":"minor",)"
        R"("repaired":false,"impact_pct":12.5,"note":"","entry_id":"d1"})"},
       {"POST", "/api/cars/c1/impairments",
        R"({"tabId":"t","occurred_on":"2024-08-01","kind":"hail","severity":"minor","entry_id":"b2"})"},
       {"DELETE", "/api/valuations/v1", ""},
       {"DELETE", "/api/valuations/v1", ""},
       {"POST", "/api/cars/nope/valuations", R"({"tabId":"t","date":"2025-01-10","value":1,"source":"auction"})"},
       {"GET", "/fahrzeug/c1?tab=serviceheft", ""}},
      {"SELECT group_concat(value || ':' || source) FROM valuations",
       "SELECT group_concat(IFNULL(entry_id, 'NULL') || ':' || IFNULL(CAST(impact_pct AS TEXT), 'NULL') || ':' || "
       "repaired, ' ') FROM (SELECT * FROM value_impairments ORDER BY entry_id DESC)",
       "SELECT count(*) FROM event_log WHERE entity IN ('valuation', 'impairment')"},
      &rows);
  ASSERT_EQ(pages.size(), 7u);
  // The third call names an entry of c2 and is still accepted, only without the link. The two 404s
  // are the repeated deletion and the unknown car.
  const int want[] = {204, 204, 204, 204, 404, 404, 200};
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].status, want[i]) << i << ": " << pages[i].body;
  EXPECT_EQ(pages[4].body, "Valuation not found");
  ASSERT_EQ(rows.size(), 3u);
  // The seeded 14000 is deleted and the refused call stored nothing, so one valuation is left.
  EXPECT_EQ(rows[0], "12500.0:auction");
  // The 12.5 percent sent is stored as the fraction 0.125. SQLite sorts NULL lowest, so the
  // descending order puts the unlinked row last. Without IFNULL a NULL would void the whole joined
  // text and group_concat would skip that row.
  EXPECT_EQ(rows[1], "d1:0.125:0 NULL:NULL:0") << "another car's entry is not linked";
  // One valuation added, two impairments added, one valuation deleted; the refused calls log
  // nothing.
  EXPECT_EQ(rows[2], "4");
  EXPECT_EQ(pages[6].body.find("impairments/new?entry=d1"), std::string::npos) << "the linked repair is no longer offered";
  EXPECT_NE(pages[6].body.find("Hagelschaden"), std::string::npos);
}

// The openers reach the calling tab's stream: the valuation dialog, the
// impairment dialog filled in from the repair entry, and a refused save's
// message in the open dialog.
TEST(ValueDialogs, OpenInTheCallingTab) {
  using namespace std::chrono_literals;
  // Set up by hand instead of through fetchAll, because a stream has to stay open while the
  // requests are sent.
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  {
    auto w = *db::Open(cfg.DBPath);
    seedValues(*w);
    ASSERT_TRUE(w->close());
  }
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    movantra::testing::TestServer server(app->handler);
    movantra::live::testing::StreamClient stream(
        server.port(),
        movantra::live::testing::getRequest("/api/sse?datastar=" + movantra::live::testing::urlEncode(R"({"tabId":"T1"})")));
    ASSERT_TRUE(stream.waitFor("text/event-stream")) << stream.data();
    // An answer published before the tab has subscribed could miss the stream, so nothing is
    // posted until then.
    ASSERT_TRUE(movantra::apptest::waitSubscribed(*app, "T1"));
    auto post = [&](const std::string& path, const std::string& body) {
      return movantra::testing::fetch(server.port(), "POST", path, {{"Content-Type", "application/json"}}, body)
          .status;
    };
    // Posts again up to 50 times, waiting 100 ms after each, until the text arrives. Use it only
    // for requests that may be repeated, such as opening a dialog or a save that is refused; an
    // accepted save would store a row each time.
    auto until = [&](const std::string& path, const std::string& body, const std::string& want) {
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(post(path, body), 204) << path;
        if (stream.waitFor(want, 100ms)) return true;
      }
      return false;
    };
    EXPECT_TRUE(until("/api/cars/c1/valuations/new", R"({"tabId":"T1"})", "valuation-modal")) << stream.data();
    EXPECT_TRUE(until("/api/cars/c1/impairments/new?entry=d1", R"({"tabId":"T1"})", "Heckschaden")) << stream.data();
    EXPECT_TRUE(stream.waitFor("impairment-modal"));
    EXPECT_TRUE(stream.waitFor("2024-08-01"));
    // A value of 0 is refused, yet the status is 204 all the same: the refusal shows only in the
    // stream.
    EXPECT_TRUE(until("/api/cars/c1/valuations", R"({"tabId":"T1","date":"2025-01-01","value":0,"source":"auction"})",
                      "Ein g\xC3\xBCltiger Wert"))
        << stream.data();
    // The event stream is still open here, so the context is cancelled and the client closed
    // before the server stops.
    ctx.cancel();
    stream.close();
    server.stop();
  }
  EXPECT_TRUE(app->close().has_value());
}

}  // namespace
}  // namespace movantra::app
