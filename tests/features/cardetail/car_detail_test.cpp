// The car page: its tab table, the frame by role and state, and the small
// components around it.
#include <gtest/gtest.h>

#include <chrono>

#include "features/cardetail/page.hpp"
#include "features/documents/register.hpp"
#include "features/journal/register.hpp"
#include "features/maintenance/register.hpp"
#include "features/refdata/register.hpp"
#include "features/tax/register.hpp"
#include "features/trips/register.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::cardetail {
namespace {

// An empty part is found in every text, so callers must not treat that as a match.
bool has(const std::string& html, std::string_view part) { return html.find(part) != std::string::npos; }
size_t count(const std::string& html, std::string_view part) {
  size_t n = 0;
  for (size_t at = html.find(part); at != std::string::npos; at = html.find(part, at + 1)) ++n;
  return n;
}

// Midnight UTC; ages and due dates in these tests are whole days before or after it.
const model::Time kNow = model::Time{std::chrono::sys_days{std::chrono::year{2026} / 6 / 15}};

// The car page's tabs as the program's features register them, in an order
// of calls other than the tabs'.
const ledger::CarTabs& programTabs() {
  // Built on the first call and shared by all tests afterwards, so a test that wants other panels
  // changes a copy. The mixed order of the calls shows that the tab order doesn't come from
  // registration.
  static const ledger::CarTabs tabs = [] {
    ledger::CarTabs t;
    t.add(tax::FixedCostsTab({}));
    t.add(refdata::DataSheetTab());
    t.add(OverviewTab({}));
    t.add(journal::JournalTab());
    t.add(journal::EnergyTab());
    t.add(documents::DocumentsTab());
    t.add(trips::TripsTab());
    t.add(maintenance::MaintenanceTab());
    t.add(maintenance::BookletTab());
    t.add(maintenance::BatteryTab());
    return t;
  }();
  return tabs;
}

// The default is an active petrol car seen by its owner, without photos or inspection date. At 100
// days it is too old for the onboarding nudge, so tests that need the nudge must move CreatedAt.
model::CarAnalysis car(std::string drivetrain = "benzin", std::string role = "owner") {
  model::CarAnalysis a;
  a.Car.ID = "c1";
  a.Car.Make = "VW";
  a.Car.Model = "Golf";
  a.Car.ModelYear = 2019;
  a.Car.Category = "sedan";
  a.Car.Drivetrain = std::move(drivetrain);
  a.Car.CreatedAt = kNow - std::chrono::hours(24 * 100);
  a.ViewerRole = std::move(role);
  return a;
}

model::Entry entry(std::string category, bool noCost = false) {
  model::Entry e;
  e.Category = std::move(category);
  e.NoCost = noCost;
  return e;
}

// Puts presence, order and group key into one string, so a single comparison covers all three:
// "overview*,journal*,energie" means the first two carry a key.
std::string ids(const std::vector<ledger::CarDetailTab>& tabs) {
  std::string out;
  for (const auto& t : tabs) out += (out.empty() ? "" : ",") + t.ID + (t.GroupKey.empty() ? "" : "*");
  return out;
}

// The pointer leads into the given list and is valid while that list lives unchanged. It is null
// for a tab not shown, so a caller that reads through it directly must ask for one the car has.
const ledger::CarDetailTab* find(const std::vector<ledger::CarDetailTab>& tabs, std::string_view id) {
  for (const auto& t : tabs)
    if (t.ID == id) return &t;
  return nullptr;
}

TEST(CarDetailTabs, ShownTabsAndGroupKeys) {
  struct Case {
    std::string name;
    std::string drivetrain;
    std::map<std::string, double> energy;
    bool sheet;
    std::string want;  // * marks a tab carrying a group key
  };
  // The battery tab depends on drivetrain and recorded energy. A phev has it even without
  // readings, and a petrol car gets it when electricity is its sole energy, but a hybrid with both
  // fuel and electricity doesn't. The factory data tab depends on the sheet flag alone and comes
  // last.
  const std::vector<Case> cases = {
      {"petrol",
       "benzin",
       {{"fuel", 300}},
       false,
       "overview*,journal*,energie,fahrten,wartung,serviceheft,fixkosten*,dokumente"},
      {"phev without readings",
       "phev",
       {},
       false,
       "overview*,journal*,energie,fahrten,wartung,serviceheft,batterie,fixkosten*,dokumente"},
      {"hybrid with both",
       "hybrid",
       {{"fuel", 100}, {"electricity", 50}},
       false,
       "overview*,journal*,energie,fahrten,wartung,serviceheft,fixkosten*,dokumente"},
      {"petrol charged only",
       "benzin",
       {{"electricity", 40}},
       false,
       "overview*,journal*,energie,fahrten,wartung,serviceheft,batterie,fixkosten*,dokumente"},
      {"with sheet",
       "diesel",
       {},
       true,
       "overview*,journal*,energie,fahrten,wartung,serviceheft,fixkosten*,dokumente,werksdatenblatt*"},
  };
  for (const auto& c : cases) {
    auto a = car(c.drivetrain);
    a.EnergyByCategory = c.energy;
    EXPECT_EQ(ids(CarDetailTabs(programTabs(), {}, c.sheet, a)), c.want) << c.name;
  }
}

TEST(CarDetailTabs, Counts) {
  auto a = car();
  a.Entries = {entry("werkstatt"), entry("fuel", true), entry("werkstatt", true), entry("electricity"),
               entry("insurance")};
  // Only the trip with an end time is counted, so the running one leaves the trips tab at 1.
  model::Trip ended, running;
  ended.EndedAt = kNow;
  a.Trips = {ended, running};
  a.Charges.resize(3);
  model::UserDocument mine, other;
  mine.CarIDs = {"c1"};
  other.CarIDs = {"c2"};
  // Documents arrive for the whole account and are matched by car id: two name c1, the third
  // belongs to c2.
  auto tabs = CarDetailTabs(programTabs(), {mine, other, mine}, false, a);
  EXPECT_EQ(find(tabs, "journal")->Count, 2);
  // The fuel entry marked NoCost counts here along with the electricity one, as this is a count of
  // entries and not of costs.
  EXPECT_EQ(find(tabs, "energie")->Count, 2);
  EXPECT_EQ(find(tabs, "fahrten")->Count, 1);
  EXPECT_EQ(find(tabs, "fixkosten")->Count, 3);
  EXPECT_EQ(find(tabs, "dokumente")->Count, 2);
  EXPECT_EQ(find(tabs, "overview")->Count, 0);
}

// Checks an id against all ten registered tabs, not those a given car shows. "batterie" therefore
// passes even for a petrol car, and the page itself has to deal with a tab that car lacks.
// Matching is case-sensitive, and anything unknown becomes the overview.
TEST(CarDetailTabs, NormalizeIsExact) {
  EXPECT_EQ(CarDetailTabIDs(programTabs()).size(), 10u);
  EXPECT_EQ(normalizeDetailTab(programTabs(), "batterie"), "batterie");
  EXPECT_EQ(normalizeDetailTab(programTabs(), "werksdatenblatt"), "werksdatenblatt");
  for (std::string_view bad : {"settings", "Overview", ""})
    EXPECT_EQ(normalizeDetailTab(programTabs(), bad), "overview") << bad;
}

std::string render(const model::CarAnalysis& a, std::string tab = "overview", ledger::CarPanelTable panels = {}) {
  web::Html h;
  // The menu slot gets a stub, so links found in the page come from the frame and not from the
  // real menu, which has its own tests.
  CarHeroSlots slots{.menu = [](web::Html& h, const ledger::CarDetailInput&) { h.el("div", {{"class", "MENU"}}); }};
  // The input holds a pointer to the analysis, which must outlive the call; rendering is finished
  // before the function returns.
  CarDetailSection(h, {.loc = i18n::NewLocalizer("en"), .analysis = &a, .tab = std::move(tab), .now = kNow},
                   programTabs(), panels, slots);
  return h.str();
}

TEST(CarDetailSection, ByRole) {
  struct Case {
    std::string role;
    bool readonly;
    std::string badge;  // empty: no shared badge
  };
  for (const auto& c : std::vector<Case>{{"owner", false, ""},
                                         {"editor", false, "Geteilt \xC2\xB7 Bearbeiter"},
                                         {"viewer", true, "Geteilt \xC2\xB7 Betrachter"}}) {
    auto a = car("benzin", c.role);
    a.Car.CreatedAt = kNow - std::chrono::hours(24 * 13);  // new and empty: the nudge applies
    // Set for every role, so a missing link to it can be due to the role alone.
    a.Car.HasAusweis = true;
    std::string html = render(a);
    // A viewer keeps the page but loses everything that writes or invites writing: nudge, photo
    // drop zone and odometer link, and the ausweis link as well. An editor has the same controls
    // as the owner here and differs by the badge.
    EXPECT_EQ(has(html, "car-detail--readonly"), c.readonly) << c.role;
    EXPECT_EQ(has(html, "onboarding-nudge"), !c.readonly) << c.role;
    EXPECT_EQ(has(html, "car-hero__img--dropzone"), !c.readonly) << c.role;
    EXPECT_EQ(has(html, "/odometer/new"), !c.readonly) << c.role;
    EXPECT_EQ(has(html, "/ausweis/show"), !c.readonly) << c.role;
    EXPECT_EQ(has(html, "car-badge-shared"), !c.badge.empty()) << c.role;
    // Skipped for the owner, since a search for an empty text would succeed and prove nothing.
    if (!c.badge.empty()) {
      EXPECT_TRUE(has(html, c.badge)) << c.role;
    }
    EXPECT_TRUE(has(html, "back-link")) << c.role;
    EXPECT_TRUE(has(html, "id=\"content-top\"")) << c.role;
    // The closing quote belongs to the search text, so classes such as stat__unit aren't counted
    // as tiles.
    EXPECT_EQ(count(html, "class=\"stat\""), 3u) << c.role;  // no inspection date
  }
}

// Each half isolates one cause: first an active car past the age limit, then a car young enough
// but sold.
TEST(CarDetailSection, NudgeWindowAndSold) {
  auto a = car();
  a.Car.CreatedAt = kNow - std::chrono::hours(24 * 15);
  EXPECT_FALSE(has(render(a), "onboarding-nudge"));
  a.Car.CreatedAt = kNow - std::chrono::hours(24 * 13);
  a.IsSold = true;
  std::string html = render(a);
  EXPECT_FALSE(has(html, "onboarding-nudge"));
  EXPECT_TRUE(has(html, "car-status-sold"));
  // A sold car takes no new odometer reading but can still be edited.
  EXPECT_FALSE(has(html, "/odometer/new"));
  EXPECT_TRUE(has(html, "/edit"));
}

TEST(CarDetailSection, InspectionTileAndBadge) {
  auto a = car();
  // A due date adds a fourth tile to the usual three, along with the link for recording the
  // inspection as done.
  a.Car.MFKNextDue = kNow + std::chrono::hours(24 * 30);
  std::string html = render(a);
  EXPECT_EQ(count(html, "class=\"stat\""), 4u);
  EXPECT_TRUE(has(html, "calendar-clock"));
  EXPECT_TRUE(has(html, "/mfk/done/new"));
  a.IsSold = true;
  // The date is still set, so the sale alone removes the tile.
  EXPECT_EQ(count(render(a), "class=\"stat\""), 3u);
}

TEST(CarDetailSection, TitleAndCover) {
  auto a = car();
  // Without a model year the line below the title ends right after make and model; a 0 must not be
  // printed.
  a.Car.ModelYear = 0;
  a.Car.Nickname = "Blitz";
  a.Car.LicensePlate = "ZH 1234";
  a.Car.PhotoUpdatedAt = kNow;
  std::string html = render(a);
  // The nickname takes over the title, and make and model move to the line below.
  EXPECT_TRUE(has(html, ">Blitz"));
  EXPECT_TRUE(has(html, "car-hero__submodel\">VW Golf</p>"));
  EXPECT_TRUE(has(html, "car-badge-plate ident\">ZH 1234"));
  // The closing quote tells the plain cover image from the drop zone variant, whose class starts
  // with the same text.
  EXPECT_TRUE(has(html, "car-hero__img\""));
  // The cover depends on PhotoUpdatedAt, but deleting needs the id of a photo, so a cover without
  // ids has no delete button.
  EXPECT_FALSE(has(html, "car-photo-delete"));  // no photo ids
  a.PhotoIDs = {"d1", "d2"};
  html = render(a);
  EXPECT_TRUE(has(html, "car-photo-delete"));
  EXPECT_TRUE(has(html, "confirm-dialog") || has(html, "/api/cars/c1/photo/d1"));
}

TEST(CarDetailSection, PanelDispatch) {
  // A copy, so replacing panels below leaves the shared tab table as it was for other tests.
  ledger::CarPanelTable panels = programTabs().panels();
  panels["journal"].clear();
  // Captures the text by value, because the panel runs later, after the argument is gone.
  auto mark = [](std::string m) { return [m](web::Html& h, const ledger::CarDetailInput&) { h.el("i", {}, m); }; };
  panels["overview"] = {mark("OVERVIEW")};
  // Not a tab of its own: the page draws this panel ahead of the overview once the car is sold.
  panels["retrospective"] = {mark("RETRO")};
  panels["serviceheft"] = {mark("BOOKLET"), mark("IMPAIR")};
  panels["journal"] = {mark("JOURNAL")};
  auto a = car();
  std::string html = render(a, "serviceheft", panels);
  // Panels of one tab are drawn in list order.
  EXPECT_LT(html.find("BOOKLET"), html.find("IMPAIR"));
  // A tab whose panel list is empty shows the empty section.
  panels["dokumente"].clear();
  EXPECT_TRUE(has(render(a, "dokumente", panels), "section--empty"));
  EXPECT_TRUE(has(render(a, "fahrten", panels), "cardetail.fahrten.eyebrow") || has(render(a, "fahrten", panels), "Logbook"));
  a.IsSold = true;
  html = render(a, "overview", panels);
  EXPECT_LT(html.find("RETRO"), html.find("OVERVIEW"));
  // The car is sold, yet the retrospective stays away: it belongs to a request for the overview,
  // not to the fallback used when a car lacks the requested tab.
  html = render(a, "batterie", panels);  // petrol: the overview, no retrospective
  EXPECT_TRUE(has(html, "OVERVIEW"));
  EXPECT_FALSE(has(html, "RETRO"));
  html = render(a, "journal", panels);
  EXPECT_TRUE(has(html, "JOURNAL"));
  EXPECT_FALSE(has(html, "RETRO"));
}


std::string menu(const model::CarAnalysis& a) {
  web::Html h;
  carHeroMenu(h, i18n::NewLocalizer("en"), a);
  return h.str();
}

// A viewer gets no menu at all. An editor gets the history link, a divider and three more entries.
// The owner's menu has further groups, three dividers in all, with listing, sale and dossier among
// them.
TEST(CarHeroMenu, EntriesByRoleAndState) {
  EXPECT_EQ(menu(car("benzin", "viewer")), "");
  std::string editor = menu(car("benzin", "editor"));
  EXPECT_EQ(count(editor, "action-menu__item"), 4u);
  EXPECT_EQ(count(editor, "action-menu__divider"), 1u);
  for (std::string_view url : {"/history", "/primary", "/story", "/plate-group/show"}) EXPECT_TRUE(has(editor, url)) << url;
  EXPECT_LT(editor.find("/history"), editor.find("action-menu__divider"));
  EXPECT_LT(editor.find("action-menu__divider"), editor.find("/primary"));

  auto owner = car();
  std::string active = menu(owner);
  EXPECT_EQ(count(active, "action-menu__divider"), 3u);
  for (std::string_view url : {"/listing/show", "dispose?reason=sold", "/sale-dossier"})
    EXPECT_TRUE(has(active, url)) << url;
  // No route serves the hand-over: the menu does not offer its dialog.
  EXPECT_FALSE(has(active, "/transfer/show"));
  // Disposed but not marked sold: listing and selling go away, and an entry to reactivate the car
  // takes their place.
  owner.Car.DisposedAt = kNow;
  std::string disposed = menu(owner);
  EXPECT_FALSE(has(disposed, "/listing/show"));
  EXPECT_FALSE(has(disposed, "/transfer/show"));
  EXPECT_FALSE(has(disposed, "reason=sold"));
  EXPECT_TRUE(has(disposed, "Reactivate"));
  // Cleared so that the next menu shows the effect of IsSold alone. A sold car can't be
  // reactivated from here, but keeps its sale dossier.
  owner.Car.DisposedAt.reset();
  owner.IsSold = true;
  std::string sold = menu(owner);
  EXPECT_FALSE(has(sold, "/listing/show"));
  EXPECT_FALSE(has(sold, "Reactivate"));
  EXPECT_TRUE(has(sold, "/sale-dossier"));
  EXPECT_FALSE(has(sold, "/transfer/show"));
}

TEST(CarHeroMenu, FlagsAndConfirmNames) {
  auto a = car();
  a.Car.IsPrimary = true;
  a.Car.IsPublic = true;
  a.Car.PlateGroupID = "g1";
  // Holds both kinds of quote, which could end a script string or an attribute early. The count
  // below looks for "Neil", which reads the same however the quotes are escaped.
  a.Car.Nickname = "O'Neil \"Q\"";
  std::string html = menu(a);
  EXPECT_EQ(count(html, "is-active"), 3u);
  EXPECT_TRUE(has(html, "Unset primary vehicle"));
  EXPECT_TRUE(has(html, "Hide from public garage"));
  // A car that is already primary gets the request that removes the flag. Both the escaped and the
  // plain form of the quotes are accepted.
  EXPECT_TRUE(has(html, "@delete(&#39;/api/cars/c1/primary&#39;)") || has(html, "@delete('/api/cars/c1/primary')"));
  EXPECT_EQ(count(html, "Neil"), 2u);  // both confirmations name the car
}

TEST(CarGalleryStrip, PhotosByRoleCoverAndActions) {
  i18n::Localizer en("en");
  auto strip = [&](const model::CarAnalysis& a) {
    web::Html h;
    carGalleryStrip(h, en, a);
    return h.str();
  };
  // Photos are named p1 to pn in list order, and the first one is the cover.
  auto withPhotos = [](int n, std::string role = "owner") {
    auto a = car("benzin", std::move(role));
    for (int i = 1; i <= n; ++i) a.PhotoIDs.push_back("p" + std::to_string(i));
    return a;
  };
  EXPECT_EQ(strip(withPhotos(0)), "") << "no photo, no strip";
  EXPECT_EQ(strip(withPhotos(3, "viewer")), "") << "a viewer never gets it";
  EXPECT_NE(strip(withPhotos(1, "editor")), "");

  auto one = strip(withPhotos(1));
  EXPECT_TRUE(has(one, R"(<span class="car-gallery__count">1</span>)")) << one;
  // The peek images and the full figures are separate, so a single photo is loaded in two places.
  EXPECT_EQ(count(one, R"(loading="lazy")"), 2u) << "one peek image, one figure";
  EXPECT_EQ(count(one, "gallery-thumb__badge"), 1u);
  EXPECT_EQ(count(one, "/cover"), 0u) << "the cover has no make-cover button";
  EXPECT_EQ(count(one, "gallery-thumb__btn--danger"), 1u);

  auto five = strip(withPhotos(5));
  EXPECT_TRUE(has(five, R"(<span class="car-gallery__count">5</span>)"));
  // Cuts out the part between the peek and the strip, since the same thumbnails appear again below
  // and would spoil the count. The peek has to come first in the markup for this to work.
  auto peek = five.substr(five.find("car-gallery__peek"), five.find("car-gallery__strip") - five.find("car-gallery__peek"));
  EXPECT_EQ(count(peek, "<img"), 3u) << "the first three only";
  EXPECT_TRUE(has(peek, "/photo/p3/thumb"));
  EXPECT_FALSE(has(peek, "/photo/p4/"));
  EXPECT_EQ(count(five, "<figure"), 5u);
  EXPECT_EQ(count(five, "gallery-thumb--cover"), 1u);
  // Starts at 2 because p1 is already the cover and so has no button to make it one.
  for (int i = 2; i <= 5; ++i)
    EXPECT_TRUE(has(five, "/api/cars/c1/photo/p" + std::to_string(i) + "/cover")) << i;
  EXPECT_FALSE(has(five, "/photo/p1/cover"));
  EXPECT_EQ(count(five, "gallery-thumb__btn--danger"), 5u) << "every photo can go, after a confirmation";
  EXPECT_EQ(count(five, "confirm-dialog"), 5u);
  // The open state is a browser signal that survives re-renders.
  EXPECT_TRUE(has(five, R"(data-signals__ifmissing="{_gal: false}")"));
  EXPECT_TRUE(has(five, R"(data-attr-open="$_gal")"));
}

TEST(CarDetailParts, TabLinkStatNotFoundNudge) {
  web::Html h;
  // After the writer come the tab's own id, the active tab's id, the car id, icon, label and
  // count. This tab is inactive with a count of 0, the next is active with 12, so both the active
  // class and the count may appear just once.
  carDetailTab(h, "werksdatenblatt", "overview", "c1", "file-text", "Factory data", 0);
  carDetailTab(h, "journal", "journal", "c1", "x", "Journal", 12);
  std::string html = h.str();
  // The fragment names the content-top anchor in the car page, so following a tab lands at the
  // content and not above the hero.
  EXPECT_TRUE(has(html, "href=\"/fahrzeug/c1?tab=werksdatenblatt#content-top\""));
  EXPECT_EQ(count(html, "car-tab--active"), 1u);
  EXPECT_EQ(count(html, "car-tab__count"), 1u);
  EXPECT_TRUE(has(html, ">12</span>"));

  web::Html s;
  // An empty unit drops its element altogether, though the space after the value remains.
  detailStat(s, "route", "1'000", "", "Driven");
  EXPECT_FALSE(has(s.str(), "stat__unit"));
  EXPECT_TRUE(has(s.str(), "1&#39;000 </div>") || has(s.str(), "1'000 </div>"));

  web::Html n;
  CarNotFound(n, i18n::NewLocalizer("en"));
  // The page for a missing car offers a single way out, back to the vehicle list.
  EXPECT_EQ(count(n.str(), "<a "), 1u);
  EXPECT_TRUE(has(n.str(), "href=\"/fahrzeuge\""));
  EXPECT_TRUE(has(n.str(), "Vehicle Not Found"));

  web::Html g;
  OnboardingNudge(g, i18n::NewLocalizer("en"), "c1");
  // Dismissing the nudge just sets a browser signal, while its other action leads to the car's
  // cost form.
  EXPECT_TRUE(has(g.str(), "$_onboardNudge = false"));
  EXPECT_TRUE(has(g.str(), "/api/cars/c1/edit/costs"));
}

}  // namespace
}  // namespace movantra::features::cardetail
