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
#include "updatecheck/start.hpp"

namespace movantra::auth {
class LocalAuth;
}

namespace movantra::app {

struct App {
  http::Handler handler;
  // Things the handler relies on that must live as long as the server.
  std::vector<std::shared_ptr<void>> keepAlive;
  // Releases everything in order; returns the writer's close error.
  std::function<Result<void>()> close;
  // What the update check knows, for the tray (latestAvailable); absent
  // when the check is off.
  std::shared_ptr<const updatecheck::Cache> updateCache;
  // The same cache for the pages.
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
  std::shared_ptr<const features::ledger::SectionTable> sections;
};

// The start-up's readings of the stored settings, from the modules they
// belong to.
using features::dbbackup::settingDaysDuration;
using features::dbbackup::settingHoursDuration;
using updatecheck::startUpdateCheck;

// Opens the database, starts the background work and builds the router;
// opts replaces the services that reach outside the process (the program
// itself passes none). Errors are German sentences ready for the message box.
Result<App> setupApp(const Context& ctx, const std::string& version, const config::Config& cfg,
                     const AppOptions& opts = {});

}  // namespace movantra::app
