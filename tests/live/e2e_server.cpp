// A server for the browser test of the live stream: a page that opens its
// stream with a tab id of its own and asks for the "carlist" region, a dialog
// opener, and a route that publishes a domain event. It binds 127.0.0.1 on a
// free port, prints "listening <port>" and serves until it is killed.
#include <sys/prctl.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "core/ulid.hpp"
#include "embed/embed.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "live/live.hpp"
#include "web/ds.hpp"

using namespace movantra;

int main() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  auto bus = live::EventBus::Create();
  auto engine = live::Handlers::Create({.bus = bus});
  std::atomic<int> renders{0};
  engine->regions().setRender("carlist", [&](live::Stream& s) {
    int n = ++renders;
    return s.byID(web::render([&](web::Html& h) {
      h.el("main", {{"id", "carlist"}}, [&] { h.el("span", {{"class", "render"}}, std::to_string(n)); });
    }));
  });
  engine->catalogue().addDialog(
      "ui.car.new", "failed to render car form modal", live::Access::None,
      [](live::Stream&, const model::Event&) -> std::optional<web::TrustedHtml> {
        return web::render([](web::Html& h) {
          h.el("dialog", {{"id", "car-form-modal"}, {web::ds::kInit, web::ds::kShowModal}}, "new car");
        });
      });

  auto root = std::make_shared<http::Router>();
  auto api = std::make_shared<http::Router>();
  api->get("/sse", engine->sseHandler());
  engine->RegisterOpeners(*api);
  root->mount("/api", api);
  root->get("/", [](http::Request&, http::ResponseWriter& w) {
    web::Html h;
    h.raw(web::TrustedHtml("<!doctype html>"));
    h.el("html", {{"lang", "en"}}, [&] {
      h.el("head", {}, [&] {
        h.voidEl("meta", {{"charset", "utf-8"}});
        h.el("title", {}, "live stream test");
        h.el("script", {{"type", "module"}, {"src", web::url("/static/vendor/datastar-rocket.js")}});
      });
      std::string signals = "{tabId: " + web::jsString(newULID()) + ", _busy: ''}";
      h.el("body", {{web::ds::kSignals, signals}, {web::ds::kInit, "@get('/api/sse?region=carlist')"}}, [&] {
        h.el("div", {{"id", "toast-stack"}});
        h.el("button", {{"id", "new-car"}, {"type", "button"}, web::ds::ActionAttrs("new-car", web::ds::post("/api/cars/new"))},
             "New car");
        h.el("span", {{"id", "busy"}, {web::ds::kText, "$_busy"}});
        h.el("main", {{"id", "carlist"}});
      });
    });
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.write(h.str());
  });
  root->get("/static/*", [](http::Request& req, http::ResponseWriter& w) {
    auto f = embed::Find(req.path.substr(1));
    if (!f) return http::notFound(req, w);
    w.header().set("Content-Type", "text/javascript; charset=utf-8");
    w.write(*f);
  });
  root->post("/test/publish", [&](http::Request&, http::ResponseWriter& w) {
    bus->Publish(model::Event{.Type = "entry.added", .CarID = "C1"});
    w.writeHeader(204);
  });
  root->get("/test/subscribers", [&](http::Request&, http::ResponseWriter& w) {
    w.write(std::to_string(bus->subscriberCount()));
  });
  http::Server server(root->handler());
  auto port = server.listen("127.0.0.1", 0);
  if (!port) return 1;
  std::printf("listening %d\n", *port);
  std::fflush(stdout);
  (void)server.serve();
  return 0;
}
