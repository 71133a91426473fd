// The achievement service on a real database: listener, sweeper, toasts;
// and the trophy page view and components.
#include <gtest/gtest.h>

#include <thread>

#include "features/achievements/service.hpp"
#include "features/achievements/page.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/fixture.hpp"
#include "live/live.hpp"
#include "ui/ui.hpp"
#include "web/sse.hpp"
#include "../../live/fixture.hpp"

namespace movantra::features::achievements {
namespace {

using namespace std::chrono_literals;
using ledger::testing::DB;

// anna's car C1 shared with ben as editor; the purchase at 10'000 km.
struct Fixture {
  // The subscription comes before the service exists, so no event of the service can be missed.
  // The service's callbacks capture this fixture and open their queries on the test database at
  // each call.
  Fixture() : bus(bus::NewEventBus()) {
    g.car("C1", "anna");
    g.share("C1", "ben", "editor");
    // The purchase is the zero point for distance driven: a later reading of 110500 means 100500
    // km driven, just past both the distance and the odometer mark of 100000.
    g.entry("buy", "C1", "2023-01-01", "buy", 20000, 10000);
    internal = bus->SubscribeInternal(ctx);
    svc = std::make_unique<AchievementService>(AchievementDeps{
        .db = g.writer,
        .bus = bus,
        .listCars = [this](std::string_view p) -> Result<CarList> {
          return std::make_shared<const std::vector<model::CarAnalysis>>(
              MOVANTRA_TRY(ledger::NewQueries(*g.writer).ListCarsWithAnalysis(p)));
        },
        .getCar = [this](std::string_view id) { return ledger::NewQueries(*g.writer).GetCarWithAnalysis(id); }});
  }
  ~Fixture() {
    // The service goes first, while the database, the bus and the fixture captured by its
    // callbacks are still alive.
    svc.reset();
    ctx.cancel();
  }
  // The achievement events published so far ("car id" or "-" for none).
  std::vector<std::string> unlocked() {
    // Drains the queue, so each call returns just what arrived since the last one. Events of other
    // types are dropped on the way.
    std::vector<std::string> out;
    while (auto ev = internal->tryPop())
      if (ev->Type == "achievement.unlocked") out.push_back(ev->CarID.empty() ? "-" : ev->CarID);
    return out;
  }
  std::string rows() {
    // The inner query fixes the order by achievement id, so the result can be compared as one
    // string. Over an empty table group_concat yields NULL, which becomes "".
    auto v = g.writer->queryValue<std::optional<std::string>>(
        "SELECT group_concat(profile_id || ':' || achievement_id || ':' || subject_id, ',') FROM "
        "(SELECT * FROM achievements ORDER BY achievement_id)");
    return v && *v ? **v : "";
  }
  // Polls for up to 2000 × 10 ms, about 20 seconds, and returns as soon as the rows match. The
  // caller has to check the result.
  bool waitRows(const std::string& want) {
    for (int i = 0; i < 2000; ++i) {
      if (rows() == want) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void publish(std::string type, std::string car) {
    model::Event ev;
    ev.Type = std::move(type);
    ev.CarID = std::move(car);
    bus->Publish(ev);
  }

  DB g;
  std::shared_ptr<bus::EventBus> bus;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver internal;
  std::unique_ptr<AchievementService> svc;
};

TEST(AchievementService, ListenerStoresUnderTheOwnerAndTheSweepPrunes) {
  Fixture f;
  f.svc->startAchievements(f.ctx);
  EXPECT_EQ(f.svc->running(), 2);
  // Without this pause the sweep could store the badges before the listener does, and its event
  // would come without a car, "-" instead of "C1".
  std::this_thread::sleep_for(200ms);  // the first sweep, which finds nothing
  // The first sweep finds nothing yet; an editor's entry takes the car past
  // 100'000 km driven.
  f.g.entry("e1", "C1", "2024-05-01", "fuel", 80, 110500);
  // An event without a car must not stop the listener from handling the next one.
  f.publish("entry.updated", "");
  f.publish("entry.added", "C1");
  // The rows belong to anna, who owns the car; ben gets none although he may edit it.
  ASSERT_TRUE(f.waitRows("anna:car_km_100k:C1,anna:car_odo_100k:C1")) << f.rows();
  // The event follows the rows' commit; a loaded machine may take a while.
  std::vector<std::string> got;
  for (int i = 0; i < 2000 && got.empty(); ++i) {
    got = f.unlocked();
    if (got.empty()) std::this_thread::sleep_for(10ms);
  }
  // Leaves time for a surplus event. Two badges were stored for the car, but one event has to
  // cover both.
  std::this_thread::sleep_for(50ms);
  for (auto& more : f.unlocked()) got.push_back(more);
  EXPECT_EQ(got, std::vector<std::string>{"C1"});

  // A deleted entry recomputes nothing until the next sweep.
  f.g.must("DELETE FROM entries WHERE id = 'e1'");
  f.publish("entry.deleted", "C1");
  f.publish("car.updated", "C1");
  // Nothing is expected to happen, so there is nothing to poll for; the pause gives the listener
  // its chance to react wrongly.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.rows(), "anna:car_km_100k:C1,anna:car_odo_100k:C1");
  f.svc->sweepAchievements();
  EXPECT_EQ(f.rows(), "");
  // Taking badges away is silent: the sweep removed two rows and published no event.
  EXPECT_EQ(f.unlocked(), std::vector<std::string>{});

  // Both tasks end with the context.
  f.ctx.cancel();
  // Cancelling does not wait for the tasks, so the count is polled for up to 3 seconds.
  for (int i = 0; i < 300 && f.svc->running() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.svc->running(), 0);
}

TEST(AchievementService, FirstSweepAtStartStoresTheSeededFleetAndPublishesOnce) {
  Fixture f;
  f.g.entry("e1", "C1", "2024-05-01", "fuel", 80, 110500);
  f.g.car("C2", "default");
  f.g.entry("buy2", "C2", "2023-01-01", "buy", 20000, 5000);
  // 125000 - 5000 = 120000 km driven, so the second car earns the same two badges under another
  // owner.
  f.g.entry("e2", "C2", "2024-05-01", "fuel", 80, 125000);
  f.svc->startAchievements(f.ctx);
  ASSERT_TRUE(f.waitRows("anna:car_km_100k:C1,default:car_km_100k:C2,anna:car_odo_100k:C1,default:car_odo_100k:C2"))
      << f.rows();
  std::this_thread::sleep_for(50ms);
  // Four new rows for two owners, yet one event, and it names no car: a sweep reports once for the
  // whole fleet.
  EXPECT_EQ(f.unlocked(), std::vector<std::string>{"-"});
  f.svc->stop();
  // Checked without polling: unlike cancelling the context, stop returns only when both tasks have
  // ended.
  EXPECT_EQ(f.svc->running(), 0);
  // A second run stores nothing new and says nothing.
  f.svc->sweepAchievements();
  EXPECT_EQ(f.unlocked(), std::vector<std::string>{});
}

// The demo reset clears the badges and writes the fleet anew; its event
// sweeps at once instead of at the next hour.
TEST(AchievementService, ADemoResetSweepsAgain) {
  Fixture f;
  f.g.entry("e1", "C1", "2024-05-01", "fuel", 80, 110500);
  f.svc->startAchievements(f.ctx);
  const std::string badges = "anna:car_km_100k:C1,anna:car_odo_100k:C1";
  ASSERT_TRUE(f.waitRows(badges)) << f.rows();
  // The rows must be gone before the event is published; otherwise the wait below would succeed on
  // the old ones.
  f.g.must("DELETE FROM achievements");
  f.publish("demo.reset", "");
  EXPECT_TRUE(f.waitRows(badges)) << f.rows();
}

// A tab's stream over a recording writer.
struct Tab {
  // Declared before the stream that refers to it, so it is built first and destroyed last. It
  // collects what every surfacing of this tab writes.
  live::testing::RecordingWriter w;
  web::SSE sse{w};
  live::TabState state;
  ui::LocText text{i18n::Localizer("de")};
  std::shared_ptr<live::Handlers> h = live::Handlers::Create({});
  Context ctx = Context::WithCancel();
  explicit Tab(std::string profile) { state.profileID = std::move(profile); }
  // The live stream exists just for this call; the profile in the tab's state decides whose badges
  // are shown.
  void surface(AchievementService& svc) {
    live::Stream s(sse, state, *h, text, ctx);
    svc.surfaceAchievements(s);
  }
};

TEST(AchievementService, SurfacingToastsTheNewestThreeAndMarksEveryRow) {
  Fixture f;
  // Unlocked on five successive days, oldest first. The newest three are fleet_count_3,
  // no_such_badge and car_km_100k. The unknown id uses up one of the three places but has no
  // toast, so two toasts remain.
  const char* ids[] = {"car_odo_100k", "car_odo_200k", "car_km_100k", "no_such_badge", "fleet_count_3"};
  for (int i = 0; i < 5; ++i)
    f.g.must("INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id, unlocked_at) "
             "VALUES ('anna', ?, ?, ?, ?)",
             std::string(ids[i]), std::string(i == 4 ? "fleet" : "car"), std::string(i == 4 ? "anna" : "C1"),
             "2024-01-0" + std::to_string(i + 1) + " 10:00:00");
  // The badges are stored for anna, so ben sees none of them, even for the car he shares.
  Tab ben("ben");
  ben.surface(*f.svc);
  EXPECT_EQ(ben.w.body().find("achv-toast"), std::string::npos);

  Tab anna("anna");
  // A stream that cannot write must leave the rows unseen. The count of 5 proves this, and also
  // that ben's surfacing marked nothing of anna's.
  anna.w.fail();
  anna.surface(*f.svc);
  EXPECT_EQ(*f.g.writer->queryValue<int64_t>("SELECT count(*) FROM achievements WHERE seen_at IS NULL"), 5);

  Tab again("anna");
  again.surface(*f.svc);
  const std::string body = again.w.body();
  auto km = body.find("id=\"achv-toast-car_km_100k-C1\"");
  // The id ends in a bare hyphen because a fleet badge names no car, although its row holds the
  // profile as subject.
  auto fleet = body.find("id=\"achv-toast-fleet_count_3-\"");
  ASSERT_NE(km, std::string::npos) << body;
  ASSERT_NE(fleet, std::string::npos) << body;
  EXPECT_LT(km, fleet);  // oldest of the three first, so the newest ends on top
  // The two oldest badges are beyond the limit and get no toast.
  EXPECT_EQ(body.find("car_odo"), std::string::npos);
  EXPECT_EQ(live::testing::RecordingWriter::occurrences(body, "selector #toast-stack"), 2);
  // The apostrophe that groups the thousands in the German text arrives escaped, as do the quotes
  // inside the link's script below.
  EXPECT_NE(body.find("Auszeichnung erreicht: Über 100&#39;000 km gefahren"), std::string::npos) << body;
  EXPECT_NE(body.find("window.location=&#39;/auszeichnungen&#39;"), std::string::npos);
  EXPECT_NE(body.find("/api/cars/C1/story?focus=meilenstein"), std::string::npos);
  // Includes the two that were not shown and the unknown one, so they do not come up again on the
  // next stream.
  EXPECT_EQ(*f.g.writer->queryValue<int64_t>("SELECT count(*) FROM achievements WHERE seen_at IS NULL"), 0);
}

// A writer that runs a hook before its first write: another stream that
// surfaces while this one is still writing its toasts.
struct InterruptedWriter final : http::WriterWrapper {
  using WriterWrapper::WriterWrapper;
  std::function<void()> before;
  std::size_t write(std::string_view data) override {
    // The hook is taken out before it runs, so it fires once and later writes pass straight
    // through.
    if (auto hook = std::exchange(before, nullptr)) hook();
    return WriterWrapper::write(data);
  }
};

TEST(AchievementService, TwoStreamsOfAProfileShowAnAwardOnce) {
  Fixture f;
  f.g.must("INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id) "
           "VALUES ('anna', 'held_value', 'car', 'C1')");
  Tab second("anna");
  live::testing::RecordingWriter firstBody;
  InterruptedWriter first(firstBody);
  // The second surfacing runs completely inside the first one's write, on the same thread. A plain
  // lock that surfacing takes and holds across a write would therefore hang here.
  first.before = [&] { second.surface(*f.svc); };
  web::SSE sse{first};
  live::TabState state;
  state.profileID = "anna";
  ui::LocText text{i18n::Localizer("de")};
  auto h = live::Handlers::Create({});
  Context ctx = Context::WithCancel();
  live::Stream s(sse, state, *h, text, ctx);
  f.svc->surfaceAchievements(s);
  const int toasts = live::testing::RecordingWriter::occurrences(firstBody.body(), "id=\"achv-toast-held_value-C1\"") +
                     live::testing::RecordingWriter::occurrences(second.w.body(), "id=\"achv-toast-held_value-C1\"");
  // Summed over both streams, because it does not matter which one shows the toast. If rows were
  // marked only after writing, both would show it and the sum would be 2.
  EXPECT_EQ(toasts, 1) << firstBody.body() << "\n---\n" << second.w.body();
  EXPECT_EQ(*f.g.writer->queryValue<int64_t>("SELECT count(*) FROM achievements WHERE seen_at IS NULL"), 0);
}

// ---- the trophy page

model::CarAnalysis owned(std::string id, int64_t kmDriven, bool sold = false) {
  model::CarAnalysis a;
  a.Car.ID = id;
  a.Car.Nickname = "Auto " + id;
  a.Car.OwnerProfileID = "anna";
  model::Entry buy;
  buy.Category = "buy";
  a.BuyEntry = buy;
  a.KmDriven = kmDriven;
  a.IsSold = sold;
  return a;
}

TEST(TrophyPage, BlocksDatesAndEmptyState) {
  achievements::Row row;
  row.AchievementID = "car_km_100k";
  row.SubjectKind = "car";
  row.SubjectID = "A";
  row.UnlockedAt = model::dateOf(2024, 5, 6);
  auto view = achievements::BuildTrophy({owned("A", 120000), owned("B", 150000, true), owned("C", 0, true)}, {row},
                                        "anna");
  // C is left out: it is sold, so it has no next goal, and without any distance it has no badge to
  // show either.
  ASSERT_EQ(view.Cars.size(), 2u);
  EXPECT_TRUE(view.Cars[0].View.Next.has_value());
  EXPECT_FALSE(view.Cars[1].View.Next.has_value());  // sold: badges, no goal
  // B has no stored row, so its badges come from the analysis; the rows add the dates.
  EXPECT_FALSE(view.Cars[1].View.Earned.empty());
  for (auto [locale, date] : std::vector<std::pair<std::string, std::string>>{{"de", "erreicht am 06.05.2024"},
                                                                              {"en", "reached on 2024-05-06"}}) {
    web::Html h;
    achievements::AchievementsContent(h, i18n::Localizer(locale), view);
    EXPECT_NE(h.str().find(date), std::string::npos) << h.str();
    // One date for A's stored badge; those without a row are shown undated.
    EXPECT_EQ(live::testing::RecordingWriter::occurrences(h.str(), "achv-item__date"), 1) << locale;
    EXPECT_NE(h.str().find("achv-block achv-block--wide"), std::string::npos) << locale;  // the fleet's goal
  }
  web::Html empty;
  // Without cars and rows the page says so instead of showing blocks.
  achievements::AchievementsContent(empty, i18n::Localizer("en"), achievements::BuildTrophy({}, {}, "anna"));
  EXPECT_NE(empty.str().find("class=\"achv-empty\""), std::string::npos);
  EXPECT_NE(empty.str().find("No distinctions yet."), std::string::npos);

  // The strip of a sold car without badges writes nothing.
  web::Html none;
  achievements::achievementStrip(none, i18n::Localizer("en"), owned("C", 0, true));
  EXPECT_EQ(none.str(), "");
  web::Html strip;
  // A car still owned gets both parts: the badge for its 120000 km and a bar towards the next
  // goal.
  achievements::achievementStrip(strip, i18n::Localizer("en"), owned("A", 120000));
  EXPECT_NE(strip.str().find("class=\"achv-strip\""), std::string::npos);
  EXPECT_NE(strip.str().find("Over 100,000 km driven"), std::string::npos) << strip.str();
  EXPECT_NE(strip.str().find("class=\"achv-bar__fill\" style=\"width:"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::achievements
