#pragma once
// What a feature registers with the program: its routes (place, method,
// path, handler and the route's properties), its dialog openers, its page
// sections, its car tabs, its menu entries and what the live engine calls on
// every stream. The program collects every feature's registrations once at
// start and then mounts them on its routers with the middleware of each
// place, and hands the stream hooks to the engine; sections, tabs and menu
// entries stand at the positions they name, whatever the order of the calls.
//
//   void RegisterVehicles(Registry& r, const Services& s) {
//     auto cars = std::make_shared<CarCommands>(s.commands());
//     r.api("POST", "/cars", bind(cars, &CarCommands::CreateCar));
//     r.opener("/cars/{id}/edit", "ui.car.edit");
//     r.carTab({.id = "journal", .position = 20, .labelKey = "cardetail.tab.journal", .panel = journalPanel});
//   }
//
// A second registration of one method and pattern at one place is a fault
// of the program and throws std::logic_error; so are a second section of
// one view, a second car tab of one id, two tabs, sections or menu entries
// at one position, and a registration after the routes were mounted.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/ledger/car_panel.hpp"
#include "http/http.hpp"
#include "http/routematcher.hpp"
#include "live/hooks.hpp"
#include "features/ledger/sections.hpp"
#include "model/event.hpp"
#include "ui/ui.hpp"

namespace movantra::features::ledger {

// Where a route is served.
enum class Place : unsigned char {
  Page,        // the application group: signed-in pages
  Api,         // "/api" inside the application group
  PublicPage,  // the application group without sign-in (GET also answers HEAD), one shared budget
  Preview,     // the application group, only while previews are switched on
  PublicAPI,   // the router mounted at "/public", outside the group
  Root,        // the root router, outside the group
  Mount,       // a handler mounted on the root router for a path and everything below it
};

struct RouteProps {
  // The server hands the request body to the handler as it arrives
  // (uploads that report progress or refuse an oversized body unread).
  bool streamBody = false;
  // With streamBody: no cap on the body's size (a database upload).
  bool unlimitedBody = false;
  // Wraps this route alone (a per-route budget).
  http::Middleware limiter;
};

struct RegisteredRoute {
  Place place;
  std::string method;  // "" for any method (Place::Mount)
  std::string path;    // below "/api" for Place::Api, below "/public" for Place::PublicAPI
  http::Handler handler;
  RouteProps props;
  // The path the server sees ("/api/cars/{id}").
  std::string fullPath() const;
};

// A query parameter an opener copies into a field of its event.
struct OpenerQuery {
  std::string_view name;
  std::string model::Event::* field = nullptr;
};

// The event field that carries the id of the object a path segment names
// ("cars" → CarID); null for a segment that names none.
std::string model::Event::* EventIDField(std::string_view segment);

// What the server asks of a request before it reads the body.
struct BodyRules {
  http::PatternSet streamed;   // the handler reads the body as it arrives
  http::PatternSet unlimited;  // with no cap on its size
  bool streams(const http::Request& req) const { return streamed.matches(req.method, req.path); }
  // The most the body may hold; 0: the server's own cap.
  std::uint64_t limit(const http::Request& req) const;
};

class Registry {
 public:
  // publishUI publishes an opener's event for the tab of the request.
  using PublishUI = std::function<void(const http::Request&, model::Event)>;
  explicit Registry(PublishUI publishUI);

  void route(Place place, std::string_view method, std::string_view path, http::Handler h, RouteProps props = {});
  void page(std::string_view method, std::string_view path, http::Handler h, RouteProps props = {}) {
    route(Place::Page, method, path, std::move(h), std::move(props));
  }
  void api(std::string_view method, std::string_view path, http::Handler h, RouteProps props = {}) {
    route(Place::Api, method, path, std::move(h), std::move(props));
  }

  // A dialog opener: POST path below "/api" publishes an event of kind for
  // the calling tab only and answers 204. The "{id}" of the path goes into
  // the field of the object its segment names, and query into its field.
  void opener(std::string_view path, std::string_view kind, OpenerQuery query = {});

  // A page section of the live engine: its view id, position, pages,
  // title, menu item, renderer and what it reads.
  void section(ledger::Section s);
  // What every section but a car's shows while the profile has no vehicle.
  void noVehiclesSection(SectionComponent c);
  // The body of the stand-alone papers page ("/papiere").
  void papersPage(SectionTable::PapersBody body);
  // A tab of the car page with its panel, and a panel more below another
  // feature's tab.
  void carTab(CarTab tab);
  void carPanel(std::string_view tabID, CarPanel panel);
  // An entry of the main menu.
  void menuEntry(ui::MenuEntry e);

  // The car tabs registered so far; a renderer that holds it reads every
  // tab once the routes are mounted.
  std::shared_ptr<const CarTabs> carTabs() const { return carTabs_; }
  // The sections with the car tab ids, for the live engine.
  std::shared_ptr<const SectionTable> sections() const;
  // The menu entries in position order.
  std::vector<ui::MenuEntry> menu() const;

  // Middleware of a place's own router, the first outermost (only
  // Place::PublicAPI has a router of its own).
  void use(Place place, http::Middleware m);
  std::vector<http::Middleware> placeMiddleware(Place place) const;

  // What the live engine calls on every stream (live/hooks.hpp): the tab's
  // role on a car (one only: a second throws std::logic_error), what an
  // opened stream does, and what follows a batch's render.
  void streamCarRole(live::CarRoleFn fn);
  void onStreamOpened(live::StreamOpenedFn fn);
  void onBatchRendered(live::BatchRenderedFn fn);
  const live::StreamHooks& streamHooks() const { return hooks_; }

  // Publishes an event for the tab of the request (openers that look
  // something up first).
  const PublishUI& publishUI() const { return publishUI_; }

  const std::vector<RegisteredRoute>& routes() const { return routes_; }
  // The handler registered for method and path exactly as written at
  // registration (any place); empty when there is none.
  http::Handler handlerOf(std::string_view method, std::string_view path) const;
  // The routes anyone may reach without signing in: the public pages
  // (GET also as HEAD).
  http::PatternSet signInFree() const;
  // The body rules of the routes registered so far.
  BodyRules bodyRules() const;
  // Closes the registry: later registrations throw.
  void seal() { sealed_ = true; }

 private:
  PublishUI publishUI_;
  std::vector<RegisteredRoute> routes_;
  std::vector<std::string> keys_;
  std::vector<std::pair<Place, http::Middleware>> middleware_;
  live::StreamHooks hooks_;
  SectionTable sections_;
  std::shared_ptr<CarTabs> carTabs_ = std::make_shared<CarTabs>();
  std::vector<ui::MenuEntry> menu_;
  bool sealed_ = false;
};

// Binds a member function of a shared object as a handler.
template <class T, class M>
http::Handler bindHandler(std::shared_ptr<T> self, M member) {
  return [self = std::move(self), member](http::Request& req, http::ResponseWriter& w) { ((*self).*member)(req, w); };
}

}  // namespace movantra::features::ledger
