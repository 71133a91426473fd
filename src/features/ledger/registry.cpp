/*
 * Gathers what the features register at start and refuses clashes on the spot with
 * std::logic_error. Routes are kept as one flat list in call order, and opener adds its generated
 * handler through the same route() as the others. The sign-in-free set, the body rules and the
 * handler look-up are computed from that list on each call, so they cover only what was registered
 * before it. Sections and car tabs go to tables of their own, the menu is kept sorted here, and
 * once seal() has run every registration throws.
 */
#include "features/ledger/registry.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "web/signals.hpp"

namespace movantra::features::ledger {
namespace {

std::string_view placeName(Place p) {
  switch (p) {
    case Place::Page: return "page";
    case Place::Api: return "api";
    case Place::PublicPage: return "public-page";
    case Place::Preview: return "preview";
    case Place::PublicAPI: return "public-api";
    case Place::Root: return "root";
    case Place::Mount: return "mount";
  }
  return "?";
}

// The router on which a place's routes end up: the group's places share
// one, so a public page and a signed-in page cannot claim one pattern.
std::string_view routerOf(Place p) {
  switch (p) {
    case Place::Page:
    case Place::PublicPage:
    case Place::Preview: return "app";
    case Place::Api: return "api";
    case Place::PublicAPI: return "public";
    case Place::Root:
    case Place::Mount: return "root";
  }
  return "?";
}

// The pattern with every parameter written "{}": "/cars/{id}" and
// "/cars/{carID}" are one pattern to the router.
std::string shapeOf(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '{') {
      auto end = path.find('}', i);
      if (end == std::string_view::npos) throw std::logic_error(fmt::format("route {}: unclosed parameter", path));
      out += "{}";
      // Lands on the closing brace; the loop's ++i then steps past it, so the parameter's name
      // never reaches the result.
      i = end;
    } else {
      out += path[i];
    }
  }
  return out;
}

// The segment before "{id}", empty when the path has no "{id}".
std::string_view idSegment(std::string_view path) {
  // For "/cars/{id}/edit" at is 5, the search back from 4 finds the slash at 0, and the four
  // characters from 1 on give "cars".
  auto at = path.find("/{id}");
  if (at == std::string_view::npos) return {};
  auto start = path.rfind('/', at == 0 ? 0 : at - 1);
  return start == std::string_view::npos ? path.substr(0, at) : path.substr(start + 1, at - start - 1);
}

}  // namespace

std::string RegisteredRoute::fullPath() const {
  switch (place) {
    case Place::Api: return "/api" + path;
    case Place::PublicAPI: return "/public" + path;
    default: return path;
  }
}

// The result is a pointer to member, so an opener settles the field once at registration and
// applies it to each request's event. An object kind that is not listed here makes opener throw
// for its "{id}" paths.
std::string model::Event::* EventIDField(std::string_view segment) {
  if (segment == "cars") return &model::Event::CarID;
  if (segment == "entries") return &model::Event::EntryID;
  if (segment == "charges") return &model::Event::ChargeID;
  if (segment == "intervals") return &model::Event::IntervalID;
  if (segment == "trips") return &model::Event::TripID;
  if (segment == "documents") return &model::Event::DocumentID;
  return nullptr;
}

// The largest 64-bit value stands for no cap, since 0 already means the server's own.
std::uint64_t BodyRules::limit(const http::Request& req) const {
  return unlimited.matches(req.method, req.path) ? std::numeric_limits<std::uint64_t>::max() : 0;
}

http::PatternSet Registry::signInFree() const {
  http::PatternSet out;
  for (const auto& r : routes_) {
    if (r.place != Place::PublicPage) continue;
    out.add(r.method, r.path);
    // The set matches by method, so without this entry a HEAD request for a public page would not
    // count as free of sign-in.
    if (r.method == "GET") out.add("HEAD", r.path);
  }
  return out;
}

BodyRules Registry::bodyRules() const {
  BodyRules rules;
  for (const auto& r : routes_) {
    // This skip comes first, so unlimitedBody without streamBody has no effect.
    if (!r.props.streamBody) continue;
    // A mount's body arrives with POST.
    std::string method = r.method.empty() ? "POST" : r.method;
    // Takes the full path because the rules are matched against the request's own path: "/cars" at
    // Place::Api is entered as "/api/cars".
    rules.streamed.add(method, r.fullPath());
    if (r.props.unlimitedBody) rules.unlimited.add(method, r.fullPath());
  }
  return rules;
}

// Compares the text of the pattern, so "/cars/{carID}" does not find a route written "/cars/{id}".
// The place is not compared: when two places hold the same method and path, the one registered
// first wins.
http::Handler Registry::handlerOf(std::string_view method, std::string_view path) const {
  for (const auto& r : routes_)
    if (r.method == method && r.path == path) return r.handler;
  return {};
}

Registry::Registry(PublishUI publishUI) : publishUI_(std::move(publishUI)) {}

void Registry::route(Place place, std::string_view method, std::string_view path, http::Handler h, RouteProps props) {
  if (sealed_) throw std::logic_error(fmt::format("route {} {} registered after the routes were mounted", method, path));
  if (!h) throw std::logic_error(fmt::format("route {} {} has no handler", method, path));
  // The key joins router, method and shape. A page GET "/cars/{id}" and a preview GET
  // "/cars/{carID}" both give "app GET /cars/{}", so the second throws, while the same pattern at
  // Place::Api gives "api GET /cars/{}" and passes. The checks run before either list grows, so a
  // refused route leaves nothing behind.
  std::string key = fmt::format("{} {} {}", routerOf(place), method, shapeOf(path));
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end())
    throw std::logic_error(fmt::format("route {} {} registered twice ({})", method, path, placeName(place)));
  keys_.push_back(std::move(key));
  routes_.push_back({.place = place, .method = std::string(method), .path = std::string(path),
                     .handler = std::move(h), .props = std::move(props)});
}

