// The due-dates section: markup from a reminder list, and GET "/termine"
// on a database file through the preferences step.
#include <gtest/gtest.h>

#include "../features/ledger/fixture.hpp"
#include "auth/local_auth.hpp"
#include "features/ledger/queries.hpp"
#include "fixture.hpp"
#include "http/routematcher.hpp"
#include "features/frame/pages.hpp"
#include "features/ledger/caches.hpp"
#include "features/ledger/sections.hpp"
#include "reminders/prefs.hpp"
#include "reminders/termine.hpp"

namespace movantra::reminders {
namespace {

using namespace testing;
namespace ledger = features::ledger;

// Renders the section on its own into a string, so the markup can be compared without pages,
// router or database. The caller passes the time, which keeps the day counts fixed. The last
// argument becomes the tab in a document row's link, as in /fahrzeug/c?tab=dokumente.
std::string section(const http::Request& req, const std::vector<model::CarAnalysis>& cars,
                    const std::vector<model::UserDocument>& docs, Time now) {
  web::Html h;
  AppointmentsSection(h, req, cars, docs, now, "dokumente");
  return h.str();
}

TEST(AppointmentsSection, EmptyOkAndEscaped) {
  auto req = requestIn("en");
  Time now = day(2026, 3, 15);
  // A vehicle without dates and without documents still gives the heading and a hint. The whole
  // string is compared, so a change to any part of this markup fails here.
  std::string empty = section(req, {vehicle("c")}, {}, now);
  EXPECT_EQ(empty, R"(<div class="termine"><div class="section-head"><p class="eyebrow">Reminders · Inspection · )"
                   R"(Service · Payments</p></div><p class="section-hint">No upcoming reminders. Log service entries )"
                   R"(or inspection data so Movantra can remind you.</p></div>)");

  auto a = vehicle("c");
  a.Car.Nickname = "Tom & <Jerry>";
  // Both documents end far enough after 15 March 2026 to be ok. For 1 December that is 16 days
  // left in March, 244 from April to November and 1 more: the 261 days expected in the row.
  model::UserDocument mine{.Title = "Policy <A>", .ValidTo = day(2026, 12, 1), .CarIDs = {"c"}};
  model::UserDocument loose{.Title = "Licence", .ValidTo = day(2027, 1, 1)};
  std::string ok = section(req, {a}, {mine, loose}, now);
  EXPECT_EQ(ok.find("termine-open-badge"), std::string::npos) << "only ok rows: no badge";
  EXPECT_NE(ok.find(R"(<a class="activity-row" href="/fahrzeug/c?tab=dokumente"><span class="icon-chip )"
                    R"(icon-chip--accent"><svg class="icon" aria-hidden="true" focusable="false"><use )"
                    R"(href="/static/icons.svg#i-file-text"></use></svg></span><div class="activity-row__body"><div )"
                    R"(class="activity-row__title">Policy &lt;A&gt; <span class="activity-row__sub">· Tom &amp; )"
                    R"(&lt;Jerry&gt;</span></div><div class="activity-row__meta">due 2026-12-01 · 261 days</div></div>)"
                    R"(<span class="car-status-mfk-ok">OK</span></a>)"),
            std::string::npos)
      << ok;
  EXPECT_NE(ok.find(R"(<div class="activity-row__title">Licence </div>)"), std::string::npos) << "no vehicle, no sub";
  // The chip class follows the state of the row. The ok row above has the accent class too, so ok
  // and awaiting share one chip.
  EXPECT_EQ(reminderIconChipClass("soon"), "icon-chip--service");
  EXPECT_EQ(reminderIconChipClass("overdue"), "icon-chip--repair");
  EXPECT_EQ(reminderIconChipClass("awaiting"), "icon-chip--accent");
}

// Two vehicles of anna: an overdue inspection, an overdue and a coming
// payment, a service interval well ahead and an inspection awaiting its
// convocation.
struct AppointmentsPage {
  // Members are destroyed in reverse order: the handler first, then the router and the pages it
  // leads to, and the database last, because the caches in the pages were made from its writer.
  ledger::testing::DB db;
  std::shared_ptr<live::Handlers> live = live::Handlers::Create({});
  std::unique_ptr<features::frame::Pages> pages;
  http::Router app;
  http::Handler handler;

  // A date n days from today as text. The page takes its day from the real clock, so fixed dates
  // would slide from soon to overdue as time passes.
  static std::string inDays(int64_t n) { return model::formatDate(model::addDays(model::truncateToDay(model::now()), n)); }

