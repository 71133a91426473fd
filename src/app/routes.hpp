#pragma once
// The application's route table: 13 page routes on the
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
#include "features/ledger/package.hpp"
#include "http/http.hpp"
#include "http/router.hpp"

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

}  // namespace movantra::features::tco
