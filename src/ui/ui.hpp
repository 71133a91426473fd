#pragma once
// The page frame: the one document every full page renders through, with
// its navigation, bars, sheets and account widgets.
//
//   ui::LayoutOpts o;
//   o.Title = loc.T("nav.fahrzeuge");
//   o.Active = "fahrzeuge";
//   o.Profiles = auth.ListProfiles();
//   o.ActiveProfileID = profile.ID;
//   o.Signals = R"({"tabId":"..."})";
//   o.Init = "@get('/api/sse?region=carlist')";
//   ui::RenderLayout(req, w, o, nullptr, [&](web::Html& h) { Section(h, ...); });
//
// The frame reads nothing from the database: everything comes from the
// options, the request's Localizer and theme, and the message catalogue.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "model/records.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::ui {

// A piece of markup written into the page.
using Component = std::function<void(web::Html&)>;

// ---- navigation model

// The id of a registered menu entry; empty for none.
using NavID = std::string;

struct NavItem {
  NavID ID;
  std::string Label;  // localized
  std::string Href;
  std::string Icon;
  int MinCars = 0;  // shown only with at least this many vehicles
};

// One entry of the main menu as a feature registers it.
struct MenuEntry {
  NavID ID;
  std::string LabelKey;
  std::string Href;
  std::string Icon;
  int Position = 0;  // menu order, lowest first
  int MinCars = 0;   // shown only with at least this many vehicles
  std::string KickerKey;  // the line above the page's title; empty: the label
  // On a phone: a link of the tab bar at the screen's foot; else a link of
  // the "more" sheet it opens.
  bool PhoneTabBar = false;
};

// One entry of the sidebar's sub-navigation.
struct SideSubItem {
  std::string Group;  // heading drawn above the entry; empty for none
  std::string Href;
  std::string Icon;
  std::string Label;
  int64_t Count = 0;  // shown when > 0
  bool Active = false;
};

// Installs the main menu the program registered, in position order. The
// program does it once at start; a menu installed again replaces it whole.
void InstallMenu(std::vector<MenuEntry> entries);
// The installed menu's items in menu order, labels in the localizer's language.
std::vector<NavItem> NavItems(const i18n::Localizer& loc);
// The installed menu's entries in menu order.
std::shared_ptr<const std::vector<MenuEntry>> MenuEntries();
// The small line above a page title: the kicker of the menu item with that
// id, else its label, else empty.
std::string SectionKicker(const i18n::Localizer& loc, std::string_view id);
// The overview's greeting for the local time of day (hour and minute).
std::string Greeting(const i18n::Localizer& loc, std::string_view name, int hour, int minute);
// The same at the server's current local time.
std::string Greeting(const i18n::Localizer& loc, std::string_view name);
// The letters of an avatar: "?" for no word, the first two letters of one
// word, else the first letters of the first and the last word; upper case.
std::string Initials(std::string_view name);
// The Name of the first profile with the id; empty when none has it.
std::string ActiveProfileName(const std::vector<model::Profile>& profiles, std::string_view activeID);

// ---- page options

struct CaptureCar {
  std::string ID;
  std::string Name;
};

struct LayoutOpts {
  std::string Title;
  NavID Active;
  std::string Kicker;  // empty: SectionKicker(Active)
  std::vector<model::Profile> Profiles;
  std::string ActiveProfileID;
  std::string Version;
  std::string UpdateAvailable;
  std::string Signals;  // JSON object text with at least tabId; empty for none
  std::string Init;     // live-stream start, "@get('/api/sse?region=carlist')"; empty for none
  bool DemoMode = false;
  std::string SignupURL;
  // The top bar greets the active profile (the page's kicker above, the
  // overview's line below) in place of the title.
  bool Greeting = false;
  int Year = 0;
  // The top bar's year picker, shown with two years or more: it opens
  // YearPath with "?year=" and the year picked.
  std::vector<int> YearOptions;
  std::string YearPath;
  std::vector<CaptureCar> CaptureCars;
  std::string CaptureCarID;
  std::vector<model::TripClient> CaptureClients;
  bool MileageBillingOn = false;
  NavID SubnavParent;
  std::vector<SideSubItem> Subnav;
  int64_t CarCount = 0;
  std::string GarageURL;
  // Components of the document-intake pages that the quick-capture sheet
  // shows: the vehicle lookup field (with its extra class
  // "capture-sheet__lookup") and the scan progress overlay. Empty: left out.
  Component CaptureLookup;
  Component CaptureScanOverlay;
  // The page's body is put in the page's main element; false: the body
  // writes its own (the live pages' main#carlist).
  bool MainBody = false;
};

