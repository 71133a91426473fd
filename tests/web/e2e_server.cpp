// A small server for the browser tests of the web runtime: a test page that
// loads the embedded front-end bundle, and routes answering with event
// streams. It binds 127.0.0.1 on a free port, prints "listening <port>" and
// serves until it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <vector>

#include "catalog.hpp"
#include "embed/embed.hpp"
#include "http/server.hpp"
#include "web/ds.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"
#include "web/widgets.hpp"

using namespace movantra;
using namespace movantra::web;

namespace {

std::mutex logMu;
std::vector<std::string> requestLog;  // "METHOD path" of the test routes

void page(http::ResponseWriter& w, const Text& t) {
  Html h;
  h.raw(TrustedHtml("<!doctype html>"));
  h.el("html", {{"lang", "en"}}, [&] {
    h.el("head", {}, [&] {
      h.voidEl("meta", {{"charset", "utf-8"}});
      h.el("title", {}, "web runtime test");
      // Stand-ins for the page script's position functions.
      h.raw(TrustedHtml(
          "<script>window.__getFix = (onFix, done) => { onFix(47.5, 8.25, 12); done(); };"
          "window.__driveStop = () => { window.__stopped = true; };</script>"));
      h.el("script", {{"type", "module"}, {"src", url("/static/vendor/datastar-rocket.js")}});
    });
    h.el("body", {{ds::kSignalsIfMissing,
                  "{_busy: '', _geoBusy: '', _drvPoints: [[1, 2]], _drvDone: false, name: 'Golf', tabId: 'tab-1'}"}}, [&] {
      // As in the page layout: the dialog that declares the confirm signals
      // comes before the buttons whose expressions use them.
      ConfirmDialog(h, t);
      h.el("div", {{"id", "toast-stack"}, {"aria-live", "polite"}});
      h.el("button", {{"id", "save"}, {"type", "button"}, {"class", "btn"}, ds::ActionAttrs("save", ds::post("/test/save"))},
           "Save");
      h.el("button", {{"id", "save-too"}, {"type", "button"}, {"class", "btn"}, ds::ActionAttrs("save", ds::post("/test/save"))},
           "Save too");
      h.el("button", {{"id", "other"}, {"type", "button"}, {"class", "btn"}, ds::ActionAttrs("other", ds::post("/test/save"))},
           "Other");
      h.el("button", {{"id", "ask"}, {"type", "button"}, {"class", "btn"}, ds::ActionAttrs("ask", ds::query("/test/query"))},
           "Ask");
      h.el("button",
           {{"id", "remove"},
            {"type", "button"},
            {"class", "btn"},
            ds::ConfirmActionAttrs("del_1", "Delete Peter's \"car\" \\ <now>?", ds::del("/test/items/1"))},
           "Remove");
      h.el("button", {{"id", "fail-post"}, {"type", "button"}, ds::ActionAttrs("fail", ds::post("/test/fail"))}, "Fail");
      h.el("button", {{"id", "fail-get"}, {"type", "button"}, {ds::kOnClick, ds::get("/test/fail-get")}}, "Fail get");
      h.el("button", {{"id", "waypoint"}, {"type", "button"}, ds::TripCaptureAttrs("/test/echo")}, "Waypoint");
      h.el("button", {{"id", "stop"}, {"type", "button"}, ds::TripStopAttrs("/test/echo")}, "Stop");
      h.el("span", {{"id", "busy"}, {ds::kText, "$_busy"}});
      h.el("span", {{"id", "geo-busy"}, {ds::kText, "$_geoBusy"}});
      h.el("span", {{"id", "drv-done"}, {ds::kText, "$_drvDone"}});
      h.el("div", {{"id", "echo"}});
      // Reads "ready" once the library has applied its attributes.
      h.el("span", {{"id", "ready"}, {ds::kText, "'ready'"}});
      h.el("div", {{"id", "result"}});
      h.el("div", {{"id", "qresult"}});
    });
  });
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.write(h.str());
}

void record(const http::Request& req) {
  std::lock_guard lock(logMu);
  requestLog.push_back(req.method + " " + req.path);
}

}  // namespace

int webServer(int, char**) {
  // Ends with the test script that started it, whatever way that ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  testing::CatalogText en("en");
  http::Server server([&](http::Request& req, http::ResponseWriter& w) {
    if (req.path == "/") return page(w, en);
    if (req.path.starts_with("/static/")) {
      auto f = embed::Find(req.path.substr(1));
      if (!f) {
        w.writeHeader(404);
        return;
      }
      w.header().set("Content-Type", "text/javascript; charset=utf-8");
      w.write(*f);
      return;
    }
    if (req.path == "/test/log") {
      std::lock_guard lock(logMu);
      std::string out;
      for (const auto& l : requestLog) out += l + "\n";
      w.write(out);
      return;
    }
    record(req);
    auto signals = ReadSignals(req);
    if (!signals) {
      w.writeHeader(400);
      w.write(signals.error().what());
      return;
    }
    if (req.path == "/test/save" && req.method == "POST") {
      std::string name = signals->get<std::string>("name").value_or("?");
      bool leaked = signals->has("_busy");
      SSE sse(w);
      (void)sse.patch_elements(render([&](Html& h) {
        h.el("div", {{"id", "result"}}, "saved " + name + (leaked ? " with _busy" : ""));
      }));
      (void)sse.patch_signals(R"({"_busy":""})");
      return;
    }
    if (req.path == "/test/echo") {
      SSE sse(w);
      (void)sse.patch_elements(render([&](Html& h) { h.el("div", {{"id", "echo"}}, req.body); }));
      return;
    }
    if (req.path == "/test/query") {
      SSE sse(w);
      (void)sse.patch_elements(render([&](Html& h) { h.el("div", {{"id", "qresult"}}, "method " + req.method); }));
      (void)sse.patch_signals(R"({"_busy":""})");
      return;
    }
    if (req.path == "/test/items/1" && req.method == "DELETE") {
      SSE sse(w);
      (void)sse.patch_elements(render([&](Html& h) { Toast(h, {.ID = "toast-1", .Text = "Deleted <1> & gone"}, en); }),
                               {.selector = "#toast-stack", .mode = Mode::Prepend});
      (void)sse.patch_signals(R"({"_busy":""})");
      return;
    }
    w.writeHeader(404);
  });
  auto port = server.listen("127.0.0.1", 0);
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().what().c_str());
    return 1;
  }
  std::printf("listening %d\n", *port);
  std::fflush(stdout);
  auto r = server.serve();
  return r ? 0 : 1;
}
