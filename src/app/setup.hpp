#pragma once
// Assembling the application from its configuration.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "http/http.hpp"

namespace movantra::app {

// What the update check knows; absent when the check is off.
class UpdateCache {
 public:
  virtual ~UpdateCache() = default;
  // The newer release's version when one is available.
  virtual std::optional<std::string> latestAvailable() const = 0;
};

struct App {
  http::Handler handler;
  // Things the handler relies on that must live as long as the server.
  std::vector<std::shared_ptr<void>> keepAlive;
  // Releases everything in order; returns the writer's close error.
  std::function<Result<void>()> close;
  std::shared_ptr<UpdateCache> updateCache;
  std::string trayLocale = "de";
};

// Opens the database, starts the background work and builds the router.
// Errors are German sentences ready for the message box.
Result<App> setupApp(const Context& ctx, const std::string& version, const config::Config& cfg);

}  // namespace movantra::app
