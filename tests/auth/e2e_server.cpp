// A small server for the browser test of local sign-in: a fresh migrated
// database in a temporary folder, local sign-in on it, and a router with the
// profile middleware, the sign-in and profile routes below "/api/profiles",
// the scripts the sign-in pages load, and test pages that show the acting
// profile. It binds 127.0.0.1 on a free port, prints "listening <port>" and
// serves until it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

#include "auth/pages.hpp"
#include "auth/routes.hpp"
#include "db/open.hpp"
#include "embed/embed.hpp"
#include "http/routematcher.hpp"
#include "http/server.hpp"
#include "i18n/i18n.hpp"
#include "settings/account.hpp"
#include "support.hpp"

using namespace movantra;

namespace {

// Only the scripts of the sign-in pages; the page script core stays away,
// so the test's own notifier is the one the passkey functions call.
void staticFile(http::Request& req, http::ResponseWriter& w) {
  std::string name = "static/" + req.param("*");
  if (name != "static/passkey.js" && name != "static/vendor/datastar-rocket.js") return http::notFound(req, w);
  auto f = embed::Find(name);
  if (!f) return http::notFound(req, w);
  w.header().set("Content-Type", "text/javascript; charset=utf-8");
  w.write(*f);
}

// A page in the sign-in shell that names the acting profile and the address;
// "/bare" leaves out the element with the notice texts, every other page has
// it in German.
void testPage(http::Request& req, http::ResponseWriter& w) {
  web::Html body;
  body.el("p", {{"id", "acting"}}, auth::ProfileIDFromCtx(req));
  body.el("p", {{"id", "address"}}, req.target);
  if (req.path != "/bare") body.raw(web::TrustedHtml(i18n::NewLocalizer("de").PasskeyI18nSpan()));
  web::Html page;
  auth::Shell(page, {.Lang = "de", .Title = "Test", .MainJS = true}, body.take());
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.write(page.str());
}

}  // namespace

int authServer(int, char**) {
  // Ends with the test script that started it, whatever way that ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  movantra::testing::TempDir dir;
  auto writer = db::Open(dir.file("movantra.db"));
  if (!writer) {
    std::fprintf(stderr, "open: %s\n", writer.error().what().c_str());
    return 1;
  }
  auto secret = settings::SessionSecret(**writer);
  if (!secret) {
    std::fprintf(stderr, "secret: %s\n", secret.error().what().c_str());
    return 1;
  }
  auto localAuth = auth::NewLocalAuth(*writer, *secret, {.bcryptCost = auth::kBcryptMinCost});
  if (!localAuth) {
    std::fprintf(stderr, "auth: %s\n", localAuth.error().what().c_str());
    return 1;
  }
  auto reader = db::OpenReader(dir.file("movantra.db"));
  if (!reader) {
    std::fprintf(stderr, "reader: %s\n", reader.error().what().c_str());
    return 1;
  }
  (*localAuth)->UseReader(*reader);

  auto root = std::make_shared<http::Router>();
  root->use((*localAuth)->Middleware());
  root->get("/static/*", staticFile);
  auto api = std::make_shared<http::Router>();
  root->mount("/api", api);
  auth::RegisterRoutes(*api, *localAuth);
  root->notFound(testPage);

  http::Server server(root->handler());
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
