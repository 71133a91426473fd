#include "app/setup.hpp"

namespace movantra::app {

Result<App> setupApp(const Context&, const std::string& version, const config::Config&) {
  App app;
  std::string healthBody = "OK " + (version.empty() ? std::string("dev") : version);
  app.handler = [healthBody](http::Request& req, http::ResponseWriter& w) {
    if (req.path == "/health") {
      w.header().set("Content-Type", "text/plain; charset=utf-8");
      w.header().set("Cache-Control", "no-store");
      w.writeHeader(200);
      w.write(healthBody);
      return;
    }
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(404);
    w.write("404 page not found\n");
  };
  app.close = [] { return ok(); };
  return app;
}

}  // namespace movantra::app
