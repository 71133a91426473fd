/*
 * Starts the assembled program for browser tests and serves until the server ends. The mode's
 * hooks run in a fixed order: prepare on the folder, configure on the settings, seed during setup,
 * wrap on the finished handler. The port is printed once the server is bound.
 */
#include "e2e/assembled.hpp"

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/server.hpp"
#include "db/db.hpp"
#include "e2e/subscribed.hpp"
#include "http/server.hpp"
#include "log/log.hpp"

namespace movantra::e2e {

Result<void> execAll(db::Pool& writer, std::initializer_list<std::string> sql) {
  for (const auto& s : sql)
    if (auto r = writer.exec(s); !r) return fail("{}: {}", s, r.error().message);
  return ok();
}

int runAssembled(const ModeConfig& mode) {
  // The kernel sends SIGTERM when the parent dies, so no server outlives its test run.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  const bool ownDir = mode.dir.empty();
  std::string dir = mode.dir;
  if (ownDir) {
    std::string tmpl = "/tmp/movantra-" + mode.name + "-e2e-XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl then holds the real path.
    if (!mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  }
  if (mode.prepare && !mode.prepare(dir)) return 1;

  config::Config cfg;
  cfg.DBPath = (std::filesystem::path(dir) / "movantra.db").string();
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  cfg.Port = mode.port;
  if (mode.configure) mode.configure(cfg);
  // The mode's data goes in at the start-up's seed step.
  app::AppOptions opts = mode.options;
  // Checked after configure, which may change DBPath, and before setupApp opens the database.
  cfg.Seed = !mode.seedOnce || !std::filesystem::exists(cfg.DBPath);
  cfg.Force = false;
  opts.seed = [seed = mode.seed](db::Pool& w, bool) -> Result<void> {
    if (seed)
      if (auto r = seed(w); !r) return r;
    return execAll(w, {"INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', "
                       "'update_check_enabled', 'false')"});
  };

  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, mode.version, cfg, opts);
  if (!app) {
    std::fprintf(stderr, "setup: %s\n", app.error().message.c_str());
    return 1;
  }
  // The test routes sit inside the program's outer chain, so the server
  // answers as the program does (Host check, request id, recovery).
  http::Handler handler = mode.wrap ? mode.wrap(*app, app->handler) : app->handler;
  handler = withSubscribedRoute(handler, app->tabSubscribed);
  auto serving = app::Serve(*app, cfg, {.handler = handler});
  if (!serving) return 1;
  std::printf("listening %d\n", serving->port);
  // Output to a pipe is buffered and serve() blocks, so the waiting test would not see the port.
  std::fflush(stdout);
  auto r = serving->server->serve();
  if (ownDir) std::filesystem::remove_all(dir);
  return r ? 0 : 1;
}

}  // namespace movantra::e2e
