// A server for the browser test of the assistant upload page: the assembled
// program on a fresh database in a temporary folder with one car of the
// default profile and a stored document-reader key; the provider's address
// refuses connections, so an accepted invoice fails in the background. It
// binds 127.0.0.1 on a free port, prints "listening <port>" and serves until
// it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/setup.hpp"
#include "db/open.hpp"
#include "http/server.hpp"
#include "log/log.hpp"

using namespace movantra;

int mcpuploadServer(int, char**) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  char tmpl[] = "/tmp/movantra-mcpupload-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  config::Config cfg;
  cfg.DBPath = dir + "/movantra.db";
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.LLMBaseURL = "http://127.0.0.1:9";
  {
    auto w = db::Open(cfg.DBPath);
    if (!w) return 1;
    for (const char* sql :
         {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Golf', 'VW', 'Golf', 'default')",
          "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false'), "
          "('default', 'ocr_api_key', 'sk-e2e')"})
      if (auto r = (*w)->exec(sql); !r) {
        std::fprintf(stderr, "seed: %s\n", r.error().message.c_str());
        return 1;
      }
    (void)(*w)->close();
  }
  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "0.0.0-test", cfg);
  if (!app) {
    std::fprintf(stderr, "setup: %s\n", app.error().message.c_str());
    return 1;
  }
  // The program streams the bodies of its upload routes.
  http::ServerOptions opts;
  opts.streamBody = [rules = app->bodyRules](const http::Request& req) { return rules->streams(req); };
  http::Server server(app->handler, opts);
  auto port = server.listen("127.0.0.1", 0);
  if (!port) return 1;
  std::printf("listening %d\n", *port);
  std::fflush(stdout);
  auto r = server.serve();
  std::filesystem::remove_all(dir);
  return r ? 0 : 1;
}
