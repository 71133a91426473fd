/*
 * Checks the HTML, formatted figures and JSON signals behind the trip dialogs, the live drive view
 * and the trips tab. Each test builds model values by hand, renders them to a string through
 * web::render and searches it with has, or parses a signal string with nlohmann::json. No database
 * or request handler takes part. Tests often change one model value step by step, so later
 * expectations depend on the assignments before them. The searched texts are the German ones that
 * a default-constructed Localizer yields.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/trips/modals.hpp"
#include "model/civil.hpp"

namespace movantra::features::trips {
namespace {

using nlohmann::json;

// A plain substring match, so a short part also hits inside a longer one: "/api/trips/r1/stop" is
// found in "/api/trips/r1/stop/new" as well.
bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Adds the time of day as durations to midnight of the date, so at(2024, 5, 6, 9, 2, 5) is
// 09:02:05 on 6 May.
model::Time at(int y, unsigned m, unsigned d, int hour = 0, int min = 0, int sec = 0) {
  return model::Time{std::chrono::sys_days{std::chrono::year{y} / m / d}} + std::chrono::hours(hour) +
         std::chrono::minutes(min) + std::chrono::seconds(sec);
}

TEST(TripMap, ProjectTrack) {
  // No points, one point or three equal points have no extent to scale by, so OK must stay false.
  EXPECT_FALSE(projectTrack({}, 360, 220, 14).OK);
  EXPECT_FALSE(projectTrack({{47, 8}}, 360, 220, 14).OK);
  EXPECT_FALSE(projectTrack({{47, 8}, {47, 8}, {47, 8}}, 360, 220, 14).OK);

  // A line running due east has no height and is centred at 220 / 2 = 110. Its width fills the box
  // less the margin on both sides, from 14 to 360 - 14 = 346.
  auto ew = projectTrack({{47, 8}, {47, 8.01}}, 360, 220, 14);
  ASSERT_TRUE(ew.OK);
  EXPECT_EQ(ew.StartY, "110.0");
  EXPECT_EQ(ew.EndY, "110.0");
  EXPECT_EQ(ew.StartX, "14.0");
  EXPECT_EQ(ew.EndX, "346.0");

  // Screen y grows downwards while latitude grows northwards: the southern start lands at 220 - 14
  // = 206 and the northern end at 14, with x centred at 360 / 2 = 180.
  auto ns = projectTrack({{47, 8}, {47.01, 8}}, 360, 220, 14);
  ASSERT_TRUE(ns.OK);
  EXPECT_EQ(ns.Points, "180.0,206.0 180.0,14.0");
  EXPECT_EQ(ns.StartX, "180.0");
  EXPECT_EQ(ns.StartY, "206.0");
  EXPECT_EQ(ns.EndY, "14.0");

  model::Trip t;
  // Without a stored distance, readings that run backwards must show "0" and not -10.
  t.StartOdometer = 100, t.EndOdometer = 90;
  EXPECT_EQ(tripDistanceKm(t), "0");
  t.DistanceKm = 12.5;
  EXPECT_EQ(tripDistanceKm(t), "12");  // an exact half goes to the even neighbour
}

TEST(TripMap, ModalWithAndWithoutTrack) {
  i18n::Localizer loc;
  model::Trip t{.ID = "t1", .Purpose = "commute", .FromLabel = "Bern"};
  t.DistanceKm = 7;
  // One point cannot be drawn, so the notice replaces the polyline, while the distance and the
  // start label still appear.
  std::string empty = web::render([&](web::Html& h) { TripMapModal(h, loc, t, {{47, 8}}); }).str();
  EXPECT_TRUE(has(empty, "keine Strecke aufgezeichnet"));
  EXPECT_FALSE(has(empty, "<polyline"));
  EXPECT_TRUE(has(empty, "7 km"));
  EXPECT_TRUE(has(empty, ">Bern<"));
  std::string drawn = web::render([&](web::Html& h) { TripMapModal(h, loc, t, {{47, 8}, {47.01, 8}}); }).str();
  EXPECT_TRUE(has(drawn, "points=\"180.0,206.0 180.0,14.0\""));
  EXPECT_TRUE(has(drawn, "trip-map__pt--start"));
}

TEST(DriveView, TrailSeedAndSummaryFigures) {
  // Neighbouring points differ by 1e-4 degrees of latitude, so every position is unique and the
  // last entry of a seed tells which point was taken.
  auto track = [](size_t n) {
    std::vector<model::LatLng> v;
    for (size_t i = 0; i < n; ++i) v.push_back({47 + double(i) * 1e-4, 8});
    return v;
  };
  EXPECT_EQ(driveTrailSeed({}), "");
  EXPECT_EQ(json::parse(driveTrailSeed(track(300))).size(), 300u);
  // Longer tracks are thinned to about 300 entries. Whatever the count, the final entry must be
  // the track's own last point, which is why 343 points may give 301.
  for (auto [n, want] : {std::pair<size_t, size_t>{1000, 300}, {343, 301}}) {
    auto seed = json::parse(driveTrailSeed(track(n)));
    EXPECT_EQ(seed.size(), want) << n;
    EXPECT_DOUBLE_EQ(seed.back()[0].get<double>(), track(n).back().Lat) << n;
  }

  model::Trip t{.StartedAt = at(2024, 5, 6, 8)};
  EXPECT_EQ(driveTripDuration(t), "0:00:00");  // still open
  EXPECT_EQ(driveTripAvgKmh(t), 0);
  // Every row gives the same trip, started at 08:00, a new distance and end. 12.34 km in 3725 s is
  // 11.9 km/h, shown as 12. Exactly 300 km/h yields 0 while 299.4 yields 299, so the limit itself
  // is already excluded. Hours run past a day (26:00:00), and an end before the start gives a zero
  // duration and average.
  struct Case {
    std::optional<double> km;
    model::Time end;
    std::string dist, duration;
    int64_t avg;
  } cases[] = {
      {12.34, at(2024, 5, 6, 9, 2, 5), "12.3", "1:02:05", 12},
      {100, at(2024, 5, 6, 9), "100.0", "1:00:00", 100},
      {0.4, at(2024, 5, 6, 9), "0.4", "1:00:00", 0},
      {0.5, at(2024, 5, 6, 9), "0.5", "1:00:00", 1},
      {300, at(2024, 5, 6, 9), "300.0", "1:00:00", 0},
      {299.4, at(2024, 5, 6, 9), "299.4", "1:00:00", 299},
      {std::nullopt, at(2024, 5, 7, 10), "0.0", "26:00:00", 0},
      {5, at(2024, 5, 6, 7), "5.0", "0:00:00", 0},
  };
  for (const auto& c : cases) {
    t.DistanceKm = c.km;
    t.EndedAt = c.end;
    EXPECT_EQ(driveSummaryDist(t), c.dist);
    EXPECT_EQ(driveTripDuration(t), c.duration);
    EXPECT_EQ(driveTripAvgKmh(t), c.avg) << c.dist;
  }
  t.DistanceKm.reset();
  t.StartOdometer = 100, t.EndOdometer = 90;
  EXPECT_EQ(driveSummaryDist(t), "0.0");

  // The value 1000 seeds both _drvStarted and _drvLastOk, while _drvLast and _drvAcc begin as null
  // and -1.
  auto s = json::parse(driveSignals(1000, 42, "GPS …", 3.25));
  EXPECT_TRUE(s["_drvLast"].is_null());
  EXPECT_EQ(s["_drvStarted"], 1000);
  EXPECT_EQ(s["_drvLastOk"], 1000);
  EXPECT_EQ(s["_drvAcc"], -1);
  EXPECT_EQ(s["_drvDist"], 3.25);
  EXPECT_EQ(s["_drvWait"], "GPS …");
}

TEST(DriveView, MarkupBindsTheRecorderAndTheFlush) {
  i18n::Localizer loc;
  model::Trip t{.ID = "t9", .StartedAt = at(2024, 5, 6, 8), .Purpose = "other"};
  std::string v = web::render([&](web::Html& h) { DriveView(h, loc, t, {}, 1.25, 7, ""); }).str();
  EXPECT_TRUE(has(v, "id=\"drive-view\""));
  EXPECT_TRUE(has(v, "data-signals__ifmissing"));
  EXPECT_TRUE(has(v, "__driveStart("));
  EXPECT_TRUE(has(v, "__driveFlush("));
  EXPECT_TRUE(has(v, "/api/trips/t9/points"));
  // 1.25 lies exactly between two one-decimal values, so either rounding is accepted.
  EXPECT_TRUE(has(v, "value=\"1.2\"") || has(v, "value=\"1.3\""));
  EXPECT_FALSE(has(v, "drive__client"));  // no client
  EXPECT_TRUE(has(v, " other</p>"));         // an unknown purpose as stored
  // The stop posts with or without a fix.
  EXPECT_TRUE(has(v, "Object.assign({lat: null, lng: null, acc: null}"));
  // The client's name is free text placed in markup, so its angle brackets have to come out
  // escaped.
  std::string c = web::render([&](web::Html& h) { DriveView(h, loc, t, {}, 0, 0, "Kunde <X>"); }).str();
  EXPECT_TRUE(has(c, "Kunde &lt;X&gt;"));
}

TEST(TripForm, Signals) {
  auto sig = [](const model::Trip* t, int64_t km, std::string_view p) { return json::parse(tripFormSignals(t, km, p)); };
  // Without a trip the car's reading fills both odometer fields. The exact count of 11 breaks when
  // a signal is added or dropped, so change it together with the form.
  auto add = sig(nullptr, 42000, "private");
  EXPECT_EQ(add["purpose"], "private");
  EXPECT_EQ(add["start_odometer"], 42000);
  EXPECT_EQ(add["end_odometer"], 42000);
  EXPECT_TRUE(add["distance_km"].is_null());
  EXPECT_EQ(add["billable"], false);
  EXPECT_EQ(add.size(), 11u);
  // An unknown purpose falls back to business, and a car reading of 0 counts as no reading.
  EXPECT_EQ(sig(nullptr, 0, "nonsense")["purpose"], "business");
  EXPECT_TRUE(sig(nullptr, 0, "")["start_odometer"].is_null());

  // A trip without readings keeps them empty, whatever the car shows today.
  model::Trip t{.ID = "t1", .StartedAt = at(2024, 5, 6, 8), .Purpose = "commute"};
  auto bare = sig(&t, 5000, "");
  EXPECT_TRUE(bare["start_odometer"].is_null());
  EXPECT_TRUE(bare["end_odometer"].is_null());
  EXPECT_TRUE(bare["rate_rp_per_km"].is_null());
  EXPECT_EQ(bare["date"], "2024-05-06");
  EXPECT_EQ(bare["purpose"], "commute");
  // The end field is prefilled from the trip's own start reading, not from the car's 5000.
  t.StartOdometer = 1000;
  EXPECT_EQ(sig(&t, 5000, "")["end_odometer"], 1000);
  // The distance shows to 0.1 km, not as the sum of a track.
  for (auto [stored, shown] : {std::pair{0.7043700563441265, 0.7}, {12.25, 12.3}, {3.0, 3.0}, {0.04, 0.0}}) {
    t.DistanceKm = stored;
    EXPECT_EQ(sig(&t, 0, "")["distance_km"].dump(), json(shown).dump()) << stored;
  }
  t.DistanceKm.reset();
  t.RateRpPerKm = 65, t.ClientID = "k1", t.Billable = true;
  auto billed = sig(&t, 0, "");
  EXPECT_EQ(billed["rate_rp_per_km"], 65);
  EXPECT_EQ(billed["client_id"], "k1");
}

TEST(TripForm, ModesAndBillingBlock) {
  i18n::Localizer loc;
  model::Trip t{.ID = "t1", .Purpose = "business"};
  std::vector<model::TripClient> clients{{.ID = "k1", .Name = "Kunde"}};
  auto render = [&](std::string_view mode, const model::Trip* trip, const std::vector<model::TripClient>& cs) {
    return web::render([&](web::Html& h) { TripFormModal(h, loc, mode, trip, "c1", 0, "", cs); }).str();
  };
  // A mode that is neither "stop" nor "edit" gives the add form, even with a trip passed in. An
  // empty client list leaves the client field out.
  std::string add = render("other", &t, {});
  EXPECT_TRUE(has(add, "/api/cars/c1/trips"));
  EXPECT_TRUE(has(add, "trip-date"));
  EXPECT_FALSE(has(add, "trip-client"));
  std::string stop = render("stop", &t, clients);
  EXPECT_TRUE(has(stop, "/api/trips/t1/stop"));
  EXPECT_FALSE(has(stop, "trip-date"));
  EXPECT_TRUE(has(stop, "trip-client"));
  std::string edit = render("edit", &t, clients);
  // The quotes sit inside an attribute and are escaped there, so the search needs the entity.
  EXPECT_TRUE(has(edit, "@put(&#39;/api/trips/t1&#39;)"));
  // The number fields are bound, which sends an empty one as null.
  EXPECT_TRUE(has(edit, R"(id="trip-start" class="form-input" type="number" data-bind="start_odometer")"));
}

TEST(PlaceModal, AddWaitsForAPosition) {
  i18n::Localizer loc;
  std::string p = web::render([&](web::Html& h) { PlaceModal(h, loc); }).str();
  EXPECT_TRUE(has(p, "&#34;place_lat&#34;:null") || has(p, "&quot;place_lat&quot;:null"));
  EXPECT_TRUE(has(p, "!$_place_got || $_busy==="));
  // find returns npos, the largest value, for an absent option. The two comparisons and the last
  // check together prove that all three exist, in this order, with "other" preselected.
  auto home = p.find("value=\"home\""), work = p.find("value=\"work\""), other = p.find("value=\"other\" selected");
  EXPECT_LT(home, work);
  EXPECT_LT(work, other);
  EXPECT_NE(other, std::string::npos);
}

model::CarAnalysis analysis(std::string role) {
  model::CarAnalysis a;
  a.Car.ID = "c1";
  a.ViewerRole = std::move(role);
  return a;
}

TEST(TripsTab, ByRoleAndState) {
  i18n::Localizer loc;
  auto render = [&](const model::CarAnalysis& a) {
    return web::render([&](web::Html& h) { carTripsPanel(h, loc, a); }).str();
  };
  auto a = analysis("viewer");
  model::Trip done{.ID = "t1", .StartedAt = at(2024, 5, 6, 8), .Purpose = "business", .HasTrack = true};
  done.EndedAt = at(2024, 5, 6, 9);
  done.DistanceKm = 2;
  // The copy keeps start and end, so both trips are finished. 2 km of business out of 3 km gives
  // the 67% below.
  model::Trip priv = done;
  priv.ID = "t2", priv.Purpose = "commute", priv.DistanceKm = 1, priv.HasTrack = false;
  a.Trips = {done, priv};
  std::string viewer = render(a);
  EXPECT_TRUE(has(viewer, "/api/trips/t1/map"));
  EXPECT_FALSE(has(viewer, "/api/trips/t1/edit"));
  EXPECT_FALSE(has(viewer, "trips/start"));
  EXPECT_FALSE(has(viewer, "fahrten-places"));
  EXPECT_TRUE(has(viewer, "3 km erfasst \u00b7 67% geschäftlich"));

  // A trip without EndedAt is running. It goes to the front, so a.Trips[0] means this one in the
  // steps below.
  model::Trip running{.ID = "r1", .StartedAt = at(2024, 5, 7, 8), .Source = "odometer"};
  a.Trips.insert(a.Trips.begin(), running);
  std::string viewerRunning = render(a);
  EXPECT_TRUE(has(viewerRunning, "trip-recording"));
  EXPECT_FALSE(has(viewerRunning, "/stop"));

  a.ViewerRole = "owner";
  std::string owner = render(a);
  EXPECT_TRUE(has(owner, "/api/trips/r1/stop/new"));
  EXPECT_FALSE(has(owner, "Fortsetzen"));
  EXPECT_FALSE(has(owner, "trips/start"));  // no record button while a trip runs
  EXPECT_TRUE(has(owner, "/api/trips/t1/edit"));
  EXPECT_TRUE(has(owner, "Noch keine Kunden."));
  EXPECT_FALSE(has(owner, "/api/statement/new"));

  // As a GPS recording the same trip can be reopened in the drive view and is stopped directly,
  // whereas the odometer trip goes through the stop form.
  a.Trips[0].Source = "gps";
  a.Trips[0].DistanceKm = 3.25;
  std::string gps = render(a);
  EXPECT_TRUE(has(gps, "/api/trips/r1/drive"));
  EXPECT_TRUE(has(gps, "/api/trips/r1/stop"));
  EXPECT_FALSE(has(gps, "/api/trips/r1/stop/new"));

  // A running trip alone must already suppress the notice for an empty list.
  a.Trips = {running};
  std::string onlyRunning = render(a);
  EXPECT_FALSE(has(onlyRunning, "Noch keine Fahrten erfasst."));
  a.Trips.clear();
  // The rate is kept in hundredths, so 70 shows as 0.70. One client is enough for the statement
  // link to appear.
  a.TripClients = {{.ID = "k1", .Name = "Kunde", .DefaultRateRpPerKm = 70, .Currency = "CHF"}};
  std::string empty = render(a);
  EXPECT_TRUE(has(empty, "Noch keine Fahrten erfasst."));
  EXPECT_TRUE(has(empty, "trips/start"));
  EXPECT_TRUE(has(empty, "/api/statement/new"));
  EXPECT_TRUE(has(empty, "0.70 CHF/km"));
  EXPECT_TRUE(has(empty, "clientStep"));
}

}  // namespace
}  // namespace movantra::features::trips
