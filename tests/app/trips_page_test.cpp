// The trip log through the assembled application: the trips tab of the car
// page, the dialogs the live stream opens for it and the statement download.
#include <gtest/gtest.h>

#include <thread>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fixture.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace trips_page_test {

using namespace std::chrono_literals;
using movantra::testing::TempDir;

// The quotes and angle brackets are there to be escaped: the statement dialog must show them as
// entities, never as raw markup.
constexpr const char* kClient = R"(Meier "Sohn" <AG>)";

// Fills the database file before setupApp opens it and closes its own connection at the end. The
// inserts run straight after db::Open, so opening has to leave the tables in place.
void seed(const std::string& path) {
  auto w = *db::Open(path);
  ASSERT_TRUE(w->exec("INSERT INTO cars (id, name, make, model, owner_profile_id, current_km, created_at) VALUES "
                      "('c1', 'Golf', 'VW', 'Golf', 'default', 42000, '2023-01-01 10:00:00')"));
  // k1 belongs to the profile the test acts as, k2 to another one, for the request that must open
  // nothing. The name is bound as a parameter, so its quotes need no SQL escaping. The rate of 70
  // per km is shown as 0.70.
  ASSERT_TRUE(w->exec("INSERT INTO trip_clients (id, owner_profile_id, name, default_rate_rp_per_km) VALUES "
                      "('k1', 'default', ?, 70), ('k2', 'other', 'Fremd', 70)",
                      std::string(kClient)));
  // The trip is billable, assigned to k1 and dated 6 May 2024, inside the range the statement asks
  // for later. Without any of these the first statement would have nothing to bill.
  ASSERT_TRUE(w->exec(
      "INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, distance_km, source, purpose, "
      "from_label, to_label, client_id, billable) VALUES "
      "('t1', 'c1', 'default', '2024-05-06 08:00:00.000000+00:00', '2024-05-06 09:00:00.000000+00:00', 12.5, 'gps', "
      "'business', 'Bern', 'Thun', 'k1', 1)"));
  // Two points are the least that make a line on the map dialog.
  ASSERT_TRUE(w->exec("INSERT INTO trip_points (trip_id, seq, lat, lng) VALUES ('t1', 0, 46.95, 7.44), ('t1', 1, 46.75, 7.63)"));
  ASSERT_TRUE(w->close());
}

// Goes from the rendered tab over the dialogs to the statement. The statement comes last because
// it changes the trip from billable to billed, which the first page check would no longer match.
TEST(TripPages, TabDialogsAndStatementThroughTheApplication) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  // A loopback address keeps the update check off the network.
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  seed(cfg.DBPath);
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    // The inner block destroys the server before the application is closed, since the server calls
    // the application's handler.
    movantra::testing::TestServer server(app->handler);
    auto page = movantra::testing::fetch(server.port(), "GET", "/fahrzeug/c1?tab=fahrten");
    ASSERT_EQ(page.status, 200);
    // The one trip of 12.5 km is shown as 12 km, and being business it makes the share 100%.
    for (const char* want : {"Fahrtenbuch", "Bern \u2192 Thun", "12 km erfasst \u00b7 100% geschäftlich",
                             "/api/trips/t1/map", "/api/trips/t1/edit", "/api/cars/c1/trips/new",
                             "data-record-config", "/api/statement/new", "0.70 CHF/km", "verrechenbar"})
      EXPECT_NE(page.body.find(want), std::string::npos) << want;

    // The dialog commands answer 204 without markup; the dialog itself arrives on this stream,
    // matched by the tab id T1 that both sides send.
    movantra::live::testing::StreamClient stream(
        server.port(),
        movantra::live::testing::getRequest("/api/sse?datastar=" + movantra::live::testing::urlEncode(R"({"tabId":"T1"})")));
    ASSERT_TRUE(stream.waitFor("text/event-stream")) << stream.data();
    // The response header alone does not show that the tab is subscribed, and an event published
    // earlier could miss it.
    ASSERT_TRUE(movantra::apptest::waitSubscribed(*app, "T1"));
    // Posts the command again until the marker shows up on the stream, up to 50 times with 100 ms
    // of waiting each, so about 5 s at most besides the requests. Each attempt must answer 204.
    auto open = [&](const std::string& path, const std::string& marker) {
      for (int i = 0; i < 50; ++i) {
        auto r = movantra::testing::fetch(server.port(), "POST", path, {{"Content-Type", "application/json"}},
                                          R"({"tabId":"T1"})");
        EXPECT_EQ(r.status, 204) << path << " " << r.body;
        if (stream.waitFor(marker, 100ms)) return true;
      }
      return false;
    };
    EXPECT_TRUE(open("/api/statement/new", "statement-modal")) << stream.data();
    // The client's name is escaped in the markup and the option names its rate.
    EXPECT_TRUE(stream.waitFor("Meier &#34;Sohn&#34; &lt;AG&gt; (0.70/km)") ||
                stream.waitFor("Meier &quot;Sohn&quot; &lt;AG&gt; (0.70/km)"))
        << stream.data();
    EXPECT_TRUE(open("/api/clients/k1/edit", "client-modal")) << stream.data();
    EXPECT_TRUE(open("/api/trips/t1/map", "trip-map-modal")) << stream.data();
    EXPECT_TRUE(stream.waitFor("trip-map__line"));
    EXPECT_TRUE(open("/api/cars/c1/trips/new", "trip-modal")) << stream.data();
    // Add mode at 42000 km fills both readings.
    EXPECT_TRUE(stream.waitFor("&#34;start_odometer&#34;:42000,&#34;end_odometer&#34;:42000") ||
                stream.waitFor("&quot;start_odometer&quot;:42000,&quot;end_odometer&quot;:42000"))
        << stream.data();
    EXPECT_TRUE(open("/api/places/new", "place-modal")) << stream.data();

    // Another profile's client opens nothing.
    auto r = movantra::testing::fetch(server.port(), "POST", "/api/clients/k2/edit",
                                      {{"Content-Type", "application/json"}}, R"({"tabId":"T1"})");
    // The status is the same as for the profile's own client, so the route does not reveal a
    // difference here.
    EXPECT_EQ(r.status, 204);

    auto pdf = movantra::testing::fetch(server.port(), "POST", "/api/statement",
                                        {{"Content-Type", "application/x-www-form-urlencoded"}},
                                        "client_id=k1&from=2024-05-01&to=2024-05-31");
    EXPECT_EQ(pdf.status, 200) << pdf.body;
    EXPECT_EQ(pdf.headers.get("Content-Type"), "application/pdf");
    EXPECT_TRUE(pdf.body.starts_with("%PDF"));
    // The same request again: the first statement has used up the only billable trip, so nothing
    // is left in the range and the answer is 422.
    auto again = movantra::testing::fetch(server.port(), "POST", "/api/statement",
                                          {{"Content-Type", "application/x-www-form-urlencoded"}},
                                          "client_id=k1&from=2024-05-01&to=2024-05-31");
    EXPECT_EQ(again.status, 422);
    page = movantra::testing::fetch(server.port(), "GET", "/fahrzeug/c1?tab=fahrten");
    EXPECT_NE(page.body.find("abgerechnet"), std::string::npos);

    // The stream is closed before the server stops, and the application closes only after both.
    ctx.cancel();
    stream.close();
    server.stop();
  }
  EXPECT_TRUE(app->close().has_value());
}

}  // namespace
}  // namespace movantra::app
