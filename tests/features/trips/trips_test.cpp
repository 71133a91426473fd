/*
 * Runs the trip commands and the ledger's trip queries against a test database, an event bus and,
 * for road distances, a fake route service. A Fixture sets up one car with an owner, an editor and
 * a viewer; its call helper turns a handler, an id and a JSON body into a request, after which a
 * test checks the response, the rows and the events. Domain events are read from the internal
 * receiver and ui events from the tab receiver. Reading empties a receiver, so the order of drain,
 * types and clear matters. Rejected dialog input answers 204 and reports through ui.form.error, so
 * the status alone does not prove success.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "fake_route_service.hpp"
#include "features/ledger/queries.hpp"
#include "features/trips/trips.hpp"
#include "features/ledger/fixture.hpp"
#include "model/event.hpp"

namespace movantra::features::trips {
namespace {

using ledger::testing::DB;
using ledger::testing::LogCapture;
using ledger::testing::Recorder;

// The acting profile is whatever this header names, so a test switches users per request.
// Fixture::request sets it, with anna as the default.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// The latitude d metres north of lat on the gate's sphere.
double north(double lat, double metres) { return lat + metres / 6371008.8 * 180 / std::numbers::pi; }

// The smallest latitude north of (0, 0) that the gate measures as at least
// metres away.
double atLeast(double metres) {
  // Bisects between 0 and twice the distance. Each pass keeps lo below the limit and hi at or
  // above it, and 200 halvings go beyond the precision of a double, so the two end as close as the
  // type allows.
  double lo = 0, hi = north(0, metres * 2);
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    (haversineKm(0, 0, mid, 0) * 1000 >= metres ? hi : lo) = mid;
  }
  // hi has passed the gate's own comparison, so rounding cannot put the returned point a hair too
  // near; lo would fall short.
  return hi;
}

// anna's car C1 with ben as editor and cleo as viewer; dora has no role.
struct Fixture {
  Fixture()
      : bus(bus::NewEventBus()),
        trips(ledger::Commands{.writer = g.writer, .bus = bus, .profileOf = profileHeader},
              // Monday 6 May 2024, 10:00.
              {.localNow = [] {
                // The fixed hour lies inside the default work hours of 6 to 19, so the suggested
                // purpose does not depend on when the tests run. The end of a stopped trip does
                // not come from here but from the real clock.
                return model::LocalTime{std::chrono::local_days{std::chrono::year{2024} / 5 / 6}.time_since_epoch()} +
                       std::chrono::hours(10);
              }}) {
    g.car("C1", "anna");
    g.share("C1", "ben", "editor");
    g.share("C1", "cleo", "viewer");
    // "T1" is the tab id that the request bodies carry; a command that gets no tab id shows
    // nothing on this receiver.
    tab = bus->Subscribe(ctx, "T1");
    internal = bus->SubscribeInternal(ctx);
  }
  // Both subscriptions were opened under ctx. The destructor body runs before the members are
  // destroyed, so they are cancelled while the bus still exists.
  ~Fixture() { ctx.cancel(); }

  // The id is always passed as the path parameter "id", whether the handler reads it as a car, a
  // trip, a place or a client.
  http::Request request(std::string id, std::string body, std::string profile = "anna") {
    http::Request req;
    req.method = "POST";
    req.pathParams = {{"id", std::move(id)}};
    req.body = std::move(body);
    req.headers.set("X-Test-Profile", profile);
    return req;
  }
  using Handler = void (TripCommands::*)(http::Request&, http::ResponseWriter&) const;
  // All handlers share one signature, so a member pointer selects the command and the tests can
  // keep handlers in tables. The call runs to its end before it returns, so rows and events can be
  // checked at once.
  Recorder call(Handler h, std::string id, std::string body, std::string profile = "anna") {
    Recorder w;
    auto req = request(std::move(id), std::move(body), std::move(profile));
    (trips.*h)(req, w);
    return w;
  }
  // Empties the receiver as a side effect: a second call directly afterwards gives an empty list.
  std::vector<std::string> types(bus::EventBus::Receiver& ch) {
    std::vector<std::string> out;
    for (const auto& ev : drain(ch)) out.push_back(ev.Type);
    return out;
  }
  // Pops until nothing is left. Events on the tab receiver that are not UI events are consumed too
  // but left out of the result. The receiver is recognised by its address, so pass the member
  // itself and not a copy.
  std::vector<model::Event> drain(bus::EventBus::Receiver& ch) {
    std::vector<model::Event> out;
    while (auto ev = ch->tryPop())
      if (&ch != &tab || ev->IsUIEvent()) out.push_back(*ev);
    return out;
  }
  // Call this after setup steps, or their events turn up in the next expectation.
  void clear() {
    drain(tab);
    drain(internal);
  }
  // The result is dereferenced unchecked, so the statement has to succeed and yield a non-null
  // integer; max() over an empty table would not.
  int64_t count(std::string_view sql) { return *g.writer->queryValue<int64_t>(sql); }
  // Keeps three outcomes apart in one string: a failed query gives its message in angle brackets,
  // an SQL null gives "NULL", and everything else is the column as text. The statement takes
  // exactly one parameter, the id.
  std::string text(std::string_view sql, std::string_view id) {
    auto v = g.writer->queryValue<std::optional<std::string>>(sql, id);
    if (!v) return "<" + v.error().message + ">";
    return v->value_or("NULL");
  }
  // Throws when the trip cannot be read, which GoogleTest reports as a failure of the running test
  // instead of continuing with an empty trip.
  model::Trip trip(std::string_view id) {
    auto t = ledger::Queries(*g.writer).GetTrip(id);
    if (!t) throw std::runtime_error(t.error().message);
    return *t;
  }
  // Starts a trip on C1 and gives its id.
  std::string start(std::string body = R"({"lat":47.0,"lng":8.0,"acc":5})") {
    auto w = call(&TripCommands::StartTrip, "C1", std::move(body));
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // string.
    EXPECT_EQ(w.status(), 204);
    return w.headers.get("X-Trip-Id");
  }
  // Writes the row directly, without StartTrip: the trip is open, has no points, has published no
  // event and began at a known time in the past.
  void openTrip(const std::string& id, const std::string& source, std::optional<int64_t> startKm = {}) {
    g.must("INSERT INTO trips (id, car_id, owner_profile_id, started_at, start_odometer, source) VALUES "
           "(?, 'C1', 'anna', '2024-05-01 08:00:00', ?, ?)",
           id, startKm, source);
  }
  void client(const std::string& id, const std::string& owner) {
    g.must("INSERT INTO trip_clients (id, owner_profile_id, name) VALUES (?, ?, ?)", id, owner, id + " name");
  }

  // Members are built in this order. trips is constructed from g.writer and bus, so both must stay
  // declared above it.
  DB g;
  std::shared_ptr<bus::EventBus> bus;
  TripCommands trips;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab, internal;
};

std::string points(const std::vector<GpsPoint>& ps, std::string tab = "T1") {
  std::string s;
  // Doubled braces are fmt's way to write literal ones. fmt prints a double in the shortest form
  // that reads back as the same value, so a latitude computed by atLeast reaches the handler
  // unchanged.
  for (const auto& p : ps) s += fmt::format("{}{{\"lat\":{},\"lng\":{},\"acc\":{}}}", s.empty() ? "" : ",",
                                            p.Lat, p.Lng, p.Acc);
  return fmt::format(R"({{"tabId":"{}","points":[{}]}})", tab, s);
}

// ---- reads

TEST(TripReads, TripsTracksAndOrder) {
  Fixture f;
  // An empty list of cars must give an empty map, not an SQL error.
  EXPECT_TRUE(ledger::Queries(*f.g.writer).getTripsByCar({})->empty());
  f.g.car("C2", "anna");
  // A and B start at the same moment and differ in created_at, which makes the tie visible. C
  // stores its times in two other formats, one with fraction and offset and one as a bare date,
  // that have to be read as well. D belongs to the second car.
  f.g.must("INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, created_at, distance_km, "
           "from_label) VALUES "
           "('A', 'C1', 'anna', '2024-05-01 08:00:00', '2024-05-01 09:00:00', '2024-05-01 09:00:00', 0, 'Bern'),"
           "('B', 'C1', 'anna', '2024-05-01 08:00:00', NULL, '2024-05-01 10:00:00', NULL, NULL),"
           "('C', 'C1', 'anna', '2024-05-02 00:00:00.000000+00:00', '2024-05-02', '2024-05-01 08:00:00', NULL, NULL),"
           "('D', 'C2', 'anna', '2024-04-01 08:00:00', NULL, '2024-04-01 08:00:00', NULL, NULL)");
  f.g.must("INSERT INTO trip_points (trip_id, seq, lat, lng) VALUES ('B', 0, 47, 8), ('B', 1, 47.1, 8), ('B', 2, 47.2, 8)");
  auto q = ledger::Queries(*f.g.writer);
  auto by = q.getTripsByCar({"C1", "C2", "C3"});
  ASSERT_TRUE(by) << by.error().message;
  // C3 has no trips and gets no entry at all, so look a car up before using at() on it.
  ASSERT_EQ(by->size(), 2u);
  std::vector<std::string> ids;
  for (const auto& t : by->at("C1")) ids.push_back(t.ID);
  // The latest start comes first. A and B tie at 08:00, and B leads because it was created at
  // 10:00, an hour after A.
  EXPECT_EQ(ids, (std::vector<std::string>{"C", "B", "A"}));
  const auto& a = by->at("C1")[2];
  // A stored 0 is a distance and must stay distinct from null. Labels differ: a null label reads
  // as the empty string.
  ASSERT_TRUE(a.DistanceKm);
  EXPECT_EQ(*a.DistanceKm, 0);
  EXPECT_EQ(a.FromLabel, "Bern");
  EXPECT_EQ(a.ToLabel, "");
  EXPECT_EQ(by->at("C1")[0].StartedAt, model::dateOf(2024, 5, 2));
  EXPECT_TRUE(by->at("C1")[1].HasTrack);
  EXPECT_FALSE(by->at("C1")[0].HasTrack);
  auto track = q.getTripTrack("B");
  ASSERT_TRUE(track);
  ASSERT_EQ(track->size(), 3u);
  EXPECT_EQ((*track)[2].Lat, 47.2);
  // HasTrack follows the stored points, so it turns false once they are gone, with the trip row
  // itself unchanged.
  f.g.must("DELETE FROM trip_points");
  EXPECT_FALSE(f.trip("B").HasTrack);

  auto missing = q.GetTrip("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "scan trip: sql: no rows in result set");
}

TEST(TripReads, PlacesAndClients) {
  Fixture f;
  f.g.must("INSERT INTO named_locations (id, owner_profile_id, name, lat, lng, kind) VALUES "
           "('p1', 'anna', 'Office', 1, 1, 'work'), ('p2', 'anna', 'Zoo', 1, 1, 'other'), "
           "('p3', 'anna', 'Home', 1, 1, 'home'), ('p4', 'anna', 'Aare', 1, 1, 'other'), "
           "('p5', 'ben', 'Ben home', 1, 1, 'home')");
  f.client("K1", "ben");
  auto q = ledger::Queries(*f.g.writer);
  auto places = q.getNamedLocations("anna");
  ASSERT_TRUE(places);
  std::vector<std::string> names;
  for (const auto& p : *places) names.push_back(p.Name);
  // Sorted by kind and then by name: home, other, work is alphabetical, and within "other" Aare
  // precedes Zoo. The place of ben does not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"Home", "Aare", "Zoo", "Office"}));
  EXPECT_EQ((*places)[0].RadiusM, 150);

  auto c = q.GetTripClient("K1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->OwnerProfileID, "ben");
  // The insert sets just id, owner and name, so 70, CHF and the empty address are what a client
  // without further details reads as.
  EXPECT_EQ(c->DefaultRateRpPerKm, 70);
  EXPECT_EQ(c->Currency, "CHF");
  EXPECT_EQ(c->Address, "");
  EXPECT_TRUE(q.getTripClients("anna")->empty());
  EXPECT_EQ(q.getTripClients("ben")->size(), 1u);
  EXPECT_FALSE(q.GetTripClient("nope"));
}

TEST(TripReads, Settings) {
  Fixture f;
  auto q = ledger::Queries(*f.g.writer);
  EXPECT_EQ(q.workHours("anna"), std::make_pair(6, 19));
  EXPECT_FALSE(q.keepTrack("anna"));
  EXPECT_FALSE(q.routingProvider("anna").Enabled());
  // Each bound is resolved by itself. "seven" is no number, so the start stays at 6, while the
  // end, which anna has not set, comes from the "default" profile as 17.
  f.g.setting("anna", "work_hours_start", "seven");
  f.g.setting("default", "work_hours_end", "17");
  f.g.setting("anna", "trip_keep_track", "t");
  EXPECT_EQ(q.workHours("anna"), std::make_pair(6, 17));
  EXPECT_TRUE(q.keepTrack("anna"));
  EXPECT_FALSE(q.keepTrack(""));

  // URL and key come from one profile.
  f.g.setting("default", "routing_url", "https://route.example/");
  f.g.setting("default", "routing_key", "default-key");
  auto p = q.routingProvider("anna");
  EXPECT_EQ(p.BaseURL, "https://route.example/");
  EXPECT_EQ(p.APIKey, "default-key");
  // Blanks around the stored URL are trimmed. From here on anna has a service of her own, so her
  // key has to come from her own settings too.
  f.g.setting("anna", "routing_url", " http://own.example ");
  p = q.routingProvider("anna");
  EXPECT_EQ(p.BaseURL, "http://own.example");
  EXPECT_EQ(p.APIKey, "") << "the default key never goes to a profile's own service";
  f.g.setting("anna", "routing_key", "anna-key");
  EXPECT_EQ(q.routingProvider("anna").APIKey, "anna-key");
  // ben has no URL of his own and stays on the default pair, unaffected by anna's settings.
  EXPECT_EQ(q.routingProvider("ben").APIKey, "default-key");
  // Only the owner's service may be on this machine or its network.
  EXPECT_TRUE(q.routingProvider("anna").PublicOnly);
  EXPECT_FALSE(q.routingProvider("ben").PublicOnly);
  EXPECT_FALSE(q.routingProvider("").PublicOnly);
}

// A member's own service on loopback, by address or by name, receives
// nothing; the trip keeps its straight-line distance.
TEST(TripRecording, AMembersServiceReachesNoLocalAddress) {
  movantra::testing::FakeRouteService fake;
  // The port is cut from behind the last colon of the base URL, so the same service can also be
  // addressed as localhost. This covers both a literal address and a name that must be resolved.
  const std::string port = fake.base().substr(fake.base().rfind(':') + 1);
  for (const std::string& url : {fake.base() + "/internal/admin?x=", "http://localhost:" + port}) {
    // Each URL gets a fresh database, while the service is shared, so the check after the loop
    // covers both runs.
    Fixture f;
    LogCapture logs;
    f.g.setting("anna", "routing_url", url);
    f.g.setting("anna", "routing_key", "anna-key");
    std::string id = f.start(R"({"lat":47.5,"lng":8.5})");
    f.call(&TripCommands::StreamPoints, id, points({{47.501, 8.5, 5}}));
    EXPECT_EQ(f.call(&TripCommands::StopTrip, id, R"({"lat":47.502,"lng":8.5})").status(), 204);
    auto km = f.trip(id).DistanceKm;
    ASSERT_TRUE(km) << url;
    // The three points lie on one meridian, 0.001 degrees apart, so the sum of the two legs equals
    // the direct distance from first to last.
    EXPECT_NEAR(km.value_or(0), haversineKm(47.5, 8.5, 47.502, 8.5), 1e-9) << url;
    // The single warning shows that routing was tried and refused; a trip that skipped routing
    // would log nothing.
    EXPECT_EQ(logs.count("trip routing failed, using haversine floor"), 1) << url;
  }
  EXPECT_TRUE(fake.seen().empty());
}

// ---- rules

TEST(TripRules, FormDistanceAndSpeed) {
  struct Case {
    std::optional<double> km;
    std::optional<int64_t> start, end;
    std::optional<double> want;
    const char* source;
  };
  // A typed distance above zero wins and marks the trip "manual". Otherwise the readings decide:
  // 1042 - 1000 = 42. A typed 0 counts as not typed, reversed readings give no distance, and equal
  // readings give a real 0.
  const Case cases[] = {
      {12.3, 1000, 1042, 12.3, "manual"}, {{}, 1000, 1042, 42, "odometer"}, {0.0, 1000, 1042, 42, "odometer"},
      {{}, 1042, 1000, {}, "odometer"},   {-1.0, {}, {}, {}, "odometer"},   {{}, 1200, 1200, 0, "odometer"},
  };
  for (const auto& c : cases) {
    auto d = formDistance(c.km, c.start, c.end);
    EXPECT_EQ(d.DistanceKm, c.want);
    EXPECT_EQ(d.Source, c.source);
  }
  // An edit that sends the distance back as shown keeps the stored one.
  struct Edit {
    std::optional<double> sent, stored, want;
  };
  // The sent value is compared with the stored one as shown to 0.1 km: 0.7 matches 0.7043... and
  // 0.0 matches 0.04, so the stored figure survives. 0.8, or 0.0 against 12.3, is a change. A
  // cleared field stays cleared instead of bringing 5.5 back.
  const Edit edits[] = {
      {0.7, 0.7043700563441265, 0.7043700563441265}, {0.8, 0.7043700563441265, 0.8},
      {12.3, 12.25, 12.25},                          {0.0, 0.04, 0.04},
      {{}, 5.5, {}},                                 {7.5, {}, 7.5},
      {0.0, 12.3, 0.0},
  };
  for (const auto& e : edits) EXPECT_EQ(editedDistance(e.sent, e.stored), e.want) << e.sent.value_or(-1);

  // The stop's click time, kept between the last stored point and now.
  {
    auto base = model::dateOf(2024, 5, 1) + std::chrono::hours(8);
    // stopTime takes the click as a double of milliseconds since the epoch, so the expected
    // moments are converted the same way.
    auto ms = [&](auto d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           (base + d).time_since_epoch()).count()); };
    auto earliest = base, now = base + std::chrono::minutes(10);
    struct Stop {
      std::optional<double> clicked;
      model::Time want;
    };
    // Minute 9 lies in the range of 0 to 10 and is kept; -5 is raised to the earliest time and 20
    // lowered to now. No value and NaN both mean now. 1e300 fits no integer time, so the bounds
    // have to apply before any conversion, which would otherwise be undefined.
    const Stop stops[] = {
        {ms(std::chrono::minutes(9)), base + std::chrono::minutes(9)},
        {ms(std::chrono::minutes(-5)), earliest},
        {ms(std::chrono::minutes(20)), now},
        {std::nullopt, now},
        {std::nan(""), now},
        {-1e300, earliest},
        {1e300, now},
    };
    for (const auto& c : stops) EXPECT_EQ(stopTime(c.clicked, earliest, now), c.want) << c.clicked.value_or(-1);
    // Here the earliest time lies a minute after now, so the bounds cross. std::clamp is undefined
    // for such a pair; now has to win.
    EXPECT_EQ(stopTime(ms(std::chrono::minutes(9)), now + std::chrono::minutes(1), now), now)
        << "a point stamped after this clock leaves the clock";
  }

  // "work" is a kind of place and not a purpose, so it falls back to business.
  EXPECT_EQ(normalizePurpose("work"), "business");
  EXPECT_EQ(normalizePurpose("commute"), "commute");

  auto t0 = model::dateOf(2024, 5, 1);
  // Half an hour doubles the kilometres: 20 gives 40 and 149.5 gives 299, but 160 would be 320 and
  // is reported as 0. No elapsed time gives 0 instead of a division by zero, and 20.5 rounds up to
  // 21.
  EXPECT_EQ(driveAvgKmh(t0, 20, t0 + std::chrono::minutes(30)), 40);
  EXPECT_EQ(driveAvgKmh(t0, 149.5, t0 + std::chrono::minutes(30)), 299);
  EXPECT_EQ(driveAvgKmh(t0, 160, t0 + std::chrono::minutes(30)), 0);
  EXPECT_EQ(driveAvgKmh(t0, 20, t0), 0);
  EXPECT_EQ(driveAvgKmh(t0, 10.25, t0 + std::chrono::minutes(30)), 21);

  EXPECT_EQ(haversineSumKm({{0, 0}}), 0);
  EXPECT_NEAR(haversineSumKm({{0, 0}, {1, 0}, {1, 1}}), haversineKm(0, 0, 1, 0) + haversineKm(1, 0, 1, 1), 1e-12);
  // 1500 microseconds must appear as .001500: six fractional digits, padded, followed by the
  // offset.
  EXPECT_EQ(ledger::dbTime(model::dateOf(2024, 2, 1) + std::chrono::microseconds(1500)),
            "2024-02-01 00:00:00.001500+00:00");
}

// ---- recording

TEST(TripRecording, StartBatchesAndStopWithTheRoadDistance) {
  Fixture f;
  movantra::testing::FakeRouteService fake;
  // The service answers in metres, while trips store kilometres, so 4321 becomes 4.321 below.
  fake.answer(200, R"({"code":"Ok","routes":[{"distance":4321}]})");
  // The owner's service, which may run on this machine.
  f.g.setting("default", "routing_url", fake.base() + "/");
  std::string id = f.start(R"({"lat":47.5,"lng":8.5,"acc":5,"live":true,"tabId":"T1"})");
  ASSERT_EQ(id.size(), 26u);
  auto t = f.trip(id);
  EXPECT_EQ(t.Source, "gps");
  EXPECT_TRUE(t.DistanceEstimated);
  EXPECT_FALSE(t.StartOdometer);
  EXPECT_EQ(t.OwnerProfileID, "anna");
  EXPECT_EQ(t.Purpose, "business") << "Monday 10:00 lies in the work hours";
  EXPECT_EQ(f.types(f.internal), (std::vector<std::string>{"trip.started"}));
  // "live" together with a tab id makes the start open the drive view in that tab.
  EXPECT_EQ(f.types(f.tab), (std::vector<std::string>{"ui.drive.show"}));

  auto w = f.call(&TripCommands::StreamPoints, id, points({{47.501, 8.5, 5}, {47.502, 8.5, 5}}));
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.types(f.tab), (std::vector<std::string>{"ui.drive.tick"}));
  ASSERT_TRUE(f.trip(id).DistanceKm);
  // While recording, the distance is the great-circle sum; the service is first asked at the stop.
  // The points run due north, so the sum equals the direct distance from the start to the latest
  // one.
  EXPECT_NEAR(*f.trip(id).DistanceKm, haversineKm(47.5, 8.5, 47.502, 8.5), 1e-9);
  w = f.call(&TripCommands::StreamPoints, id, points({{47.503, 8.5, 5}}));
  EXPECT_EQ(w.status(), 204);
  // Drops the tick of the second batch, which would otherwise precede the summary event in the
  // check after the stop.
  f.clear();

  // The position in the stop's body counts as the last point: it closes the coordinate list of the
  // routing request below.
  w = f.call(&TripCommands::StopTrip, id, R"({"lat":47.25,"lng":8.75,"tabId":"T1","points":[]})");
  EXPECT_EQ(w.status(), 204);
  t = f.trip(id);
  EXPECT_FALSE(t.IsOpen());
  ASSERT_TRUE(t.DistanceKm);
  EXPECT_DOUBLE_EQ(*t.DistanceKm, 4.321);
  EXPECT_FALSE(t.HasTrack) << "points are discarded without trip_keep_track";
  EXPECT_EQ(f.types(f.internal), (std::vector<std::string>{"trip.stopped"}));
  EXPECT_EQ(f.types(f.tab), (std::vector<std::string>{"ui.drive.summary"}));
  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Coordinates go out longitude first, with six decimals, in the order start, three streamed
  // points, stop. The configured URL ends in a slash, which must not be doubled in the path.
  EXPECT_EQ(seen[0].target,
            "/route/v1/driving/8.500000,47.500000;8.500000,47.501000;8.500000,47.502000;8.500000,47.503000;"
            "8.750000,47.250000?overview=false");
  EXPECT_FALSE(seen[0].hasAuthorization);

  // Closed now: nothing more is taken.
  for (auto h : {&TripCommands::StopTrip, &TripCommands::WaypointTrip, &TripCommands::StreamPoints}) {
    // This body holds valid input for all three handlers, so the 409 comes from the closed trip
    // and not from the data.
    w = f.call(h, id, R"({"lat":47.0,"lng":8.0,"points":[{"lat":1,"lng":1}]})");
    EXPECT_EQ(w.status(), 409);
    EXPECT_EQ(w.body, "trip closed");
  }
  EXPECT_DOUBLE_EQ(*f.trip(id).DistanceKm, 4.321);
  EXPECT_EQ(f.count("SELECT count(*) FROM trip_points"), 0);
}

// The stop's click time becomes the end, kept between the last stored point
// and the server's clock: the fix the stop waits for does not move it.
TEST(TripRecording, TheStopEndsTheTripAtItsClickTime) {
  Fixture f;
  // Must equal the started_at that openTrip writes, since the minutes of the cases count from it.
  auto base = model::dateOf(2024, 5, 1) + std::chrono::hours(8);
  auto ms = [&](int minutes) {
    return std::chrono::duration_cast<std::chrono::milliseconds>((base + std::chrono::minutes(minutes)).time_since_epoch())
        .count();
  };
  struct Case {
    const char* name;
    std::string extra;  // more of the stop's body
    std::optional<model::Time> want;  // none: the server's clock
  };
  // The stored point is stamped 08:20. A click at 08:30 is kept, one at 08:10 is raised to 08:20,
  // and one in the far future is cut to the server's clock. A click time of the wrong type is
  // ignored and does not stop the trip from closing.
  const Case cases[] = {
      {"click after the last point", fmt::format(R"(,"endedAt":{})", ms(30)), base + std::chrono::minutes(30)},
      {"click before the last point", fmt::format(R"(,"endedAt":{})", ms(10)), base + std::chrono::minutes(20)},
      {"click in the future", R"(,"endedAt":4102444800000)", std::nullopt},
      {"no click time", "", std::nullopt},
      {"a click time that is no number", R"(,"endedAt":"soon")", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Trips of earlier cases stay in the same database, so every case needs an id of its own.
    std::string id = fmt::format("G{}", n++);
    f.openTrip(id, "gps");
    f.g.must("INSERT INTO trip_points (trip_id, seq, lat, lng, captured_at) VALUES (?, 0, 47, 8, '2024-05-01 08:20:00')",
             id);
    // The end comes from a running clock here, so it is bracketed by two readings of that clock
    // instead of compared with one value.
    auto before = model::now();
    auto w = f.call(&TripCommands::StopTrip, id, R"({"tabId":"T1","points":[])" + c.extra + "}");
    auto after = model::now();
    ASSERT_EQ(w.status(), 204) << c.name << w.body;
    auto t = f.trip(id);
    ASSERT_TRUE(t.EndedAt) << c.name;
    if (c.want) {
      EXPECT_EQ(*t.EndedAt, *c.want) << c.name;
    } else {
      EXPECT_GE(*t.EndedAt, before) << c.name;
      EXPECT_LE(*t.EndedAt, after) << c.name;
    }
  }
}

TEST(TripRecording, FallsBackToTheGreatCircle) {
  struct Case {
    const char* name;
    int points;
    int status;
    std::string body;
    size_t requests, warnings;
    bool routed;  // the service's 99 km, else the great-circle sum
  };
  // Up to 25 points are sent; with 26 no request is made and nothing is logged. A 502 and a
  // "NoRoute" answer each log one warning and fall back to the great circle. A route of 0 metres
  // falls back as well, but without a warning.
  const Case cases[] = {
      {"26 points are never sent", 26, 200, R"({"code":"Ok","routes":[{"distance":99000}]})", 0, 0, false},
      {"25 points are", 25, 200, R"({"code":"Ok","routes":[{"distance":99000}]})", 1, 0, true},
      {"bad gateway", 5, 502, "", 1, 1, false},
      {"no route", 5, 200, R"({"code":"NoRoute"})", 1, 1, false},
      {"zero route", 5, 200, R"({"code":"Ok","routes":[{"distance":0}]})", 1, 0, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    LogCapture logs;
    movantra::testing::FakeRouteService fake;
    fake.answer(c.status, c.body);
    f.g.setting("default", "routing_url", fake.base());
    f.g.setting("default", "routing_key", "k");
    std::string id = f.start(R"({"lat":0,"lng":0})");
    std::vector<GpsPoint> ps;
    // Counts from 1 because the start has stored the first point already. Steps of 20 m are well
    // above the 8 m spacing of the gate, so no point is dropped and the count stays exact.
    for (int i = 1; i < c.points; ++i) ps.push_back({north(0, 20.0 * i), 0, 0});
    f.call(&TripCommands::StreamPoints, id, points(ps));
    EXPECT_EQ(f.count("SELECT count(*) FROM trip_points"), c.points) << c.name;
    // Read before the stop, because the stop discards the points when trip_keep_track is not set.
    auto track = ledger::Queries(*f.g.writer).getTripTrack(id);
    auto w = f.call(&TripCommands::StopTrip, id, "{}");
    EXPECT_EQ(w.status(), 204) << c.name;
    auto km = f.trip(id).DistanceKm;
    ASSERT_TRUE(km) << c.name;
    double want = c.routed ? 99 : haversineSumKm(*track);
    EXPECT_NEAR(*km, want, 1e-9) << c.name;
    EXPECT_EQ(fake.seen().size(), c.requests) << c.name;
    if (!fake.seen().empty()) {
      EXPECT_EQ(fake.seen()[0].authorization, "Bearer k") << c.name;
    }
    EXPECT_EQ(logs.count("trip routing failed, using haversine floor"), c.warnings) << c.name;
  }
}

TEST(TripRecording, GateOfThePointBatches) {
  Fixture f;
  // A start without a position stores no point, so the trip begins as an odometer trip and the
  // batch below brings its first point.
  std::string id = f.start(R"({})");
  EXPECT_EQ(f.trip(id).Source, "odometer");
  f.clear();
  // The first point of a trip without points is never dropped for spacing.
  double at8 = atLeast(8.0);
  double below8 = north(0, 7.9);
  // Accuracy 30.1 is over the limit of 30, so the first entry is dropped and the second becomes
  // the first stored point. 7.9 m from it is too near, while at8 just passes. The last entry fails
  // on accuracy 31. Two of five remain.
  auto w = f.call(&TripCommands::StreamPoints, id,
                  points({{0, 0, 30.1}, {0, 0, 30.0}, {below8, 0, 0}, {at8, 0, 0}, {at8, 0, 31}}));
  EXPECT_EQ(w.status(), 204);
  auto track = ledger::Queries(*f.g.writer).getTripTrack(id);
  ASSERT_EQ(track->size(), 2u);
  EXPECT_EQ((*track)[1].Lat, at8);
  // group_concat skips nulls, so coalesce makes them visible. An accuracy sent as 0 is stored as
  // null, not as a perfect reading.
  EXPECT_EQ(f.text("SELECT group_concat(coalesce(accuracy_m, 'NULL'), '|') FROM trip_points WHERE trip_id = ?", id),
            "30.0|NULL");
  EXPECT_EQ(f.trip(id).Source, "gps") << "a stored point makes a GPS trip";
  EXPECT_EQ(f.types(f.tab), (std::vector<std::string>{"ui.drive.tick"}));

  // A batch in which everything is dropped answers 204 without a tick.
  w = f.call(&TripCommands::StreamPoints, id, points({{at8, 0, 0}, {0, 0, 99}}));
  EXPECT_EQ(w.status(), 204);
  EXPECT_TRUE(f.types(f.tab).empty());
  // A malformed batch is refused with a 400, unlike the dialog commands, which answer 204 and send
  // an error event.
  w = f.call(&TripCommands::StreamPoints, id, R"({"points":"many"})");
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.body, "bad request");
}

TEST(TripRecording, OverlappingBatchesStoreEveryPoint) {
  Fixture f;
  std::string id = f.start(R"({})");
  // Four threads make 25 rounds of two calls each, one through WaypointTrip and one through
  // StreamPoints, so both ways of appending compete for the next seq of one trip.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&f, &id, t] {
      for (int i = 0; i < kEach; ++i) {
        // Far apart, so the gate keeps each one whatever came before.
        auto w = f.call(&TripCommands::WaypointTrip, id,
                        fmt::format(R"({{"lat":{},"lng":{}}})", t * 10 + i * 0.01, i * 0.01));
        EXPECT_EQ(w.status(), 204);
        auto b = f.call(&TripCommands::StreamPoints, id, points({{50.0 + t, i * 0.01, 0}}));
        EXPECT_EQ(b.status(), 204);
      }
    });
  for (auto& t : threads) t.join();
  // 4 * 25 * 2 = 200 rows, numbered from 0, must end at seq 199. A lost point or a number taken
  // twice would make the two figures disagree.
  EXPECT_EQ(f.count("SELECT count(*) FROM trip_points"), 2 * kThreads * kEach);
  EXPECT_EQ(f.count("SELECT max(seq) FROM trip_points"), 2 * kThreads * kEach - 1);
}

TEST(TripRecording, SecondStartAndKeptTracks) {
  Fixture f;
  f.g.setting("anna", "trip_keep_track", "true");
  std::string id = f.start();
  f.clear();
  // ben starts on a car that already has an open trip, so he joins it: the same id comes back, no
  // row is added and no domain event is published. His own position is not stored either, as the
  // count of two points at the end shows.
  auto w = f.call(&TripCommands::StartTrip, "C1", R"({"lat":1,"lng":1,"live":true,"tabId":"T1"})", "ben");
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(w.headers.get("X-Trip-Id"), id);
  EXPECT_EQ(f.count("SELECT count(*) FROM trips"), 1);
  EXPECT_TRUE(f.types(f.internal).empty());
  auto shown = f.drain(f.tab);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Type, "ui.drive.show");
  EXPECT_EQ(shown[0].TripID, id);

  w = f.call(&TripCommands::WaypointTrip, id, R"({"lat":47.01,"lng":8.0})");
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.types(f.internal), (std::vector<std::string>{"trip.waypoint.added"}));
  // Half a position counts as none, so a latitude alone is refused.
  w = f.call(&TripCommands::WaypointTrip, id, R"({"lat":47.01})");
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.body, "location required");
  w = f.call(&TripCommands::StopTrip, id, R"({})");
  EXPECT_EQ(w.status(), 204);
  EXPECT_TRUE(f.trip(id).HasTrack) << "trip_keep_track keeps the points";
  EXPECT_EQ(f.count("SELECT count(*) FROM trip_points"), 2);
  EXPECT_TRUE(f.types(f.tab).empty()) << "no summary without a tab id";
}

TEST(TripRecording, StopClassifiesByPlaces) {
  Fixture f;
  // ben's office has the coordinates of anna's home, so a lookup that ignored the owner could
  // label or classify her trip wrongly.
  f.g.must("INSERT INTO named_locations (id, owner_profile_id, name, lat, lng, kind) VALUES "
           "('h', 'anna', 'Home', 47.0, 8.0, 'home'), ('w', 'anna', 'Office', 47.1, 8.1, 'work'), "
           "('x', 'ben', 'Ben office', 47.0, 8.0, 'work')");
  struct Case {
    const char* name;
    const char* start;
    double endLat, endLng;
    const char* purpose;
    const char* labels;
  };
  // Home to work is a commute, and work reached from elsewhere is business. Where no place
  // matches, the purpose suggested at the start stays. A matched place also replaces the label on
  // its side, and an unmatched side keeps "Start" or "End".
  const Case cases[] = {
      {"home to work", R"({"lat":47.0,"lng":8.0})", 47.1, 8.1, "commute", "Home|Office"},
      {"nowhere to work", R"({"lat":46.0,"lng":7.0})", 47.1, 8.1, "business", "Start|Office"},
      {"nowhere to nowhere", R"({"lat":46.0,"lng":7.0})", 45.0, 7.0, "private", "Start|End"},
  };
  for (const auto& c : cases) {
    f.g.must("DELETE FROM trips");
    // With work ending at 0, the fixture's 10:00 lies outside the hours, so any other purpose
    // after the stop must come from the places.
    f.g.setting("anna", "work_hours_end", "0");  // the suggestion is "private"
    std::string id = f.start(c.start);
    f.g.must("UPDATE trips SET from_label = 'Start', to_label = 'End' WHERE id = ?", id);
    auto w = f.call(&TripCommands::StopTrip, id, fmt::format(R"({{"lat":{},"lng":{}}})", c.endLat, c.endLng));
    EXPECT_EQ(w.status(), 204) << c.name;
    auto t = f.trip(id);
    EXPECT_EQ(t.Purpose, c.purpose) << c.name;
    EXPECT_EQ(t.FromLabel + "|" + t.ToLabel, c.labels) << c.name;
  }
  // One stored point: no distance.
  f.g.must("DELETE FROM trips");
  std::string id = f.start();
  f.call(&TripCommands::StopTrip, id, "{}");
  EXPECT_FALSE(f.trip(id).DistanceKm);
}

TEST(TripRecording, OdometerTrips) {
  Fixture f;
  f.client("K-anna", "anna");
  f.client("K-ben", "ben");
  // A start without a fix on a car without reading has no start reading.
  std::string id = f.start(R"({"clientId":"K-ben"})");
  auto t = f.trip(id);
  EXPECT_EQ(t.Source, "odometer");
  EXPECT_FALSE(t.StartOdometer);
  EXPECT_FALSE(t.ClientID);
  EXPECT_FALSE(t.Billable);
  f.g.must("DELETE FROM trips");
  f.g.must("UPDATE cars SET current_km = 1190 WHERE id = 'C1'");
  id = f.start(R"({"clientId":"K-anna"})");
  t = f.trip(id);
  EXPECT_EQ(t.StartOdometer, 1190);
  EXPECT_EQ(t.ClientID, "K-anna");
  EXPECT_TRUE(t.Billable);
  f.clear();

  // The readings run backwards, so no distance results, and 1185 does not lower the car's 1190.
  // The unknown purpose becomes business, ben's client is refused even with blanks around its id,
  // and a rate of 0 or an empty label is stored as none. "billable" stays as sent.
  auto w = f.call(&TripCommands::StopTrip, id,
                  R"({"tabId":"T1","start_odometer":1200,"end_odometer":1185,"purpose":"x","client_id":" K-ben ",)"
                  R"("billable":true,"rate_rp_per_km":0,"from_label":"","note":"n"})");
  EXPECT_EQ(w.status(), 204);
  t = f.trip(id);
  EXPECT_FALSE(t.IsOpen());
  EXPECT_FALSE(t.DistanceKm);
  EXPECT_EQ(t.Source, "odometer");
  EXPECT_EQ(t.Purpose, "business");
  EXPECT_EQ(t.StartOdometer, 1200);
  EXPECT_FALSE(t.ClientID) << "another profile's client is never attached";
  EXPECT_TRUE(t.Billable);
  EXPECT_FALSE(t.RateRpPerKm);
  EXPECT_EQ(f.text("SELECT from_label FROM trips WHERE id = ?", id), "NULL");
  EXPECT_EQ(f.text("SELECT current_km FROM cars WHERE id = ?", "C1"), "1190");
  EXPECT_EQ(f.types(f.internal), (std::vector<std::string>{"trip.stopped"}));
  EXPECT_EQ(f.types(f.tab), (std::vector<std::string>{"ui.modal.close"}));

  // Readings from the stored start, the odometer raised.
  f.g.must("DELETE FROM trips");
  // The body of the stop has no start reading, so the stored one counts: 1230 - 1190 = 40 km. 1230
  // is above the car's reading and becomes the new one.
  f.openTrip("T-odo", "odometer", 1190);
  w = f.call(&TripCommands::StopTrip, "T-odo", R"({"tabId":"T1","end_odometer":1230,"client_id":"K-anna"})");
  EXPECT_EQ(w.status(), 204);
  t = f.trip("T-odo");
  EXPECT_EQ(t.DistanceKm, 40.0);
  EXPECT_EQ(t.ClientID, "K-anna");
  EXPECT_EQ(f.text("SELECT current_km FROM cars WHERE id = ?", "C1"), "1230");
  f.clear();

  f.openTrip("T-bad", "manual");
  // A reading must be a whole number. The command still answers 204, but the tab gets the error
  // and the trip stays open, so the stop can be sent again.
  w = f.call(&TripCommands::StopTrip, "T-bad", R"({"tabId":"T1","end_odometer":12.5})");
  EXPECT_EQ(w.status(), 204);
  auto ev = f.drain(f.tab);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Type, "ui.form.error");
  EXPECT_EQ(ev[0].Message, "Invalid request");
  EXPECT_TRUE(f.trip("T-bad").IsOpen());
}

// ---- dialog commands

TEST(TripLog, AddTrip) {
  struct Case {
    const char* name;
    std::string extra;
    const char* error;
    const char* stored;  // purpose|distance|source|client
  };
  // A row with an error expects that no trip is stored; it leaves the last field null, and the
  // loop moves on before reading it. The typed 12.3 wins over readings that would give 42, and
  // reversed readings store no distance.
  const Case cases[] = {
      {"no such day", R"("date":"2024-02-30")", "Invalid date format (use YYYY-MM-DD)"},
      {"two-digit year", R"("date":"24-02-01")", "Invalid date format (use YYYY-MM-DD)"},
      {"year 999", R"("date":"0999-02-01")", "Invalid date format (use YYYY-MM-DD)"},
      {"reading as text", R"("start_odometer":"1000")", "Invalid request"},
      {"typed distance", R"("purpose":"work","distance_km":12.3,"start_odometer":1000,"end_odometer":1042)",
       nullptr, "business|12.3|manual|NULL"},
      {"readings", R"("purpose":"private","start_odometer":1000,"end_odometer":1042,"client_id":"K-ben")", nullptr,
       "private|42.0|odometer|K-ben"},
      {"reversed readings", R"("purpose":"commute","start_odometer":1042,"end_odometer":1000,"client_id":"K-anna")",
       nullptr, "commute|NULL|odometer|NULL"},
  };
  Fixture f;
  f.client("K-anna", "anna");
  f.client("K-ben", "ben");
  for (const auto& c : cases) {
    f.g.must("DELETE FROM trips");
    f.clear();
    std::string body = R"({"tabId":"T1","date":"2024-02-01",)" + c.extra + "}";
    // ben is an editor of anna's car. The trip belongs to him as the acting profile, so K-ben is
    // attached while K-anna is dropped, although she owns the car.
    auto w = f.call(&TripCommands::AddTrip, "C1", body, "ben");
    EXPECT_EQ(w.status(), 204) << c.name;
    auto ev = f.drain(f.tab);
    if (c.error) {
      EXPECT_EQ(f.count("SELECT count(*) FROM trips"), 0) << c.name;
      ASSERT_EQ(ev.size(), 1u) << c.name;
      EXPECT_EQ(ev[0].Type, "ui.form.error");
      EXPECT_EQ(ev[0].Message, c.error) << c.name;
      continue;
    }
    ASSERT_EQ(f.count("SELECT count(*) FROM trips"), 1) << c.name;
    std::string id = *f.g.writer->queryValue<std::string>("SELECT id FROM trips");
    EXPECT_EQ(f.text("SELECT purpose || '|' || coalesce(distance_km, 'NULL') || '|' || source || '|' || "
                     "coalesce(client_id, 'NULL') FROM trips WHERE id = ?",
                     id),
              c.stored)
        << c.name;
    auto t = f.trip(id);
    // The form gives a date without a time, so start and end both fall on its midnight.
    EXPECT_EQ(t.StartedAt, model::dateOf(2024, 2, 1));
    EXPECT_EQ(t.EndedAt, model::dateOf(2024, 2, 1));
    EXPECT_EQ(t.OwnerProfileID, "ben");
    EXPECT_FALSE(t.DistanceEstimated);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Type, "ui.modal.close");
    auto domain = f.drain(f.internal);
    ASSERT_EQ(domain.size(), 1u);
    EXPECT_EQ(domain[0].Type, "trip.added");
    EXPECT_EQ(domain[0].TripID, id);
  }
  // The odometer is raised to the end reading, never lowered.
  EXPECT_EQ(f.text("SELECT current_km FROM cars WHERE id = ?", "C1"), "1042");
  f.call(&TripCommands::AddTrip, "C1", R"({"tabId":"T1","date":"2024-02-02","end_odometer":900})");
  EXPECT_EQ(f.text("SELECT current_km FROM cars WHERE id = ?", "C1"), "1042");
}

TEST(TripLog, UpdateAndDeleteTrip) {
  Fixture f;
  f.g.must("INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, source, distance_estimated) VALUES "
           "('T', 'C1', 'anna', '2024-05-01 08:00:00', '2024-05-01 09:30:00', 'gps', 1)");
  f.g.must("INSERT INTO trip_points (trip_id, seq, lat, lng) VALUES ('T', 0, 1, 1)");
  // An empty date keeps the stored start and end with their times of day. The typed distance turns
  // the source to "manual", while the estimated flag stays as it was.
  auto w = f.call(&TripCommands::UpdateTrip, "T", R"({"tabId":"T1","date":"","distance_km":7.5,"note":"x"})");
  EXPECT_EQ(w.status(), 204);
  auto t = f.trip("T");
  EXPECT_EQ(t.StartedAt, model::dateOf(2024, 5, 1) + std::chrono::hours(8));
  EXPECT_EQ(t.EndedAt, model::dateOf(2024, 5, 1) + std::chrono::minutes(9 * 60 + 30));
  EXPECT_EQ(t.Source, "manual");
  EXPECT_TRUE(t.DistanceEstimated);
  EXPECT_EQ(t.Note, "x");
  EXPECT_EQ(f.types(f.internal), (std::vector<std::string>{"trip.updated"}));
  w = f.call(&TripCommands::UpdateTrip, "T", R"({"tabId":"T1","date":"2024-06-03"})");
  // A given date replaces the start completely: the former 08:00 becomes midnight of the new day.
  EXPECT_EQ(f.trip("T").StartedAt, model::dateOf(2024, 6, 3));
  // A measured distance is shown to 0.1 km; a save of the field as shown
  // keeps the measured figure, a changed one replaces it.
  f.g.must("UPDATE trips SET distance_km = 0.7043700563441265 WHERE id = 'T'");
  w = f.call(&TripCommands::UpdateTrip, "T", R"({"tabId":"T1","date":"","distance_km":0.7})");
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.trip("T").DistanceKm, 0.7043700563441265);
  w = f.call(&TripCommands::UpdateTrip, "T", R"({"tabId":"T1","date":"","distance_km":0.8})");
  EXPECT_EQ(f.trip("T").DistanceKm, 0.8);
  f.clear();

  // The points go with the trip. A repeated delete finds nothing and answers 404.
  w = f.call(&TripCommands::DeleteTrip, "T", R"({"tabId":"T1"})");
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.count("SELECT count(*) FROM trips"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM trip_points"), 0);
  EXPECT_EQ(f.types(f.internal), (std::vector<std::string>{"trip.deleted"}));
  EXPECT_EQ(f.types(f.tab), (std::vector<std::string>{"ui.modal.close"}));
  w = f.call(&TripCommands::DeleteTrip, "T", R"({"tabId":"T1"})");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body, "Trip not found");
}

TEST(TripLog, PlacesBelongToTheActingProfile) {
  Fixture f;
  // The name is trimmed, the unknown kind "office" becomes "other", and the radius, which is not
  // sent, is 150. The path id is empty because the place belongs to a profile and not to a car.
  auto w = f.call(&TripCommands::AddNamedLocation, "",
                  R"({"tabId":"T1","place_name":"  Office  ","place_kind":"office","place_lat":47.1,"place_lng":8.2})");
  EXPECT_EQ(w.status(), 204);
  auto places = ledger::Queries(*f.g.writer).getNamedLocations("anna");
  ASSERT_EQ(places->size(), 1u);
  EXPECT_EQ((*places)[0].Name, "Office");
  EXPECT_EQ((*places)[0].Kind, "other");
  EXPECT_EQ((*places)[0].RadiusM, 150);
  EXPECT_EQ(f.types(f.internal), (std::vector<std::string>{"place.added"}));
  EXPECT_EQ(f.types(f.tab), (std::vector<std::string>{"ui.modal.close"}));

  // A blank name and an absent longitude share one message. Neither stores a row, as the count of
  // one further down confirms.
  for (const char* body : {R"({"tabId":"T1","place_name":" ","place_lat":1,"place_lng":1})",
                           R"({"tabId":"T1","place_name":"Gym","place_lat":1})"}) {
    w = f.call(&TripCommands::AddNamedLocation, "", body);
    EXPECT_EQ(w.status(), 204);
    auto ev = f.drain(f.tab);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Message, "Name und Standort erforderlich");
  }

  // Another profile's place stays: not found, and nothing is published.
  std::string placeID = (*places)[0].ID;
  w = f.call(&TripCommands::DeleteNamedLocation, placeID, "", "ben");
  EXPECT_EQ(w.status(), 404);
  EXPECT_TRUE(f.types(f.internal).empty());
  EXPECT_EQ(f.count("SELECT count(*) FROM named_locations"), 1);
  w = f.call(&TripCommands::DeleteNamedLocation, placeID, "");
  EXPECT_EQ(f.count("SELECT count(*) FROM named_locations"), 0);
}

TEST(TripLog, ClientsBelongToTheActingProfile) {
  Fixture f;
  // A rate of 0 gives the default of 70, the currency is trimmed and put in capitals, and an
  // address of blanks is stored as null.
  auto w = f.call(&TripCommands::AddTripClient, "",
                  R"({"tabId":"T1","client_name":" Acme ","client_address":"  ","client_rate":0,"client_currency":" eur "})");
  EXPECT_EQ(w.status(), 204);
  auto clients = ledger::Queries(*f.g.writer).getTripClients("anna");
  ASSERT_EQ(clients->size(), 1u);
  auto c = (*clients)[0];
  EXPECT_EQ(c.Name, "Acme");
  EXPECT_EQ(c.DefaultRateRpPerKm, 70);
  EXPECT_EQ(c.Currency, "EUR");
  EXPECT_EQ(f.text("SELECT address FROM trip_clients WHERE id = ?", c.ID), "NULL");
  EXPECT_EQ(f.types(f.internal), (std::vector<std::string>{"client.added"}));
  f.clear();

  w = f.call(&TripCommands::AddTripClient, "", R"({"tabId":"T1","client_name":"  "})");
  auto ev = f.drain(f.tab);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Message, "Name erforderlich");
  EXPECT_EQ(f.count("SELECT count(*) FROM trip_clients"), 1);

  // ben's edit and delete touch none of anna's rows: not found, nothing published.
  const std::string edit = R"({"tabId":"T1","client_name":"Taken","client_rate":90,"client_currency":""})";
  // The body would be accepted from the owner, so the 404 depends on the profile alone.
  w = f.call(&TripCommands::UpdateTripClient, c.ID, edit, "ben");
  EXPECT_EQ(w.status(), 404);
  w = f.call(&TripCommands::DeleteTripClient, c.ID, R"({"tabId":"T1"})", "ben");
  EXPECT_EQ(w.status(), 404);
  EXPECT_TRUE(f.types(f.internal).empty());
  EXPECT_TRUE(f.types(f.tab).empty());
  auto same = ledger::Queries(*f.g.writer).GetTripClient(c.ID);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Name, "Acme");

  // Now anna sends the same body and it is applied. The empty currency does not keep EUR but falls
  // back to CHF.
  w = f.call(&TripCommands::UpdateTripClient, c.ID, edit);
  same = ledger::Queries(*f.g.writer).GetTripClient(c.ID);
  EXPECT_EQ(same->Name, "Taken");
  EXPECT_EQ(same->DefaultRateRpPerKm, 90);
  EXPECT_EQ(same->Currency, "CHF");

  // Deleting the client leaves its trips billable, without client.
  f.g.must("INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, client_id, billable, rate_rp_per_km) "
           "VALUES ('T', 'C1', 'anna', '2024-05-01', '2024-05-01', ?, 1, 80)",
           c.ID);
  f.clear();
  w = f.call(&TripCommands::DeleteTripClient, c.ID, R"({"tabId":"T1"})");
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.types(f.tab), (std::vector<std::string>{"ui.modal.close"}));
  auto t = f.trip("T");
  EXPECT_FALSE(t.ClientID);
  EXPECT_TRUE(t.Billable);
  // The trip carries its own rate, so 80 outlives the client it was agreed with.
  EXPECT_EQ(t.RateRpPerKm, 80);
}

// ---- access

TEST(TripAccess, EveryCommandAndOpenerChecksTheCar) {
  Fixture f;
  f.openTrip("T", "gps");
  using H = Fixture::Handler;
  struct Case {
    const char* name;
    H handler;
    const char* id;
  };
  // "C1" marks the commands that take a car id, "T" those that take a trip id; the check for
  // unknown trips further down relies on this.
  const Case cases[] = {
      {"start", &TripCommands::StartTrip, "C1"},          {"add", &TripCommands::AddTrip, "C1"},
      {"waypoint", &TripCommands::WaypointTrip, "T"},     {"points", &TripCommands::StreamPoints, "T"},
      {"stop", &TripCommands::StopTrip, "T"},             {"update", &TripCommands::UpdateTrip, "T"},
      {"delete", &TripCommands::DeleteTrip, "T"},         {"new opener", &TripCommands::ShowTripFormNew, "C1"},
      {"stop opener", &TripCommands::ShowTripStop, "T"},  {"drive opener", &TripCommands::ShowDriveView, "T"},
      {"edit opener", &TripCommands::ShowTripFormEdit, "T"},
  };
  // One body with valid input for every command in the table, so a refusal can only come from the
  // role.
  const std::string body = R"({"tabId":"T1","date":"2024-05-01","lat":1,"lng":1,"points":[{"lat":1,"lng":1}]})";
  for (const auto& c : cases) {
    // cleo may view the car and is told 403. dora has no role on it and gets 404, as if the car
    // did not exist.
    for (auto [profile, status, text] : {std::tuple{"cleo", 403, "Forbidden"}, std::tuple{"dora", 404, "Not found"}}) {
      auto w = f.call(c.handler, c.id, body, profile);
      EXPECT_EQ(w.status(), status) << c.name << " " << profile;
      EXPECT_EQ(w.body, text) << c.name << " " << profile;
    }
    // anna owns the car, so this 404 comes from the unknown trip and carries a different text than
    // the one for an absent role.
    if (std::string_view(c.id) == "T") {
      auto w = f.call(c.handler, "missing", body, "anna");
      EXPECT_EQ(w.status(), 404) << c.name;
      EXPECT_EQ(w.body, "Trip not found") << c.name;
    }
  }
  // Sums up all refused calls: no event was published, and the trip is still there, still open and
  // without points.
  EXPECT_TRUE(f.drain(f.tab).empty());
  EXPECT_TRUE(f.drain(f.internal).empty());
  EXPECT_EQ(f.count("SELECT count(*) FROM trips"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM trip_points"), 0);
  EXPECT_TRUE(f.trip("T").IsOpen());

  // The map admits any role.
  auto w = f.call(&TripCommands::ShowTripMap, "T", R"({"tabId":"T1"})", "cleo");
  EXPECT_EQ(w.status(), 204);
  auto ev = f.drain(f.tab);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Type, "ui.trip.map");
  EXPECT_EQ(ev[0].TripID, "T");
  EXPECT_EQ(f.call(&TripCommands::ShowTripMap, "T", "{}", "dora").status(), 404);
  EXPECT_EQ(f.call(&TripCommands::ShowTripMap, "missing", "{}", "cleo").body, "Trip not found");

  // The editor opens the dialogs for the calling tab.
  struct Opener {
    H handler;
    const char* id;
    const char* type;
  };
  for (auto o : {Opener{&TripCommands::ShowTripFormNew, "C1", "ui.trip.new"},
                 Opener{&TripCommands::ShowTripStop, "T", "ui.trip.stop"},
                 Opener{&TripCommands::ShowDriveView, "T", "ui.drive.show"},
                 Opener{&TripCommands::ShowTripFormEdit, "T", "ui.trip.edit"},
                 Opener{&TripCommands::ShowPlaceNew, "", "ui.place.new"}}) {
    // An empty id marks the place dialog, which belongs to no car, so dora can open it without a
    // role. For an empty string id[0] is the terminating zero and counts as false.
    EXPECT_EQ(f.call(o.handler, o.id, R"({"tabId":"T1"})", o.id[0] ? "ben" : "dora").status(), 204) << o.type;
    ev = f.drain(f.tab);
    ASSERT_EQ(ev.size(), 1u) << o.type;
    EXPECT_EQ(ev[0].Type, o.type);
    // An id beginning with C has to arrive in CarID, a trip id in TripID. For the place dialog
    // this compares an empty TripID with the empty id.
    EXPECT_EQ(o.id[0] == 'C' ? ev[0].CarID : ev[0].TripID, o.id) << o.type;
  }
}

}  // namespace
}  // namespace movantra::features::trips
