// A server for the browser test of the upload components: one page through
// the page frame with a gate-free photo rail, the registration scan field,
// the lookup field and a button that opens the document upload dialog, the
// live stream with the program's catalogue, and test routes that answer as
// the program's upload, scan, lookup and document routes and record what
// they received. It prints "listening <port>" and serves until killed.
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "menu.hpp"
#include "bus/bus.hpp"
#include "features/documents/dialog.hpp"
#include "http/routematcher.hpp"
#include "http/server.hpp"
#include "http/upload.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "web/signals.hpp"
#include "edge/edge.hpp"
#include "ui/theme.hpp"
#include "ui/ui.hpp"
#include "ui/upload.hpp"
#include "web/ds.hpp"
#include "web/signals.hpp"

using namespace movantra;

namespace {

// What the test routes have received, for /test/state to report. Handlers may run at the same
// time, so every access to the counters, the flag and the list holds mu; cv wakes a scan that
// waits for released.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  // inFlight goes up and down with the running photo uploads, maxInFlight keeps its highest value,
  // and the others only count up.
  int inFlight = 0, maxInFlight = 0, photos = 0, scans = 0, lookups = 0, documents = 0;
  // Lets one scan finish; that scan sets it back to false.
  bool released = false;
  nlohmann::json order = nlohmann::json::array();
};

// At namespace scope, so the route lambdas reach it without capturing anything.
State state;
// Set in uploadServer before the server listens, so the routes find it filled.
std::shared_ptr<bus::EventBus> eventBus;

// Starts an event for one tab; the callers add the fields their event type needs.
model::Event uiEvent(std::string type, std::string tab) {
  model::Event ev;
  ev.Type = std::move(type);
  ev.SourceTabID = std::move(tab);
  return ev;
}

// A missing or empty parameter counts as 0. Other text must begin with a number, since std::stoi
// throws otherwise.
int intParam(const http::Request& req, std::string_view name) {
  std::string v = web::queryParam(req.rawQuery, name);
  return v.empty() ? 0 : std::stoi(v);
}

// Builds a car with just an id, a name and the viewer's role, for the list the document dialog is
// given.
model::CarAnalysis car(std::string id, std::string make, std::string role) {
  model::CarAnalysis a;
  a.Car.ID = std::move(id);
  a.Car.Make = std::move(make);
  a.Car.Model = "Test";
  a.ViewerRole = std::move(role);
  return a;
}

// Renders the one page under test. Its tab id is fixed to T1, the tab /test/publish sends to, and
// loading it opens the live stream through which cards and dialogs arrive.
void page(http::Request& req, http::ResponseWriter& w) {
  ui::LayoutOpts o;
  o.Active = "fahrzeuge";
  o.Title = "Uploads";
  o.Signals = R"({"tabId":"T1"})";
  o.Init = "@get('/api/sse')";
  auto loc = i18n::FromCtx(req);
  // The rail uploads to the /test routes, which fail chosen slots and measure how many uploads
  // overlap.
  movantra::views::UploadConfig rail{.ID = "galC1",
                                     .Variant = "rail",
                                     .Name = "photo",
                                     .Accept = "image/jpeg",
                                     .Hint = loc.T("cardetail.gallery.add"),
                                     .URL = "/test/photo",
                                     .OrderURL = "/test/order"};
  (void)ui::RenderLayout(req, w, o, {}, [&](web::Html& h) {
    h.el("section", {{"id", "uploads"}}, [&] {
      ui::Uploader(h, rail);
      // The test's probe of the live stream.
      ui::UploadRailCards(h, "probe", {});
      ui::AusweisScan(h, loc, {.ID = "empty-ausweis"});
      ui::AusweisLookupField(h, loc, {.ExtraClass = "empty-lookup"});
      // Each button posts its car id; the route publishes an event, and the dialog comes back over
      // the stream instead of in the answer.
      for (const char* c : {"c1", "c2"})
        h.el("button", {{"type", "button"}, {"id", std::string("open-") + c},
                        {web::ds::kOnClick, web::ds::post("/api/documents/show?car=" + std::string(c))}},
             c);
    });
  });
}

}  // namespace