void Registry::use(Place place, http::Middleware m) {
  if (sealed_) throw std::logic_error("middleware added after the routes were mounted");
  if (place != Place::PublicAPI) throw std::logic_error(fmt::format("{} has no router of its own", placeName(place)));
  middleware_.emplace_back(place, std::move(m));
}

void Registry::streamCarRole(live::CarRoleFn fn) {
  if (sealed_) throw std::logic_error("stream hook added after the routes were mounted");
  // Streams take a single answer for the role, so a second function is refused; the opened and
  // rendered hooks below are lists and accept several.
  if (hooks_.carRole) throw std::logic_error("a second car role for the live streams");
  hooks_.carRole = std::move(fn);
}

void Registry::onStreamOpened(live::StreamOpenedFn fn) {
  if (sealed_) throw std::logic_error("stream hook added after the routes were mounted");
  hooks_.opened.push_back(std::move(fn));
}

void Registry::onBatchRendered(live::BatchRenderedFn fn) {
  if (sealed_) throw std::logic_error("stream hook added after the routes were mounted");
  hooks_.rendered.push_back(std::move(fn));
}

std::vector<http::Middleware> Registry::placeMiddleware(Place place) const {
  std::vector<http::Middleware> out;
  // Keeps the order of the use() calls, on which the rule that the first is outermost rests.
  for (const auto& [p, m] : middleware_)
    if (p == place) out.push_back(m);
  return out;
}

void Registry::section(ledger::Section s) {
  if (sealed_) throw std::logic_error(fmt::format("section {} registered after the routes were mounted", s.view));
  sections_.add(std::move(s));
}

void Registry::noVehiclesSection(SectionComponent c) {
  if (sealed_) throw std::logic_error("the section without vehicles registered after the routes were mounted");
  sections_.setNoVehicles(std::move(c));
}

void Registry::papersPage(SectionTable::PapersBody body) {
  if (sealed_) throw std::logic_error("the papers page registered after the routes were mounted");
  sections_.setPapers(std::move(body));
}

void Registry::carTab(CarTab tab) {
  if (sealed_) throw std::logic_error(fmt::format("car tab {} registered after the routes were mounted", tab.id));
  carTabs_->add(std::move(tab));
}

void Registry::carPanel(std::string_view tabID, CarPanel panel) {
  if (sealed_)
    throw std::logic_error(fmt::format("a panel of car tab {} registered after the routes were mounted", tabID));
  carTabs_->addPanel(tabID, std::move(panel));
}

void Registry::menuEntry(ui::MenuEntry e) {
  if (sealed_) throw std::logic_error(fmt::format("menu entry {} registered after the routes were mounted", e.ID));
  for (const auto& have : menu_) {
    if (have.ID == e.ID) throw std::logic_error(fmt::format("menu entry {} registered twice", e.ID));
    if (have.Position == e.Position)
      throw std::logic_error(fmt::format("menu entries {} and {} share the position {}", have.ID, e.ID, e.Position));
  }
  // Needs menu_ sorted, which each insert here preserves: with 10 and 30 held, 20 goes in before
  // 30. Equal positions were refused above, so the order never depends on which feature registered
  // first.
  auto at = std::upper_bound(menu_.begin(), menu_.end(), e.Position,
                             [](int pos, const ui::MenuEntry& m) { return pos < m.Position; });
  menu_.insert(at, std::move(e));
}

// Returns a copy with the tab ids of this moment; a section or tab registered later is missing
// from it, unlike carTabs(), which shares the growing table. Call it after the last registration.
std::shared_ptr<const SectionTable> Registry::sections() const {
  auto out = std::make_shared<SectionTable>(sections_);
  out->setCarTabs(carTabs_->ids());
  return out;
}

std::vector<ui::MenuEntry> Registry::menu() const { return menu_; }

void Registry::opener(std::string_view path, std::string_view kind, OpenerQuery query) {
  // Any other parameter than "{id}" needs a look-up of its own.
  for (auto at = path.find('{'); at != std::string_view::npos; at = path.find('{', at + 1))
    if (path.substr(at, 4) != "{id}") throw std::logic_error(fmt::format("opener {}: only {{id}} is passed on", path));
  // "/cars/{id}/edit" leads to "cars" and Event::CarID. A path without "{id}" leaves field null,
  // and the handler then sets no object id.
  auto seg = idSegment(path);
  auto field = seg.empty() ? nullptr : EventIDField(seg);
  // Fails at registration, so no opener can publish an event that silently lacks the id from its
  // path.
  if (!seg.empty() && !field) throw std::logic_error(fmt::format("opener {}: no event field for {}", path, seg));
  // The handler outlives this call, so kind and the query name, which arrive as views, are copied
  // into strings it owns.
  route(Place::Api, "POST", path,
        [publish = publishUI_, type = std::string(kind), field, query = std::string(query.name),
         queryField = query.field](http::Request& req, http::ResponseWriter& w) {
          model::Event ev;
          ev.Type = type;
          if (field) ev.*field = req.param("id");
          if (queryField) ev.*queryField = web::queryParam(req.rawQuery, query);
          // Without a publisher the event is dropped and the request still answers 204.
          if (publish) publish(req, std::move(ev));
          w.writeHeader(204);
        });
}

}  // namespace movantra::features::ledger
