// The page document and the pieces around the page body: sidebar, top bars,
// tab bar, more sheet, footer, demo banner.
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "http/middleware.hpp"
#include "ui/theme.hpp"
#include "ui/subnav.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::ui {

using web::flag;
using web::Html;
using web::Icon;
using web::IconClass;
using web::url;
using web::when;

namespace {

// The three signals are reset before the dialog opens, so that a second opening shows an empty
// form and not the last message or its sent state. The sidebar and the more sheet share this
// expression.
constexpr std::string_view kOpenFeedback =
    "$_feedbackSent=false; $_message=''; $_email=''; document.getElementById('feedback-modal').showModal()";

// The worker's registration may fail silently, as the catch swallows the error. The sheet is
// looked up only on load, because this script runs in the head, before the body is parsed. has()
// looks at the name alone, so "?capture" and "?capture=1" both open it, and the check of d covers
// pages drawn without the sheet.
constexpr std::string_view kHeadScript =
    "if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js', {scope: '/'}).catch(() => {});\n"
    "window.addEventListener('load', () => {\n"
    "  const d = document.getElementById('capture-sheet');\n"
    "  if (d && new URLSearchParams(location.search).has('capture')) d.showModal();\n"
    "});";

// The headers of the live stream's request, on pages that open one: after a
// reload the tab id of the page before (kept per browser tab in
// sessionStorage), once, so that the new page follows that tab's scans.
constexpr std::string_view kLiveHeadersScript =
    "window.__liveHeaders = () => {\n"
    "  const h = {};\n"
    "  try {\n"
    "    const tab = JSON.parse(document.body.getAttribute('data-signals__ifmissing') || '{}').tabId || '';\n"
    "    const prev = sessionStorage.getItem('movantra_tab') || '';\n"
    "    const nav = performance.getEntriesByType('navigation')[0];\n"
    "    if (tab && prev && prev !== tab && nav && nav.type === 'reload') h['X-Previous-Tab'] = prev;\n"
    "    if (tab) sessionStorage.setItem('movantra_tab', tab);\n"
    "  } catch (e) {}\n"
    "  return h;\n"
    "};";

// Builds a class attribute: "side-link", true and "side-link--active" give "side-link
// side-link--active", while false gives "side-link" alone.
std::string join(std::string_view a, bool cond, std::string_view b) {
  std::string s(a);
  if (cond) {
    s += ' ';
    s += b;
  }
  return s;
}

// Whether the page's menu item is one of the "more" sheet's.
bool moreActive(const std::vector<MenuEntry>& menu, std::string_view active) {
  // The first entry with the page's ID decides. A page that is not in the menu ends at the false
  // below, so the "more" button stays unmarked for it.
  for (const auto& e : menu)
    if (e.ID == active) return !e.PhoneTabBar;
  return false;
}

// Where the data lies: on this device, or for the public demo on the demo
// server, which resets it.
void privacyNote(Html& h, const Frame& f, const LayoutOpts& o, std::string_view cls) {
  // Sidebar and MoreSheet both draw this note. cls sets just the outer class, the inner classes
  // stay the sidebar's.
  h.el("div", {{"class", cls}}, [&] {
    Icon(h, o.DemoMode ? "refresh-cw" : "key-round");
    h.el("span", {{"class", "sidebar__privacy-text"}}, [&] {
      h.el("strong", {}, f.loc.T(o.DemoMode ? "layout.privacy_title_demo" : "layout.privacy_title"));
      h.text(" ");
      h.el("span", {{"class", "sidebar__privacy-sub"}},
           f.loc.T(o.DemoMode ? "layout.privacy_sub_demo" : "layout.privacy_sub"));
    });
  });
}

void footer(Html& h, const Frame& f, const LayoutOpts& o) {
  h.el("footer", {{"class", "app-footer"}}, [&] {
    h.el("div", {{"class", "footer-content"}}, [&] {
      h.el("span", {{"class", "footer-version"}}, [&] {
        // Without a version the bare name is shown. The return leaves only this span's lambda, so
        // the rest of the footer still follows.
        if (o.Version.empty()) {
          h.text("Movantra");
          return;
        }
        // The version may come with or without its "v": "v1.4.0" and "1.4.0" both give the badge
        // "v1.4.0".
        std::string_view v = o.Version;
        if (v.starts_with('v')) v.remove_prefix(1);
        h.text("Movantra ");
        std::string badge = "v";
        h.el("span", {{"class", "footer-badge"}}, badge.append(v));
      });
      h.el("span", {{"class", "footer-divider"}, {"aria-hidden", "true"}}, "\u00b7");
      // With no update known the footer links to the changelog in the page's language, for "de"
      // the path /de/changelog/. With one known, a button that posts to the server takes the
      // link's place and names the new version.
      if (o.UpdateAvailable.empty()) {
        std::string href = fmt::format("{}/{}/changelog/", kProductSite, f.loc.locale());
        h.el("a", {{"class", "footer-link"}, {"href", url(href)}, {"target", "_blank"}, {"rel", "noopener"}},
             f.loc.T("layout.check_updates"));
      } else {
        h.el("button",
             {{"type", "button"}, {"class", "footer-link footer-link--update"}, {web::ds::kOnClick, web::ds::post("/api/update-check/show")}},
             f.loc.Tf("layout.update_available", {{"Version", o.UpdateAvailable}}));
      }
      h.el("span", {{"class", "footer-divider"}, {"aria-hidden", "true"}}, "\u00b7");
      h.el("a", {{"class", "footer-link"}, {"href", url("/data-privacy")}}, f.loc.T("layout.data_privacy"));
    });
  });
}

void tabbarLink(Html& h, std::string_view href, std::string_view icon, const std::string& label, bool active) {
  // The active item gets aria-current beside its class, so that screen readers learn of it too and
  // not just the eye. The inactive ones carry neither.
  h.el("a", {{"href", url(href)}, {"class", join("tabbar__item", active, "tabbar__item--active")}, when(active, {"aria-current", "page"})},
       [&] {
         Icon(h, icon);
         h.el("span", {{"class", "tabbar__label"}}, label);
       });
}

void moreSheetLink(Html& h, std::string_view href, std::string_view icon, const std::string& label, bool active) {
  h.el("a",
       {{"href", url(href)}, {"class", join("more-sheet__link", active, "more-sheet__link--active")}, when(active, {"aria-current", "page"})},
       [&] {
         Icon(h, icon);
         h.el("span", {}, label);
       });
}

}  // namespace

