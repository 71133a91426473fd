// A server for the browser tests of the live stream and the page frame:
//  - "/": a bare page that opens its stream with a tab id of its own and
//    asks for the "carlist" region;
//  - "/frame": the same inside the page layout with the page script, with
//    two dialog openers;
//  - the dialog opener routes, a route that publishes a domain event, the
//    embedded static files, "/health", the 404 page for unknown paths and
//    the 500 page at "/test/boom".
// It binds 127.0.0.1 on the port given with --port (0, the default, picks a
// free one), prints "listening <port>" and serves until SIGTERM, which ends
// the open streams cleanly, as the program does.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "menu.hpp"
#include "core/ulid.hpp"
#include "embed/embed.hpp"
#include "errorpage/errorpage.hpp"
#include "http/routematcher.hpp"
#include "http/server.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "edge/edge.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

using namespace movantra;

namespace {

// A dialog as the stream inserts it, with a close button.
web::TrustedHtml testDialog(std::string_view id, std::string_view text) {
  return web::render([&](web::Html& h) {
    h.el("dialog", {web::ModalAttrs(id, "form-modal"), {web::ds::kSignals, "{dlg_field: 'x'}"}}, [&] {
      h.el("p", {{"class", "dialog-text"}}, text);
      // A bound field with an id of its own, as the real dialogs have.
      h.voidEl("input", {{"id", std::string(id) + "-field"}, {web::ds::kBind, "dlg_field"}});
      h.el("button", {{"type", "button"}, {"class", "btn dialog-close"}, {web::ds::kOnClick, web::ds::kCloseDialog}}, "Close");
    });
  });
}

void openerButton(web::Html& h, std::string_view id, std::string_view url, std::string_view label) {
  h.el("button", {{"id", id}, {"type", "button"}, {"class", "btn"}, web::ds::ActionAttrs(id, web::ds::post(url))}, label);
}

}  // namespace

int liveServer(int argc, char** argv) {
  // The frame shows the program's menu.
  movantra::testing::installMenu();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string_view(argv[i]) == "--port") port = std::atoi(argv[i + 1]);

  // SIGTERM is taken by one thread; every other thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  i18n::ensureBundle();
  Context app = Context::WithCancel();
  auto bus = live::EventBus::Create();
  auto engine = live::Handlers::Create({.bus = bus, .drainCtx = app});
  // Which server process rendered the region: tells a render after a
  // restart from one before it.
  std::string boot = std::to_string(getpid());
  std::atomic<int> renders{0};
  engine->regions().add({"carlist", live::everyNonUIEvent, {}});
  engine->regions().setRender("carlist", [&](live::Stream& s) {
    int n = ++renders;
    return s.byID(web::render([&](web::Html& h) {
      h.el("main", {{"id", "carlist"}}, [&] {
        h.el("span", {{"class", "render"}, {"data-boot", boot}}, std::to_string(n));
      });
    }));
  });
  engine->catalogue().addDialog("ui.car.new", "failed to render car form modal", model::Access::None,
                                [](live::Stream&, const model::Event&) -> std::optional<web::TrustedHtml> {
                                  return testDialog("car-form-modal", "new car");
                                });
  engine->catalogue().addDialog("ui.wizard.show", "failed to render TCO wizard modal", model::Access::None,
                                [](live::Stream&, const model::Event&) -> std::optional<web::TrustedHtml> {
                                  return testDialog("tco-wizard-modal", "wizard");
                                });

  auto root = std::make_shared<http::Router>();
  auto api = std::make_shared<http::Router>();
  api->get("/sse", engine->sseHandler());
  for (auto [path, kind] : {std::pair{"/cars/new", "ui.car.new"}, {"/tco-wizard", "ui.wizard.show"}})
    api->post(path, [engine, kind](http::Request& req, http::ResponseWriter& w) {
      engine->publishUI(req, model::Event{.Type = kind});
      w.writeHeader(204);
    });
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
  root->get("/frame", [](http::Request& req, http::ResponseWriter& w) {
    i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
    ui::LayoutOpts o;
    o.Title = "Frame";
    o.Signals = R"({"tabId":")" + newULID() + R"("})";
    o.Init = "@get('/api/sse?region=carlist')";
    (void)ui::RenderLayout(req, w, o, {}, [](web::Html& h) {
      h.el("div", {{"class", "frame-openers"}}, [&] {
        openerButton(h, "new-car", "/api/cars/new", "New car");
        openerButton(h, "wizard", "/api/tco-wizard", "Wizard");
      });
      h.el("span", {{"id", "busy"}, {web::ds::kText, "$_busy"}});
      h.el("main", {{"id", "carlist"}});
    });
  });
  auto assets = edge::StaticAssets();
  root->get("/static/*", assets.files);
  root->get("/health", edge::HealthHandler("test"));
  root->get("/test/boom", [](http::Request& req, http::ResponseWriter& w) { errorpage::RenderServerError(req, w); });
  root->notFound([](http::Request& req, http::ResponseWriter& w) { errorpage::RenderNotFound(req, w); });
  root->post("/test/publish", [&](http::Request&, http::ResponseWriter& w) {
    bus->Publish(model::Event{.Type = "entry.added", .CarID = "C1"});
    w.writeHeader(204);
  });
  root->get("/test/subscribers", [&](http::Request&, http::ResponseWriter& w) {
    w.write(std::to_string(bus->subscriberCount()));
  });

  http::Server server(root->handler());
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) {
    std::fprintf(stderr, "listen: %s\n", bound.error().what().c_str());
    return 1;
  }
  std::thread stopper([set, app, &server] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    app.cancel();  // every open stream ends
    server.shutdown(std::chrono::seconds(2));
  });
  std::printf("listening %d\n", *bound);
  std::fflush(stdout);
  (void)server.serve();
  if (app.cancelled()) stopper.join();
  else stopper.detach();
  return 0;
}
