// A server for the browser test of the page frame: placeholder pages
// rendered through the layout, with the embedded static files. It binds
// 127.0.0.1 on a free port, prints "listening <port>" and serves until it is
// killed. "?lang=" picks the language, "?demo=1" the demo mode.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

#include "menu.hpp"
#include "http/server.hpp"
#include "i18n/i18n.hpp"
#include "edge/edge.hpp"
#include "ui/theme.hpp"
#include "ui/ui.hpp"
#include "web/sse.hpp"

using namespace movantra;

namespace {

// Walks the raw query pair by pair and returns the value of the first match, without
// percent-decoding. In "lang=fr&demo=1" the name "demo" gives "1". An absent name and a name
// without "=" both give empty text.
std::string queryValue(const http::Request& req, std::string_view name) {
  std::string_view q = req.rawQuery;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view kv = q.substr(0, amp);
    auto eq = kv.find('=');
    if (kv.substr(0, eq) == name) return eq == std::string_view::npos ? "" : std::string(kv.substr(eq + 1));
    // This must come before the next step: npos + 1 wraps to 0, nothing would be removed and the
    // loop would not end.
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

model::Profile profile(std::string id, std::string name, bool def, bool pw) {
  model::Profile p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.IsDefault = def;
  p.HasPassword = pw;
  // Called last because it takes no arguments and can work only from the fields set above.
  p.DeriveProtected();
  return p;
}

void page(http::Request& req, http::ResponseWriter& w) {
  ui::LayoutOpts o;
  o.Profiles = {profile("default", "Anna Muster", true, false), profile("p2", "Beat Keller", false, true),
                profile("p3", "Chiara Rossi", false, false)};
  o.ActiveProfileID = "default";
  o.Version = "0.2.0";
  o.DemoMode = queryValue(req, "demo") == "1";
  o.SignupURL = "https://movantra.ch";
  o.CarCount = 3;
  o.GarageURL = "/g/anna";
  auto loc = i18n::FromCtx(req);
  bool settings = req.path == "/settings";
  // The settings page goes without signals, live stream and capture vehicles, so the browser test
  // also meets the frame in its bare form.
  if (!settings) {
    o.Signals = R"({"tabId":"tab-e2e"})";
    o.Init = "@get('/api/sse?region=carlist')";
    o.CaptureCars = {{"c1", "VW Golf GTE"}, {"c2", "Renault Zoé"}};
    o.CaptureCarID = "c1";
  }
  // A path that is neither the overview nor the settings, even an unknown one, falls through to
  // the vehicles page with its sub-navigation.
  if (req.path == "/" || req.path == "/uebersicht") {
    o.Active = "uebersicht";
    o.Greeting = true;
    o.Year = 2026;
    o.YearOptions = {2026, 2025, 2024};
    o.YearPath = "/uebersicht";
  } else if (settings) {
    o.Active = "einstellungen";
    o.Title = loc.T("nav.einstellungen");
  } else {
    o.Active = "fahrzeuge";
    o.Title = loc.T("nav.fahrzeuge");
    o.SubnavParent = "fahrzeuge";
    o.Subnav = {{.Group = "VW Golf GTE", .Href = "/fahrzeuge", .Icon = "car", .Label = loc.T("nav.uebersicht"), .Active = true},
                {.Href = "/fahrzeuge?tab=docs", .Icon = "receipt", .Label = loc.T("nav.dokumente"), .Count = 3}};
  }
  // Holds the localizer by reference, so it has to run before this function returns.
  ui::Component actions = [&](web::Html& h) {
    h.el("div", {{"class", "header-actions-right"}}, [&] {
      h.el("button", {{"type", "button"}, {"class", "btn btn--primary"}}, loc.T("header.add_car"));
    });
  };
  (void)ui::RenderLayout(req, w, o, o.Active == "uebersicht" ? actions : ui::Component{}, [&](web::Html& h) {
    h.el("section", {{"id", "placeholder"}, {"class", "placeholder-section"}}, [&] {
      h.el("h2", {}, "Placeholder");
      h.el("p", {}, "The page body of a section renders here.");
      if (settings) ui::ProfileSwitcher(h, ui::Frame(req), o.Profiles, o.ActiveProfileID, o.DemoMode);
    });
  });
}

}  // namespace

int uiServer(int, char**) {
  // The frame shows the program's menu.
  movantra::testing::installMenu();
  // The kernel sends SIGTERM when the parent dies, so an aborted test run leaves no server behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  i18n::ensureBundle();
  auto assets = edge::StaticAssets();
  // The order of the tests matters: the event stream shares the "/api/" prefix and would get a 404
  // if it came after the prefix check.
  http::Handler app = [&](http::Request& req, http::ResponseWriter& w) {
    if (req.path.starts_with("/static/")) return assets.files(req, w);
    if (req.path == "/api/sse") {
      // The stream is opened and the handler returns at once, without sending an event of its own.
      web::SSE sse(w);
      return;
    }
    if (req.path.starts_with("/api/") || req.path == "/feedback" || req.path == "/favicon.ico" || req.path == "/sw.js")
      return http::notFound(req, w);
    std::string lang = queryValue(req, "lang");
    // The localizer has to be attached before page() runs, which reads it back from the request. A
    // missing or unsupported language falls back to German.
    i18n::WithLocalizer(req, i18n::NewLocalizer(i18n::IsSupported(lang) ? lang : "de"));
    page(req, w);
  };
  http::Server server(ui::ThemeMiddleware(app));
  auto port = server.listen("127.0.0.1", 0);
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().what().c_str());
    return 1;
  }
  std::printf("listening %d\n", *port);
  // Output to a pipe is buffered in blocks, so without the flush a waiting reader would not see
  // the port while the server runs.
  std::fflush(stdout);
  return server.serve() ? 0 : 1;
}