// All four members come from the one request. The theme is what ThemeMiddleware stored there, or
// "auto" if nothing was stored, and text is built on the member loc, so that both translate into
// the same language.
Frame::Frame(const http::Request& req)
    : loc(i18n::FromCtx(req)), theme(ThemeFromCtx(req)), text(loc), nonce(http::scriptNonce(req)) {}

// A value named "Count" plays two parts: it fills its placeholder like the others and is also
// handed on as the count that picks the plural form. Without it the lookup runs with the data
// alone.
std::string LocText::Tf(std::string_view key, std::span<const web::NamedValue> values) const {
  i18n::Data data;
  std::optional<i18n::Value> count;
  for (const auto& [k, v] : values) {
    data.emplace(std::string(k), i18n::Value(v));
    if (k == "Count") count = i18n::Value(v);
  }
  return count ? loc_.Tf(key, data, *count) : loc_.Tf(key, data);
}

// Off unless the variable holds one of these six spellings, so "yes", "0" and an empty value leave
// it off. PageHead asks for the script and Layout for the element, and both must get the same
// answer.
bool devInspectorEnabled() {
  const char* v = std::getenv("TCO_INSPECTOR");
  // Tested before the string_view is built, as building one from a null pointer is undefined.
  if (!v) return false;
  std::string_view s = v;
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

std::string localizedSignupBase(std::string_view signupURL, std::string_view lang) {
  static constexpr std::pair<std::string_view, std::string_view> kPricing[] = {
      {"de", "/de/preise/"}, {"fr", "/fr/tarifs/"}, {"it", "/it/prezzi/"}, {"en", "/en/pricing/"}};
  auto sep = signupURL.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::string(signupURL);
  size_t hostStart = sep + 3;
  // The host may end at a query or fragment without any slash, so all three characters are
  // searched for. If none is found, the path is empty and begins at the end of the text.
  size_t pathStart = signupURL.find_first_of("/?#", hostStart);
  if (pathStart == std::string_view::npos) pathStart = signupURL.size();
  if (pathStart == hostStart) return std::string(signupURL);  // no host
  size_t pathEnd = signupURL.find_first_of("?#", pathStart);
  if (pathEnd == std::string_view::npos) pathEnd = signupURL.size();
  std::string_view path = signupURL.substr(pathStart, pathEnd - pathStart);
  // A lone "/" counts as no path. A URL with a path of its own already names its page and is kept.
  if (!path.empty() && path != "/") return std::string(signupURL);
  for (auto [code, pricing] : kPricing)
    if (code == lang)
      return std::string(signupURL.substr(0, pathStart)) + std::string(pricing) + std::string(signupURL.substr(pathEnd));
  // A language without a row in the table keeps the plain URL.
  return std::string(signupURL);
}

std::string demoSignupHref(std::string_view signupURL, std::string_view ref, std::string_view lang) {
  if (signupURL.empty()) return {};
  std::string base = localizedSignupBase(signupURL, lang);
  std::string query = "ref=" + std::string(ref);
  if (!lang.empty()) query += "&lang=" + std::string(lang);
  // A fragment stays at the end.
  auto hash = base.find('#');
  std::string fragment = hash == std::string::npos ? "" : base.substr(hash);
  if (hash != std::string::npos) base.resize(hash);
  // The "?" is searched for after the fragment has been cut off, as one inside a fragment starts
  // no query. A URL that already has a query is extended with "&".
  return base + (base.find('?') != std::string::npos ? "&" : "?") + query + fragment;
}

void SideSubnav(Html& h, const std::vector<SideSubItem>& items) {
  // The id comes from the shared constant, because patches from the live stream find this element
  // by it.
  h.el("div", {{"id", std::string(kSideSubnavID)}, {"class", "side-subnav"}}, [&] {
    for (const auto& sub : items) {
      // The heading is drawn before each item whose Group is set, so a group names itself on its
      // first item only. Setting it on the next one too would print the heading twice.
      if (!sub.Group.empty()) h.el("p", {{"class", "side-subnav__group"}}, sub.Group);
      h.el("a",
           {{"href", url(sub.Href)},
            {"class", join("side-sublink", sub.Active, "side-sublink--active")},
            when(sub.Active, {"aria-current", "page"})},
           [&] {
             Icon(h, sub.Icon);
             h.el("span", {{"class", "side-sublink__label"}}, sub.Label);
             // A count of zero gets no badge.
             if (sub.Count > 0) h.el("span", {{"class", "side-sublink__count"}}, std::to_string(sub.Count));
           });
    }
  });
}

void Sidebar(Html& h, const Frame& f, const LayoutOpts& o) {
  h.el("aside", {{"class", "sidebar"}}, [&] {
    h.el("a", {{"href", url("/")}, {"class", "sidebar__brand"}}, [&] {
      h.el("span", {{"class", "sidebar__wordmark"}}, "Movantra");
      h.text(" ");
      h.el("span", {{"class", "sidebar__tagline"}}, f.loc.T("layout.subtitle"));
    });
    h.el("nav", {{"class", "sidebar__nav"}, {"aria-label", f.loc.T("nav.uebersicht")}}, [&] {
      for (const auto& item : NavItems(f.loc)) {
        // An entry can ask for a minimum number of cars: with MinCars 2 it stays hidden while
        // there is just one.
        if (o.CarCount < item.MinCars) continue;
        bool active = item.ID == o.Active;
        h.el("a",
             {{"href", url(item.Href)}, {"class", join("side-link", active, "side-link--active")}, when(active, {"aria-current", "page"})},
             [&] {
               if (!item.Icon.empty()) Icon(h, item.Icon);
               h.el("span", {{"class", "side-link__label"}}, item.Label);
             });
        // The sub-navigation is drawn inside the loop to stand right under its parent. If the
        // parent is missing from the menu or was skipped above for want of cars, it is not drawn
        // at all.
        if (item.ID == o.SubnavParent && !o.Subnav.empty()) {
          SideSubnav(h, o.Subnav);
        }
      }
      if (!o.GarageURL.empty()) {
        h.el("a",
             {{"href", url(o.GarageURL)}, {"target", "_blank"}, {"rel", "noopener"}, {"class", "side-link side-link--external"}},
             [&] {
               Icon(h, "car-garage");
               h.el("span", {{"class", "side-link__label"}}, f.loc.T("nav.public_garage"));
               Icon(h, "external-link");
             });
      }
    });
    h.el("div", {{"class", "sidebar__foot"}}, [&] {
      h.el("button", {{"type", "button"}, {"class", "sidebar__feedback"}, {web::ds::kOnClick, kOpenFeedback}}, [&] {
        Icon(h, "mail");
        h.el("span", {}, f.loc.T("feedback.tab_label"));
      });
      privacyNote(h, f, o, "sidebar__privacy");
      SidebarAccount(h, f, o);
    });
  });
}

void SidebarAccount(Html& h, const Frame& f, const LayoutOpts& o) {
  // The name is empty when no profile has the active ID, and Initials then gives "?" for the
  // avatar.
  std::string name = ActiveProfileName(o.Profiles, o.ActiveProfileID);
  h.el("details", {{"class", "avatar-menu avatar-menu--sidebar"}}, [&] {
    // Named by what it shows, the menu's purpose read out after it.
    h.el("summary", {{"class", "avatar-menu__row"}, {"title", name}}, [&] {
      h.el("span", {{"class", "avatar"}}, Initials(name));
      h.el("span", {{"class", "avatar-menu__row-text"}}, [&] {
        h.el("span", {{"class", "avatar-menu__row-name"}}, name);
        // From two profiles on, the line tells how many there are. The size is passed twice, once
        // for the placeholder and once to pick the plural form, as the localizer does not take the
        // count from the data like LocText::Tf.
        std::string sub = o.Profiles.size() >= 2
                              ? f.loc.Tf("layout.profile_count", {{"Count", o.Profiles.size()}}, o.Profiles.size())
                              : f.loc.T("layout.profile_menu_sub");
        h.el("span", {{"class", "avatar-menu__row-sub"}}, sub);
      });
      h.el("span", {{"class", "visually-hidden"}}, ", " + f.loc.T("layout.profile_menu_aria"));
      IconClass(h, "chevron-up", "avatar-menu__chevron");
    });
    avatarMenuPanel(h, f, name, o);
  });
}

void Topbar(Html& h, const Frame& f, const Component& headerActions, const LayoutOpts& o,
            std::chrono::system_clock::time_point now) {
  // The lead shows one of three things: the greeting, which wins over a title, the title, or
  // nothing. The actions beside it are drawn in each case.
  h.el("header", {{"class", "topbar"}}, [&] {
    h.el("div", {{"class", "topbar__lead"}}, [&] {
      if (o.Greeting) {
        std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        // The hour is that of the server's time zone, not the visitor's. localtime_r fills the
        // local tm, where localtime would share one buffer among threads.
        localtime_r(&t, &tm);
        // A kicker set by the page wins over the one of its menu section. If both are empty, the
        // line is left out and no empty paragraph remains.
        std::string kicker = o.Kicker.empty() ? SectionKicker(f.loc, o.Active) : o.Kicker;
        if (!kicker.empty()) h.el("p", {{"class", "topbar__eyebrow"}}, kicker);
        h.el("h1", {{"class", "topbar__greeting"}},
             Greeting(f.loc, ActiveProfileName(o.Profiles, o.ActiveProfileID), tm.tm_hour, tm.tm_min));
        h.el("p", {{"class", "topbar__sub"}}, f.loc.T("cockpit.subtitle"));
      } else if (!o.Title.empty()) {
        std::string kicker = o.Kicker.empty() ? SectionKicker(f.loc, o.Active) : o.Kicker;
        if (!kicker.empty()) h.el("p", {{"class", "topbar__eyebrow"}}, kicker);
        h.el("h1", {{"class", "topbar__title"}}, o.Title);
      }
    });
    h.el("div", {{"class", "topbar__actions"}}, [&] {
      // With fewer than two years there is nothing to choose, so the picker is left out. A change
      // loads YearPath with "?year=" and the chosen value, which is why YearPath must not bring a
      // query of its own.
      if (!o.YearPath.empty() && o.YearOptions.size() >= 2) {
        h.el("select",
             {{"class", "year-picker year-picker--topbar"},
              {"aria-label", f.loc.T("cockpit.year_label")},
              {web::ds::on("change"),
               "window.location.href='" + web::jsStringBody(o.YearPath) + "?year='+evt.target.value"}},
             [&] {
               for (int y : o.YearOptions) {
                 std::string v = std::to_string(y);
                 // If the page's year is not among the options, none is marked and the browser
                 // shows the first.
                 h.el("option", {{"value", v}, when(y == o.Year, flag("selected"))}, v);
               }
             });
      }
      // A page without actions passes an empty function, and calling that would throw.
      if (headerActions) headerActions(h);
    });
  });
}

// A plain element, not a second banner beside the top bar's.
void MobileTopbar(Html& h, const Frame& f, const LayoutOpts& o) {
  // Layout writes this bar and the sidebar into the same page, so the profile menu stands in the
  // markup twice. Ids inside it would therefore clash.
  h.el("div", {{"class", "mobile-topbar"}}, [&] {
    h.el("a", {{"href", url("/")}, {"class", "mobile-topbar__brand"}}, "Movantra");
    AvatarMenu(h, f, ActiveProfileName(o.Profiles, o.ActiveProfileID), o);
  });
}

void MobileTabbar(Html& h, const Frame& f, const LayoutOpts& o) {
  h.el("nav", {{"class", "tabbar"}, {"aria-label", f.loc.T("nav.mehr")}}, [&] {
    // The shared pointer is held while the bar is drawn, because links points into its vector.
    // Without it, an InstallMenu in between could free the entries.
    const auto menu = MenuEntries();
    std::vector<const MenuEntry*> links;
    for (const auto& e : *menu)
      if (e.PhoneTabBar) links.push_back(&e);
    // The capture button stands in the middle of the bar, whose last item
    // is the button of the "more" sheet.
    const size_t beforeCapture = (links.size() + 1) / 2;
    for (size_t i = 0; i < beforeCapture && i < links.size(); ++i)
      tabbarLink(h, links[i]->Href, links[i]->Icon, f.loc.T(links[i]->LabelKey), o.Active == links[i]->ID);
    // Drawn under the same condition as CaptureSheet in Layout. Without the sheet the lookup would
    // return null and the click would throw.
    if (!o.Init.empty()) {
      h.el("button",
           {{"type", "button"},
            {"class", "tabbar__capture"},
            {"aria-haspopup", "dialog"},
            {"aria-label", f.loc.T("capture.title")},
            {web::ds::kOnClick, "document.getElementById('capture-sheet').showModal()"}},
           [&] { Icon(h, "plus"); });
    }
    for (size_t i = beforeCapture; i < links.size(); ++i)
      tabbarLink(h, links[i]->Href, links[i]->Icon, f.loc.T(links[i]->LabelKey), o.Active == links[i]->ID);
    // When the page is one that only the sheet links to, the button is marked in its place, as
    // otherwise nothing in the bar would show where the visitor is.
    bool more = moreActive(*menu, o.Active);
    h.el("button",
         {{"type", "button"},
          {"class", join("tabbar__item", more, "tabbar__item--active")},
          {"aria-haspopup", "dialog"},
          {web::ds::kOnClick, "document.getElementById('more-sheet').showModal()"}},
         [&] {
           Icon(h, "layout-grid");
           h.el("span", {{"class", "tabbar__label"}}, f.loc.T("nav.mehr"));
         });
  });
}

void MoreSheet(Html& h, const Frame& f, const LayoutOpts& o) {
  // Takes the menu entries that MobileTabbar leaves out, as long as there are enough cars for
  // them, so that the two together lead to the whole menu on a phone. The garage link, the
  // feedback button and the privacy note repeat what the sidebar offers.
  h.el("dialog", {{"id", "more-sheet"}, {"class", "more-sheet"}, {web::ds::kOnClick, web::ds::kBackdropClose}}, [&] {
    h.el("div", {{"class", "more-sheet__panel"}}, [&] {
      h.el("div", {{"class", "more-sheet__grabber"}, {"aria-hidden", "true"}});
      h.el("nav", {{"class", "more-sheet__nav"}, {"aria-label", f.loc.T("nav.mehr")}}, [&] {
        for (const auto& e : *MenuEntries())
          if (!e.PhoneTabBar && o.CarCount >= e.MinCars)
            moreSheetLink(h, e.Href, e.Icon, f.loc.T(e.LabelKey), o.Active == e.ID);
        if (!o.GarageURL.empty()) {
          h.el("a",
               {{"href", url(o.GarageURL)},
                {"class", "more-sheet__link more-sheet__link--external"},
                {"target", "_blank"},
                {"rel", "noopener"},
                {web::ds::kOnClick, web::ds::kCloseDialog}},
               [&] {
                 Icon(h, "car-garage");
                 h.el("span", {}, f.loc.T("nav.public_garage"));
                 IconClass(h, "external-link", "more-sheet__ext");
               });
        }
        // The sheet is closed first and the feedback dialog opened after it, so that the two modal
        // dialogs do not lie on top of each other.
        h.el("button",
             {{"type", "button"},
              {"class", "more-sheet__link"},
              {web::ds::kOnClick, std::string(web::ds::kCloseDialog) + "; " + std::string(kOpenFeedback)}},
             [&] {
               Icon(h, "mail");
               h.el("span", {}, f.loc.T("feedback.tab_label"));
             });
      });
      privacyNote(h, f, o, "more-sheet__privacy");
    });
  });
}

void PageHead(Html& h, const i18n::Localizer& loc, const HeadOpts& o) {
  // Serves two kinds of page. A standalone one gets icons, colours, title, stylesheet and the
  // service worker, and then leaves early. The others also get the description, the fonts and the
  // page scripts.
  h.el("head", {}, [&] {
    h.voidEl("meta", {{"charset", "UTF-8"}});
    h.voidEl("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0, viewport-fit=cover"}});
    if (!o.standalone) h.voidEl("meta", {{"name", "description"}, {"content", loc.T("layout.meta_description")}});
    h.voidEl("meta", {{"name", "color-scheme"}, {"content", "light dark"}});
    h.voidEl("link", {{"rel", "icon"}, {"href", url("/static/favicon.svg")}, {"type", "image/svg+xml"}});
    if (!o.standalone) h.voidEl("link", {{"rel", "icon"}, {"href", url("/static/favicon.ico")}, {"sizes", "any"}});
    h.voidEl("link", {{"rel", "manifest"}, {"href", url("/static/manifest.json")}});
    // Both kinds of page get this link once. Only its place differs, before the theme colours on a
    // standalone page and after them on the others.
    auto touchIcon = [&] {
      h.voidEl("link", {{"rel", "apple-touch-icon"}, {"href", url("/static/apple-touch-icon.png")}});
    };
    if (o.standalone) touchIcon();
    // The browser picks between these two by the device's colour scheme. The theme the visitor
    // chose, which Layout writes as data-theme, has no influence on them.
    h.voidEl("meta", {{"name", "theme-color"}, {"content", "#faf9f5"}, {"media", "(prefers-color-scheme: light)"}});
    h.voidEl("meta", {{"name", "theme-color"}, {"content", "#14130f"}, {"media", "(prefers-color-scheme: dark)"}});
    if (!o.standalone) touchIcon();
    h.voidEl("meta", {{"name", "apple-mobile-web-app-capable"}, {"content", "yes"}});
    h.voidEl("meta", {{"name", "apple-mobile-web-app-title"}, {"content", "Movantra"}});
    // A title "Costs" becomes "Costs – Movantra", and a page without one shows the bare name.
    h.el("title", {}, o.title.empty() ? std::string("Movantra") : o.title + " \u2013 Movantra");
    if (o.standalone) {
      h.voidEl("link", {{"rel", "stylesheet"}, {"href", url("/static/movantra.css")}});
      h.open("script");
      // Browsers do not decode entities inside a script element, so the code has to be written
      // raw. Escaped quotes would break it.
      h.raw(
          web::TrustedHtml("if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js', {scope: "
                           "'/'}).catch(() => {});"));
      h.close("script");
      // Leaves the lambda only, so the head element is still closed.
      return;
    }
    // Fonts are fetched in anonymous CORS mode even from the same origin. Without crossorigin the
    // preload would not match that request and the font would be loaded twice.
    for (std::string_view font : {"/static/fonts/inter-latin-wght-normal.woff2", "/static/fonts/playfair-display-latin-wght-normal.woff2"})
      h.voidEl("link", {{"rel", "preload"}, {"href", url(font)}, {"as", "font"}, {"type", "font/woff2"}, flag("crossorigin")});
    h.voidEl("link", {{"rel", "stylesheet"}, {"href", url("/static/movantra.css")}});
    h.voidEl("link", {{"rel", "stylesheet"}, {"href", url("/static/pagescript.css")}});
    // Module scripts wait until the document is parsed and then run in this order, so Datastar
    // comes before the page's own modules.
    h.el("script", {{"type", "module"}, {"src", url("/static/vendor/datastar-rocket.js")}});
    h.el("script", {{"type", "module"}, {"src", url("/static/main.js")}});
    h.el("script", {{"type", "module"}, {"src", url("/static/features.js")}});
    h.el("script", {{"type", "module"}, {"src", url("/static/passkey.js")}});
    if (devInspectorEnabled()) h.el("script", {{"type", "module"}, {"src", url("/static/datastar-inspector.js")}});
    h.open("script");
    h.raw(web::TrustedHtml(std::string(kHeadScript)));
    h.close("script");
    // The function must exist before the body's init expression opens the stream. This holds
    // because an inline classic script runs as it is parsed, while the Datastar module waits. The
    // function reads the body's attribute only when called, so it can be defined before there is a
    // body.
    if (o.liveHeaders) {
      h.open("script");
      h.raw(web::TrustedHtml(std::string(kLiveHeadersScript)));
      h.close("script");
    }
  });
}

