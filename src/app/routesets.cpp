#include "app/routesets.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "features/publicapi/frame.hpp"
#include "http/ratelimit.hpp"

namespace movantra::app {
namespace {

using S = RouteSet;

constexpr SetRoute kRoutes[] = {
    {S::Settings, "GET", "/settings", "SettingsPage"},
    {S::Settings, "POST", "/settings", "SaveSettings", true},
    {S::Settings, "POST", "/settings/field/{key}", "SaveSettingField", true},
    {S::Settings, "POST", "/settings/toggle/{key}", "ToggleSetting", true},
    {S::Settings, "POST", "/charge-sources", "AddChargeSource", true},
    {S::Settings, "POST", "/charge-sources/{id}", "UpdateChargeSource", true},
    {S::Settings, "POST", "/charge-sources/{id}/delete", "DeleteChargeSource", true},
    {S::PublicPages, "GET", "/g/{slug}", "Garage"},
    {S::PublicPages, "GET", "/g/{slug}/og.png", "OG"},
    {S::PublicPages, "GET", "/g/{slug}/c/{carID}", "CarDetail"},
    {S::PublicPages, "GET", "/g/{slug}/c/{carID}/photo/{variant}", "Photo"},
    {S::PublicPages, "GET", "/g/{slug}/c/{carID}/photo/{docID}/{variant}", "PhotoDoc"},
    {S::PublicPages, "GET", "/verkauf/{token}", "Listing"},
    {S::PublicPages, "GET", "/verkauf/{token}/c/{carID}/photo/{docID}/{variant}", "ListingPhoto"},
    {S::PublicPages, "GET", "/vorschau/{token}", "GrantPreview"},
    {S::EmailPreview, "GET", "/_email/preview", "EmailPreviewIndex"},
    {S::EmailPreview, "GET", "/_email/preview/{name}", "EmailPreview"},
    {S::PublicAPI, "GET", "/tg/{code}", "publicTG"},
    {S::PublicAPI, "GET", "/tg/{code}/pdf", "publicTGPDF"},
    {S::PublicAPI, "GET", "/eu", "publicEU"},
    {S::PublicAPI, "GET", "/vin/{vin}", "publicVIN"},
    {S::PublicAPI, "GET", "/catalog", "publicCatalog"},
    {S::PublicAPI, "GET", "/top", "publicTop"},
    {S::PublicAPI, "GET", "/models", "publicModels"},
    {S::PublicAPI, "GET", "/model", "publicModel"},
    {S::PublicAPI, "GET", "/estimate", "publicEstimate"},
    {S::PublicAPI, "GET", "/energylabel", "publicEnergyLabel"},
    {S::PublicAPI, "GET", "/energylabel/card.png", "publicEnergyCard"},
    {S::PublicAPI, "GET", "/energylabel/drift", "publicEnergyLabelDrift"},
    {S::PublicAPI, "GET", "/cantontax", "publicCantonTax"},
    {S::PublicAPI, "GET", "/cantons", "publicCantonList"},
    {S::PublicAPI, "GET", "/datasheet", "publicDatasheet"},
    {S::PublicAPI, "GET", "/survivors", "publicSurvivors"},
    {S::PublicAPI, "GET", "/realworld", "publicRealWorld"},
    {S::MCP, "", "/mcp", "PublicMCPHandler"},
    {S::Inquiry, "POST", "/verkauf/{token}/inquiry", "ListingInquiry"},
};

http::Handler pick(const features::tco::HandlerSet& set, std::string_view name) {
  if (auto it = set.find(std::string(name)); it != set.end() && it->second) return it->second;
  return features::tco::NotImplemented;
}

// HEAD is served by the GET route of the path; the server sends no body.
http::Handler headAsGet(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
    if (req.method == "HEAD") req.method = "GET";
    next(req, w);
  };
}

// Every answer may be read from any origin; a preflight is answered at once.
http::Handler allowAnyOrigin(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
    w.header().set("Access-Control-Allow-Origin", "*");
    if (req.method == "OPTIONS") {
      w.writeHeader(204);
      return;
    }
    next(req, w);
  };
}

}  // namespace

std::span<const SetRoute> RouteSetTable() { return kRoutes; }

void RegisterRouteSets(const router::Routes& routes, const RouteSetHandlers& handlers, const RouteSetOptions& opts) {
  const auto& pkg = features::tco::InitPackage();
  auto publicAPI = std::make_shared<http::Router>();
  publicAPI->use(headAsGet);
  publicAPI->use(features::tco::publicReadLimiter);
  publicAPI->use(allowAnyOrigin);
  // One budget per client address over all public pages: they are reached
  // without sign-in, and some are computed per request (og.png, listings).
  auto publicPagesLimiter = http::LimitBy(kPublicPagesPerMinute, std::chrono::minutes(1), http::KeyByRemoteIP);
  for (const SetRoute& r : kRoutes) {
    switch (r.set) {
      case S::Settings:
        (r.api ? *routes.api : *routes.app).handle(r.method, r.path, pick(handlers.settings, r.handler));
        break;
      case S::PublicPages: {
        http::Handler page = publicPagesLimiter(pick(handlers.publicPages, r.handler));
        // HEAD as GET: crawlers and link checkers ask it; the server sends no body.
        if (r.method == "GET") routes.app->handle("HEAD", r.path, headAsGet(page));
        routes.app->handle(r.method, r.path, std::move(page));
        break;
      }
      case S::EmailPreview:
        if (opts.emailPreview) routes.app->handle(r.method, r.path, pick(handlers.emailPreview, r.handler));
        break;
      case S::PublicAPI:
        publicAPI->handle(r.method, r.path, pick(handlers.publicAPI, r.handler));
        break;
      case S::MCP:
        routes.root->mount(r.path,
                           pkg.mcpLimiter(handlers.mcp ? handlers.mcp : http::Handler(features::tco::NotImplemented)));
        break;
      case S::Inquiry:
        routes.root->handle(r.method, r.path,
                              http::LimitBy(6, std::chrono::seconds(60), http::KeyByRemoteIP)(
                                  handlers.inquiry ? handlers.inquiry : http::Handler(features::tco::NotImplemented)));
        break;
    }
  }
  routes.root->mount("/public", publicAPI);
}

}  // namespace movantra::app