  AppointmentsPage() {
    db.car("c1", "anna");
    db.car("c2", "anna", "2024-01-02 10:00:00");
    db.must("UPDATE cars SET mfk_next_due = ?, model_year = 2019 WHERE id = 'c1'", inDays(-5));
    // Every 2 years from the last inspection of a 2015 car: 3 days past.
    auto last = model::addDateOverflow(model::addDays(model::truncateToDay(model::now()), -3), -2, 0, 0);
    // c2 is given no mfk_next_due, so its due date has to come from this last inspection. Although
    // that day is past, the row counts as awaiting, not overdue.
    db.must("UPDATE cars SET mfk_last_date = ?, model_year = 2015 WHERE id = 'c2'", model::formatDate(last));
    db.must("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) VALUES "
            "('rc1', 'c1', 'insurance', 80, 'month', ?)",
            inDays(10));
    // A weekly charge last confirmed ten days ago has let a payment day go by, which makes this
    // the overdue payment.
    db.must("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date, last_confirmed_date) "
            "VALUES ('rc2', 'c2', 'tax', 20, 'week', ?, ?)",
            inDays(-100), inDays(-10));
    db.must("INSERT INTO service_intervals (id, car_id, item, every_months, next_due_date) VALUES "
            "('si1', 'c1', 'brake_fluid', 24, ?)",
            inDays(60));
    features::frame::PageDeps d{.caches = ledger::MakeCaches(db.writer)};
    auto sections = std::make_shared<ledger::SectionTable>();
    sections->add({.view = "termine",
                   .position = 60,
                   .paths = {"/termine"},
                   .render = [](web::Html& h, const ledger::SectionData& s) {
                     AppointmentsSection(h, *s.req, *s.vehicles, {}, model::now(), "dokumente");
                   }});
    d.sections = sections;
    // The dependencies are moved away here, so the section table has to be set before this line.
    pages = std::make_unique<features::frame::Pages>(live, std::move(d));
    pages->Register(app);
    // The middleware wraps the router so that the profile's preferences apply before the section
    // is rendered. The inner lambda keeps a pointer to this fixture, which must therefore stay
    // where it was built.
    handler = reminderPrefsMiddleware(*db.writer, auth::ProfileIDFromCtx)(
        [this](http::Request& req, http::ResponseWriter& w) { app.serve(req, w); });
  }
  std::string get() {
    http::Request req;
    req.method = "GET";
    req.path = req.routePath = "/termine";
    // The middleware asks the request context for the profile, so anna has to be set before the
    // handler runs.
    auth::setProfileInCtx(req, auth::Profile{.ID = "anna"});
    ledger::testing::Recorder w;
    handler(req, w);
    EXPECT_EQ(w.status(), 200);
    return w.body;
  }
};

// The row titles in page order.
std::vector<std::string> titles(const std::string& body) {
  std::vector<std::string> out;
  const std::string open = R"(<div class="activity-row__title">)";
  for (auto p = body.find(open); p != std::string::npos; p = body.find(open, p + 1)) {
    auto start = p + open.size();
    // A title ends where the span with the vehicle's name starts. Each row here belongs to a
    // vehicle; a title without that span would run on into later markup.
    out.push_back(body.substr(start, body.find(" <span", start) - start));
  }
  return out;
}

TEST(AppointmentsPage, ListsRowsInOrderAndCountsTheOpenOnes) {
  AppointmentsPage f;
  std::string body = f.get();
  // Overdue and soon first, then the inspection awaiting its convocation,
  // which is open too, then the rest.
  EXPECT_EQ(titles(body),
            (std::vector<std::string>{"MFK", "Steuern – Zahlung", "Versicherung – Zahlung", "MFK", "Bremsflüssigkeit"}))
      << body;
  EXPECT_NE(body.find(R"(<span class="termine-open-badge">4 offen</span>)"), std::string::npos);
  // Searches backwards from the awaiting badge to the start of its own row, because the class name
  // stands near the row's end.
  auto row = body.rfind(R"(<a class="activity-row")", body.find("car-status-mfk-awaiting"));
  std::string awaiting = body.substr(row, body.find("</a>", row) - row);
  EXPECT_NE(awaiting.find("icon-chip icon-chip--accent"), std::string::npos) << awaiting;
  EXPECT_NE(awaiting.find(R"(<span class="car-status-mfk-awaiting">Aufgebot ausstehend</span>)"), std::string::npos);
  EXPECT_NE(awaiting.find("href=\"/fahrzeug/c2\""), std::string::npos);
}

TEST(AppointmentsPage, ProfileSettingsSwitchKindsOff) {
  AppointmentsPage f;
  f.db.setting("anna", "remind_payment", "false");
  std::string body = f.get();
  EXPECT_EQ(titles(body), (std::vector<std::string>{"MFK", "MFK", "Bremsflüssigkeit"}));
  // Without payments the two charges leave both the list and the count: 4 open rows less 2. The
  // brake fluid row was never counted as open.
  EXPECT_NE(body.find(R"(<span class="termine-open-badge">2 offen</span>)"), std::string::npos);
  f.db.setting("anna", "remind_service", "false");
  f.db.setting("anna", "reminder_horizon_days", "90");
  body = f.get();
  EXPECT_EQ(titles(body), (std::vector<std::string>{"MFK", "MFK"}));
  // With payments back, the four open rows are two inspections and two charges; service stays off,
  // so the interval 60 days ahead does not become a fifth within the 90 days.
  f.db.setting("anna", "remind_payment", "true");
  body = f.get();
  EXPECT_NE(body.find(R"(<span class="termine-open-badge">4 offen</span>)"), std::string::npos)
      << "the payment 10 days ahead is soon within 90 days" << body;
}

}  // namespace
}  // namespace movantra::reminders