void Layout(Html& h, const Frame& f, const LayoutOpts& o, const Component& headerActions, const Component& body) {
  const auto& loc = f.loc;
  // Set before PageHead, which writes the first script elements. Under a policy that asks for a
  // nonce, the browser refuses an inline script without it.
  h.setScriptNonce(f.nonce);
  h.raw(web::TrustedHtml("<!doctype html>"));
  // For "auto" no attribute is written, so data-theme is present only when the visitor chose light
  // or dark.
  h.open("html", {{"lang", loc.locale()}, when(f.theme != "auto", {"data-theme", f.theme})});
  // A page with Init is a live page. The same test decides here on the stream's headers and
  // further down on the capture button and its sheet, so these come and go together.
  PageHead(h, loc, {.title = o.Title, .liveHeaders = !o.Init.empty()});
  // The signals stand before the init expression, because Datastar applies an element's attributes
  // in order and the first request should find them set. Either attribute is left out when its
  // text is empty.
  h.open("body", {when(!o.Signals.empty(), {std::string(web::ds::kSignalsIfMissing), o.Signals}),
                  when(!o.Init.empty(), {std::string(web::ds::kInit), o.Init})});
  if (devInspectorEnabled()) h.el("datastar-inspector");
  if (o.DemoMode) {
    h.el("div", {{"class", "demo-banner"}}, [&] {
      h.el("span", {{"class", "demo-banner__text"}}, loc.T("layout.demo_banner"));
      // The banner's text is shown without a signup URL too, only the link needs one.
      if (!o.SignupURL.empty()) {
        h.text(" ");
        h.el("a",
             {{"class", "demo-banner__cta"},
              {"href", url(demoSignupHref(o.SignupURL, "demo-banner", loc.locale()))},
              {"target", "_blank"},
              {"rel", "noopener"}},
             loc.T("layout.demo_banner_cta"));
      }
    });
  }
  FeedbackWidget(h, f, o);
  // The region is on the page, empty, from the start, since screen readers announce what is added
  // to a live region they already know. With aria-atomic off they read just the new toast, not the
  // whole stack.
  h.el("div", {{"id", "toast-stack"}, {"class", "toast-stack"}, {"aria-live", "polite"}, {"aria-atomic", "false"}});
  // A failed request of a control releases the busy guard and tells so,
  // once; the live stream (the body's request) is left to the page script.
  std::string onFetch = std::string(web::ds::kFetchFailed) + " && " + std::string(web::ds::kFetchEl) +
                        "!==document.body && ($_busy='', " + std::string(web::ds::kFetchGaveUp) +
                        " && window.__notify && window.__notify((window.__refusalText && window.__refusalText(evt)) || " +
                        web::jsString(loc.T("action.failed")) + ", 'error'))";
  // A dialog the server opened ends the busy state of the control that asked
  // for it when it closes, whatever closed it (its ×, Escape, a save): not
  // every dialog comes over the live stream, which empties $_busy after each
  // batch. The capture phase at the window sees the close event, which does
  // not bubble, before the page script removes the dialog.
  const std::string onDialogClose =
      "evt.target instanceof HTMLDialogElement && evt.target.hasAttribute('data-on-load') && "
      "!evt.target.hasAttribute('data-keep-closed') && ($_busy='')";
  // Signals that begin with an underscore stay in the browser and are not sent with requests. When
  // a control's request fails, $_busy is emptied at once, but the toast waits until the retries
  // are given up. It shows the text __refusalText finds in the event, or else the translated
  // fallback. The tests for __notify and __refusalText cover the time before the page script has
  // defined them.
  h.el("div",
       {{"class", "app-shell"},
        {web::ds::kSignalsIfMissing, "{_busy: '', _geoBusy: '', _drvPoints: []}"},
        {web::ds::kOnFetch, onFetch},
        {web::ds::on("close", "__window__capture"), onDialogClose}},
       [&] {
         web::ConfirmDialog(h, f.text);
         // Both calls return finished markup, which escaping would turn into visible text.
         h.raw(web::TrustedHtml(loc.UIDialogHTML()));
         h.raw(web::TrustedHtml(loc.PasskeyI18nSpan()));
         Sidebar(h, f, o);
         h.el("div", {{"class", "shell-main"}}, [&] {
           MobileTopbar(h, f, o);
           Topbar(h, f, headerActions, o);
           // With MainBody the layout supplies the main element. Otherwise the body is written as
           // it is, and a page that wants one brings its own. Without a body the footer follows
           // the top bar directly.
           if (body && o.MainBody) h.el("main", {{"class", "shell-main__body"}}, [&] { body(h); });
           else if (body) body(h);
           footer(h, f, o);
         });
         MobileTabbar(h, f, o);
         MoreSheet(h, f, o);
         if (!o.Init.empty()) CaptureSheet(h, f, o);
       });
  h.close("body");
  h.close("html");
}

Result<void> RenderLayout(const http::Request& req, http::ResponseWriter& w, const LayoutOpts& o,
                          const Component& headerActions, const Component& body) {
  // The page is built whole in memory before anything is sent, so that an exception while drawing
  // does not leave half a page with the client.
  Frame f(req);
  Html h;
  Layout(h, f, o, headerActions, body);
  // Set before the write, as the headers go out ahead of the body.
  w.header().set("Content-Type", "text/html; charset=utf-8");
  // Fewer bytes written than the page has is taken as a client that hung up, and is returned as an
  // error.
  if (w.write(h.str()) < h.str().size()) return fail("render layout: client gone");
  return {};
}

}  // namespace movantra::ui
