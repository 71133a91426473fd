#include "app/setup.hpp"

#include "router/router.hpp"

namespace movantra::app {

Result<App> setupApp(const Context&, const std::string& version, const config::Config& cfg) {
  App app;
  router::RouterOptions opts;
  opts.version = version;
  // No database is opened yet, so there is nothing that could be unready.
  opts.ready = [](Duration) { return ok(); };
  opts.publicBaseURL = cfg.PublicBaseURL;
  auto routes = router::SetupRouter(std::move(opts));
  app.handler = routes.root->handler();
  app.close = [] { return ok(); };
  return app;
}

}  // namespace movantra::app
