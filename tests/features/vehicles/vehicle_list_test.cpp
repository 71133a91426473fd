// The vehicle list, its rows, the empty state and the header buttons, as
// components and on the "/fahrzeuge" page over a database file.
#include <gtest/gtest.h>

#include "auth/local_auth.hpp"
#include "ai/ai.hpp"
#include "features/vehicles/list_page.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/fixture.hpp"
#include "http/routematcher.hpp"
#include "features/frame/pages.hpp"
#include "features/ledger/caches.hpp"
#include "features/ledger/sections.hpp"

namespace movantra::features::vehicles {
namespace {

bool has(const std::string& html, std::string_view part) { return html.find(part) != std::string::npos; }
// Moves on by one character after each hit, so overlapping matches count too. The part is a plain
// substring: a longer class name that contains it is also counted.
size_t count(const std::string& html, std::string_view part) {
  size_t n = 0;
  for (size_t at = html.find(part); at != std::string::npos; at = html.find(part, at + 1)) ++n;
  return n;
}

// Fills just what a row needs to have a name and an icon. Everything else keeps its default, so a
// test states the fields it depends on.
model::CarAnalysis analysis(std::string id, std::string role) {
  model::CarAnalysis a;
  a.Car.ID = std::move(id);
  a.Car.Make = "VW";
  a.Car.Model = "Golf";
  a.Car.Category = "sedan";
  a.ViewerRole = std::move(role);
  return a;
}

std::string renderRow(const model::CarAnalysis& a, const CarRowOpts& o = {}) {
  web::Html h;
  CarRow(h, i18n::NewLocalizer("en"), a, o);
  return h.str();
}

TEST(CarRow, ButtonsAndSharedBadgeByRole) {
  // The flags are what each role should see. Editors get the primary and edit buttons but not
  // delete, viewers just the shared badge, and an empty role neither badge nor buttons.
  struct Case {
    std::string role;
    bool shared, primary, edit, del;
  };
  for (const Case& c : std::vector<Case>{{"owner", false, true, true, true},
                                         {"editor", true, true, true, false},
                                         {"viewer", true, false, false, false},
                                         {"", false, false, false, false}}) {
    std::string html = renderRow(analysis("c1", c.role));
    EXPECT_EQ(has(html, "car-badge-shared"), c.shared) << c.role;
    EXPECT_EQ(has(html, "car-action-btn--primary"), c.primary) << c.role;
    // The quotes of the action appear as &#39; because the attribute value is HTML-escaped.
    // Searching for the plain quote would find nothing.
    EXPECT_EQ(has(html, "@post(&#39;/api/cars/c1/edit&#39;)"), c.edit) << c.role << html;
    EXPECT_EQ(has(html, "btn--danger"), c.del) << c.role;
  }
  // For a car that is already primary the same button turns round: its class gains is-primary, its
  // title offers to unset, and it sends a delete to the primary route.
  auto primary = analysis("c1", "owner");
  primary.Car.IsPrimary = true;
  std::string html = renderRow(primary);
  EXPECT_TRUE(has(html, "car-action-btn--primary is-primary")) << html;
  EXPECT_TRUE(has(html, "title=\"Unset primary vehicle\""));
  EXPECT_TRUE(has(html, "@delete(&#39;/api/cars/c1/primary&#39;)"));
  EXPECT_TRUE(has(html, "Really delete vehicle “VW Golf”?"));
}

TEST(CarRow, NameStatusBadgesAndCost) {
  auto a = analysis("c1", "owner");
  // Year 0 and an empty nickname count as not given, so the title is make and model alone. Further
  // down, nickname and year 2019 give "Blitz" followed by "VW Golf (2019)" as the smaller part.
  a.Car.ModelYear = 0;
  a.Car.Nickname = "";
  a.KmDriven = 12345;
  a.YearsHeld = 2.25;
  a.Entries.resize(1);
  std::string html = renderRow(a);
  EXPECT_TRUE(has(html, "<span class=\"car-make\">VW</span> Golf</a>")) << html;
  // 2.25 lies halfway between two one-decimal results, so either rounding is accepted.
  EXPECT_TRUE(has(html, "12,345 km · 2.2 J.") || has(html, "12,345 km · 2.3 J.")) << html;
  EXPECT_TRUE(has(html, "car-status-owned\">Owned")) << html;
  EXPECT_TRUE(has(html, "car-row__journal\">1 Entry<")) << html;
  EXPECT_TRUE(has(html, "car-row__img--ph")) << "no photo: the category icon";
  EXPECT_FALSE(has(html, "cost-mini")) << "no cost: no cost block";
  EXPECT_FALSE(has(html, "car-badge-plate"));

  a.Car.Nickname = "Blitz";
  a.Car.ModelYear = 2019;
  a.Car.LicensePlate = "ZH 123";
  // The photo time becomes the version in the image address: midnight UTC on 2024-01-01 is
  // 1704067200 in Unix seconds. A newer photo thus gets a new address and is not served from an
  // old cache entry.
  a.Car.PhotoUpdatedAt = model::dateOf(2024, 1, 1);
  a.IsSold = a.ForSale = true;
  a.Car.MFKNextDue = model::dateOf(2020, 1, 1);
  // This callback returns a badge for whatever car it is given. Where the badge is missing below,
  // the row itself held it back because the car is sold, disposed of or has no inspection date.
  CarRowOpts o{.inspectionBadge = [](const model::Car&, const i18n::Localizer&) {
    return std::optional<InspectionBadge>(InspectionBadge{"car-status-mfk-overdue", "MFK overdue"});
  }};
  html = renderRow(a, o);
  EXPECT_TRUE(has(html, "Blitz <span class=\"car-row__submodel\">VW Golf (2019)</span>")) << html;
  EXPECT_TRUE(has(html, "car-status-sold\">Sold")) << "sold wins over for sale";
  EXPECT_FALSE(has(html, "car-status-mfk")) << "a sold car shows no inspection badge";
  EXPECT_TRUE(has(html, "src=\"/api/cars/c1/photo/thumb?v=1704067200\"")) << html;
  EXPECT_TRUE(has(html, "car-badge-plate ident\">ZH 123"));

  // ForSale is still set from above, so clearing IsSold alone brings out both the for-sale status
  // and the inspection badge.
  a.IsSold = false;
  html = renderRow(a, o);
  EXPECT_TRUE(has(html, "car-status-forsale"));
  EXPECT_TRUE(has(html, "<span class=\"car-status-mfk-overdue\">MFK overdue</span>")) << html;
  a.Car.MFKNextDue.reset();
  EXPECT_FALSE(has(renderRow(a, o), "car-status-mfk")) << "no inspection dates: no badge";

  // Scrapped without a sale entry: given up, not owned, and no inspection badge.
  a.ForSale = false;
  // The due date is put back so that the disposal is the one thing left that can suppress the
  // badge.
  a.Car.MFKNextDue = model::dateOf(2020, 1, 1);
  a.Car.DisposedAt = model::dateOf(2025, 6, 1);
  html = renderRow(a, o);
  EXPECT_TRUE(has(html, "car-status-sold\">Disposed")) << html;
  EXPECT_FALSE(has(html, "Owned"));
  EXPECT_FALSE(has(html, "car-status-mfk"));
}

TEST(CarList, SortBarCarriesTheViewOptions) {
  // The ids b, a, c are sorted in neither direction. Finding them in this order shows that the
  // component renders the cars as handed over and leaves sorting to its caller.
  std::vector<model::CarAnalysis> cars{analysis("b", "owner"), analysis("a", "viewer"), analysis("c", "editor")};
  auto render = [&](views::ViewOpts o) {
    web::Html h;
    CarList(h, i18n::NewLocalizer("en"), cars, o);
    return h.str();
  };
  views::ViewOpts defaults;
  std::string html = render(defaults);
  EXPECT_TRUE(has(html, "Vehicle List · 3"));
  EXPECT_LT(html.find("id=\"car-b\""), html.find("id=\"car-a\""));
  EXPECT_LT(html.find("id=\"car-a\""), html.find("id=\"car-c\""));
  // The form's fields, in order: what a choice of km_driven submits.
  std::string fields;
  // Walks the fields in document order. The offsets 6 and 7 are the lengths of name=" and value=",
  // and a field's value is taken from the first value attribute after its name. The sort field is
  // a select, whose first value would be an option and not the choice, so km_driven is put in by
  // hand.
  for (size_t at = html.find("name=\""); at != std::string::npos; at = html.find("name=\"", at + 1)) {
    auto end = html.find('"', at + 6);
    std::string name = html.substr(at + 6, end - at - 6);
    auto v = html.find("value=\"", end);
    fields += name == "list_sort_field" ? "&list_sort_field=km_driven"
                                        : "&" + name + "=" + html.substr(v + 7, html.find('"', v + 7) - v - 7);
  }
  // The other view options travel along as fields, so changing the list order does not reset them.
  EXPECT_EQ(fields,
            "&sort_field=all_in&sort_desc=false&seg_depreciation=true&seg_upkeep=true&seg_invest=true"
            "&seg_fixed=true&seg_energy=true&seg_capital=false&seg_appreciation=false&list_sort_desc=true"
            "&list_sort_field=km_driven");
  EXPECT_TRUE(has(html, "<option value=\"buy_date\" selected>Purchase Date</option>"));
  EXPECT_TRUE(has(html, "#i-chevron-down"));
  EXPECT_TRUE(has(html, "list_sort_desc=false")) << "the direction link inverts the direction";

  views::ViewOpts o;
  // Three departures from the defaults at once: no sort field, ascending order, and a toggle taken
  // out of the map rather than set to false.
  o.ListSortField = "";
  o.ListSortDesc = false;
  o.Toggles.erase("seg_capital");
  html = render(o);
  EXPECT_TRUE(has(html, "value=\"buy_date\" selected")) << "an empty field selects buy_date";
  EXPECT_TRUE(has(html, "name=\"seg_capital\" value=\"false\"")) << "a missing toggle takes its default";
  EXPECT_TRUE(has(html, "#i-chevron-up"));
  EXPECT_TRUE(has(html, "list_sort_desc=true"));
  // Unlike an empty field, an unknown one does not fall back to buy_date: no option is marked as
  // selected.
  o.ListSortField = "nonsense";
  EXPECT_EQ(count(render(o), " selected"), 0u);

  // The render lambda holds the vector by reference, so clearing it here is enough for the next
  // call to show an empty list.
  cars.clear();
  html = render(defaults);
  EXPECT_TRUE(has(html, "Vehicle List · 0"));
  EXPECT_FALSE(has(html, "car-row"));
}

TEST(EmptyState, ThreeArrangementsByAIState) {
  EmptyStateSlots slots{.scanZone = [](web::Html& h) { h.el("div", {{"id", "scan-slot"}}); },
                        .lookupField = [](web::Html& h) { h.el("div", {{"id", "lookup-slot"}}); }};
  auto render = [&](EmptyStateAI ai) {
    web::Html h;
    EmptyState(h, i18n::NewLocalizer("en"), ai, slots);
    return h.str();
  };
  // The pair is Enabled and KeyPresent. With both set, the scan zone comes first, then the lookup
  // field, then the manual button, with a divider between neighbours; the button is secondary
  // because scanning is the main offer.
  std::string full = render({true, true});
  EXPECT_LT(full.find("scan-slot"), full.find("lookup-slot"));
  EXPECT_EQ(count(full, "empty-state-divider"), 2u);
  EXPECT_TRUE(has(full, "class=\"btn btn--secondary\""));
  EXPECT_LT(full.find("lookup-slot"), full.find("btn--secondary"));
  EXPECT_FALSE(has(full, "btn--lg"));

  std::string noKey = render({true, false});
  // Without a key the scan zone goes although its slot is filled, and the manual button becomes
  // the large primary one.
  EXPECT_FALSE(has(noKey, "scan-slot"));
  EXPECT_TRUE(has(noKey, "class=\"btn btn--primary btn--lg\""));
  EXPECT_EQ(count(noKey, "empty-state-divider"), 1u);

  std::string off = render({false, false});
  EXPECT_FALSE(has(off, "scan-slot"));
  EXPECT_TRUE(has(off, "btn--primary btn--lg"));
  EXPECT_GT(off.size(), noKey.size()) << "the AI-disabled hint follows the button";

  for (const auto& html : {full, noKey, off}) {
    EXPECT_TRUE(has(html, "Welcome to Movantra"));
    EXPECT_TRUE(has(html, "@post(&#39;/api/cars/new&#39;)"));
    auto hint = html.find("empty-state-hint");
    ASSERT_NE(hint, std::string::npos);
    // From the end of the hint paragraph to the end of the markup nothing but closing tags may
    // follow, which pins the tip to the last place in all three arrangements.
    EXPECT_EQ(html.substr(html.find("</p>", hint)), "</p></div></div>") << "the tip comes last";
  }
  // Without the intake components their places stay empty.
  web::Html h;
  EmptyState(h, i18n::NewLocalizer("en"), {true, true});
  EXPECT_EQ(count(h.str(), "empty-state-divider"), 0u);
}

// The section pages with the vehicle components, over a database file.
struct ListPage {
  // Members are destroyed in reverse order, so the router and the pages go before the database
  // whose writer they were built on. Keep db first.
  ledger::testing::DB db;
  std::shared_ptr<live::Handlers> live = live::Handlers::Create({});
  std::unique_ptr<features::frame::Pages> pages;
  http::Router app;

