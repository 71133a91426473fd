/*
 * Runs the commands for service intervals, finished services, inspections and wheel swaps against
 * a database fixture and judges them by what they leave behind. A request names the acting profile
 * in a header and the tab in its JSON body; the command answers into a Recorder, writes through
 * the fixture's writer and publishes on the bus. The tests then compare the status, the events
 * that arrived and the stored rows. Reading the events empties both queues, so events a test does
 * not compare must be drained before its next check.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/maintenance/commands.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::maintenance {
namespace maintenance_test {

using ledger::testing::DB;
using ledger::testing::Recorder;

std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// A car of anna's with ben as editor and cleo as viewer; the calling tab
// and the internal listeners record what is published.
struct Fixture {
  // cmds takes g.writer and bus, which works because both are declared above it. "T1" must match
  // the tabId in the bodies, or this tab would miss the form and modal events.
  Fixture() : bus(bus::NewEventBus()), cmds{{g.writer, bus, profileHeader}} {
    g.car("C1", "anna");
    g.share("C1", "ben", "editor");
    g.share("C1", "cleo", "viewer");
    tab = bus->Subscribe(ctx, "T1");
    internal = bus->SubscribeInternal(ctx);
  }
  ~Fixture() { ctx.cancel(); }

  http::Request request(std::vector<std::pair<std::string, std::string>> params, std::string body,
                        std::string profile = "anna", std::string locale = "de") {
    http::Request req;
    req.pathParams = std::move(params);
    req.body = std::move(body);
    req.headers.set("X-Test-Profile", profile);
    i18n::WithLocalizer(req, i18n::NewLocalizer(locale));
    return req;
  }
  // "type" or "type:message" of what reached the tab and the listeners.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    // The tab is emptied first and the listeners second, so UI events stand before domain events
    // in the result, whatever order they were published in. Domain events that also reach the tab
    // are left out here, or they would be listed twice.
    while (auto ev = tab->tryPop())
      if (ev->IsUIEvent()) out.push_back(ev->Message.empty() ? ev->Type : ev->Type + ":" + ev->Message);
    while (auto ev = internal->tryPop()) out.push_back(ev->Type);
    return out;
  }
  int64_t count(std::string_view sql) { return *g.writer->queryValue<int64_t>(sql); }
  // A failed query comes back as its message in angle brackets and an SQL NULL as the word NULL,
  // so a mismatch stays readable. Joining with || gives NULL as soon as one part is NULL, which is
  // why the queries wrap nullable columns in coalesce.
  std::string text(std::string_view sql) {
    auto v = g.writer->queryValue<std::optional<std::string>>(sql);
    if (!v) return "<" + v.error().message + ">";
    return v->value_or("NULL");
  }

  DB g;
  std::shared_ptr<bus::EventBus> bus;
  MaintenanceCommands cmds;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab, internal;
};

// Takes bare JSON members without braces or a leading comma: "item":"oil" becomes
// {"tabId":"T1","item":"oil"}. An empty string would leave a dangling comma.
std::string intervalBody(const std::string& fields) { return R"({"tabId":"T1",)" + fields + "}"; }

TEST(ServiceIntervals, AddChecksTheItemTheLengthsAndTheLastDay) {
  struct Case {
    std::string name, fields;
    const char* message;  // nullptr: stored
  };
  const char* required = "form:An item and at least one interval (km or months) are required";
  // One good length does not excuse a bad one: -5 km with 12 months is refused, while 0 km with 12
  // months is stored. The item must match exactly, so "Oil" and " oil" fail, and seasonal_swap is
  // refused even with both lengths given. A wrong JSON type, such as "12" as text, gives the
  // general request error.
  const std::vector<Case> cases = {
      {"both zero", R"("item":"oil","every_km":0,"every_months":0)", required},
      {"months only", R"("item":"oil","every_km":0,"every_months":12)", nullptr},
      {"no interval item", R"("item":"seasonal_swap","every_km":1000,"every_months":12)", required},
      {"capital letter", R"("item":"Oil","every_km":1000,"every_months":12)", required},
      {"leading blank", R"("item":" oil","every_km":1000,"every_months":12)", required},
      {"negative km", R"("item":"oil","every_km":-5,"every_months":12)", required},
      {"negative months", R"("item":"oil","every_km":15000,"every_months":-1)", required},
      {"last day not a day", R"("item":"oil","every_km":15000,"last_date":"2024-02-30")",
       "form:Invalid date format (use YYYY-MM-DD)"},
      {"last day free text", R"("item":"oil","every_km":15000,"last_date":"yesterday")",
       "form:Invalid date format (use YYYY-MM-DD)"},
      {"fractional km", R"("item":"oil","every_km":1.5)", "form:Invalid request"},
      {"text last km", R"("item":"oil","every_km":1000,"last_km":"12")", "form:Invalid request"},
  };
  Fixture f;
  for (const auto& c : cases) {
    // The cases share one fixture, so the row stored by "months only" has to go before the next
    // case counts rows.
    f.g.must("DELETE FROM service_intervals");
    Recorder w;
    auto req = f.request({{"id", "C1"}}, intervalBody(c.fields), "ben", "en");
    f.cmds.AddServiceInterval(req, w);
    // Refused and stored cases both answer 204; the difference shows in the events and the table.
    EXPECT_EQ(w.status(), 204) << c.name;
    auto evs = f.events();
    if (c.message) {
      std::string want = std::string(c.message);
      // Replaces the four characters of "form" by the event type, so "form:Invalid request"
      // becomes "ui.form.error:Invalid request".
      want.replace(0, 4, "ui.form.error");
      EXPECT_EQ(evs, std::vector<std::string>{want}) << c.name;
      EXPECT_EQ(f.count("SELECT count(*) FROM service_intervals"), 0) << c.name;
    } else {
      EXPECT_EQ(evs, (std::vector<std::string>{"ui.modal.close", "interval.added"})) << c.name;
      EXPECT_EQ(f.count("SELECT count(*) FROM service_intervals"), 1) << c.name;
    }
  }
  // event_log is not emptied between the cases, so this covers the whole table: the one stored
  // case left a row, the ten refused ones none.
  EXPECT_EQ(f.count("SELECT count(*) FROM event_log"), 1);
}

TEST(ServiceIntervals, UpdateKeepsTheOwnDueValuesAndValidatesFirst) {
  Fixture f;
  // The update below states no due values, so 120000 and 2026-01-01 survive only if it leaves both
  // columns alone.
  f.g.must("INSERT INTO service_intervals (id, car_id, item, every_km, every_months, next_due_km, next_due_date) "
           "VALUES ('I1', 'C1', 'oil', 15000, 12, 120000, '2026-01-01')");
  Recorder w;
  auto req = f.request({{"id", "I1"}},
                       intervalBody(R"("item":"brake_fluid","every_km":0,"every_months":24,"last_km":82000,)"
                                    R"("last_date":"2024-03-03")"));
  f.cmds.UpdateServiceInterval(req, w);
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.text("SELECT item || '|' || every_km || '|' || every_months || '|' || last_km || '|' || last_date || "
                   "'|' || next_due_km || '|' || next_due_date FROM service_intervals"),
            "brake_fluid|0|24|82000|2024-03-03|120000|2026-01-01");
  EXPECT_EQ(f.events(), (std::vector<std::string>{"ui.modal.close", "interval.updated"}));

  // Null and empty clear the stated values again.
  Recorder w2;
  auto clear = f.request({{"id", "I1"}}, intervalBody(R"("item":"oil","every_km":15000,"last_km":null,"last_date":"")"));
  f.cmds.UpdateServiceInterval(clear, w2);
  EXPECT_EQ(f.text("SELECT coalesce(last_km, 'NULL') || '|' || coalesce(last_date, 'NULL') FROM service_intervals"),
            "NULL|NULL");
  // Drops the events of the clearing update, so the size check below counts just the refused and
  // the invalid request.
  f.events();

  // A viewer is refused, but an invalid body is reported before the role.
  Recorder viewer;
  auto vr = f.request({{"id", "I1"}}, intervalBody(R"("item":"oil","every_km":15000)"), "cleo");
  f.cmds.UpdateServiceInterval(vr, viewer);
  EXPECT_EQ(viewer.status(), 403);
  Recorder invalid;
  // "clutch" is not accepted as an interval item. The viewer gets 204 with a form error and not
  // 403, which shows that the body is checked ahead of the role.
  auto ir = f.request({{"id", "I1"}}, intervalBody(R"("item":"clutch","every_km":15000)"), "cleo");
  f.cmds.UpdateServiceInterval(ir, invalid);
  EXPECT_EQ(invalid.status(), 204);
  EXPECT_EQ(f.events().size(), 1u);

  Recorder missing;
  // Acts as the owner with an unknown id. Update reports the missing row as a form error, whereas
  // the delete command answers it with 404.
  auto mr = f.request({{"id", "nope"}}, intervalBody(R"("item":"oil","every_km":15000)"));
  f.cmds.UpdateServiceInterval(mr, missing);
  EXPECT_EQ(f.events(), std::vector<std::string>{"ui.form.error:Interval not found"});
}

TEST(ServiceIntervals, DeleteAnswers404ForAMissingRowWithoutAuditing) {
  Fixture f;
  f.g.must("INSERT INTO service_intervals (id, car_id, item, every_km) VALUES ('I1', 'C1', 'oil', 15000)");
  Recorder viewer;
  auto vr = f.request({{"id", "I1"}}, R"({"tabId":"T1"})", "cleo");
  f.cmds.DeleteServiceInterval(vr, viewer);
  EXPECT_EQ(viewer.status(), 403);

  Recorder w;
  auto req = f.request({{"id", "I1"}}, R"({"tabId":"T1"})", "ben");
  f.cmds.DeleteServiceInterval(req, w);
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.events(), (std::vector<std::string>{"ui.modal.close", "interval.deleted"}));
  EXPECT_EQ(f.text("SELECT verb || '|' || entity || '|' || coalesce(after, 'NULL') FROM event_log"),
            "delete|interval|NULL");

  // The second click finds the row gone.
  Recorder again;
  auto ar = f.request({{"id", "I1"}}, R"({"tabId":"T1"})", "ben");
  f.cmds.DeleteServiceInterval(ar, again);
  EXPECT_EQ(again.status(), 404);
  EXPECT_EQ(again.body, "Interval not found");
  EXPECT_TRUE(f.events().empty());
  // Still one row after three attempts: neither the refused viewer nor the second click was
  // logged.
  EXPECT_EQ(f.count("SELECT count(*) FROM event_log"), 1);
}

TEST(ServiceIntervals, SeedStoresTheDefaultsOnce) {
  struct Case {
    std::string name, drivetrain, group, want;
  };
  // The wanted text lists item, km and months. Drivetrain and group both matter: the electric car
  // gets no oil interval and has tires at 30000 instead of 40000 km, and the trailer gets its own
  // two items although its drivetrain is the petrol one.
  const std::vector<Case> cases = {
      {"petrol", "benzin", "car", "oil 15000 12,brake_fluid 0 24,cabin_filter 30000 24,tires 40000 0"},
      {"electric", "elektro", "car", "brake_fluid 0 24,cabin_filter 30000 24,tires 30000 0"},
      {"trailer", "benzin", "trailer", "gas_inspection 0 36,tires 0 60"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.g.must("UPDATE cars SET drivetrain = ?, vehicle_group = ? WHERE id = 'C1'", c.drivetrain, c.group);
    for (int click = 0; click < 2; ++click) {
      Recorder w;
      auto req = f.request({{"id", "C1"}}, R"({"tabId":"T1"})", "ben");
      f.cmds.SeedServiceIntervals(req, w);
      EXPECT_EQ(w.status(), 204) << c.name;
      EXPECT_EQ(f.events(), click == 0 ? std::vector<std::string>{"interval.added"} : std::vector<std::string>{})
          << c.name;
    }
    // The inner ordering by rowid hands the rows over as they were inserted, so the order of the
    // defaults is checked as well.
    EXPECT_EQ(f.text("SELECT group_concat(item || ' ' || every_km || ' ' || every_months, ',') FROM "
                     "(SELECT * FROM service_intervals ORDER BY rowid)"),
              c.want)
        << c.name;
    EXPECT_EQ(f.count("SELECT count(*) FROM service_intervals WHERE last_km IS NOT NULL OR last_date IS NOT NULL"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM event_log"), 0) << c.name;
  }
}

TEST(Completions, ServiceDoneStoresOneTaggedWorkshopEntry) {
  for (const char* locale : {"de", "fr", "it", "en"}) {
    Fixture f;
    f.g.must("UPDATE cars SET current_km = 60000 WHERE id = 'C1'");
    Recorder w;
    // km and amount are null and the description is only blanks. They are stored as 0, 0.0 and the
    // German default text, even for the other three locales.
    auto req = f.request({{"id", "C1"}, {"item", "oil"}},
                         R"({"tabId":"T1","date":"2024-05-01","km":null,"amount":null,"description":"  "})", "ben",
                         locale);
    f.cmds.CompleteService(req, w);
    EXPECT_EQ(w.status(), 204) << locale;
    EXPECT_EQ(f.text("SELECT description || '|' || category || '|' || amount || '|' || km || '|' || date || '|' || "
                     "service_items_json FROM entries"),
              R"(Ölwechsel (inkl. Ölfilter)|werkstatt|0.0|0|2024-05-01|[{"item":"oil"}])")
        << locale;
    // The entry holds 0 km, but that must not reach the car, whose odometer keeps its 60000.
    EXPECT_EQ(f.text("SELECT current_km FROM cars"), "60000");
    EXPECT_EQ(f.events(), (std::vector<std::string>{"ui.modal.close", "entry.added"}));
    EXPECT_EQ(f.text("SELECT entity || '|' || verb FROM event_log"), "entry|create");
  }
}

TEST(Completions, ServiceDoneRefusesBeforeReadingTheBody) {
  Fixture f;
  struct Case {
    std::string item, body, profile;
    int status;
    std::vector<std::string> events;
  };
  // "warp_core" comes with a body that is not JSON and still gets 400 for the item, so the item is
  // checked first. Months and days need two digits, which rules out 2024-2-3, and the well-formed
  // year 0999 is refused too.
  const std::vector<Case> cases = {
      {"warp_core", "not json", "ben", 400, {}},
      {"oil", R"({"tabId":"T1","date":"2024-05-01"})", "cleo", 403, {}},
      {"oil", R"({"tabId":"T1","date":20240501})", "ben", 204, {"ui.form.error:Invalid request"}},
      {"oil", R"({"tabId":"T1","date":"2024-05-01","km":12.5})", "ben", 204, {"ui.form.error:Invalid request"}},
      {"oil", R"({"tabId":"T1","date":"2024-2-3"})", "ben", 204, {"ui.form.error:Invalid date format (use YYYY-MM-DD)"}},
      {"oil", R"({"tabId":"T1","date":"0999-01-01"})", "ben", 204,
       {"ui.form.error:Invalid date format (use YYYY-MM-DD)"}},
  };
  for (const auto& c : cases) {
    Recorder w;
    auto req = f.request({{"id", "C1"}, {"item", c.item}}, c.body, c.profile);
    f.cmds.CompleteService(req, w);
    EXPECT_EQ(w.status(), c.status) << c.item << " " << c.body;
    if (c.status == 400) {
      EXPECT_EQ(w.body, "unknown service item");
    }
    EXPECT_EQ(f.events(), c.events) << c.body;
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);
}

TEST(Completions, InspectionsSetTheirColumnsAndTheOdometerOnlyWhenGiven) {
  Fixture f;
  f.g.must("UPDATE cars SET current_km = 60000, mfk_next_due = '2025-01-01', mfk_convocation_date = '2025-02-01', "
           "abgas_next_due = '2025-03-01', abgas_exempt = 1 WHERE id = 'C1'");
  auto cols = [&] {
    return f.text("SELECT coalesce(mfk_last_date, 'NULL') || '|' || coalesce(mfk_next_due, 'NULL') || '|' || "
                  "coalesce(mfk_convocation_date, 'NULL') || '|' || coalesce(abgas_last_date, 'NULL') || '|' || "
                  "coalesce(abgas_next_due, 'NULL') || '|' || abgas_exempt || '|' || current_km FROM cars");
  };
  Recorder w;
  // Completing the MFK sets its last date and clears its next due date and convocation. The Abgas
  // columns stay, and a null km leaves the odometer at 60000.
  auto req = f.request({{"id", "C1"}}, R"({"tabId":"T1","date":"2024-05-01","km":null})", "ben");
  f.cmds.CompleteMFK(req, w);
  EXPECT_EQ(cols(), "2024-05-01|NULL|NULL|NULL|2025-03-01|1|60000");
  EXPECT_EQ(f.events(), (std::vector<std::string>{"ui.modal.close", "car.updated"}));

  Recorder w2;
  // 50000 is below the stored 60000 and is taken over all the same: a stated reading replaces the
  // odometer in either direction.
  auto lower = f.request({{"id", "C1"}}, R"({"tabId":"T1","date":"2024-06-01","km":50000})", "ben");
  f.cmds.CompleteMFK(lower, w2);
  EXPECT_EQ(cols(), "2024-06-01|NULL|NULL|NULL|2025-03-01|1|50000");

  Recorder w3;
  // The km field is missing altogether here, which counts like null. The Abgas due date is
  // cleared, while the MFK columns and the exemption flag stay as they were.
  auto abgas = f.request({{"id", "C1"}}, R"({"tabId":"T1","date":"2024-07-01"})", "ben");
  f.cmds.CompleteAbgas(abgas, w3);
  EXPECT_EQ(cols(), "2024-06-01|NULL|NULL|2024-07-01|NULL|1|50000");
  f.events();

  {
    auto audit =
        f.g.writer->queryRow("SELECT entity, verb, before, after FROM event_log ORDER BY rowid DESC LIMIT 1");
    ASSERT_TRUE(audit);
    EXPECT_EQ(audit->get<std::string>(0), "car");
    EXPECT_EQ(audit->get<std::string>(1), "update");
    EXPECT_EQ(nlohmann::json::parse(audit->get<std::string>(2))["abgas_last_date"], nullptr);
    EXPECT_NE(audit->get<std::string>(3).find("2024-07-01"), std::string::npos);
  }

  Recorder viewer;
  auto vr = f.request({{"id", "C1"}}, R"({"tabId":"T1","date":"2024-05-01"})", "cleo");
  f.cmds.CompleteMFK(vr, viewer);
  EXPECT_EQ(viewer.status(), 403);
  EXPECT_TRUE(f.events().empty());
}

TEST(Completions, SwapReportsTheMountedSetFirstAndStoresItTrimmed) {
  Fixture f;
  Recorder w;
  // Both fields are wrong at once, blanks for the set and month 13 in the date, and just the wheel
  // set is reported.
  auto blank = f.request({{"id", "C1"}}, R"({"tabId":"T1","date":"2024-13-01","swap_mounted":"   "})", "ben", "en");
  f.cmds.AddSwap(blank, w);
  EXPECT_EQ(f.events(), std::vector<std::string>{"ui.form.error:A mounted wheel set is required"});

  Recorder w2;
  auto bad = f.request({{"id", "C1"}}, R"({"tabId":"T1","date":"2024-13-01","swap_mounted":"Winter"})", "ben");
  f.cmds.AddSwap(bad, w2);
  EXPECT_EQ(f.events(), std::vector<std::string>{"ui.form.error:Invalid date format (use YYYY-MM-DD)"});
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);

  Recorder w3;
  // The set name loses its outer blanks and keeps its quotes, which are escaped in the stored
  // JSON. The empty description falls back to "Räderwechsel" although the request is in English,
  // and the amount 80 reads back as 80.0.
  auto ok = f.request({{"id", "C1"}},
                      R"({"tabId":"T1","date":"2024-10-20","swap_mounted":"  Winter \"Nord\" ","km":41000,)"
                      R"("amount":80,"description":""})",
                      "ben", "en");
  f.cmds.AddSwap(ok, w3);
  EXPECT_EQ(f.text("SELECT description || '|' || amount || '|' || km || '|' || service_items_json FROM entries"),
            R"(Räderwechsel|80.0|41000|[{"item":"seasonal_swap","mounted":"Winter \"Nord\""}])");
  EXPECT_EQ(f.events(), (std::vector<std::string>{"ui.modal.close", "entry.added"}));
}

}  // namespace
}  // namespace movantra::features::maintenance
