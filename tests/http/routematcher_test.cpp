/*
 * Drives a Router in memory, without a socket. Tests register handlers that answer with their own
 * name, pass hand-built requests through serve, and compare the status, body, reported pattern and
 * Allow values with what the winning route should give. Nested routers built by mount and group
 * are exercised through the root they hang from. Registration comes before the first request,
 * because a router that has served refuses new routes.
 */
#include "http/routematcher.hpp"

#include <gtest/gtest.h>

#include "testclient.hpp"

namespace movantra::http {
namespace {

using movantra::testing::makeRequest;
using movantra::testing::Recorder;

// A handler that answers "<name> <params>" so a test sees which route won.
Handler named(std::string name) {
  // The name is captured by value because the handler outlives this call.
  return [name](Request& req, ResponseWriter& w) {
    std::string out = name;
    // Parameters are appended in iteration order, so an expected body such as "photo id=7 n=3"
    // pins that order too.
    for (const auto& [k, v] : req.pathParams) out += " " + k + "=" + v;
    w.write(out);
  };
}

struct Served {
  int status;
  std::string body;
  std::string pattern;
  std::vector<std::string> allow;
};

// The pattern is read from req after the call, since the router records it on the request and not
// in the response. A handler that writes without writeHeader shows up as 200, the Recorder's
// default on a first write.
Served serve(Router& r, const std::string& method, const std::string& path) {
  auto req = makeRequest(method, path);
  Recorder w;
  r.serve(req, w);
  return {w.code, w.body, req.routePattern, w.headers.values("Allow")};
}

TEST(Router, MatchesMostSpecificRouteAndReadsParameters) {
  Router r;
  r.get("/", named("home"));
  r.get("/cars/{id}", named("car"));
  // Registered after "/cars/{id}", which also matches "/cars/new", so a first-registered-wins
  // router would answer "car id=new" and fail.
  r.get("/cars/new", named("new"));
  r.get("/cars/{id}/photo/{n}.jpg", named("photo"));
  r.get("/static/*", named("static"));
  r.get("/static/special", named("special"));

  struct Case {
    std::string path, body, pattern;
  } cases[] = {
      {"/", "home", "/"},
      {"/cars/42", "car id=42", "/cars/{id}"},
      {"/cars/new", "new", "/cars/new"},
      {"/cars/7/photo/3.jpg", "photo id=7 n=3", "/cars/{id}/photo/{n}.jpg"},
      {"/static/", "static *=", "/static/*"},
      {"/static/fonts/a.woff2", "static *=fonts/a.woff2", "/static/*"},
      {"/static/special", "special", "/static/special"},
  };
  for (const auto& c : cases) {
    auto s = serve(r, "GET", c.path);
    EXPECT_EQ(s.status, 200) << c.path;
    EXPECT_EQ(s.body, c.body) << c.path;
    EXPECT_EQ(s.pattern, c.pattern) << c.path;
  }
  // no route: trailing slash, empty parameter, catch-all without its slash, wrong suffix
  for (std::string path : {"/cars/42/", "/cars/", "/static", "/cars/7/photo/3.png", "/nirgends"}) {
    auto s = serve(r, "GET", path);
    EXPECT_EQ(s.status, 404) << path;
    EXPECT_EQ(s.body, "404 page not found\n") << path;
    EXPECT_EQ(s.pattern, "") << path;
  }
}

TEST(Router, MethodNotAllowedListsAllowedMethodsAndCustomMethodsRoute) {
  Router r;
  r.query("/cars/suggest-make", named("suggest"));
  r.post("/cars/{id}", named("update"));
  r.del("/cars/{id}", named("delete"));
  r.get("/cars/{id}", named("show"));

  auto q = serve(r, "QUERY", "/cars/suggest-make");
  EXPECT_EQ(q.body, "suggest");

  auto g = serve(r, "GET", "/cars/suggest-make");
  // "/cars/{id}" also matches that path and takes GET
  EXPECT_EQ(g.body, "show id=suggest-make");

  Router only;
  only.query("/suggest", named("suggest"));
  // The path exists but not for GET, hence 405 with an Allow list and not 404.
  auto get = serve(only, "GET", "/suggest");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(get.allow, (std::vector<std::string>{"QUERY"}));

  // the most specific pattern's methods are the ones allowed
  Router mixed;
  mixed.query("/cars/suggest-make", named("suggest"));
  mixed.post("/cars/{id}", named("update"));
  auto onStatic = serve(mixed, "GET", "/cars/suggest-make");
  EXPECT_EQ(onStatic.status, 405);
  EXPECT_EQ(onStatic.allow, (std::vector<std::string>{"QUERY"}));
  // POST still falls through to the less specific pattern, although the Allow list above names
  // QUERY alone.
  EXPECT_EQ(serve(mixed, "POST", "/cars/suggest-make").body, "update id=suggest-make");

  auto put = serve(r, "PUT", "/cars/1");
  EXPECT_EQ(put.status, 405);
  // The order is that of registration above: post, del, get.
  EXPECT_EQ(put.allow, (std::vector<std::string>{"POST", "DELETE", "GET"}));
}

TEST(Router, MountsReportPrefixPlusPatternAndKeepTheirOwnNotFound) {
  auto root = std::make_shared<Router>();
  auto api = std::make_shared<Router>();
  api->post("/cars/{id}", named("update"));
  auto profiles = std::make_shared<Router>();
  profiles->get("/", named("list"));
  // writeHeader has to come first: a write would already have fixed the status at 200.
  profiles->notFound([](Request&, ResponseWriter& w) { w.writeHeader(404), w.write("branded"); });
  root->mount("/api", api);
  // Lies under "/api" as well; the longer prefix must win although it is mounted second.
  root->mount("/api/profiles", profiles);
  root->mount("/files", [](Request& req, ResponseWriter& w) { w.write("files " + req.routePath); });
  root->notFound([](Request&, ResponseWriter& w) { w.writeHeader(404), w.write("root 404"); });

  auto u = serve(*root, "POST", "/api/cars/9");
  EXPECT_EQ(u.body, "update id=9");
  // The mount's prefix "/api" plus the inner pattern "/cars/{id}".
  EXPECT_EQ(u.pattern, "/api/cars/{id}");

  // The path equals the prefix, so nothing remains and the mounted router matches its "/" route,
  // which gives the trailing slash in the pattern.
  auto l = serve(*root, "GET", "/api/profiles");
  EXPECT_EQ(l.body, "list");
  EXPECT_EQ(l.pattern, "/api/profiles/");

  // This router set no notFound of its own, so the default text appears and not the root's "root
  // 404".
  EXPECT_EQ(serve(*root, "GET", "/api/nothing").body, "404 page not found\n");
  EXPECT_EQ(serve(*root, "GET", "/api/profiles/x/y").body, "branded");
  EXPECT_EQ(serve(*root, "GET", "/nirgends").body, "root 404");
  // A prefix matches whole segments only, so "/apix" is not under "/api".
  EXPECT_EQ(serve(*root, "GET", "/apix").body, "root 404");

  // A mounted plain handler takes DELETE without registering it, and sees the path with "/files"
  // removed.
  auto f = serve(*root, "DELETE", "/files/a/b");
  EXPECT_EQ(f.body, "files /a/b");
  EXPECT_EQ(f.pattern, "/files/*");
}

TEST(Router, GroupMiddlewareWrapsOnlyTheGroupAndItsNotFound) {
  auto root = std::make_shared<Router>();
  std::vector<std::string> trail;
  // Each layer records its name before calling next, so the trail lists middleware from the
  // outermost inwards. The trail is shared by reference and has to be cleared between requests.
  auto mark = [&trail](std::string name) -> Middleware {
    return [&trail, name](Handler next) -> Handler {
      return [&trail, name, next](Request& req, ResponseWriter& w) {
        trail.push_back(name);
        next(req, w);
      };
    };
  };
  root->use(mark("root"));
  root->get("/health", named("health"));
  auto app = root->group();
  app->use(mark("a"));
  app->use(mark("b"));
  app->get("/page", named("page"));
  app->notFound([](Request&, ResponseWriter& w) { w.writeHeader(404); });
  // A nested group inherits its parent's middleware, so "/deep" runs root, a, b and then c.
  auto inner = app->group();
  inner->use(mark("c"));
  inner->get("/deep", named("deep"));

  serve(*root, "GET", "/health");
  EXPECT_EQ(trail, (std::vector<std::string>{"root"}));
  trail.clear();
  serve(*root, "GET", "/page");
  EXPECT_EQ(trail, (std::vector<std::string>{"root", "a", "b"}));
  trail.clear();
  serve(*root, "GET", "/deep");
  EXPECT_EQ(trail, (std::vector<std::string>{"root", "a", "b", "c"}));
  trail.clear();
  EXPECT_EQ(serve(*root, "GET", "/missing").status, 404);
  // The group's notFound answers for the whole root, wrapped in a and b but not in the inner
  // group's c.
  EXPECT_EQ(trail, (std::vector<std::string>{"root", "a", "b"}));
}

TEST(Router, RejectsMalformedPatterns) {
  Router r;
  EXPECT_THROW(r.get("cars", named("x")), std::invalid_argument);
  EXPECT_THROW(r.get("/a/*/b", named("x")), std::invalid_argument);
  EXPECT_THROW(r.get("/a/{x}{y}", named("x")), std::invalid_argument);
  EXPECT_THROW(r.get("/a/{id:[0-9]+}", named("x")), std::invalid_argument);
  // Serving once closes registration, even though no route was accepted above. The next pattern is
  // well formed on purpose: std::invalid_argument derives from std::logic_error, so a malformed
  // one would satisfy the check too.
  serve(r, "GET", "/");
  EXPECT_THROW(r.get("/late", named("x")), std::logic_error);
}

}  // namespace
}  // namespace movantra::http
