#include "app/routesets.hpp"

#include <gtest/gtest.h>

#include "router/router.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace routesets_test {

using movantra::testing::makeRequest;
using movantra::testing::Recorder;

// The path of a pattern with every parameter filled in.
std::string concrete(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    i = pattern.find('}', i);
    out += "x1";
  }
  return out;
}

std::string fullPath(const SetRoute& r) {
  std::string p = concrete(r.path);
  if (r.set == RouteSet::Settings && r.api) return "/api" + p;
  if (r.set == RouteSet::PublicAPI) return "/public" + p;
  return p;
}

struct Edge {
  router::Routes routes;
  http::Handler handler;
  explicit Edge(const RouteSetHandlers& h = {}, RouteSetOptions opts = {.emailPreview = true}) {
    router::RouterOptions o;
    o.notFoundPage = [](http::Request&, http::ResponseWriter& w) { http::plainText(w, 404, "branded 404\n"); };
    routes = router::SetupRouter(std::move(o));
    RegisterRouteSets(routes, h, opts);
    handler = routes.root->handler();
  }
  Recorder serve(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers = {},
                 std::string remote = "127.0.0.1:50000") {
    headers.emplace_back("Host", "127.0.0.1:8080");
    auto req = makeRequest(std::move(method), std::move(path), std::move(headers));
    req.remoteAddr = std::move(remote);
    Recorder w;
    handler(req, w);
    return w;
  }
};

TEST(RouteSets, EveryRouteAnswersNotImplementedUntilItsHandlerLands) {
  Edge e;
  for (const auto& r : RouteSetTable()) {
    std::string method = r.method.empty() ? "POST" : std::string(r.method);
    auto w = e.serve(method, fullPath(r));
    EXPECT_EQ(w.code, 501) << method << " " << fullPath(r);
    EXPECT_EQ(w.body, "not implemented\n") << fullPath(r);
    // A public page answers HEAD as it answers GET.
    if (r.set == RouteSet::PublicPages) {
      EXPECT_EQ(e.serve("HEAD", fullPath(r)).code, 501) << "HEAD " << fullPath(r);
    }
  }
  // The rows the settings, charge sources and public pages need, as named.
  EXPECT_EQ(e.serve("GET", "/settings").code, 501);
  EXPECT_EQ(e.serve("POST", "/api/charge-sources/c1/delete").code, 501);
  EXPECT_EQ(e.serve("GET", "/verkauf/t1/c/car1/photo/d1/thumb").code, 501);
  EXPECT_EQ(e.serve("GET", "/mcp/anything/below").code, 501);
  // A wrong method on a known path stays 405; an unknown path stays 404.
  EXPECT_EQ(e.serve("PUT", "/settings").code, 405);
  EXPECT_EQ(e.serve("GET", "/verkauf/t1/inquiry").code, 405);
  // The JSON API answers the router's plain 404, not the HTML page.
  EXPECT_EQ(e.serve("GET", "/public/nothing").body, "404 page not found\n");
}

TEST(RouteSets, AGivenHandlerReplacesTheAnswerOfItsRouteOnly) {
  RouteSetHandlers h;
  h.settings["SettingsPage"] = [](http::Request&, http::ResponseWriter& w) { http::plainText(w, 200, "settings"); };
  h.publicPages["CarDetail"] = [](http::Request& req, http::ResponseWriter& w) {
    http::plainText(w, 200, req.method + " " + req.param("slug") + "/" + req.param("carID"));
  };
  h.mcp = [](http::Request&, http::ResponseWriter& w) { http::plainText(w, 200, "mcp"); };
  Edge e(h);
  EXPECT_EQ(e.serve("GET", "/settings").body, "settings");
  EXPECT_EQ(e.serve("GET", "/g/anna/c/car7").body, "GET anna/car7");
  EXPECT_EQ(e.serve("HEAD", "/g/anna/c/car7").body, "GET anna/car7");
  EXPECT_EQ(e.serve("POST", "/mcp").body, "mcp");
  EXPECT_EQ(e.serve("GET", "/g/anna").code, 501);
}

TEST(RouteSets, EachSetKeepsTheMiddlewareOfItsPlace) {
  Edge e;
  // Group routes: security headers, and the same-origin check on actions.
  auto page = e.serve("GET", "/g/anna");
  EXPECT_EQ(page.headers.get("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(e.serve("POST", "/api/settings", {{"Origin", "https://evil.example"}}).code, 403);
  EXPECT_EQ(e.serve("POST", "/api/settings", {{"Origin", "http://127.0.0.1:8080"}}).code, 501);

  // "/public": outside the group, HEAD as GET, read limiter, any origin.
  auto api = e.serve("GET", "/public/catalog");
  EXPECT_EQ(api.headers.get("X-Frame-Options"), "");
  EXPECT_EQ(api.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(api.headers.get("X-RateLimit-Limit"), "240");
  EXPECT_EQ(e.serve("HEAD", "/public/catalog").code, 501);
  auto preflight = e.serve("OPTIONS", "/public/unknown");
  EXPECT_EQ(preflight.code, 204);
  EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(e.serve("POST", "/public/cantons").code, 405);

  // "/mcp": 60 a minute per client address.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(e.serve("POST", "/mcp", {}, "198.51.100.7:1").code, 501) << i;
  auto shed = e.serve("POST", "/mcp", {}, "198.51.100.7:2");
  EXPECT_EQ(shed.code, 429);
  EXPECT_EQ(shed.headers.get("X-Frame-Options"), "");
  EXPECT_EQ(e.serve("POST", "/mcp", {}, "198.51.100.8:1").code, 501);

  // The inquiry: 6 per 60 s per client address, outside the group.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(e.serve("POST", "/verkauf/t1/inquiry", {}, "203.0.113.9:1").code, 501) << i;
  EXPECT_EQ(e.serve("POST", "/verkauf/t1/inquiry", {}, "203.0.113.9:1").code, 429);
}

TEST(RouteSets, PublicPagesShareOnePerAddressBudget) {
  Edge e;
  // One budget over every public page row: garage, picture, photos, listings.
  const char* paths[] = {"/g/anna", "/g/anna/og.png", "/g/anna/c/c1/photo/d1/thumb", "/verkauf/t1", "/vorschau/t1"};
  for (int i = 0; i < kPublicPagesPerMinute; ++i) {
    auto w = e.serve("GET", paths[i % std::size(paths)], {}, "198.51.100.20:1");
    ASSERT_EQ(w.code, 501) << i;
    EXPECT_EQ(w.headers.get("X-RateLimit-Limit"), "120");
  }
  auto shed = e.serve("GET", "/g/anna/c/c1", {}, "198.51.100.20:2");
  EXPECT_EQ(shed.code, 429);
  EXPECT_EQ(shed.headers.get("Retry-After"), "60");
  // Another address has its own budget; the settings pages are not counted.
  EXPECT_EQ(e.serve("GET", "/g/anna", {}, "198.51.100.21:1").code, 501);
  EXPECT_EQ(e.serve("GET", "/settings", {}, "198.51.100.20:3").code, 501);
}

TEST(RouteSets, PreviewsOnlyWhenSwitchedOn) {
  Edge off({}, {.emailPreview = false});
  EXPECT_EQ(off.serve("GET", "/_email/preview").body, "branded 404\n");
  EXPECT_EQ(off.serve("GET", "/_email/preview/reminder-de").body, "branded 404\n");
  Edge on;
  EXPECT_EQ(on.serve("GET", "/_email/preview/reminder-de").code, 501);
}

}  // namespace
}  // namespace movantra::app
