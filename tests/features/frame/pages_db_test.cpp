// The section pages on a migrated database file, through the read side.
#include <gtest/gtest.h>

#include "features/ledger/fixture.hpp"
#include "auth/local_auth.hpp"
#include "features/frame/pages.hpp"
#include "features/ledger/caches.hpp"
#include "features/ledger/queries.hpp"
#include "http/routematcher.hpp"
#include "features/ledger/sections.hpp"
#include "menu.hpp"

namespace movantra::live {
namespace {

namespace ledger = features::ledger;
using features::frame::buildCarNav;
using features::frame::PageDeps;
using features::frame::Pages;
using ledger::CarDetailTab;
using ledger::SectionData;
using ledger::SectionReads;
using ledger::SectionTable;

// A small running program for a test: database, stream handlers, pages and router, wired once in
// the constructor and then asked through get. Members are destroyed in reverse order, so the
// router and the pages go before the handlers and the database they were built on.
struct DBPages {
  ledger::testing::DB db;
  std::shared_ptr<Handlers> live = Handlers::Create({});
  std::unique_ptr<Pages> pages;
  http::Router app;

  DBPages() {
    db.car("c-anna", "anna");
    db.car("c-ben", "ben");
    // The pages read through the program's caches.
    PageDeps d{.caches = ledger::MakeCaches(db.writer)};
    // The car page with two tabs, an empty section for a car found, and the
    // not-found mark otherwise.
    auto sections = std::make_shared<SectionTable>();
    // The car page is the one section in this table. /papiere is not here, so the route that the
    // first test asks for comes from Pages itself.
    sections->add({.view = "fahrzeug-detail",
                   .position = 30,
                   .paths = {"/fahrzeug/{id}"},
                   .titleKey = "wizard.step.vehicle",
                   .menu = "fahrzeuge",
                   .reads = SectionReads::OneCar,
                   .render =
                       [](web::Html& h, const SectionData& d) {
                         // A null car stands both for an id that does not exist and for a car the
                         // profile has no role on. Both end in this mark, which the tests search
                         // for.
                         if (!d.car) {
                           h.el("div", {{"class", "NOTFOUND"}});
                           return;
                         }
                         h.el("section", {{"class", "section section--empty"}, {"data-view", d.view}});
                       },
                   .carTabs =
                       [](const model::CarAnalysis&) {
                         return std::vector<CarDetailTab>{
                             {.ID = "overview", .Icon = "car", .LabelKey = "nav.uebersicht"},
                             {.ID = "journal", .Icon = "book", .LabelKey = "fahrzeuge.title", .Count = 3}};
                       }});
    // The same two ids that carTabs above hands out; keep both lists in step when a tab is added.
    sections->setCarTabs({"overview", "journal"});
    d.sections = sections;
    movantra::testing::installMenu();
    // d is moved from here, so each dependency has to be set before this line.
    pages = std::make_unique<Pages>(live, std::move(d));
    pages->Register(app);
  }
  // Serves one GET through the router without a socket. The target is cut at the first question
  // mark: "/fahrzeug/c-anna?tab=journal" gives the path "/fahrzeug/c-anna" and the raw query
  // "tab=journal". The profile is put straight into the request context, in place of a login.
  std::pair<int, std::string> get(std::string target, std::string profile = "anna") {
    http::Request req;
    req.method = "GET";
    auto q = target.find('?');
    // Without a question mark q is npos, and substr takes the whole target.
    req.path = req.routePath = target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
    auth::setProfileInCtx(req, auth::Profile{.ID = profile});
    ledger::testing::Recorder w;
    app.serve(req, w);
    return {w.status(), w.body};
  }
};

TEST(PagesOnDB, PapiereIsADocumentOfItsOwn) {
  DBPages f;
  auto [status, body] = f.get("/papiere");
  EXPECT_EQ(status, 200);
  // The prefix ends with the closing bracket of the html tag, so an attribute added to the tag
  // fails here. The framed car page further down is checked without that bracket.
  EXPECT_TRUE(body.starts_with("<!doctype html><html lang=\"de\">")) << body.substr(0, 200);
  EXPECT_NE(body.find("<title>Papiere \u2013 Movantra</title>"), std::string::npos) << body;
  EXPECT_NE(body.find("data-view=\"papiere\""), std::string::npos) << "the papers show their empty state";
  EXPECT_EQ(body.find("carlist"), std::string::npos) << "no frame, no live stream";
  EXPECT_EQ(body.find("tabId"), std::string::npos) << "no signals";
  EXPECT_TRUE(body.ends_with("</body></html>"));
}

TEST(PagesOnDB, CarPageChecksTheRoleFirst) {
  DBPages f;
  struct Case {
    std::string target, profile;
    bool found;
  };
  const Case cases[] = {
      {"/fahrzeug/c-ben", "anna", false},  // another profile's car
      {"/fahrzeug/missing", "anna", false},
      {"/fahrzeug/c-ben", "ben", true},
      {"/fahrzeug/c-anna", "anna", true},
  };
  for (const auto& c : cases) {
    auto [status, body] = f.get(c.target, c.profile);
    // A car without a role is not among the profile's vehicles: the normal
    // page with the not-found section, no error status.
    EXPECT_EQ(status, 200) << c.target << " as " << c.profile;
    // One line checks presence and absence: for c-ben as anna the mark is found and !found is
    // true, for c-ben as ben both sides are false.
    EXPECT_EQ(body.find("NOTFOUND") != std::string::npos, !c.found) << c.target << " as " << c.profile;
  }
  // anna has already asked for this car and got the mark, so the new role must be seen although
  // the pages read through caches that have served her before.
  f.db.share("c-ben", "anna", "viewer");
  EXPECT_EQ(f.get("/fahrzeug/c-ben").second.find("NOTFOUND"), std::string::npos) << "a share gives a role";
}

TEST(PagesOnDB, CarPageRendersTheFrameWithTheCarsTabs) {
  DBPages f;
  // The section has no query function of its own, yet chart and tab must still reach the signals
  // checked below.
  auto [status, body] = f.get("/fahrzeug/c-anna?tab=journal&chart=km");
  ASSERT_EQ(status, 200);
  EXPECT_TRUE(body.starts_with("<!doctype html><html lang=\"de\"")) << body.substr(0, 200);
  // The vehicle title's message comes with the vehicle wizard's catalogue.
  ui::LocText de(i18n::FromCtx(http::Request{}));
  EXPECT_NE(body.find("<title>" + i18n::escapeHTML(de.T("wizard.step.vehicle")) + " \u2013 Movantra</title>"),
            std::string::npos);
  // The section has to follow main directly; anything the frame put between the two would fail
  // here.
  EXPECT_NE(body.find("<main id=\"carlist\"><section class=\"section section--empty\" data-view=\"fahrzeug-detail\">"),
            std::string::npos);
  EXPECT_NE(body.find("/fahrzeug/c-anna?tab=journal"), std::string::npos) << "the sub-navigation links to the tabs";
  EXPECT_NE(body.find("/fahrzeug/c-anna?tab=overview"), std::string::npos);
  // The signals stand in the page HTML-escaped, so the fragment is escaped in the same way. It
  // also fixes the order view, chart, detailTab.
  EXPECT_NE(body.find(i18n::escapeHTML(R"("view":"fahrzeug-detail","chart":"km","detailTab":"journal")")),
            std::string::npos);
  auto other = f.get("/fahrzeug/c-anna?tab=Journal");
  EXPECT_NE(other.second.find(i18n::escapeHTML(R"("detailTab":"overview")")), std::string::npos)
      << "an unknown tab falls back to the overview";
}

TEST(PagesOnDB, CarNavMarksTheActiveTab) {
  class Keys final : public web::Text {
   public:
    // The brackets tell a translated key from a raw one: "l2" must come out as "<l2>", while the
    // icon "i2" stays as given.
    std::string T(std::string_view k) const override { return "<" + std::string(k) + ">"; }
  } t;
  std::vector<CarDetailTab> tabs{{.ID = "overview", .Icon = "i1", .LabelKey = "l1"},
                                 {.ID = "wartung", .GroupKey = "g", .Icon = "i2", .LabelKey = "l2", .Count = 2}};
  auto nav = buildCarNav(t, "", tabs, "c1");
  ASSERT_EQ(nav.size(), 2u);
  // A tab without a group key keeps an empty group and is not looked up; a lookup would give "<>".
  EXPECT_EQ(nav[0].Group, "");
  EXPECT_EQ(nav[0].Href, "/fahrzeug/c1?tab=overview");
  EXPECT_TRUE(nav[0].Active) << "an empty tab counts as overview";
  EXPECT_EQ(nav[1].Group, "<g>");
  EXPECT_EQ(nav[1].Label, "<l2>");
  EXPECT_EQ(nav[1].Icon, "i2");
  EXPECT_EQ(nav[1].Count, 2);
  EXPECT_FALSE(nav[1].Active);
  EXPECT_TRUE(buildCarNav(t, "wartung", tabs, "c1")[1].Active);
}

}  // namespace
}  // namespace movantra::live
