/*
 * Checks the frame's pages and their "carlist" stream region from the request or tab state down to
 * the HTML, over a migrated database and with section renderers that print what they were given. A
 * test joins a Garage, a table from namedSections and a Pages object, then serves a request
 * through a router or renders the region on a Stream, and searches the output for the printed
 * counts and ids. The region is there once Pages is constructed, so only tests that use a router
 * call Register. Tests that count renders fix when output is shared: equal inputs share one
 * render, a changed input or a write forces another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <thread>

#include "auth/local_auth.hpp"
#include "features/frame/pages.hpp"
#include "features/journal/tab_slot.hpp"
#include "features/ledger/caches.hpp"
#include "features/ledger/fixture.hpp"
#include "fixture.hpp"
#include "http/routematcher.hpp"
#include "features/ledger/sections.hpp"
#include "ui/ui.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"

namespace movantra::live {
namespace {

using features::frame::buildCarNav;
using features::frame::captureCarContext;
using features::frame::MainContent;
using features::frame::PageDeps;
using features::frame::Pages;
using testing::RecordingWriter;
namespace ledger = features::ledger;
using ledger::localYear;
using ledger::parseYear;
using ledger::Section;
using ledger::SectionData;
using ledger::SectionTable;

// A migrated database with two profiles and their cars ("p1" has A and B,
// "p2" has C), which the pages read through the program's fleet cache
// (ledger::MakeCaches): its read, its list order and its write generations.
// Without a car cache the car page's region shows the profile's fleet.
struct Garage {
  ledger::testing::DB db;
  Garage() {
    // The id doubles as the profile's name.
    for (const char* p : {"p1", "p2"}) db.must("INSERT INTO profiles (id, name) VALUES (?, ?)", p, std::string(p));
    db.car("A", "p1");
    db.car("B", "p1");
    db.car("C", "p2");
  }
  // Takes the fleet cache alone out of the full set and leaves the others at their defaults.
  // MakeCaches runs anew on each call, so the result belongs to the Pages it is handed to.
  ledger::Caches caches() const { return {.fleet = ledger::MakeCaches(db.writer).fleet}; }
  // A write, as another tab's.
  void add(const std::string& carID, const std::string& profile) { db.car(carID, profile); }
  // The test tells no cache about the delete; a page shows it only because the fleet cache follows
  // the writes to the database.
  void remove(const std::string& carID) { db.must("DELETE FROM cars WHERE id = ?", carID); }
  // A write after which every read of the vehicles fails.
  void breakReads() { db.must("ALTER TABLE cars RENAME TO cars_gone"); }
};

// A record with no database behind it, for the tests that call the section functions directly. By
// default it is the viewer's own car and not the primary one.
model::CarAnalysis car(std::string id, std::string role = "owner", bool primary = false) {
  model::CarAnalysis a;
  a.Car.ID = std::move(id);
  a.Car.IsPrimary = primary;
  a.ViewerRole = std::move(role);
  return a;
}

// Each component names itself and what it was given.
ledger::SectionComponent named(std::string name) {
  // The name is captured by value because the component outlives this call. A render reads like
  // "detail cars=2 year=0 car=B"; the car part is left off when d.car is null, but d.vehicles is
  // dereferenced unchecked and has to be set.
  return [name](web::Html& h, const SectionData& d) {
    h.el("section", {{"id", name}},
         name + " cars=" + std::to_string(d.vehicles->size()) + " year=" + std::to_string(d.year) +
             (d.car ? " car=" + d.car->Car.ID : std::string()));
  };
}

// The program's sections with named renderers: the overview is the
// fallback with the current year, the car page reads one car and names its
// absence, the comparison and the analyses read their chart.
std::shared_ptr<SectionTable> namedSections(std::function<void(Section&)> change = {}) {
  auto t = std::make_shared<SectionTable>();
  // Builds a query function that replaces a chart outside the list by the first one: "wert" on
  // /vergleich becomes "kosten". The list must not be empty, since front() is taken from it.
  auto chartOr = [](std::initializer_list<std::string_view> charts, bool withYear) {
    // The list is copied into a vector owned by the returned lambda, because the array behind an
    // initializer_list would be gone when a request comes in. The string views may stay views:
    // they point at literals.
    return [charts = std::vector<std::string_view>(charts), withYear](http::Request& req, http::ResponseWriter&) {
      std::string chart = web::queryParam(req.rawQuery, "chart");
      if (std::find(charts.begin(), charts.end(), chart) == charts.end()) chart = std::string(charts.front());
      // Without withYear the year is 0 whatever the request says. With it, a year that is refused,
      // such as 1899, gives 0 as well.
      return ledger::SectionQuery{.chart = chart,
                                  .year = withYear ? parseYear(web::queryParam(req.rawQuery, "year"), 0) : 0};
    };
  };
  std::vector<Section> sections{
      {.view = "uebersicht",
       .position = 10,
       .paths = {"/", "/uebersicht"},
       .render = named("cockpit"),
       .fallback = true,
       .currentYearByDefault = true,
       .query =
           [](http::Request& req, http::ResponseWriter&) {
             // Unlike chartOr, this takes any chart as it stands, and a refused or absent year
             // becomes the current one instead of 0.
             return ledger::SectionQuery{.chart = web::queryParam(req.rawQuery, "chart"),
                                         .year = parseYear(web::queryParam(req.rawQuery, "year"), localYear())};
           }},
      {.view = "fahrzeuge", .position = 20, .paths = {"/fahrzeuge"}, .render = named("list")},
      {.view = "fahrzeug-detail",
       .position = 30,
       .paths = {"/fahrzeug/{id}"},
       .reads = ledger::SectionReads::OneCar,
       .render = [detail = named("detail"), notFound = named("notfound")](
                     web::Html& h, const SectionData& d) { (d.car ? detail : notFound)(h, d); }},
      {.view = "vergleich",
       .position = 40,
       .paths = {"/vergleich"},
       .render = named("vergleich"),
       .query = chartOr({"kosten", "km", "besitzdauer"}, false)},
      {.view = "auswertungen",
       .position = 50,
       .paths = {"/auswertungen"},
       .render = named("auswertungen"),
       .query = chartOr({"kosten", "wert", "nutzung", "historie"}, true)},
      {.view = "termine", .position = 60, .paths = {"/termine"}, .render = named("termine")},
      {.view = "dokumente", .position = 70, .paths = {"/dokumente"}, .render = named("dokumente")},
  };
  for (auto& s : sections) {
    // The hook runs before the section is moved into the table, the last moment at which it can be
    // changed. It is called for each section and picks its own by the view.
    if (change) change(s);
    t->add(std::move(s));
  }
  // Takes the place of a section when there are no vehicles. The car page is not replaced: the
  // first case below expects its notfound with cars=0, while the comparison with no vehicles gives
  // "empty".
  t->setNoVehicles(named("empty"));
  return t;
}

TEST(MainContent, PicksTheSectionOfTheView) {
  std::vector<model::CarAnalysis> none, one{car("A")}, two{car("A"), car("B")};
  // Worked out with the C library and not with localYear, so that the program's own current year
  // is checked against a second source. tm_year counts from 1900.
  const int thisYear = [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_year + 1900;
  }();
  struct Case {
    std::string view;
    const std::vector<model::CarAnalysis>* cars;
    std::string carID;
    int year;
    // A part of the output to search for, not the whole of it; a bare "notfound" leaves the count
    // and the year open.
    std::string want;
  };
  // The view "something" is in no section and goes to the fallback. Year 0 means not set: the
  // overview turns it into the current year because it asks for that, while the analyses print
  // year=0.
  const Case cases[] = {
      {"fahrzeug-detail", &none, "A", 0, "notfound cars=0"},
      {"fahrzeug-detail", &two, "B", 0, "detail cars=2 year=0 car=B"},
      {"fahrzeug-detail", &two, "", 0, "notfound"},
      {"fahrzeug-detail", &two, "Z", 0, "notfound"},
      {"vergleich", &one, "", 0, "vergleich cars=1"},
      {"vergleich", &none, "", 0, "empty cars=0"},
      {"uebersicht", &one, "", 0, "cockpit cars=1 year=" + std::to_string(thisYear)},
      {"uebersicht", &one, "", 2020, "cockpit cars=1 year=2020"},
      {"something", &one, "", 2021, "cockpit cars=1 year=2021"},
      {"fahrzeuge", &two, "", 0, "list cars=2"},
      {"termine", &one, "", 0, "termine"},
      {"dokumente", &one, "", 0, "dokumente"},
      {"auswertungen", &one, "", 0, "auswertungen cars=1 year=0"},
  };
  auto sections = namedSections();
  for (const auto& c : cases) {
    views::CarOrder comparison;
    SectionData d{.view = c.view, .vehicles = c.cars, .comparison = &comparison, .carID = c.carID, .year = c.year};
    web::Html h;
    // Only carID was given, so MainContent looks the car up among the vehicles: "B" is found in A
    // and B, while "Z" and the empty id leave d.car null.
    MainContent(h, *sections, d);
    const std::string& out = h.str();
    EXPECT_TRUE(out.starts_with("<main id=\"carlist\">")) << out;
    EXPECT_TRUE(out.ends_with("</main>")) << out;
    EXPECT_NE(out.find(c.want), std::string::npos) << c.view << ": " << out;
  }
  // Sections not built in yet leave an empty section inside the same main.
  web::Html h;
  views::CarOrder comparison;
  // With an empty table there is no fallback to take over either, so the view's name goes into
  // data-view and the section has no content.
  MainContent(h, SectionTable{}, {.view = "fahrzeuge", .vehicles = &one, .comparison = &comparison});
  EXPECT_EQ(h.str(),
            R"(<main id="carlist"><section class="section section--empty" data-view="fahrzeuge"></section></main>)");
}

TEST(Sections, YearsTitlesAndCaptureChoice) {
  // The second argument is what a refused year becomes. 1900 is the first year accepted: 1899
  // gives the fallback 2026, as does text that is no number.
  EXPECT_EQ(parseYear("2200", 2026), 2200);
  EXPECT_EQ(parseYear("1899", 2026), 2026);
  EXPECT_EQ(parseYear("abc", 2026), 2026);
  EXPECT_EQ(parseYear("", 0), 0);
  EXPECT_EQ(parseYear("1900", 0), 1900);

  std::vector<model::CarAnalysis> cars{car("V", "viewer", true), car("E", "editor"), car("O", "owner", true),
                                       car("P", "owner", true)};
  // V is primary too, but with the viewer role it is neither offered nor chosen. That leaves O and
  // P as primary cars, of which the later one in the list wins.
  auto c = captureCarContext(cars, "");
  ASSERT_EQ(c.cars.size(), 3u) << "a viewer's vehicle is not offered";
  EXPECT_EQ(c.cars[0].first, "E");
  EXPECT_EQ(c.selected, "P") << "the last primary vehicle";
  EXPECT_EQ(captureCarContext(cars, "E").selected, "E");
  // Asking for a car that is not offered counts as not asking: the choice falls back to the
  // primary car.
  EXPECT_EQ(captureCarContext(cars, "V").selected, "P");
  // Without a primary car an offered one is still selected, and with no cars at all the selection
  // is empty.
  EXPECT_EQ(captureCarContext({car("X", "editor")}, "").selected, "X");
  EXPECT_EQ(captureCarContext({}, "").selected, "");
}

// The pages behind a router, built anew for each test that uses it. garage is declared before
// pages, so the database outlives the pages that read from it.
struct PageFixture {
  std::shared_ptr<Handlers> live = Handlers::Create({});
  Garage garage;
  std::unique_ptr<Pages> pages;
  std::shared_ptr<http::Router> app = std::make_shared<http::Router>();

  PageFixture() {
    PageDeps d{.sections = namedSections(), .caches = garage.caches()};
    pages = std::make_unique<Pages>(live, std::move(d));
    pages->Register(*app);
  }
  // Serves one GET as the given profile, without a socket. The target is split at the question
  // mark into the path and the raw query. The default profile p1 has the cars A and B, hence the
  // "cars=2" in the cases below.
  std::pair<int, std::string> get(std::string target, std::string profile = "p1") {
    http::Request req;
    req.method = "GET";
    auto q = target.find('?');
    req.path = req.routePath = target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
    auth::setProfileInCtx(req, auth::Profile{.ID = profile});
    RecordingWriter w;
    app->serve(req, w);
    return {w.status(), w.body()};
  }
};

TEST(Pages, RenderTheFrameAroundTheSection) {
  PageFixture f;
  struct Case {
    std::string target, section, signalsPart;
  };
  // The second case stops at "year": because the overview replaces 1899 by the current year, which
  // changes. "km" is a chart of the comparison but not of the analyses, so there it becomes
  // "kosten".
  const Case cases[] = {
      {"/", "cockpit cars=2", R"("view":"uebersicht","chart":"")"},
      {"/uebersicht?year=1899", "cockpit", R"("detailTab":"overview","year":)"},
      {"/fahrzeuge", "list cars=2", R"("view":"fahrzeuge","chart":"","detailTab":"overview","year":0)"},
      {"/vergleich?chart=wert", "vergleich", R"("view":"vergleich","chart":"kosten")"},
      {"/auswertungen?chart=km&year=1899", "auswertungen cars=2 year=0",
       R"("chart":"kosten","detailTab":"overview","year":0)"},
      {"/auswertungen?year=2024", "auswertungen cars=2 year=2024", R"("year":2024)"},
      {"/termine", "termine", R"("view":"termine")"},
      {"/dokumente", "dokumente", R"("view":"dokumente")"},
  };
  std::set<std::string> tabIDs;
  for (const auto& c : cases) {
    auto [status, body] = f.get(c.target);
    EXPECT_EQ(status, 200) << c.target;
    EXPECT_NE(body.find("<main id=\"carlist\">"), std::string::npos) << c.target;
    EXPECT_NE(body.find(c.section), std::string::npos) << c.target;
    // The page opens its stream for the region named carlist, the name the region tests below look
    // up. The single quotes appear as entities.
    EXPECT_NE(body.find("@get(&#39;/api/sse?region=carlist&#39;, {headers:"), std::string::npos)
        << c.target << body.substr(0, 400);
    std::string sigs = i18n::escapeHTML(c.signalsPart);
    EXPECT_NE(body.find(sigs), std::string::npos) << c.target << " wants " << sigs;
    auto at = body.find(i18n::escapeHTML(R"({"tabId":")"));
    // Has to be an ASSERT: substr with npos as its start would throw.
    ASSERT_NE(at, std::string::npos) << c.target;
    // The 60 characters begin at the escaped start of the signals and reach into the tab's id.
    // Equal ids would fold into one entry, and the set would end up smaller than the number of
    // cases.
    tabIDs.insert(body.substr(at, 60));
  }
  EXPECT_EQ(tabIDs.size(), std::size(cases)) << "every render is a new tab";

  // A profile without cars, here one that was not even inserted, is no error and gets the
  // no-vehicles section.
  auto empty = f.get("/fahrzeuge", "nobody");
  EXPECT_NE(empty.second.find("empty cars=0"), std::string::npos);

  // Comes last because the vehicles cannot be read after it. The requests above have already read
  // p1's fleet, so the 500 also shows that an earlier list is not served once the database has
  // changed.
  f.garage.breakReads();
  EXPECT_EQ(f.get("/fahrzeuge"), (std::pair<int, std::string>{500, "Internal server error"}));
}

TEST(Pages, OverviewAppliesAPendingPrefillFirst) {
  PageFixture f;
  std::vector<std::string> calls;
  // Rebuilt with the prefill hook: it adds a vehicle before the read.
  PageDeps d{.caches = f.garage.caches()};
  // The hook keeps references to calls and f. Both are declared before pages, so they are still
  // there when it is destroyed.
  d.sections = namedSections([&](Section& s) {
    if (s.view != "uebersicht") return;
    // Wraps the section's own query function. The capture copies the old function before s.query
    // is overwritten; a wrapper that read s.query later would call itself.
    s.query = [&, query = s.query](http::Request& req, http::ResponseWriter& w) {
      if (const auto* p = auth::ProfileFromCtx(req)) {
        calls.emplace_back(p->ID);
        // This write falls before the page reads the vehicles, so p1 then has A, B and NEW and the
        // page prints cars=3. A read ahead of the query function would print cars=2.
        f.garage.add("NEW", p->ID);
      }
      return query(req, w);
    };
  });
  // The fixture's own pages and router are not used here; these share its handlers and its garage.
  Pages pages(f.live, std::move(d));
  http::Router app;
  pages.Register(app);
  auto get = [&](std::string target, bool withProfile) {
    http::Request req;
    req.method = "GET";
    req.path = req.routePath = target;
    if (withProfile) auth::setProfileInCtx(req, auth::Profile{.ID = "p1"});
    RecordingWriter w;
    app.serve(req, w);
    return w.body();
  };
  EXPECT_NE(get("/uebersicht", true).find("cockpit cars=3"), std::string::npos);
  EXPECT_EQ(calls, std::vector<std::string>{"p1"});
  get("/fahrzeuge", true);
  get("/", false);
  EXPECT_EQ(calls.size(), 1u) << "only the overview, and only with a profile";
}

TEST(Pages, CarlistRegionRendersTheTabsSection) {
  PageFixture f;
  RecordingWriter w;
  web::SSE sse(w);
  // Drops whatever opening the stream has written, so that the body holds the region's output
  // alone.
  w.clear();
  // The region renders from this state and not from a request: profile, view and car id take the
  // place of the login and the path.
  TabState tab;
  tab.profileID = "p1";
  tab.view = "fahrzeug-detail";
  tab.carID = "B";
  // Set only to be cleared: the check after the render reads it from this same tab, on which the
  // stream works directly.
  tab.uplCards = 5;
  class NoText final : public web::Text {
   public:
    std::string T(std::string_view k) const override { return std::string(k); }
  } text;
  Stream s(sse, tab, *f.live, text, Context::WithCancel());
  ASSERT_TRUE(f.live->regions().find("carlist")->render(s));
  EXPECT_NE(w.body().find("data: fragments <main id=\"carlist\"><section id=\"detail\">detail cars=2 year=0 car=B"),
            std::string::npos)
      << w.body();
  EXPECT_FALSE(tab.uplCards.has_value()) << "upload cards start anew after a carlist render";

  // deleted in another tab
  f.garage.remove("A");
  f.garage.remove("B");
  w.clear();
  ASSERT_TRUE(f.live->regions().find("carlist")->render(s));
  EXPECT_NE(w.body().find("notfound"), std::string::npos);
  f.garage.breakReads();
  // A failed read comes back as false, unlike an absent car, which renders the notfound section
  // and returns true.
  EXPECT_FALSE(f.live->regions().find("carlist")->render(s));
}

// One event reaching many open tabs: the region renders once for each
// distinct set of inputs (profile, language, view, view options), and again
// once the vehicles it shows are read anew.
TEST(Pages, CarlistRegionRendersOncePerDistinctInputs) {
  auto live = Handlers::Create({});
  int renders = 0;
  Garage garage;
  PageDeps d{.caches = garage.caches()};
  d.sections = namedSections([&](Section& s) {
    // Only these two views are counted; the others keep their named renderers. Both print the same
    // text, so the cases tell them apart by the count alone.
    if (s.view != "uebersicht" && s.view != "fahrzeuge") return;
    s.render = [&](web::Html& h, const SectionData& sd) {
      ++renders;
      h.el("section", {{"id", "cockpit"}},
           "cockpit " + sd.loc.locale() + " cars=" + std::to_string(sd.vehicles->size()));
    };
  });
  Pages pages(live, std::move(d));
  struct Tab {
    std::string profile, locale, view, sortField;
  };
  // Stands for one open tab with its own stream and state, rendered once. It returns what that tab
  // received, so a shared render can be checked to have reached each of them.
  auto render = [&](const Tab& t) {
    RecordingWriter w;
    web::SSE sse(w);
    w.clear();
    TabState tab;
    tab.profileID = t.profile;
    tab.view = t.view;
    tab.sortField = t.sortField;
    ui::LocText text{i18n::Localizer(t.locale)};
    Stream s(sse, tab, *live, text, Context::WithCancel());
    EXPECT_TRUE(live->regions().find("carlist")->render(s));
    return w.body();
  };
  const Tab base{"p1", "de", "uebersicht", "all_in"};
  std::vector<std::thread> tabs;
  std::vector<std::string> bodies(8);
  // Eight tabs with equal inputs ask at the same time, and a single render has to serve them all.
  // bodies has its full size before the first thread starts and each thread writes its own
  // element, so it needs no lock; i is captured by value for the same reason.
  for (size_t i = 0; i < bodies.size(); ++i) tabs.emplace_back([&, i] { bodies[i] = render(base); });
  for (auto& t : tabs) t.join();
  EXPECT_EQ(renders, 1);
  for (const auto& b : bodies) EXPECT_NE(b.find("cockpit de cars=2"), std::string::npos) << b;

  // renders is the running total after a row, so the order of the rows matters. The first row
  // repeats what the threads rendered and stays at 1; the last repeats the French tab of the
  // second row and stays at 5, which shows that earlier renders are kept beside newer ones.
  const struct {
    Tab tab;
    int renders;
  } cases[] = {
      {base, 1},
      {{"p1", "fr", "uebersicht", "all_in"}, 2},
      {{"p2", "de", "uebersicht", "all_in"}, 3},
      {{"p1", "de", "fahrzeuge", "all_in"}, 4},
      {{"p1", "de", "uebersicht", "total_cost"}, 5},
      {{"p1", "fr", "uebersicht", "all_in"}, 5},
  };
  for (const auto& c : cases) {
    render(c.tab);
    EXPECT_EQ(renders, c.renders) << c.tab.profile << " " << c.tab.locale << " " << c.tab.view << " "
                                  << c.tab.sortField;
  }
  // A write: the vehicles are read anew, and the region with them.
  garage.remove("B");
  // base was rendered before and nothing in the tab has changed, but without B the fleet is A
  // alone. The text must say cars=1, and the total goes from 5 to 6.
  EXPECT_NE(render(base).find("cockpit de cars=1"), std::string::npos);
  EXPECT_EQ(renders, 6);
}

// A slot of a feature that exists only here: the region must be keyed by
// every slot a tab holds, not by a list of the slots known to the engine.
struct ProbeSlot final : TabSlot {
  std::string value;
  // Adds the value to the key under which a render is shared. If the slot left it out, the tabs
  // with "x" and "y" would get the same output.
  void appendKey(std::string& key) const override { key += value; }
};

// Two tabs that differ in one thing the region is made of, a field of the
// tab or of a slot, each get a render of their own; two equal tabs share one.
TEST(Pages, CarlistRegionKeyNamesEveryTabFieldAndSlot) {
  using features::journal::JournalSlot;
  struct Case {
    std::string field;
    // Changes one thing in a tab that base has filled. The locale is passed beside the tab because
    // it belongs to the stream's text, not to TabState.
    std::function<void(TabState&, std::string& locale)> flip;
  };
  // Each flip has to give a value other than the one in base, or the render is shared and the case
  // fails. base does not set the two sort directions, so their flips rely on the defaults of
  // TabState: not descending for sortDesc, descending for listSortDesc.
  const Case cases[] = {
      {"profile", [](TabState& t, std::string&) { t.profileID = "p2"; }},
      {"locale", [](TabState&, std::string& locale) { locale = "fr"; }},
      {"view", [](TabState& t, std::string&) { t.view = "fahrzeuge"; }},
      {"car", [](TabState& t, std::string&) { t.carID = "B"; }},
      {"chart", [](TabState& t, std::string&) { t.chart = "km"; }},
      {"detail tab", [](TabState& t, std::string&) { t.detailTab = "journal"; }},
      {"year", [](TabState& t, std::string&) { t.year = 2024; }},
      {"sort field", [](TabState& t, std::string&) { t.sortField = "total_cost"; }},
      {"sort direction", [](TabState& t, std::string&) { t.sortDesc = true; }},
      {"list sort field", [](TabState& t, std::string&) { t.listSortField = "buy_date"; }},
      {"list sort direction", [](TabState& t, std::string&) { t.listSortDesc = false; }},
      {"toggle switched", [](TabState& t, std::string&) { t.toggles["seg_capital"] = false; }},
      {"toggle added", [](TabState& t, std::string&) { t.toggles["seg_running"] = true; }},
      {"AI switched off", [](TabState& t, std::string&) { t.ai.Enabled = false; }},
      {"AI key absent", [](TabState& t, std::string&) { t.ai.KeyPresent = false; }},
      {"AI provider", [](TabState& t, std::string&) { t.ai.Provider.ID = "other"; }},
      {"editing entry", [](TabState& t, std::string&) { t.slots.get<JournalSlot>().editingEntryID = "E1"; }},
      {"energy year opened",
       [](TabState& t, std::string&) { t.slots.get<JournalSlot>().openEnergyYears.insert("A:2022"); }},
      {"energy year closed", [](TabState& t, std::string&) { t.slots.get<JournalSlot>().openEnergyYears.clear(); }},
      {"test-only slot", [](TabState& t, std::string&) { t.slots.get<ProbeSlot>().value = "y"; }},
  };
  // The starting tab for each case. One energy year is open, so that one flip can add a second and
  // another can clear the set. A new field that shapes the region needs a value here and a flip
  // above.
  const auto base = [](TabState& t) {
    t.profileID = "p1";
    t.view = "uebersicht";
    t.carID = "A";
    t.chart = "kosten";
    t.detailTab = "overview";
    t.year = 2025;
    t.sortField = "all_in";
    t.listSortField = "km_driven";
    t.toggles = {{"seg_capital", true}};
    t.ai = {.Enabled = true, .KeyPresent = true, .Provider = {.ID = "mistral"}};
    t.slots.get<JournalSlot>().openEnergyYears = {"A:2023"};
    t.slots.get<ProbeSlot>().value = "x";
  };
  // One garage serves all cases. Nothing writes to it, so a second render can come only from the
  // flip.
  Garage garage;
  for (const auto& c : cases) {
    // New handlers and pages for each case, so that none finds a render kept from the case before
    // and the count starts at 0.
    auto live = Handlers::Create({});
    int renders = 0;
    PageDeps d{.caches = garage.caches()};
    d.sections = namedSections([&](Section& s) {
      // All sections get the counting renderer, because the view flip leads to another section
      // than base. The profile flip is counted too, as p2 has a car; without one, the uncounted
      // no-vehicles section would be shown.
      s.render = [&](web::Html& h, const SectionData&) {
        ++renders;
        h.el("section", {{"id", "counted"}}, std::to_string(renders));
      };
    });
    Pages pages(live, std::move(d));
    // Builds writer, tab and stream afresh on each call, so two renders are shared because their
    // inputs are equal and not because they use the same objects.
    const auto render = [&](bool flipped) {
      RecordingWriter w;
      web::SSE sse(w);
      TabState tab;
      std::string locale = "de";
      base(tab);
      if (flipped) c.flip(tab, locale);
      ui::LocText text{i18n::Localizer(locale)};
      Stream s(sse, tab, *live, text, Context::WithCancel());
      EXPECT_TRUE(live->regions().find("carlist")->render(s)) << c.field;
    };
    render(false);
    render(false);
    EXPECT_EQ(renders, 1) << c.field << ": two equal tabs share one render";
    render(true);
    EXPECT_EQ(renders, 2) << c.field << ": a tab that differs in it renders on its own";
  }
}

}  // namespace
}  // namespace movantra::live
