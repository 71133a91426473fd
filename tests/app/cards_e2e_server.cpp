// A server for the browser test of the settings cards: the assembled
// program on a fresh database in a temporary folder, with every request
// carrying a public identity (name "anna", no subdomain) and an assistant
// connection info, as a hosting deployment would supply them. Profile
// "acct" belongs to an account, so its account tab shows the identity panel.
// POST "/api/factory-reset" and "/api/data-export" are answered by stand-ins
// here (200 and 204, nothing done), so a test may press the buttons, and
// POST "/_test/tick" publishes the hourly "tick" at once. It
// binds 127.0.0.1 on a free port, prints "listening <port>" and serves until
// it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/setup.hpp"
#include "db/open.hpp"
#include "features/settings/pages/hosted.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "e2e/subscribed.hpp"

using namespace movantra;

int cardsServer(int, char**) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  char tmpl[] = "/tmp/movantra-cards-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  config::Config cfg;
  cfg.DBPath = dir + "/movantra.db";
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  {
    auto w = db::Open(cfg.DBPath);
    if (!w) return 1;
    for (const char* sql : {
             "INSERT INTO accounts (id, email) VALUES ('a1', 'anna@example.ch')",
             "INSERT INTO profiles (id, name, account_id) VALUES ('acct', 'Anna', 'a1')",
             "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false')",
         })
      if (!(*w)->exec(sql)) return 1;
    (void)(*w)->close();
  }
  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "0.0.0-test", cfg);
  if (!app) {
    std::fprintf(stderr, "setup: %s\n", app.error().message.c_str());
    return 1;
  }
  using namespace std::chrono;
  auto inner = app->handler;
  auto bus = app->bus;
  http::Server server(e2e::withSubscribedRoute([inner, bus](http::Request& req, http::ResponseWriter& w) {
    if (req.method == "POST" && req.path == "/_test/tick") {
      model::Event ev;
      ev.Type = "tick";
      bus->Publish(ev);
      w.writeHeader(204);
      return;
    }
    if (req.method == "POST" && req.path == "/api/factory-reset") return http::plainText(w, 200, "reset");
    if (req.method == "POST" && req.path == "/api/data-export") {
      w.writeHeader(204);
      return;
    }
    features::settings::SetIdentity(req, {.Name = "anna", .Subdomain = "", .VanityScheme = "https",
                                          .VanitySuffix = ".garage.example"});
    features::settings::assistants::SetInfo(
        req, {.EndpointURL = "https://garage.example/mcp",
              .Clients = {{"Desk", "desk mcp add https://garage.example/mcp"}},
              .JustRevoked = false,
              .List = [](const http::Request&) {
                return features::settings::assistants::Listing{
                    {{"g1", "Desk", "desk-1", true, sys_days{2026y / 3 / 4}, sys_days{2026y / 6 / 30}}}, std::nullopt};
              }});
    inner(req, w);
  }, app->tabSubscribed));
  auto port = server.listen("127.0.0.1", 0);
  if (!port) return 1;
  std::printf("listening %d\n", *port);
  std::fflush(stdout);
  auto r = server.serve();
  std::filesystem::remove_all(dir);
  return r ? 0 : 1;
}
