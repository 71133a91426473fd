// The assembled program for the browser test of the story dialog: car C1 of
// the default profile (bought 2023, one fill) and seven sold cars, on a fresh
// database in a temporary folder. It binds 127.0.0.1 on a free port, prints
// "listening <port>" and serves until it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "e2e/subscribed.hpp"

using namespace movantra;

int storyServer(int, char**) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  char tmpl[] = "/tmp/movantra-story-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  config::Config cfg;
  cfg.DBPath = (std::filesystem::path(tmpl) / "movantra.db").string();
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  {
    auto w = db::Open(cfg.DBPath);
    if (!w) return 1;
    std::vector<std::string> sql = {
        "INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Nova', 'Nova', 'GT', 'default')",
        "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
        "('K1', 'C1', '2023-01-01', 'Kauf', 20000, 10000, 'buy'), "
        "('F1', 'C1', '2024-01-01', 'Tanken', 80, 20000, 'fuel')",
        "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false')"};
    for (int i = 1; i <= 7; ++i) {
      sql.push_back(fmt::format("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES "
                                "('P{0}', 'Past {0}', 'Past', 'P{0}', 'default')", i));
      sql.push_back(fmt::format("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                                "('PB{0}', 'P{0}', '{1}-03-01', 'Kauf', 10000, 1000, 'buy'), "
                                "('PS{0}', 'P{0}', '{2}-03-01', 'Verkauf', 5000, 9000, 'sell')",
                                i, 2008 + i, 2010 + i));
    }
    for (const auto& s : sql)
      if (!(*w)->exec(s)) return 1;
    (void)(*w)->close();
  }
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
  std::filesystem::remove_all(tmpl);
  return 0;
}
