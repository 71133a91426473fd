// A server for the browser test of the document viewer and the papers page:
// the assembled program on a database in the folder given with --dir
// (filled on the first start, kept across restarts) with two cars of the
// default profile, a registration image of the first, a policy (PDF) shared
// by both, a personal licence (image) and a warranty (PDF) of the first car.
// It binds 127.0.0.1 on the port given with --port (0, the default, picks a
// free one), prints "listening <port>" and serves until it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/setup.hpp"
#include "db/open.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "e2e/subscribed.hpp"

using namespace movantra;

namespace {

// A 48 x 32 green PNG.
constexpr std::string_view kPNG =
    "89504e470d0a1a0a0000000d4948445200000030000000200802000000dbb66c4b000000324944415478daedce310d000008"
    "03b039411622f0ffe3827034a980a6a65f8990909090909090909090909090909090d0a505ef05464c57b0aca30000000049"
    "454e44ae426082";

constexpr std::string_view kPDF =
    "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
    "2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> endobj\n"
    "3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 200 100]>> endobj\n"
    "trailer <</Root 1 0 R>>\n%%EOF\n";

bool seed(db::Conn& w) {
  for (const std::string& sql : {
           std::string("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES "
                       "('C1', 'Golf', 'VW', 'Golf', 'default'), ('C2', 'Zoe', 'Renault', 'Zoe', 'default')"),
           "INSERT INTO car_assets (key, data, content_type) VALUES "
           "('document/A1.png', x'" + std::string(kPNG) + "', 'image/png'),"
           "('document/U2.png', x'" + std::string(kPNG) + "', 'image/png')",
           std::string("INSERT INTO documents (id, profile_id, kind, title, asset_key, valid_to, created_at) VALUES "
                       "('A1', 'default', 'ausweis', '', 'document/A1.png', NULL, '2025-01-01 09:00:00'),"
                       "('U1', 'default', 'insurance', 'Police', 'document/U1.pdf', date('now', '+200 days'), "
                       "'2025-01-01 10:00:00'),"
                       "('U2', 'default', 'licence', 'Licence', 'document/U2.png', NULL, '2025-01-02 10:00:00'),"
                       "('U3', 'default', 'warranty', 'Warranty', 'document/U3.pdf', NULL, '2025-01-03 10:00:00')"),
           std::string("INSERT INTO document_cars VALUES ('A1', 'C1'), ('U1', 'C1'), ('U1', 'C2'), ('U3', 'C1')"),
           std::string("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false')"),
       })
    if (!w.exec(sql)) return false;
  for (const char* key : {"document/U1.pdf", "document/U3.pdf"})
    if (!w.exec("INSERT INTO car_assets (key, data, content_type) VALUES (?, CAST(? AS BLOB), 'application/pdf')", key,
                std::string(kPDF)))
      return false;
  return true;
}

}  // namespace

int papersServer(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  int port = 0;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--port") port = std::atoi(argv[i + 1]);
    if (flag == "--dir") dir = argv[i + 1];
  }
  if (dir.empty()) return 2;
  config::Config cfg;
  cfg.DBPath = dir + "/movantra.db";
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  const bool fresh = !std::filesystem::exists(cfg.DBPath);
  {
    auto w = db::Open(cfg.DBPath);
    if (!w) return 1;
    if (fresh && !seed(**w)) return 1;
    (void)(*w)->close();
  }
  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "0.0.0-test", cfg);
  if (!app) {
    std::fprintf(stderr, "setup: %s\n", app.error().message.c_str());
    return 1;
  }
  http::Server server(e2e::withSubscribedRoute(app->handler, app->tabSubscribed));
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) return 1;
  std::printf("listening %d\n", *bound);
  std::fflush(stdout);
  return server.serve() ? 0 : 1;
}
