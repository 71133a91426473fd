#include "app/mount.hpp"

#include <gtest/gtest.h>

#include "features/publicapi/frame.hpp"
#include "features/publicapi/register.hpp"
#include "http/ratelimit.hpp"
#include "edge/edge.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace mount_test {

using features::ledger::Place;
using movantra::testing::makeRequest;
using movantra::testing::Recorder;

// A handler that answers with its name (and the method it saw).
http::Handler stub(std::string name) {
  return [name](http::Request& req, http::ResponseWriter& w) { http::plainText(w, 200, req.method + " " + name); };
}

// The places of the route sets, each row with a handler of its own: the
// settings on the group, the public pages, the previews, the JSON API with
// the middleware its feature gives the place, "/mcp" and the inquiry.
struct Edge {
  edge::Routes routes;
  http::Handler handler;
  explicit Edge(MountOptions opts = {.previews = true}) {
    features::ledger::Registry r({});
    r.page("GET", "/settings", stub("settings"));
    r.api("POST", "/settings", stub("save"));
    r.api("POST", "/charge-sources/{id}/delete", stub("delete source"));
    for (const char* path : {"/g/{slug}", "/g/{slug}/og.png", "/g/{slug}/c/{carID}/photo/{variant}",
                             "/g/{slug}/c/{carID}/photo/{docID}/{variant}",
                             "/verkauf/{token}", "/verkauf/{token}/c/{carID}/photo/{docID}/{variant}",
                             "/vorschau/{token}"})
      r.route(Place::PublicPage, "GET", path, stub(path));
    r.route(Place::PublicPage, "GET", "/g/{slug}/c/{carID}", [](http::Request& req, http::ResponseWriter& w) {
      http::plainText(w, 200, req.method + " " + req.param("slug") + "/" + req.param("carID"));
    });
    r.route(Place::Preview, "GET", "/_email/preview", stub("previews"));
    r.route(Place::Preview, "GET", "/_email/preview/{name}", stub("preview"));
    features::publicapi::UsePublicAPIMiddleware(r, "");
    r.route(Place::PublicAPI, "GET", "/catalog", stub("catalog"));
    r.route(Place::PublicAPI, "GET", "/cantons", stub("cantons"));
    r.route(Place::Mount, "", "/mcp", stub("mcp"), {.limiter = features::publicapi::publicMCPLimiter()});
    r.route(Place::Root, "POST", "/verkauf/{token}/inquiry", stub("inquiry"),
            {.limiter = http::LimitBy(6, std::chrono::seconds(60), http::KeyByRemoteIP)});
    edge::RouterOptions o;
    o.notFoundPage = [](http::Request&, http::ResponseWriter& w) { http::plainText(w, 404, "branded 404\n"); };
    routes = edge::SetupRouter(std::move(o));
    MountRoutes(r, routes, opts);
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

TEST(MountedRoutes, EachRouteAnswersAtItsPlace) {
  Edge e;
  EXPECT_EQ(e.serve("GET", "/settings").body, "GET settings");
  EXPECT_EQ(e.serve("POST", "/api/charge-sources/c1/delete").body, "POST delete source");
  EXPECT_EQ(e.serve("GET", "/verkauf/t1/c/car1/photo/d1/thumb").code, 200);
  // A public page answers HEAD as it answers GET.
  EXPECT_EQ(e.serve("GET", "/g/anna/c/car7").body, "GET anna/car7");
  EXPECT_EQ(e.serve("HEAD", "/g/anna/c/car7").body, "GET anna/car7");
  EXPECT_EQ(e.serve("POST", "/mcp").body, "POST mcp");
  EXPECT_EQ(e.serve("GET", "/mcp/anything/below").body, "GET mcp");
  // A wrong method on a known path stays 405; an unknown path stays 404.
  EXPECT_EQ(e.serve("PUT", "/settings").code, 405);
  EXPECT_EQ(e.serve("GET", "/verkauf/t1/inquiry").code, 405);
  // The JSON API answers the router's plain 404, not the HTML page.
  EXPECT_EQ(e.serve("GET", "/public/nothing").body, "404 page not found\n");
}

TEST(MountedRoutes, EachPlaceKeepsItsMiddleware) {
  Edge e;
  // Group routes: security headers, and the same-origin check on actions.
  auto page = e.serve("GET", "/g/anna");
  EXPECT_EQ(page.headers.get("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(e.serve("POST", "/api/settings", {{"Origin", "https://evil.example"}}).code, 403);
  EXPECT_EQ(e.serve("POST", "/api/settings", {{"Origin", "http://127.0.0.1:8080"}}).code, 200);

  // "/public": outside the group, HEAD as GET, read limiter, any origin.
  auto api = e.serve("GET", "/public/catalog");
  EXPECT_EQ(api.headers.get("X-Frame-Options"), "");
  EXPECT_EQ(api.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(api.headers.get("X-RateLimit-Limit"), "240");
  EXPECT_EQ(e.serve("HEAD", "/public/catalog").body, "GET catalog");
  auto preflight = e.serve("OPTIONS", "/public/unknown");
  EXPECT_EQ(preflight.code, 204);
  EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(e.serve("POST", "/public/cantons").code, 405);

  // "/mcp": 60 a minute per client address.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(e.serve("POST", "/mcp", {}, "198.51.100.7:1").code, 200) << i;
  auto shed = e.serve("POST", "/mcp", {}, "198.51.100.7:2");
  EXPECT_EQ(shed.code, 429);
  EXPECT_EQ(shed.headers.get("X-Frame-Options"), "");
  EXPECT_EQ(e.serve("POST", "/mcp", {}, "198.51.100.8:1").code, 200);

  // The inquiry: 6 per 60 s per client address, outside the group.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(e.serve("POST", "/verkauf/t1/inquiry", {}, "203.0.113.9:1").code, 200) << i;
  EXPECT_EQ(e.serve("POST", "/verkauf/t1/inquiry", {}, "203.0.113.9:1").code, 429);
}

TEST(MountedRoutes, PublicPagesShareOnePerAddressBudget) {
  Edge e;
  // One budget over every public page row: garage, picture, photos, listings.
  const char* paths[] = {"/g/anna", "/g/anna/og.png", "/g/anna/c/c1/photo/d1/thumb", "/verkauf/t1", "/vorschau/t1"};
  for (int i = 0; i < kPublicPagesPerMinute; ++i) {
    auto w = e.serve("GET", paths[i % std::size(paths)], {}, "198.51.100.20:1");
    ASSERT_EQ(w.code, 200) << i;
    EXPECT_EQ(w.headers.get("X-RateLimit-Limit"), "120");
  }
  auto shed = e.serve("GET", "/g/anna/c/c1", {}, "198.51.100.20:2");
  EXPECT_EQ(shed.code, 429);
  EXPECT_EQ(shed.headers.get("Retry-After"), "60");
  // Another address has its own budget; the settings pages are not counted.
  EXPECT_EQ(e.serve("GET", "/g/anna", {}, "198.51.100.21:1").code, 200);
  EXPECT_EQ(e.serve("GET", "/settings", {}, "198.51.100.20:3").code, 200);
}

TEST(MountedRoutes, PreviewsOnlyWhenSwitchedOn) {
  Edge off({.previews = false});
  EXPECT_EQ(off.serve("GET", "/_email/preview").body, "branded 404\n");
  EXPECT_EQ(off.serve("GET", "/_email/preview/reminder-de").body, "branded 404\n");
  Edge on;
  EXPECT_EQ(on.serve("GET", "/_email/preview/reminder-de").body, "GET preview");
}

TEST(MountedRoutes, TheRegistryRefusesOnePatternTwiceAndLateRoutes) {
  features::ledger::Registry r({});
  r.api("POST", "/cars/{id}", stub("a"));
  EXPECT_THROW(r.api("POST", "/cars/{carID}", stub("b")), std::logic_error);
  // The same pattern with another method, or at another place, is another route.
  r.api("PUT", "/cars/{id}", stub("c"));
  r.page("POST", "/cars/{id}", stub("d"));
  // The group's places share one router.
  r.page("GET", "/g/{slug}", stub("e"));
  EXPECT_THROW(r.route(Place::PublicPage, "GET", "/g/{name}", stub("f")), std::logic_error);
  // An opener passes on "{id}" only, into the field its segment names.
  EXPECT_THROW(r.opener("/cars/{id}/service/{item}/done/new", "ui.service.done"), std::logic_error);
  EXPECT_THROW(r.opener("/widgets/{id}/show", "ui.widget.show"), std::logic_error);
  // The live streams have one car role; the other stream hooks add up.
  auto role = [](std::string_view, std::string_view) { return std::string("owner"); };
  r.streamCarRole(role);
  EXPECT_THROW(r.streamCarRole(role), std::logic_error);
  r.onBatchRendered([](live::Stream&, const std::vector<model::Event>&) {});
  r.onBatchRendered([](live::Stream&, const std::vector<model::Event>&) {});
  EXPECT_EQ(r.streamHooks().rendered.size(), 2u);
  auto routes = edge::SetupRouter({});
  MountRoutes(r, routes, {});
  EXPECT_THROW(r.api("GET", "/late", stub("g")), std::logic_error);
  EXPECT_THROW(r.onStreamOpened([](std::string_view, std::string_view, std::string_view) {}), std::logic_error);
}

// Sections, car tabs and menu entries: one per id and one per position, and
// none after the routes were mounted.
TEST(MountedRoutes, TheRegistryRefusesASecondViewTabOrPosition) {
  features::ledger::Registry r({});
  auto render = [](web::Html&, const features::ledger::SectionData&) {};
  auto panel = [](web::Html&, const features::ledger::CarDetailInput&) {};
  r.section({.view = "fahrzeuge", .position = 20, .paths = {"/fahrzeuge"}, .render = render});
  r.section({.view = "uebersicht", .position = 10, .paths = {"/"}, .render = render, .fallback = true});
  r.carTab({.id = "journal", .position = 20, .panel = panel});
  r.carTab({.id = "overview", .position = 10, .panel = panel});
  r.menuEntry({.ID = "fahrzeuge", .Position = 20});
  struct Case {
    std::string name;
    std::function<void()> add;
  };
  const Case refused[] = {
      {"a second section of one view", [&] { r.section({.view = "fahrzeuge", .position = 30, .render = render}); }},
      {"a section at a taken position", [&] { r.section({.view = "termine", .position = 20, .render = render}); }},
      {"a second fallback", [&] { r.section({.view = "x", .position = 40, .render = render, .fallback = true}); }},
      {"a section without a renderer", [&] { r.section({.view = "leer", .position = 50}); }},
      {"a second tab of one id", [&] { r.carTab({.id = "journal", .position = 30, .panel = panel}); }},
      {"a tab at a taken position", [&] { r.carTab({.id = "energie", .position = 10, .panel = panel}); }},
      {"a second menu entry of one id", [&] { r.menuEntry({.ID = "fahrzeuge", .Position = 30}); }},
      {"a menu entry at a taken position", [&] { r.menuEntry({.ID = "termine", .Position = 20}); }},
  };
  for (const auto& c : refused) EXPECT_THROW(c.add(), std::logic_error) << c.name;
  // Each stands at its position, not in the order of the calls.
  auto sections = r.sections();
  ASSERT_EQ(sections->sections().size(), 2u);
  EXPECT_EQ(sections->sections().front().view, "uebersicht");
  EXPECT_EQ(sections->carTabIDs(), (std::vector<std::string>{"overview", "journal"}));
  auto routes = edge::SetupRouter({});
  MountRoutes(r, routes, {});
  EXPECT_THROW(r.carTab({.id = "late", .position = 90, .panel = panel}), std::logic_error);
  EXPECT_THROW(r.section({.view = "late", .position = 90, .render = render}), std::logic_error);
  EXPECT_THROW(r.menuEntry({.ID = "late", .Position = 90}), std::logic_error);
}

}  // namespace mount_test
}  // namespace movantra::app
