// A server for the browser test of the documents section: the assembled
// program on a fresh database in a temporary folder with two cars of the
// default profile, a policy shared by both, a personal licence and a
// warranty of the first car (no photo). It binds 127.0.0.1 on a free port,
// prints "listening <port>" and serves until it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/setup.hpp"
#include "db/open.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "e2e/subscribed.hpp"

using namespace movantra;

int docviewsServer(int, char**) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  char tmpl[] = "/tmp/movantra-docviews-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  config::Config cfg;
  cfg.DBPath = dir + "/movantra.db";
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  {
    auto w = db::Open(cfg.DBPath);
    if (!w) return 1;
    for (const char* sql :
         {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Golf', 'VW', 'Golf', 'default'),"
          "('C2', 'Zoe', 'Renault', 'Zoe', 'default')",
          "INSERT INTO documents (id, profile_id, kind, title, asset_key, created_at) VALUES "
          "('U1', 'default', 'insurance', 'Police', 'document/U1.pdf', '2025-01-01 10:00:00'),"
          "('U2', 'default', 'licence', 'Licence', 'document/U2.pdf', '2025-01-02 10:00:00'),"
          "('U3', 'default', 'warranty', 'Warranty', 'document/U3.pdf', '2025-01-03 10:00:00')",
          "INSERT INTO document_cars VALUES ('U1', 'C1'), ('U1', 'C2'), ('U3', 'C1')",
          "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false')"})
      if (!(*w)->exec(sql)) return 1;
    (void)(*w)->close();
  }
  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "0.0.0-test", cfg);
  if (!app) {
    std::fprintf(stderr, "setup: %s\n", app.error().message.c_str());
    return 1;
  }
  http::Server server(e2e::withSubscribedRoute(app->handler, app->tabSubscribed));
  auto port = server.listen("127.0.0.1", 0);
  if (!port) return 1;
  std::printf("listening %d\n", *port);
  std::fflush(stdout);
  auto r = server.serve();
  std::filesystem::remove_all(dir);
  return r ? 0 : 1;
}
