// The whole application on a fresh database in a temporary directory, for
// the browser test of the vehicle list. It binds 127.0.0.1 on a free port,
// prints "listening <port>" and serves until it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/setup.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "e2e/subscribed.hpp"

using namespace movantra;

int vehiclesServer(int, char**) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  char tmpl[] = "/tmp/movantra-vehicles-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  config::Config cfg;
  cfg.DBPath = (std::filesystem::path(tmpl) / "movantra.db").string();
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "0.0.0-e2e", cfg);
  if (!app) {
    std::fprintf(stderr, "setup: %s\n", app.error().message.c_str());
    return 1;
  }
  http::Server server(e2e::withSubscribedRoute(app->handler, app->tabSubscribed));
  auto port = server.listen("127.0.0.1", 0);
  if (!port) return 1;
  std::printf("listening %d\n", *port);
  std::fflush(stdout);
  (void)server.serve();
  return 0;
}