// ---- the frame

// The localizer as the web widgets' text source.
class LocText : public web::Text {
 public:
  explicit LocText(i18n::Localizer loc) : loc_(std::move(loc)) {}
  std::string T(std::string_view key) const override { return loc_.T(key); }
  // The named values go through the catalogue, which fills its own
  // placeholders; a value named Count is also the plural count.
  std::string Tf(std::string_view key, std::span<const web::NamedValue> values) const override;
  const i18n::Localizer& localizer() const { return loc_; }

 private:
  i18n::Localizer loc_;
};

// What the components read of the request: its localizer and theme.
struct Frame {
  i18n::Localizer loc;
  std::string theme;  // "light", "dark" or "auto"
  LocText text;
  std::string nonce;  // of the response's scripts (http::scriptNonce)
  explicit Frame(const http::Request& req);
  Frame(i18n::Localizer l, std::string t) : loc(l), theme(std::move(t)), text(std::move(l)) {}
};

// The <head> of a page with its title ("<title> – Movantra", or the name
// alone): the layout's, with the frame's fonts, style sheets and scripts (and
// the live stream's headers with liveHeaders), or with standalone that of a
// document of its own without the frame (the papers page), whose one script
// registers the service worker.
struct HeadOpts {
  std::string title;
  bool standalone = false;
  bool liveHeaders = false;
};
void PageHead(web::Html& h, const i18n::Localizer& loc, const HeadOpts& o);

// The complete document around body; headerActions may be empty.
void Layout(web::Html& h, const Frame& f, const LayoutOpts& o, const Component& headerActions, const Component& body);
// Writes the document as a 200 text/html answer; an error when the client
// took less than the whole document (it went away).
Result<void> RenderLayout(const http::Request& req, http::ResponseWriter& w, const LayoutOpts& o,
                  const Component& headerActions, const Component& body);

// True when TCO_INSPECTOR is "1", "t", "T", "TRUE", "true" or "True".
bool devInspectorEnabled();

void Sidebar(web::Html& h, const Frame& f, const LayoutOpts& o);
void SidebarAccount(web::Html& h, const Frame& f, const LayoutOpts& o);
void Topbar(web::Html& h, const Frame& f, const Component& headerActions, const LayoutOpts& o,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void MobileTopbar(web::Html& h, const Frame& f, const LayoutOpts& o);
void MobileTabbar(web::Html& h, const Frame& f, const LayoutOpts& o);
void MoreSheet(web::Html& h, const Frame& f, const LayoutOpts& o);
void CaptureSheet(web::Html& h, const Frame& f, const LayoutOpts& o);
void AvatarMenu(web::Html& h, const Frame& f, std::string_view name, const LayoutOpts& o);
void avatarMenuPanel(web::Html& h, const Frame& f, std::string_view name, const LayoutOpts& o);
void FeedbackWidget(web::Html& h, const Frame& f, const LayoutOpts& o);

// The profile list of the settings page's account tab.
void ProfileSwitcher(web::Html& h, const Frame& f, const std::vector<model::Profile>& profiles,
                     std::string_view activeID, bool demoMode);

// The trip-record chooser's configuration (JSON text) for data-record-config.
std::string TripRecordConfig(const i18n::Localizer& loc, const std::vector<model::TripClient>& clients,
                             bool billingOn);

// The mail link of the feedback dialog outside demo mode.
inline constexpr std::string_view kFeedbackAddress = "feedback@movantra.ch";
std::string feedbackMailtoHref(std::string_view subject, std::string_view version, std::string_view locale);

// The demo banner's sign-up link: the site root of a bare URL points at the
// language's pricing page; "ref=" tag and "&lang=" code are appended.
std::string localizedSignupBase(std::string_view signupURL, std::string_view lang);
std::string demoSignupHref(std::string_view signupURL, std::string_view ref, std::string_view lang);

// The product site's changelog page for a locale.
inline constexpr std::string_view kProductSite = "https://movantra.ch";

}  // namespace movantra::ui