  ListPage() {
    features::frame::PageDeps d{.caches = ledger::MakeCaches(db.writer)};
    // The list and the empty state with the header buttons; the other
    // sections render nothing of their own.
    auto sections = std::make_shared<ledger::SectionTable>();
    // A renderer that writes nothing, so what the tests find on the other pages comes from the
    // frame or the header actions.
    auto nothing = [](web::Html&, const ledger::SectionData&) {};
    sections->add({.view = "uebersicht",
                   .position = 10,
                   .paths = {"/", "/uebersicht"},
                   .render = nothing,
                   .fallback = true,
                   .headerActions = [](web::Html& h, const i18n::Localizer& loc) { TCOHeaderActions(h, loc, false); }});
    // The flag passed to TCOHeaderActions is true here and false on the overview. It decides
    // whether header-actions-right appears, which the page test compares.
    sections->add({.view = "fahrzeuge",
                   .position = 20,
                   .paths = {"/fahrzeuge"},
                   .render = [](web::Html& h, const ledger::SectionData& s) { CarList(h, s.loc, *s.vehicles, s.opts); },
                   .headerActions = [](web::Html& h, const i18n::Localizer& loc) { TCOHeaderActions(h, loc, true); }});
    // The addition happens before the value is used, so the four sections get 40, 50, 60 and 70,
    // after the 10 and 20 above.
    int position = 30;
    for (std::string view : {"vergleich", "termine", "dokumente", "auswertungen"})
      sections->add({.view = view, .position = position += 10, .paths = {"/" + view}, .render = nothing});
    // Carries the AI state of the request into the empty state. No slots are passed, so the page
    // shows the arrangement without the intake components.
    sections->setNoVehicles([](web::Html& h, const ledger::SectionData& s) {
      EmptyState(h, s.loc, {.Enabled = s.ai.Enabled, .KeyPresent = s.ai.KeyPresent});
    });
    d.sections = sections;
    pages = std::make_unique<features::frame::Pages>(live, std::move(d));
    pages->Register(app);
  }
  // Runs a GET through the router as the given profile. The profile is put straight into the
  // request, so no login takes part, and an omitted AI state stays unset, which is a case of its
  // own in the last test.
  std::string get(std::string target, std::string profile, std::optional<ai::State> aiState = std::nullopt) {
    http::Request req;
    req.method = "GET";
    // Splits the target at the question mark: "/fahrzeuge?list_sort_field=buy_date" gives the path
    // "/fahrzeuge" and the rest as raw query. Without one, substr takes the whole target.
    auto q = target.find('?');
    req.path = req.routePath = target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
    auth::setProfileInCtx(req, auth::Profile{.ID = profile});
    if (aiState) ai::WithState(req, *aiState);
    ledger::testing::Recorder w;
    app.serve(req, w);
    EXPECT_EQ(w.status(), 200) << target;
    return w.body;
  }
};

TEST(VehiclesPage, RowsInListOrderWithButtonsByRole) {
  ListPage f;
  f.db.car("old", "anna");
  f.db.car("new", "anna");
  f.db.car("theirs", "ben");
  f.db.share("theirs", "anna", "viewer");
  // The purchase years 2020, 2023 and 2021 fit neither the order of insertion nor the ownership,
  // so only sorting by purchase date gives new, theirs, old.
  f.db.entry("b1", "old", "2020-01-01", "buy", 10000, 1000);
  f.db.entry("b2", "new", "2023-01-01", "buy", 20000, 1000);
  f.db.entry("b3", "theirs", "2021-01-01", "buy", 15000, 1000);

  std::string html = f.get("/fahrzeuge", "anna");
  // The closing quote is part of the search, so an id cannot match as the beginning of a longer
  // one. html is held by reference, so after the reassignment below the lambda searches the new
  // page.
  auto at = [&](std::string_view id) { return html.find(std::string("id=\"car-") + std::string(id) + "\""); };
  ASSERT_NE(at("new"), std::string::npos) << html;
  EXPECT_LT(at("new"), at("theirs")) << "newest purchase first";
  EXPECT_LT(at("theirs"), at("old"));
  EXPECT_EQ(count(html, "car-action-btn--primary"), 2u) << "not on the viewer's row";
  // The title is German because the request is given no localizer. Two hits mean one delete button
  // for each car anna owns and none for ben's.
  EXPECT_EQ(count(html, "title=\"Fahrzeug löschen\""), 2u);
  EXPECT_EQ(count(html, "car-badge-shared"), 1u);
  EXPECT_TRUE(has(html, "header-actions-right")) << "the list offers the estimator";

  // The query alone turns the order round, and the form then carries the new direction on.
  html = f.get("/fahrzeuge?list_sort_field=buy_date&list_sort_desc=false", "anna");
  EXPECT_LT(at("old"), at("theirs"));
  EXPECT_LT(at("theirs"), at("new"));
  EXPECT_TRUE(has(html, "name=\"list_sort_desc\" value=\"false\""));

  html = f.get("/uebersicht", "anna");
  EXPECT_TRUE(has(html, "header-actions-left"));
  EXPECT_FALSE(has(html, "header-actions-right"));
  for (std::string page : {"/vergleich", "/termine", "/dokumente", "/auswertungen"})
    EXPECT_FALSE(has(f.get(page, "anna"), "header-actions-left")) << page;
}

TEST(VehiclesPage, EmptyStateFollowsTheRequestsAIState) {
  ListPage f;
  // No car has been created in this database, so the list page falls to the renderer set with
  // setNoVehicles.
  std::string html = f.get("/fahrzeuge", "cleo");
  EXPECT_TRUE(has(html, "empty-state")) << "no AI state counts as on with a key";
  EXPECT_TRUE(has(html, "btn btn--secondary"));
  html = f.get("/fahrzeuge", "cleo", ai::State{.Enabled = false, .KeyPresent = false});
  EXPECT_TRUE(has(html, "btn btn--primary btn--lg"));
}

}  // namespace
}  // namespace movantra::features::vehicles
