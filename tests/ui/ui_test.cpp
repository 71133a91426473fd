/*
 * Renders the page frame and its pieces into strings and searches them for exact HTML fragments,
 * so a change of markup, wording, escaping or order shows up as a failed check. One helper renders
 * a whole document, another a single component, both with a frame built by hand from a language
 * and a theme, and the tests start from one set of baseline options. The menu, the cookie domain
 * and the environment are shared by the whole process: the menu is installed during static
 * initialisation, and a test that changes one of these puts it back. The last tests look into the
 * embedded sprite, stylesheet and fonts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "embed/embed.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "ui/theme.hpp"
#include "menu.hpp"
#include "ui/ui.hpp"

using namespace movantra;
using namespace movantra::ui;

namespace {

// The frames below show the program's menu.
const bool menuInstalled = (movantra::testing::installMenu(), true);

// The flags default to false, so a call names only what makes a profile special. DeriveProtected
// comes last because it takes no arguments and can work only from the fields already set.
model::Profile profile(std::string id, std::string name, bool def = false, bool pw = false, bool pk = false) {
  model::Profile p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.IsDefault = def;
  p.HasPassword = pw;
  p.HasPasskey = pk;
  p.DeriveProtected();
  return p;
}

// The baseline has one vehicle, a live stream, two unprotected profiles, no demo mode and no
// capture vehicles. Several checks depend on these values, such as the links hidden with a single
// vehicle, so a change here reaches many tests. Each call builds a fresh object, which a test may
// alter freely.
LayoutOpts pageOpts() {
  LayoutOpts o;
  o.Title = "Fahrzeuge";
  o.Active = "fahrzeuge";
  o.Profiles = {profile("default", "Anna Muster", true), profile("p2", "Beat")};
  o.ActiveProfileID = "default";
  o.Version = "1.4.0";
  o.Signals = R"({"tabId":"t1"})";
  o.Init = "@get('/api/sse?region=carlist')";
  o.CarCount = 1;
  return o;
}

// Renders without a request or a response writer, so neither cookies nor middleware play a part.
// The body is a fixed section whose id and text the tests use to find where the layout puts it.
std::string render(const LayoutOpts& o, std::string_view lang = "de", std::string theme = "auto",
                   const Component& actions = {}) {
  Frame f(i18n::NewLocalizer(lang), std::move(theme));
  web::Html h;
  Layout(h, f, o, actions, [](web::Html& h) { h.el("section", {{"id", "placeholder"}}, "Inhalt"); });
  return h.str();
}

// Hands a component its own empty output and a frame with the "auto" theme, so the result holds
// nothing but that component's markup. The component is called as (html, frame), and tests wrap
// widgets with more parameters in a lambda.
template <class F>
std::string part(F&& component, std::string_view lang = "de") {
  Frame f(i18n::NewLocalizer(lang), "auto");
  web::Html h;
  component(h, f);
  return h.str();
}

bool has(const std::string& s, std::string_view needle) { return s.find(needle) != std::string::npos; }
// The search goes on one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". A needle that is the start of a longer class name also counts the longer one,
// which is why some needles below end with a quote.
size_t count(const std::string& s, std::string_view needle) {
  size_t n = 0;
  for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

// The shared widgets fill named values through the catalogue: the AI note
// of the import dialogs once showed "<no value>" in their place.
TEST(LocText, NamedValuesFillTheCatalogueText) {
  ui::LocText text{i18n::Localizer("fr")};
  std::vector<web::NamedValue> values{{"Purpose", "analyse"}, {"Provider", "Acme"}, {"Country", "FR"}};
  std::string s = text.Tf("ai.disclaimer.sent", values);
  // The needle spans two of the values, so it is found only when both have been filled into the
  // sentence.
  EXPECT_NE(s.find("Acme (FR)"), std::string::npos) << s;
  EXPECT_EQ(s.find("no value"), std::string::npos) << s;
}

TEST(Layout, RendersTheWholeDocumentInEachLanguage) {
  // A message key that the catalogue lacks would show as the key itself.
  std::regex rawKey(R"re((>\s*|="|\(')[a-z_]+\.[a-z_]+(\.[a-z_]+)*(\s*<|"|'))re");
  // Proves first that the pattern catches a key as element text, as an attribute value and as a
  // quoted script argument. Without this a broken pattern would match nothing, and the search in
  // the documents below would pass for the wrong reason.
  for (std::string probe : {"<b>nav.mehr</b>", "aria-label=\"layout.theme\"", "__notify('action.failed'"})
    ASSERT_TRUE(std::regex_search(probe, rawKey)) << probe;
  std::map<std::string, std::string> overview;
  for (std::string lang : {"de", "fr", "it", "en"}) {
    SCOPED_TRACE(lang);
    LayoutOpts o = pageOpts();
    // Two vehicles, a garage link, demo mode and a sign-up link bring optional parts into the
    // document, so their texts are searched for raw keys as well.
    o.CarCount = 2;
    o.GarageURL = "/g/anna";
    o.DemoMode = true;
    o.SignupURL = "https://movantra.ch";
    std::string doc = render(o, lang);
    EXPECT_TRUE(doc.starts_with("<!doctype html><html lang=\"" + lang + "\">"));
    EXPECT_TRUE(has(doc, "<title>Fahrzeuge \u2013 Movantra</title>"));
    EXPECT_TRUE(has(doc, "<section id=\"placeholder\">Inhalt</section>"));
    EXPECT_TRUE(doc.ends_with("</body></html>"));
    // The page body sits in the main column between the top bar and the footer.
    auto topbar = doc.find("class=\"topbar\""), body = doc.find("id=\"placeholder\""), foot = doc.find("class=\"app-footer\"");
    EXPECT_LT(topbar, body);
    EXPECT_LT(body, foot);
    // The capture sheet is in this list because the baseline options have a live stream. Once Init
    // is cleared, as in the next test, the sheet is gone.
    for (std::string_view piece : {"id=\"feedback-modal\"", "id=\"toast-stack\"", "id=\"confirm-dialog\"", "id=\"ui-dialog\"",
                                   "id=\"webauthn-i18n\"", "class=\"sidebar\"", "class=\"mobile-topbar\"", "class=\"tabbar\"",
                                   "id=\"more-sheet\"", "id=\"capture-sheet\"", "class=\"demo-banner\"",
                                   "href=\"/static/movantra.css\"", "src=\"/static/vendor/datastar-rocket.js\"", "src=\"/static/main.js\"",
                                   "/static/fonts/inter-latin-wght-normal.woff2", "navigator.serviceWorker.register('/sw.js'"})
      EXPECT_TRUE(has(doc, piece)) << piece;
    // The match points into doc, which therefore has to stay alive and unchanged until the message
    // is built. On failure the message shows the offending key.
    std::smatch m;
    EXPECT_FALSE(std::regex_search(doc, m, rawKey)) << m.str();
    EXPECT_TRUE(has(doc, "lang=" + lang)) << "demo link carries the language";
    // A second render with the overview as the active page, kept per language for the checks of
    // the translated menu word after the loop.
    o.Active = "uebersicht";
    overview[lang] = render(o, lang);
  }
  EXPECT_TRUE(has(overview["de"], ">Übersicht<"));
  EXPECT_TRUE(has(overview["fr"], ">Vue d’ensemble<"));
  EXPECT_TRUE(has(overview["it"], ">Panoramica<"));
  EXPECT_TRUE(has(overview["en"], ">Overview<"));
}

// Three renders of the same options object, changed step by step: first without title and live
// stream, then with an update on offer, last without a version but in demo mode. Changes carry
// over, so the title stays empty throughout.
TEST(Layout, OptionalPartsFollowTheOptions) {
  LayoutOpts o = pageOpts();
  o.Title.clear();
  o.Init.clear();
  o.Version = "v2.0.1";
  std::string doc = render(o);
  EXPECT_TRUE(has(doc, "<title>Movantra</title>"));
  EXPECT_FALSE(has(doc, "data-on-load=")) << "no live stream";
  // The quotes of the JSON are escaped for the attribute, and the browser turns them back before
  // the script sees them.
  EXPECT_TRUE(has(doc, "data-signals__ifmissing=\"{&#34;tabId&#34;:&#34;t1&#34;}\""));
  // Clearing Init removes the capture sheet and its button in the tab bar, not just the load
  // attribute.
  EXPECT_FALSE(has(doc, "id=\"capture-sheet\""));
  EXPECT_FALSE(has(doc, "tabbar__capture"));
  EXPECT_FALSE(has(doc, "demo-banner"));
  EXPECT_TRUE(has(doc, "<span class=\"footer-badge\">v2.0.1</span>"));
  EXPECT_TRUE(has(doc, "href=\"https://movantra.ch/de/changelog/\""));
  EXPECT_FALSE(has(doc, "footer-link--update"));

  // The version is now given without its "v", yet the badge reads the same as for "v2.0.1" above,
  // so the prefix is neither lost nor doubled.
  o.Version = "2.0.1";
  o.UpdateAvailable = "2.1.0";
  o.Init = "@get('/api/sse?region=carlist')";
  doc = render(o);
  EXPECT_TRUE(has(doc, "<span class=\"footer-badge\">v2.0.1</span>"));
  EXPECT_TRUE(has(doc, "data-on-load=\"@get(&#39;/api/sse?region=carlist&#39;)\""));
  EXPECT_TRUE(has(doc, "Update verfügbar (v2.1.0)"));
  // The update notice takes the place of the changelog link; the two are not shown together.
  EXPECT_FALSE(has(doc, "/changelog/"));

  // Without a version the footer shows the bare product name, in another class than the version
  // badge.
  o.Version.clear();
  o.DemoMode = true;
  doc = render(o);
  EXPECT_TRUE(has(doc, "<span class=\"footer-version\">Movantra</span>"));
  EXPECT_TRUE(has(doc, "class=\"demo-banner\""));
  EXPECT_FALSE(has(doc, "demo-banner__cta")) << "no sign-up URL, no link";
}

TEST(Layout, FailedRequestsOfControlsClearBusyAndNotify) {
  // English fixes the fallback text of the notice. The expected scripts are compared in escaped
  // form, quotes as &#39; and ampersands as &amp;, and must match to the character. The comparison
  // with document.body keeps a failure reported for the body itself from clearing the busy state
  // or raising a notice.
  std::string doc = render(pageOpts(), "en");
  // A status error and a network failure (retrying, then retries-failed)
  // both clear the guard; the notice comes once, not for a retry, in the
  // refusal's own words when it is one of the program's texts.
  EXPECT_TRUE(has(doc, "data-on-datastar-sse=\"[&#39;error&#39;,&#39;retrying&#39;,&#39;retries-failed&#39;]"
                       ".includes(evt.detail.type) &amp;&amp; "
                       "document.getElementById(evt.detail.elId)!==document.body &amp;&amp; ($_busy=&#39;&#39;, "
                       "evt.detail.type!==&#39;retrying&#39; &amp;&amp; "
                       "window.__notify &amp;&amp; window.__notify((window.__refusalText &amp;&amp; "
                       "window.__refusalText(evt)) || &#39;Action failed&#39;, &#39;error&#39;))\""))
      << doc;
  // A dialog the server opened ends the busy state when it closes.
  EXPECT_TRUE(has(doc, "data-on-close__window__capture=\"evt.target instanceof HTMLDialogElement &amp;&amp; "
                       "evt.target.hasAttribute(&#39;data-on-load&#39;) &amp;&amp; "
                       "!evt.target.hasAttribute(&#39;data-keep-closed&#39;) &amp;&amp; ($_busy=&#39;&#39;)\""));
}

// Runs each cookie value through the middleware and the layout, and checks the theme seen by the
// inner handler together with the attribute in the document. An unknown value such as "blue"
// counts as "auto".
TEST(Theme, CookieGivesTheDocumentTheme) {
  struct Case {
    // No value means that no Cookie header is sent; an empty string means that the cookie is sent
    // without a value.
    std::optional<std::string> cookie;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, "auto"}, {"dark", "dark"}, {"light", "light"}, {"blue", "auto"}, {"", "auto"}}) {
    http::Request req;
    // Another cookie stands in front, so the theme has to be found by its name and not by its
    // place in the header.
    if (c.cookie) req.headers.add("Cookie", "a=1; movantra_theme=" + *c.cookie);
    std::string seen;
    // Keeps headers and body in memory in place of a connection. The status is fixed at 200 and
    // writeHeader ignores its argument, so status codes cannot be tested with it.
    struct NullWriter : http::ResponseWriter {
      http::Headers h;
      http::Headers& header() override { return h; }
      void writeHeader(int) override {}
      std::size_t write(std::string_view d) override {
        body += d;
        return d.size();
      }
      void flush() override {}
      int status() const override { return 200; }
      std::string body;
    } w;
    ThemeMiddleware([&](http::Request& r, http::ResponseWriter& rw) {
      seen = ThemeFromCtx(r);
      EXPECT_TRUE(RenderLayout(r, rw, pageOpts(), {}, {}));
    })(req, w);
    EXPECT_EQ(seen, c.want) << c.cookie.value_or("(none)");
    // For "auto" the attribute is left out entirely, so the comparison expects a match for "dark"
    // and "light" only.
    EXPECT_EQ(has(w.body, "data-theme=\"" + c.want + "\""), c.want != "auto");
    EXPECT_EQ(w.h.get("Content-Type"), "text/html; charset=utf-8");
  }
  // A request that has not passed through the middleware carries no theme and reads as "auto".
  http::Request none;
  EXPECT_EQ(ThemeFromCtx(none), "auto");
  // The labels form a JSON array in the order automatic, dark, light, ready for the labels
  // attribute of the theme switch.
  EXPECT_EQ(themeLabels(i18n::NewLocalizer("de")), R"(["Automatisch","Dunkel","Hell"])");
  EXPECT_EQ(themeLabels(i18n::NewLocalizer("it")), R"(["Automatico","Scuro","Chiaro"])");
}

TEST(Theme, CookieDomainFromThePublicURL) {
  struct Case {
    std::string url, want;
  };
  // A host of three or more labels loses its first one: garage.example.ch gives .example.ch, and
  // a.b.c.d gives .b.c.d, not just the last two. A host of two labels is kept whole. Port, path
  // and surrounding blanks are ignored. A single-label host, an IP address or text without a
  // scheme gives no domain.
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"http://localhost:8080", ""},
                                         {"http://192.168.1.5:8080/", ""},
                                         {"http://[::1]:8080", ""},
                                         {"garage.example.ch", ""},
                                         {"not a url", ""},
                                         {" https://example.ch ", ".example.ch"},
                                         {"https://garage.example.ch:8443/x", ".example.ch"},
                                         {"https://a.b.c.d", ".b.c.d"}}) {
    SetThemeCookieDomain(c.url);
    EXPECT_EQ(ThemeCookieDomain(), c.want) << c.url;
  }
  // The table leaves its last domain set, so the value is set anew before the menu is rendered.
  SetThemeCookieDomain("https://garage.example.ch");
  std::string menu = part([](web::Html& h, const Frame& f) { avatarMenuPanel(h, f, "Anna", pageOpts()); });
  EXPECT_TRUE(has(menu, "domain=\".example.ch\""));
  // Clears the process-wide domain, both for the check of the empty attribute below and so that
  // later tests do not inherit it.
  SetThemeCookieDomain("");
  menu = part([](web::Html& h, const Frame& f) { avatarMenuPanel(h, f, "Anna", pageOpts()); });
  EXPECT_TRUE(has(menu, "<qv-theme-switch class=\"avatar-menu__theme\" compact cookie=\"movantra_theme\" domain=\"\" attribute=\"data-theme\""));
}

TEST(Navigation, KickerGreetingInitialsAndName) {
  auto de = i18n::NewLocalizer("de");
  EXPECT_EQ(SectionKicker(de, "fahrzeuge"), "Fahrzeuge");
  // The kicker need not be the name of the section itself; here it is a phrase. An unknown or
  // empty section gives empty text instead of an error.
  EXPECT_EQ(SectionKicker(de, "dokumente"), "Belege & Papiere");
  EXPECT_EQ(SectionKicker(de, "einstellungen"), "Einstellungen");
  EXPECT_EQ(SectionKicker(de, "nirgends"), "");
  EXPECT_EQ(SectionKicker(de, ""), "");

  struct G {
    int h, m;
    std::string want;
  };
  // The rows sit on both sides of the limits: 11:29 is still morning and 11:30 is lunch, which
  // lasts through 12:59; the day greeting runs from 13:00 through 17:59 and the evening begins at
  // 18:00. Midnight counts as morning again.
  for (const auto& g : std::vector<G>{{11, 29, "Guten Morgen, Anna."},
                                      {11, 30, "Guten Appetit, Anna."},
                                      {12, 59, "Guten Appetit, Anna."},
                                      {13, 0, "Guten Tag, Anna."},
                                      {17, 59, "Guten Tag, Anna."},
                                      {18, 0, "Guten Abend, Anna."},
                                      {0, 0, "Guten Morgen, Anna."}})
    EXPECT_EQ(Greeting(de, "Anna", g.h, g.m), g.want) << g.h << ":" << g.m;
  EXPECT_EQ(Greeting(i18n::NewLocalizer("en"), "", 20, 0), "Good evening, .");

  // One word gives its first two letters, several words give two initials, and blank text gives a
  // question mark. Surrounding and repeated blanks do not count. "élodie" and "øyvind" show that
  // letters are taken as whole characters and raised to capitals outside ASCII too; cutting by
  // bytes would split them.
  for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "?"}, {" \t ", "?"}, {"a", "A"}, {"anna", "AN"}, {"Anna Maria Muster", "AM"}, {"  élodie  dupont ", "ÉD"}, {"øyvind", "ØY"}})
    EXPECT_EQ(Initials(name), want) << name;

  auto profiles = pageOpts().Profiles;
  EXPECT_EQ(ActiveProfileName(profiles, "p2"), "Beat");
  // An id that no profile has gives an empty name, which the sidebar test below meets again as the
  // "?" avatar.
  EXPECT_EQ(ActiveProfileName(profiles, "gone"), "");
}

// Goes through the sidebar with one vehicle, with two vehicles and a sub-navigation, and with an
// active id that matches no profile, then through the tab bar for several pages and last through
// the more sheet.
TEST(Navigation, SidebarTabbarAndMoreSheetFollowThePage) {
  LayoutOpts o = pageOpts();
  std::string side = part([&](web::Html& h, const Frame& f) { Sidebar(h, f, o); });
  // With a single vehicle there is nothing to compare, and the links to comparison and analysis
  // are left out. They return below once CarCount is 2.
  EXPECT_FALSE(has(side, "/vergleich"));
  EXPECT_FALSE(has(side, "/auswertungen"));
  EXPECT_FALSE(has(side, "side-subnav"));
  EXPECT_FALSE(has(side, "side-link--external"));
  EXPECT_TRUE(has(side, "<a href=\"/fahrzeuge\" class=\"side-link side-link--active\""));
  EXPECT_TRUE(has(side, "<span class=\"avatar-menu__row-sub\">2 Profile</span>"));

  o.CarCount = 2;
  o.SubnavParent = "fahrzeuge";
  // The first entry has a group heading but no count, the second a count but no heading, so each
  // optional part can be seen to appear on its own.
  o.Subnav = {{.Group = "Fahrzeug", .Href = "/fahrzeug/1", .Icon = "car", .Label = "Übersicht", .Active = true},
              {.Href = "/fahrzeug/1?tab=docs", .Icon = "receipt", .Label = "Belege", .Count = 3}};
  o.GarageURL = "/g/anna";
  side = part([&](web::Html& h, const Frame& f) { Sidebar(h, f, o); });
  auto fz = side.find("href=\"/fahrzeuge\""), vg = side.find("href=\"/vergleich\""), aw = side.find("href=\"/auswertungen\""),
       tm = side.find("href=\"/termine\""), sub = side.find("side-subnav");
  // The sub-navigation has to stand directly below its parent entry and before the next main
  // entry. The chain also fixes the order of the main entries.
  EXPECT_TRUE(fz < sub && sub < vg && vg < aw && aw < tm);
  // Two entries but one badge: an entry whose count is zero gets none.
  EXPECT_EQ(count(side, "side-sublink__count"), 1u);
  EXPECT_TRUE(has(side, "<span class=\"side-sublink__count\">3</span>"));
  EXPECT_TRUE(has(side, "<p class=\"side-subnav__group\">Fahrzeug</p>"));
  EXPECT_TRUE(has(side, "href=\"/g/anna\" target=\"_blank\" rel=\"noopener\" class=\"side-link side-link--external\""));

  o.Subnav.clear();
  // No profile matches the active id now, so the sidebar falls back to a "?" avatar and a general
  // label where the name would stand.
  o.Profiles = {profile("x", "Nobody")};
  o.ActiveProfileID = "gone";
  side = part([&](web::Html& h, const Frame& f) { Sidebar(h, f, o); });
  EXPECT_FALSE(has(side, "side-subnav"));
  EXPECT_TRUE(has(side, "<span class=\"avatar\">?</span>"));
  EXPECT_TRUE(has(side, "Profil &amp; Sprache"));

  struct T {
    std::string active, highlighted;
  };
  // A link target carries its closing quote, so "/" stands for the exact address and cannot match
  // the start of "/fahrzeuge". "more" means that the page has no tab of its own and the button of
  // the more sheet lights up in its place; empty text means that nothing is marked.
  for (const auto& t : std::vector<T>{{"uebersicht", "/\""},
                                      {"fahrzeuge", "/fahrzeuge\""},
                                      {"termine", "/termine\""},
                                      {"einstellungen", "more"},
                                      {"dokumente", "more"},
                                      {"vergleich", "more"},
                                      {"", ""}}) {
    LayoutOpts p = pageOpts();
    p.Active = t.active;
    std::string bar = part([&](web::Html& h, const Frame& f) { MobileTabbar(h, f, p); });
    // At most one item may be marked. The count finds a second highlight, which the search for the
    // expected one would miss.
    EXPECT_EQ(count(bar, "tabbar__item--active"), t.highlighted.empty() ? 0u : 1u) << t.active;
    if (t.highlighted == "more") {
      EXPECT_TRUE(has(bar, "class=\"tabbar__item tabbar__item--active\" aria-haspopup=\"dialog\"")) << t.active;
    } else if (!t.highlighted.empty()) {
      // The target already ends with its quote, so only the opening one is added in front.
      EXPECT_TRUE(has(bar, "href=\"" + t.highlighted + " class=\"tabbar__item tabbar__item--active\" aria-current=\"page\"")) << t.active;
    }
  }

  o = pageOpts();
  o.Active = "einstellungen";
  std::string sheet = part([&](web::Html& h, const Frame& f) { MoreSheet(h, f, o); });
  EXPECT_FALSE(has(sheet, "/vergleich"));
  EXPECT_FALSE(has(sheet, "more-sheet__link--external"));
  EXPECT_TRUE(has(sheet, "href=\"/settings\" class=\"more-sheet__link more-sheet__link--active\" aria-current=\"page\""));
  EXPECT_TRUE(has(sheet, "more-sheet__privacy"));
  // The more sheet is closed before the feedback dialog opens, and the state left from an earlier
  // message is cleared in between, so the form comes up empty.
  EXPECT_TRUE(has(sheet, "ctx.el.closest(&#39;dialog&#39;).close(); $_feedbackSent=false; $_message=&#39;&#39;; $_email=&#39;&#39;; "
                         "document.getElementById(&#39;feedback-modal&#39;).showModal()"));
}

// The phone's tab bar and more sheet show the installed menu: an entry a
// feature registers reaches them at its position, with the capture button
// kept in the middle of the bar.
TEST(Navigation, PhoneMenuFollowsTheRegisteredEntries) {
  // Works on a copy of the installed entries, so nothing changes until the extended list is
  // installed below.
  auto entries = *ui::MenuEntries();
  // Position 65 puts the entry between the documents and the settings. Without PhoneTabBar it
  // belongs to the more sheet and must stay out of the tab bar.
  entries.push_back({.ID = "notizen", .LabelKey = "nav.mehr", .Href = "/notizen", .Icon = "car", .Position = 65});
  // Position 25 falls between the vehicles and the appointments, and PhoneTabBar brings the entry
  // into the bar itself.
  entries.push_back({.ID = "fahrten",
                     .LabelKey = "nav.mehr",
                     .Href = "/fahrten",
                     .Icon = "car",
                     .Position = 25,
                     .PhoneTabBar = true});
  ui::InstallMenu(entries);
  LayoutOpts o = pageOpts();
  o.Active = "notizen";
  // Any text will do here: a non-empty Init is what brings the capture button into the bar.
  o.Init = "x";
  std::string bar = part([&](web::Html& h, const Frame& f) { MobileTabbar(h, f, o); });
  std::string sheet = part([&](web::Html& h, const Frame& f) { MoreSheet(h, f, o); });
  // Both pieces are already strings by now, so the shared menu can be put back before the checks.
  // A failing check then cannot leave the two extra entries behind for later tests.
  movantra::testing::installMenu();
  EXPECT_TRUE(has(bar, "class=\"tabbar__item tabbar__item--active\" aria-haspopup=\"dialog\""))
      << "a page of the more sheet marks its button";
  auto at = [&](std::string_view s) { return bar.find(s); };
  // A fragment that is missing on the left side gives npos, the largest value, and so fails the
  // comparison. The new tab lands to the right of the capture button, which stays behind the
  // vehicles.
  EXPECT_LT(at("href=\"/fahrzeuge\""), at("tabbar__capture"));
  EXPECT_LT(at("tabbar__capture"), at("href=\"/fahrten\""));
  EXPECT_LT(at("href=\"/fahrten\""), at("href=\"/termine\""));
  EXPECT_EQ(bar.find("/notizen"), std::string::npos);
  EXPECT_LT(sheet.find("href=\"/dokumente\""),
            sheet.find("href=\"/notizen\" class=\"more-sheet__link more-sheet__link--active\""));
  EXPECT_LT(sheet.find("/notizen"), sheet.find("href=\"/settings\""));
}

TEST(Topbar, GreetsOnTheOverviewAndShowsTheTitleElsewhere) {
  LayoutOpts o = pageOpts();
  o.Active = "uebersicht";
  // While the greeting is on, this title must not appear in the bar; the greeting takes the place
  // of the heading.
  o.Title = "Cockpit";
  o.Greeting = true;
  o.Year = 2025;
  o.YearOptions = {2026, 2025};
  o.YearPath = "/uebersicht";
  Component actions = [](web::Html& h) { h.el("div", {{"class", "header-actions-left"}}, "A"); };
  std::string bar = part([&](web::Html& h, const Frame& f) { Topbar(h, f, actions, o); });
  EXPECT_TRUE(has(bar, "class=\"topbar__greeting\""));
  // The greeting takes the full name of the active profile. The words before the comma depend on
  // the time of day and are left out of the needle, so the test passes at any hour.
  EXPECT_TRUE(has(bar, ", Anna Muster.</h1>"));
  EXPECT_TRUE(has(bar, "<p class=\"topbar__eyebrow\">Übersicht</p>")) << "the menu item's kicker";
  EXPECT_FALSE(has(bar, "topbar__title"));
  EXPECT_TRUE(has(bar, "<option value=\"2026\">2026</option><option value=\"2025\" selected>2025</option>"));
  EXPECT_TRUE(has(bar, "window.location.href=&#39;/uebersicht?year=&#39;+evt.target.value"));
  EXPECT_TRUE(has(bar, "header-actions-left"));
  // One year leaves nothing to choose, so the picker disappears even though the path is still set.
  o.YearOptions = {2026};
  bar = part([&](web::Html& h, const Frame& f) { Topbar(h, f, actions, o); });
  EXPECT_FALSE(has(bar, "year-picker"));

  // The options decide, not the menu item: any page may greet and pick a year.
  o.Active = "dokumente";
  o.YearOptions = {2026, 2025};
  o.YearPath = "/dokumente";
  bar = part([&](web::Html& h, const Frame& f) { Topbar(h, f, {}, o); });
  EXPECT_TRUE(has(bar, "class=\"topbar__greeting\""));
  EXPECT_TRUE(has(bar, "window.location.href=&#39;/dokumente?year=&#39;+evt.target.value"));
  o.YearPath.clear();
  o.YearOptions = {2026};

  o.Title = "Dokumente";
  o.Greeting = false;
  bar = part([&](web::Html& h, const Frame& f) { Topbar(h, f, {}, o); });
  EXPECT_TRUE(has(bar, "<p class=\"topbar__eyebrow\">Belege &amp; Papiere</p><h1 class=\"topbar__title\">Dokumente</h1>"));
  // With no active page there is no menu item to give a kicker, and the one from the options is
  // shown.
  o.Active = "";
  o.Kicker = "Sammlung";
  bar = part([&](web::Html& h, const Frame& f) { Topbar(h, f, {}, o); });
  EXPECT_TRUE(has(bar, "<p class=\"topbar__eyebrow\">Sammlung</p>"));
  o.Title.clear();
  // Without title and greeting the lead block is still written, empty, and the actions follow it
  // as usual.
  bar = part([&](web::Html& h, const Frame& f) { Topbar(h, f, actions, o); });
  EXPECT_TRUE(has(bar, "<div class=\"topbar__lead\"></div><div class=\"topbar__actions\"><div class=\"header-actions-left\">"));
}

TEST(AvatarMenu, ProfilesLanguagesAndDemoMode) {
  LayoutOpts o = pageOpts();
  // One profile of each sort: the active one, one with a password and a plain one whose name needs
  // escaping.
  o.Profiles = {profile("default", "Anna", true), profile("p2", "Beat", false, true), profile("p3", "O'Brien <x>")};
  std::string menu = part([&](web::Html& h, const Frame& f) { avatarMenuPanel(h, f, "Anna", o); }, "fr");
  EXPECT_TRUE(has(menu, "class=\"avatar-menu__item avatar-menu__item--current\" aria-current=\"true\""));
  // A protected profile gets a link to the account settings, since it cannot be entered without
  // its password. The plain one below gets a form that switches at once.
  EXPECT_TRUE(has(menu, "<a class=\"avatar-menu__item\" href=\"/settings?tab=account\" title=\"Passer à Beat\">"));
  EXPECT_TRUE(has(menu, "<form class=\"avatar-menu__form\" method=\"post\" action=\"/api/profiles/p3/switch\">"));
  EXPECT_TRUE(has(menu, "O&#39;Brien &lt;x&gt;"));
  EXPECT_TRUE(has(menu, "class=\"avatar-menu__lang avatar-menu__lang--active\" disabled aria-current=\"true\">FR<"));
  // The closing quote in the needle leaves out the active language, whose class list goes on. Of
  // the four languages, three remain to be chosen.
  EXPECT_EQ(count(menu, "class=\"avatar-menu__lang\""), 3u);
  EXPECT_TRUE(has(menu, "JSON.stringify({locale: &#39;de&#39;})"));
  // The accent-free quotes of the script are escaped for the attribute, and the empty second
  // argument starts the prompt for a new profile with no text.
  EXPECT_TRUE(has(menu, "window.__prompt(&#39;Nom du profil :&#39;, &#39;&#39;)"));
  EXPECT_TRUE(has(menu, "labels=\"[&#34;Automatique&#34;,&#34;Sombre&#34;,&#34;Clair&#34;]\""));

  // A single profile in demo mode drops the profile list and the prompt for a new profile, while
  // the awards link and the theme switch remain.
  o.Profiles.resize(1);
  o.DemoMode = true;
  menu = part([&](web::Html& h, const Frame& f) { avatarMenuPanel(h, f, "Anna", o); });
  EXPECT_FALSE(has(menu, "avatar-menu__section\">Profile<"));
  EXPECT_FALSE(has(menu, "__prompt"));
  EXPECT_TRUE(has(menu, "/auszeichnungen"));
  EXPECT_TRUE(has(menu, "qv-theme-switch"));
}

TEST(ProfileSwitcher, ListsEveryProfileAsItsKind) {
  // The mix gives each profile its own control: logout for the active protected one, a login form
  // where a password is set, a passkey button where a passkey exists, and a plain switch for the
  // rest.
  std::vector<model::Profile> ps = {profile("default", "Anna", true, true),       // active, protected
                                    profile("p2", "Beat", false, true, true),     // password and passkey
                                    profile("p3", "Cla", false, false, true),     // passkey only
                                    profile("p4", "D'Arc \\ \"x\"", false),       // plain
                                    profile("p5", "Eve", false)};
  std::string sw = part([&](web::Html& h, const Frame& f) { ProfileSwitcher(h, f, ps, "default", false); }, "en");
  EXPECT_TRUE(has(sw, "<span class=\"profile-switcher-label\">Profile:</span>"));
  EXPECT_EQ(count(sw, "profile-switcher-active"), 1u);
  EXPECT_TRUE(has(sw, "action=\"/api/profiles/default/logout\""));
  EXPECT_TRUE(has(sw, "action=\"/api/profiles/p2/login\""));
  EXPECT_TRUE(has(sw, "placeholder=\"Beat\""));
  // The two calls belong to p2, which has a passkey beside its password, and p3, which has only a
  // passkey.
  EXPECT_EQ(count(sw, "window.__passkeyLogin("), 2u);
  EXPECT_TRUE(has(sw, "action=\"/api/profiles/p4/switch\""));
  EXPECT_TRUE(has(sw, "action=\"/api/profiles/p5/switch\""));
  EXPECT_EQ(count(sw, "profile-switcher-delete"), 4u) << "every one but the default";
  // The name reaches the confirmation and the prompt verbatim: escaped for
  // the script string, then for the attribute.
  EXPECT_TRUE(has(sw, "Really delete profile “D\\&#39;Arc \\x5C \\x22x\\x22”?"));
  // The rename prompt starts with the current name of the active profile.
  EXPECT_TRUE(has(sw, "window.__prompt(&#39;New profile name:&#39;, &#39;Anna&#39;)"));
  EXPECT_TRUE(has(sw, "profile-switcher-add"));

  // An unprotected default profile in demo mode: there is nothing to log out of, delete or add,
  // but renaming is still offered.
  ps = {profile("default", "Anna", true)};
  sw = part([&](web::Html& h, const Frame& f) { ProfileSwitcher(h, f, ps, "default", true); });
  EXPECT_FALSE(has(sw, "logout"));
  EXPECT_FALSE(has(sw, "key-round"));
  EXPECT_FALSE(has(sw, "profile-switcher-delete"));
  EXPECT_FALSE(has(sw, "profile-switcher-add"));
  EXPECT_TRUE(has(sw, "profile-switcher-rename"));
  // With an unknown active id no entry is marked as active, and the list is still rendered without
  // an error.
  sw = part([&](web::Html& h, const Frame& f) { ProfileSwitcher(h, f, ps, "gone", false); });
  EXPECT_FALSE(has(sw, "profile-switcher-active"));
  EXPECT_FALSE(has(sw, "profile-switcher-delete")) << "the default profile, not active";
}

TEST(CaptureSheet, VariantsByVehicleCount) {
  LayoutOpts o = pageOpts();
  std::string s = part([&](web::Html& h, const Frame& f) { CaptureSheet(h, f, o); });
  // Without vehicles, the actions that need one are missing together with the divider, while
  // scanning a document and adding a vehicle stay available.
  EXPECT_FALSE(has(s, "capture-sheet__carpick"));
  EXPECT_FALSE(has(s, "/trips/start"));
  EXPECT_FALSE(has(s, "capture-sheet__divider"));
  EXPECT_TRUE(has(s, "data-signals=\"{_captureCar: &#34;&#34;, _ausweisScan: false, _ausweispct: 0}\""));
  for (std::string_view p : {"id=\"capture-ausweis-input\"", "/api/documents/show", "/api/cars/new", "/api/tco-wizard"})
    EXPECT_TRUE(has(s, p)) << p;

  o.CaptureCars = {{"c1", "Golf"}};
  o.CaptureCarID = "c1";
  // One vehicle brings in trips, energy and odometer but no picker, as there is no choice to make.
  s = part([&](web::Html& h, const Frame& f) { CaptureSheet(h, f, o); });
  EXPECT_FALSE(has(s, "capture-sheet__carpick"));
  EXPECT_TRUE(has(s, "/trips/start"));
  EXPECT_TRUE(has(s, "/energy/new"));
  EXPECT_TRUE(has(s, "/odometer/new"));
  EXPECT_TRUE(has(s, "capture-sheet__divider"));

  o.CaptureCars = {{"c1", "Golf"}, {"c2", "Zoé <EV>"}};
  o.CaptureCarID = "c2";
  s = part([&](web::Html& h, const Frame& f) { CaptureSheet(h, f, o); });
  // From two vehicles on the picker appears with the given one preselected. The names are escaped
  // as element text, and the _captureCar signal starts with the same id, so list and actions agree
  // from the beginning.
  EXPECT_TRUE(has(s, "<option value=\"c1\">Golf</option><option value=\"c2\" selected>Zoé &lt;EV&gt;</option>"));
  EXPECT_TRUE(has(s, "_captureCar: &#34;c2&#34;"));
}

TEST(TripRecordConfig, ClientStepOnlyWithBillingAndClients) {
  auto en = i18n::NewLocalizer("en");
  model::TripClient a, b;
  a.ID = "ca";
  a.Name = "Acme";
  b.ID = "cb";
  b.Name = "Beta";
  // The text stops before the closing brace of the object, so each expectation below adds either
  // just the brace or the client step followed by it.
  std::string base =
      R"({"title":"How do you want to capture the trip?","options":[)"
      R"({"id":"odometer","label":"By odometer","desc":"Distance from the odometer reading. Reliable, no location needed."},)"
      R"({"id":"gps","label":"GPS with stops","desc":"Tap your location at the start and each stop. Works with the screen locked."},)"
      R"({"id":"live","label":"GPS live tracking","desc":"Continuous recording, most accurate. Screen must stay on (more battery)."}])";
  // Clients without billing, and billing without clients, both leave the client step out.
  EXPECT_EQ(TripRecordConfig(en, {a, b}, false), base + "}");
  EXPECT_EQ(TripRecordConfig(en, {}, true), base + "}");
  // The private trip comes first with an empty id, and the clients follow in the order given.
  EXPECT_EQ(TripRecordConfig(en, {a, b}, true),
            base + R"(,"clientStep":{"title":"Which client?","options":[{"id":"","label":"Private trip · no client"},)"
                   R"({"id":"ca","label":"Acme"},{"id":"cb","label":"Beta"}]}})");
}

TEST(FeedbackAndDemo, LinksAreBuiltAsSpecified) {
  // Spaces become %20 here and not a plus, since mail programs take a plus in a mailto link
  // literally. Line breaks become %0A, and the middle dot becomes its two UTF-8 bytes, C2 and B7.
  EXPECT_EQ(feedbackMailtoHref("Movantra Feedback", "1.4.0", "de"),
            "mailto:" + std::string(kFeedbackAddress) +
                "?subject=Movantra%20Feedback%20%281.4.0%29&body=%0A%0A---%0AMovantra%201.4.0%20%C2%B7%20de");
  // A plus in the subject is escaped as %2B. Without a version, both the parentheses in the
  // subject and the number in the signature are left out; without a language, the dot goes too.
  EXPECT_TRUE(feedbackMailtoHref("A+B", "", "en").ends_with("?subject=A%2BB&body=%0A%0A---%0AMovantra%20%C2%B7%20en"));
  EXPECT_TRUE(feedbackMailtoHref("S", "", "").ends_with("&body=%0A%0A---%0AMovantra"));

  struct D {
    std::string url, lang, want;
  };
  // An address without a path of its own is led to the pricing page of the language, whose path is
  // translated: "tarifs" in French, "pricing" in English. A given path is kept. An existing query
  // is extended with "&", otherwise "?" starts one. Without a language neither the path nor the
  // lang parameter is added, text that is no proper address just gets the parameters appended, and
  // an empty address stays empty.
  for (const auto& d : std::vector<D>{{"https://movantra.ch", "fr", "https://movantra.ch/fr/tarifs/?ref=demo-banner&lang=fr"},
                                      {"https://movantra.ch/", "fr", "https://movantra.ch/fr/tarifs/?ref=demo-banner&lang=fr"},
                                      {"https://movantra.ch/signup", "de", "https://movantra.ch/signup?ref=demo-banner&lang=de"},
                                      {"https://movantra.ch/signup?x=1", "de", "https://movantra.ch/signup?x=1&ref=demo-banner&lang=de"},
                                      {"https://movantra.ch/?utm=a", "en", "https://movantra.ch/en/pricing/?utm=a&ref=demo-banner&lang=en"},
                                      {"https://movantra.ch", "", "https://movantra.ch?ref=demo-banner"},
                                      {"::bad", "de", "::bad?ref=demo-banner&lang=de"},
                                      {"", "de", ""}})
    EXPECT_EQ(demoSignupHref(d.url, "demo-banner", d.lang), d.want) << d.url;

  LayoutOpts o = pageOpts();
  std::string doc = render(o, "en");
  EXPECT_FALSE(has(doc, "feedback-modal-textarea")) << "outside demo mode only the mail link";
  EXPECT_TRUE(has(doc, "href=\"mailto:"));
  // Demo mode brings the form that posts to the server, in addition to what the dialog shows
  // otherwise.
  o.DemoMode = true;
  doc = render(o, "en");
  EXPECT_TRUE(has(doc, "feedback-modal-textarea"));
  EXPECT_TRUE(has(doc, "fetch(&#39;/feedback&#39;"));
}

TEST(Layout, InspectorOnlyForTrueValues) {
  // "T" counts as true but "yes" does not, so it is not enough for the variable to hold some text.
  // The null entry stands for an unset variable.
  for (auto [v, want] : std::vector<std::pair<const char*, bool>>{{"1", true}, {"true", true}, {"T", true}, {"yes", false}, {"0", false}, {nullptr, false}}) {
    if (v)
      setenv("TCO_INSPECTOR", v, 1);
    else
      unsetenv("TCO_INSPECTOR");
    EXPECT_EQ(devInspectorEnabled(), want) << (v ? v : "(unset)");
    // The value has to be read anew on each call: a result remembered from the first row would
    // fail at "yes".
    EXPECT_EQ(has(render(pageOpts()), "datastar-inspector"), want);
  }
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // follow.
  unsetenv("TCO_INSPECTOR");
}

TEST(IconSprite, HoldsEveryIconThePagesDraw) {
  auto sprite = embed::Find("static/icons.svg");
  ASSERT_TRUE(sprite);
  // The iterators below point into this string, so it needs a name and has to outlive the loop.
  std::string svg(*sprite);
  // Every symbol draws with the same attributes.
  std::regex symbol(R"re(<symbol id="i-([a-z0-9-]+)" ([^>]*)>)re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), symbol); it != std::sregex_iterator(); ++it) {
    // Inserting a name that is already in the set reports false, which reveals an id used twice in
    // the sprite.
    EXPECT_TRUE(names.insert((*it)[1]).second) << "twice: " << (*it)[1];
    EXPECT_EQ((*it)[2].str(),
              "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
              "stroke-linejoin=\"round\"");
  }
  // A lower limit, so icons may be added freely. It also fails if the pattern no longer matches
  // the symbols, which would leave the loop without a single check.
  EXPECT_GE(names.size(), 129u);

  // Turns on optional parts of the frame, so that the icons they draw are among the references
  // collected below.
  LayoutOpts o = pageOpts();
  o.CarCount = 2;
  o.GarageURL = "/g/a";
  o.DemoMode = true;
  o.CaptureCars = {{"c1", "A"}};
  o.CaptureCarID = "c1";
  o.Subnav = {{.Href = "/x", .Icon = "receipt", .Label = "X"}};
  o.SubnavParent = "fahrzeuge";
  std::string used = render(o) + part([&](web::Html& h, const Frame& f) {
                       // The second profile has both a password and a passkey, which adds the
                       // controls for logging in.
                       ProfileSwitcher(h, f, {profile("a", "A"), profile("b", "B", false, true, true)}, "a", false);
                     });
  // Some parts differ outside demo mode, so the page is rendered once more and its references are
  // added to the same text.
  o.DemoMode = false;
  used += render(o);
  std::regex ref(R"(/static/icons\.svg#i-([a-z0-9-]+))");
  size_t refs = 0;
  for (auto it = std::sregex_iterator(used.begin(), used.end(), ref); it != std::sregex_iterator(); ++it, ++refs)
    EXPECT_TRUE(names.contains((*it)[1])) << (*it)[1];
  // Guards against an empty run: if the icon address changed its form, the loop would find nothing
  // and pass.
  EXPECT_GT(refs, 20u);
  // The notice levels of the page dialog and the theme switch.
  for (std::string_view n : {"triangle-alert", "circle-alert", "check-circle-2", "lock", "monitor", "moon", "sun", "palette", "download"})
    EXPECT_TRUE(names.contains(std::string(n))) << n;
}

TEST(Fonts, TheStylesheetsFontsAreEmbedded) {
  auto css = embed::Find("static/movantra.css");
  ASSERT_TRUE(css);
  std::string text(*css);
  // Captures the path without its "/static/" prefix; the loop puts "static/" back in front, since
  // embedded files are looked up without a leading slash.
  std::regex font(R"re(url\("/static/(fonts/[a-z-]+\.woff2)"\))re");
  size_t n = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), font); it != std::sregex_iterator(); ++it, ++n) {
    auto data = embed::Find("static/" + (*it)[1].str());
    ASSERT_TRUE(data) << (*it)[1];
    // "wOF2" is the signature at the start of a WOFF2 file, so an empty or wrongly converted font
    // is noticed as well.
    EXPECT_TRUE(data->starts_with("wOF2")) << (*it)[1];
  }
  // The exact number fails when a font is added or dropped, and also when the pattern stops
  // matching the stylesheet and the loop checks nothing.
  EXPECT_EQ(n, 2u);
}