// Wires the bus, the live handlers and the two routers together, then blocks in serve. The bus
// must exist first, since the live handlers take it on creation and the photo and publish routes
// send through it.
int uploadServer(int, char**) {
  // The frame shows the program's menu.
  movantra::testing::installMenu();
  // The kernel sends SIGTERM when the parent ends, so an aborted browser test leaves no server
  // running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  i18n::ensureBundle();
  eventBus = bus::NewEventBus();
  auto live = live::Handlers::Create({.bus = eventBus});
  // Every profile counts as owner of every car.
  live->addHooks({.carRole = [](std::string_view, std::string_view) { return std::string("owner"); }});
  // Registers the dialog with a fixed list of cars in place of a database. Gamma is only shared as
  // viewer, so the list holds both roles.
  features::documents::RegisterDocumentDialogs(live->catalogue(), [](std::string_view) {
    return Result<std::vector<model::CarAnalysis>>(
        std::vector<model::CarAnalysis>{car("c1", "Alpha", "owner"), car("c2", "Beta", "owner"), car("c3", "Gamma", "viewer")});
  });
  auto api = std::make_shared<http::Router>();
  api->post("/documents/show", [live](http::Request& req, http::ResponseWriter& w) {
    live->publishUI(req, model::Event{.Type = "ui.document.upload", .CarID = web::queryParam(req.rawQuery, "car")});
    w.writeHeader(204);
  });
  api->get("/sse", live->sseHandler());
  // Holds the scan open until /test/release, or 20 s at the latest, so the test can look at the
  // page while it runs; then it fails in either case.
  api->post("/cars/scan", [](http::Request& req, http::ResponseWriter& w) {
    (void)http::readBody(req, 30 << 20);
    // The body is read before locking, so a slow upload does not block the other routes.
    std::unique_lock lock(state.mu);
    ++state.scans;
    // Waiting gives up the mutex, so /test/state can already report this scan. The condition is
    // checked first: a release that came before the scan lets it pass at once.
    state.cv.wait_for(lock, std::chrono::seconds(20), [] { return state.released; });
    // Used up here, so the next scan waits for a release of its own.
    state.released = false;
    lock.unlock();
    http::plainText(w, 500, "scan failed");
  });
  api->post("/cars/lookup", [](http::Request&, http::ResponseWriter& w) {
    std::lock_guard lock(state.mu);
    ++state.lookups;
    w.writeHeader(204);
  });
  api->post("/documents", [](http::Request& req, http::ResponseWriter& w) {
    (void)http::readBody(req, 30 << 20);
    {
      std::lock_guard lock(state.mu);
      ++state.documents;
    }
    // Refuses every document with a message in the page's language, after counting it.
    http::plainText(w, 400, "Ein Fahrzeugausweis muss genau einem Fahrzeug zugeordnet sein.");
  });

  auto test = std::make_shared<http::Router>();
  // One file of the rail: slots 1 and 3 fail with an error card, the others
  // answer a document id after their done card.
  test->post("/photo", [](http::Request& req, http::ResponseWriter& w) {
    (void)http::readBody(req, 30 << 20);
    const int slot = intParam(req, "slot");
    {
      std::lock_guard lock(state.mu);
      ++state.photos;
      // The running count is raised first and then compared, so three overlapping uploads make the
      // maximum 3.
      state.maxInFlight = std::max(state.maxInFlight, ++state.inFlight);
    }
    // Keeps each upload open long enough for parallel ones to overlap. It sleeps without the lock,
    // or the uploads would run one after the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Tab, batch, slot and name come back as the page sent them, which ties the card to its file.
    auto ev = uiEvent("ui.upload.card", web::queryParam(req.rawQuery, "tab"));
    ev.BatchID = web::queryParam(req.rawQuery, "batch");
    ev.Slot = slot;
    ev.Name = web::queryParam(req.rawQuery, "name");
    const bool failed = slot == 1 || slot == 3;
    // -1 stands for failure and 100 for done; only a failed card carries a reason.
    ev.Pct = failed ? -1 : 100;
    ev.Message = failed ? "Fehler" : "Fertig";
    if (failed) ev.Reason = "Foto " + std::to_string(slot) + " kaputt";
    {
      std::lock_guard lock(state.mu);
      // Counted down before the answer goes out, so an upload the page starts on receiving it is
      // not counted as overlapping with this one.
      --state.inFlight;
    }
    eventBus->Publish(ev);
    if (failed) return http::plainText(w, 500, "failed");
    w.header().set("Content-Type", "application/json");
    w.writeHeader(200);
    // Slot 2 answers {"docId":"d2"}, so the test can tell from the ids which file an order entry
    // means.
    w.write(R"({"docId":"d)" + std::to_string(slot) + R"("})");
  });
  test->post("/order", [](http::Request& req, http::ResponseWriter& w) {
    auto body = http::readBody(req, 1 << 20);
    std::lock_guard lock(state.mu);
    // Appends one entry per request in order of arrival. An unreadable body is recorded as null,
    // and parsing runs without exceptions, so malformed JSON does not throw.
    state.order.push_back(nlohmann::json::parse(body ? *body : "null", nullptr, false));
    w.writeHeader(204);
  });
  // Publishes a card, phase or registration progress event for the tab.
  test->get("/publish", [](http::Request& req, http::ResponseWriter& w) {
    // The query decides everything but the tab; a slot or percentage left out becomes 0.
    auto ev = uiEvent(web::queryParam(req.rawQuery, "type"), "T1");
    ev.BatchID = web::queryParam(req.rawQuery, "batch");
    ev.Slot = intParam(req, "slot");
    ev.Pct = intParam(req, "pct");
    ev.Name = web::queryParam(req.rawQuery, "name");
    ev.Message = web::queryParam(req.rawQuery, "msg");
    ev.Reason = web::queryParam(req.rawQuery, "reason");
    eventBus->Publish(ev);
    w.writeHeader(204);
  });
  test->get("/release", [](http::Request&, http::ResponseWriter& w) {
    {
      // Set under the lock, so a scan between checking the flag and going to sleep cannot miss the
      // wake-up.
      std::lock_guard lock(state.mu);
      state.released = true;
    }
    state.cv.notify_all();
    w.writeHeader(204);
  });
  test->get("/state", [](http::Request&, http::ResponseWriter& w) {
    // One lock for all values gives a consistent snapshot.
    std::lock_guard lock(state.mu);
    nlohmann::json j = {{"maxInFlight", state.maxInFlight}, {"photos", state.photos}, {"scans", state.scans},
                        {"lookups", state.lookups},         {"documents", state.documents}, {"order", state.order}};
    w.header().set("Content-Type", "application/json");
    w.writeHeader(200);
    w.write(j.dump());
  });

  auto assets = edge::StaticAssets();
  auto root = std::make_shared<http::Router>();
  root->mount("/api", api);
  root->mount("/test", test);
  root->get("/", page);
  // Captures the assets and the router by reference; both are locals that live until serve
  // returns.
  http::Handler app = [&](http::Request& req, http::ResponseWriter& w) {
    // Must come before the routing, as the page takes its texts from the request's localizer.
    i18n::WithLocalizer(req, i18n::NewLocalizer("de"));
    if (req.path.starts_with("/static/")) return assets.files(req, w);
    root->serve(req, w);
  };
  http::Server server(ui::ThemeMiddleware(app));
  // Port 0 lets the system choose a free port; the result holds the real one.
  auto port = server.listen("127.0.0.1", 0);
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().what().c_str());
    return 1;
  }
  std::printf("listening %d\n", *port);
  // Output to a pipe is buffered, so without the flush the test would wait for a line that never
  // arrives.
  std::fflush(stdout);
  return server.serve() ? 0 : 1;
}
