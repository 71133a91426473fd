#pragma once
// A pattern router: path parameters in braces ("/api/cars/{id}", also with
// text around them in one segment, "/photo/{n}.jpg"), a trailing catch-all
// ("/static/*", read with param("*")), inline groups that share a middleware
// stack, mounted sub-routers, a not-found handler per router, 405 with one
// "Allow" header per permitted method, and any method token (QUERY too).
//
//   auto r = std::make_shared<Router>();
//   r->use(logRequests);
//   r->get("/health", health);
//   auto app = r->group();          // registers into r, with its own middleware
//   app->use(securityHeaders);
//   app->handle("QUERY", "/api/cars/suggest-make", suggest);
//   auto api = std::make_shared<Router>();
//   app->mount("/api", api);        // api sees "/cars/..." as its path
//
// Matching: among the routes whose pattern matches the path, the most
// specific wins, segment by segment (text before a parameter before the
// catch-all); a tie goes to the first registered. When patterns match but
// none allows the method, the answer is 405, allowing the methods of the
// most specific of those patterns. A mounted router without a
// not-found handler of its own answers the plain "404 page not found".
//
// Register everything before serving; the router is read-only afterwards
// (a registration after the first request throws std::logic_error). Create
// routers with std::make_shared: handler() and mount() keep them alive.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

namespace movantra::http {

// Method and pattern pairs in the router's pattern syntax, matched against
// a whole path without dispatching (e.g. to pick the routes whose request
// body the server streams). Method "" matches every method.
class PatternSet {
 public:
  PatternSet();
  ~PatternSet();
  PatternSet(const PatternSet&);
  PatternSet& operator=(const PatternSet&);
  void add(std::string_view method, std::string_view pattern);
  bool matches(std::string_view method, std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Router : public std::enable_shared_from_this<Router> {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Middleware of this router, the first outermost. On a root or mounted
  // router it wraps the whole dispatch (not-found and 405 included); on a
  // group it wraps the group's routes, mounts and not-found handler.
  void use(Middleware m);

  // method "" matches every method.
  void handle(std::string_view method, std::string_view pattern, Handler h);
  void any(std::string_view pattern, Handler h) { handle("", pattern, std::move(h)); }
  void get(std::string_view pattern, Handler h) { handle("GET", pattern, std::move(h)); }
  void post(std::string_view pattern, Handler h) { handle("POST", pattern, std::move(h)); }
  void put(std::string_view pattern, Handler h) { handle("PUT", pattern, std::move(h)); }
  void patch(std::string_view pattern, Handler h) { handle("PATCH", pattern, std::move(h)); }
  void del(std::string_view pattern, Handler h) { handle("DELETE", pattern, std::move(h)); }
  void query(std::string_view pattern, Handler h) { handle("QUERY", pattern, std::move(h)); }

  // Serves prefix and everything below it with sub (any method). Inside,
  // req.routePath is the rest of the path ("/" for the prefix itself) and the
  // sub-router's pattern is appended to req.routePattern.
  void mount(std::string_view prefix, std::shared_ptr<Router> sub);
  // Same, for a plain handler; its pattern is reported as prefix + "/*".
  void mount(std::string_view prefix, Handler h);

  // A router that registers into this one, with its own middleware.
  std::shared_ptr<Router> group();

  // The handler for paths that match nothing. Set on a group, it becomes the
  // parent's, wrapped in the group's middleware.
  void notFound(Handler h);
  // The handler for a known path with a method nobody registered; it runs
  // after the "Allow" headers are set. Default: 405 with an empty body.
  void methodNotAllowed(Handler h);

  // Routes req by req.routePath (the whole path when routePath is empty).
  void serve(Request& req, ResponseWriter& w);
  // A handler that serves through this router and keeps it alive.
  Handler handler();

  // The pattern (with the prefixes of the mounts it passes) of the route
  // that would serve method and path; none where the answer would be the
  // not-found or the 405 one.
  std::optional<std::string> match(std::string_view method, std::string_view path) const;

 private:
  struct Route;
  struct Impl;
  void freeze();
  Handler wrapInGroups(Handler h) const;
  void dispatch(Request& req, ResponseWriter& w);

  std::unique_ptr<Impl> impl_;
};

}  // namespace movantra::http
