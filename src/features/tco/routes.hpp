#pragma once
// The route table of the cost-tracking feature: 13 page routes on the
// application group and the action routes of the "/api" sub-router, as one
// declarative table. SetupRoutes registers every row in table order with
// the handler of its name; a name that no handler set provides yet answers
// 501 "not implemented", except the plain dialog openers, which the generic
// opener serves.
//
//   tco::HandlerSet hs;
//   hs["CarDetail"] = pages.carDetail;
//   tco::SetupRoutes(*routes.app, *routes.api, hs, {.bus = bus});
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bus/bus.hpp"
#include "http/http.hpp"
#include "http/router.hpp"

namespace movantra::metrics {
class CounterVec;
}

namespace movantra::features::tco {

enum class Mount : unsigned char { Page, Api };
// The handler group a route's handler belongs to.
enum class Group : unsigned char { Handlers, Commands, OCRHandler, ExportHandlers };

struct Route {
  Mount mount;
  std::string_view method;   // GET, POST, PUT, DELETE or QUERY
  std::string_view path;     // below "/api" for Mount::Api
  std::string_view handler;  // the handler's name
  Group group;
  std::string_view uiEvent;  // dialog openers: the "ui." event they publish
};

// Every route, pages first, in registration order.
std::span<const Route> RouteTable();

// Handlers by name, filled by the feature's handler groups as they exist.
using HandlerSet = std::unordered_map<std::string, http::Handler>;

struct RouteDeps {
  std::shared_ptr<bus::EventBus> bus;  // for the generic dialog opener
};

// 501 with the plain text "not implemented".
void NotImplemented(http::Request& req, http::ResponseWriter& w);

// True for an opener that only publishes its event for the calling tab,
// with the id of its path (if any) in the event field of the path's object.
bool IsPlainOpener(const Route& r);

// Reads the calling tab's id from the request's signals ("tabId"),
// publishes the route's "ui." event for that tab only and answers 204; the
// "{id}" of the path goes into the event field of the object it names.
// Unreadable signals answer 400.
http::Handler DialogOpener(const Route& r, std::shared_ptr<bus::EventBus> bus);

// True for the upload routes whose request body the server streams to the
// handler (http::ServerOptions::streamBody), by method and full path
// ("/api/cars/{id}/photo").
bool StreamsRequestBody(std::string_view method, std::string_view path);

// Registers the page routes on app and the action routes on api.
void SetupRoutes(http::Router& app, http::Router& api, const HandlerSet& handlers, const RouteDeps& deps);

// ---- package start-up

// What the feature builds once per process before any router exists. The
// router takes any method token, so "QUERY" needs no registration: routes
// registered for it match only requests with that method.
struct Package {
  http::Middleware mcpLimiter;         // 60 per minute per client address, for "/mcp"
  http::Middleware publicLimiter;      // 240 per minute per client address, "/public" without the key
  http::Middleware firstPartyLimiter;  // 3000 per minute, one shared key "first-party"
  std::shared_ptr<metrics::CounterVec> mcpPublicShed;  // rur_odo_mcp_public_shed_total{bucket,tool}
  std::shared_ptr<metrics::CounterVec> mcpRequests;    // rur_odo_mcp_requests_total{tier,method,tool,client,result}
  std::shared_ptr<metrics::CounterVec> typenscheinOCR; // rur_odo_typenschein_ocr_total{result}
  std::vector<std::string> cantonCodes;            // the 26 canton abbreviations, AG to ZH
  std::vector<std::string> documentKindsNew;       // kinds a new document may have
  std::vector<std::string> documentKindsEdit;      // the same without "ausweis"
  std::vector<std::string> invoiceScanCategories;  // categories a scanned invoice may keep
};
// Built on first call, under a once-guard, in the process-wide registry.
const Package& InitPackage();

// 17 characters, digits and capital letters without I, O and Q.
bool ValidVIN(std::string_view vin);

}  // namespace movantra::features::tco
