#pragma once
// The route sets that other parts of the program serve: the settings pages
// and their actions, the charge sources, the public garage, listing and
// preview pages, the public JSON API under "/public", the public MCP
// endpoint "/mcp", the e-mail previews and the buyer inquiry of a listing.
// Every route is registered with the middleware of its place; a route whose
// handler is not given yet answers 501 "not implemented". A service that
// lands puts its handler into the set under the route's name:
//
//   app::RouteSetHandlers h;
//   h.settings["SettingsPage"] = settingsHandlers.page;
//   app::RegisterRouteSets(routes, h, {.emailPreview = false});
#include <span>
#include <string_view>

#include "app/routes.hpp"
#include "http/http.hpp"
#include "router/router.hpp"

namespace movantra::app {

// Where a route is registered.
enum class RouteSet : unsigned char {
  Settings,      // pages on the application group, actions on its "/api"
  PublicPages,   // the application group, without sign-in
  EmailPreview,  // the application group, only when previews are switched on
  PublicAPI,     // the router mounted at "/public", outside the group
  MCP,           // "/mcp" and below, outside the group
  Inquiry,       // the root router, outside the group
};

struct SetRoute {
  RouteSet set;
  std::string_view method;   // "" for any method ("/mcp")
  std::string_view path;     // below "/api" for the settings actions, below "/public" for the API
  std::string_view handler;  // the handler's name in its set
  bool api = false;          // Settings: on the "/api" sub-router
};

// Every route of the sets, in registration order.
std::span<const SetRoute> RouteSetTable();

// Handlers by name, one map per set; "/mcp" and the inquiry take one each.
struct RouteSetHandlers {
  features::tco::HandlerSet settings, publicPages, emailPreview, publicAPI;
  http::Handler mcp, inquiry;
};

struct RouteSetOptions {
  bool emailPreview = false;  // MOVANTRA_EMAIL_PREVIEW is set
};

// Requests a minute per client address over all public pages together.
inline constexpr int kPublicPagesPerMinute = 120;

// Registers the sets on routes: the settings and public pages on the group
// (with its security headers, same-origin check, compression, profile and
// locale; the public pages behind kPublicPagesPerMinute per client address,
// 429 with "Retry-After" beyond), "/public" with HEAD served as GET, the read limiter (240 a
// minute per client address, 3000 a minute for all holders of the
// first-party key together), "Access-Control-Allow-Origin: *" (OPTIONS
// answered 204) and the router's plain 404 for unknown paths, "/mcp" behind 60 a minute per client address, and the
// inquiry behind 6 per 60 s per client address.
void RegisterRouteSets(const router::Routes& routes, const RouteSetHandlers& handlers, const RouteSetOptions& opts);

}  // namespace movantra::app
