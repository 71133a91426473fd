#pragma once
// Assembling the application from its configuration.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "bus/bus.hpp"
#include "config/config.hpp"
#include "settings/settings.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "http/http.hpp"
#include "features/ledger/registry.hpp"
#include "http/routematcher.hpp"

namespace movantra::auth {
class LocalAuth;
}
namespace movantra::updatecheck {
class Cache;
}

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
  // The same cache for the pages (absent when the check is off).
  std::shared_ptr<updatecheck::Cache> updates;
  std::string trayLocale = "de";
  // The process's event bus ("tick" and the domain events).
  std::shared_ptr<bus::EventBus> bus;
  // Told the port once the server listens.
  std::function<void(int64_t port)> listening;
  // The pattern of the route that serves method and path; none for the
  // not-found and the 405 answers.
  std::function<std::optional<std::string>(std::string_view method, std::string_view path)> routeOf;
  // Which request bodies the server hands to their handler as they arrive.
  std::shared_ptr<const features::ledger::BodyRules> bodyRules;
  // Whether the live stream of a browser tab listens to the event bus yet
  // (a tab gets its first render before that).
  std::function<bool(std::string_view tabID)> tabSubscribed;
  // The page sections and car tabs the features registered.
  std::shared_ptr<const live::SectionTable> sections;
};

// Reads the update-check switch of the profile "default" (missing, unreadable
// or "true": on) and, when on, starts the daily check against
// UpdateManifestURL; the first check runs at once.
std::shared_ptr<updatecheck::Cache> startUpdateCheck(const Context& ctx, db::Conn& writer, const std::string& version,
                                                     const config::Config& cfg);

// Publishes "tick" once an hour until ctx ends.
void runTickLoop(Context ctx, std::shared_ptr<bus::EventBus> bus, Duration period = std::chrono::hours(1));
// Resets the demo data once per period (the first one period after start)
// until ctx ends; publishes "demo.reset" after each success.
void runDemoResetLoop(Context ctx, std::function<Result<void>()> reset, std::shared_ptr<bus::EventBus> bus,
                      Duration period);

// A whole number setting inside [lo, hi] as days or hours; zero otherwise.
Duration settingDaysDuration(const settings::Store& s, std::string_view key);
Duration settingHoursDuration(const settings::Store& s, std::string_view key);

// Opens the database, starts the background work and builds the router;
// opts replaces the services that reach outside the process (the program
// itself passes none). Errors are German sentences ready for the message box.
Result<App> setupApp(const Context& ctx, const std::string& version, const config::Config& cfg,
                     const AppOptions& opts = {});

// The folder of the reference databases: the one the main database file is in.
std::string ReferenceDir(const std::string& dbPath);
// Opens the reference databases in dir and publishes their readers for the
// process; the server and the mcp tool start with it alike.
void OpenReferenceDatabases(const std::string& dir);

}  // namespace movantra::app
