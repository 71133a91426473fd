#pragma once
// The server half of the process: configuration, flags, logging, assembly,
// listening and the stop sequence.
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "http/http.hpp"
#include "platform/os.hpp"

namespace movantra::http {
class Server;
}

namespace movantra::app {

inline constexpr const char* kVersion = MOVANTRA_VERSION;

struct Started {
  // Set when the process is to end now (-version, -healthcheck, bad flags).
  std::optional<int> exitCode;
  std::string localURL;
  // Carries exactly one value: the serve result, after the close function ran.
  std::shared_future<Result<void>> serveResult;
  std::shared_ptr<const updatecheck::Cache> updateCache;
  std::string trayLocale = "de";
  platform::FileLock dbLock;
  // After the shutdown: how many requests were still running past its grace.
  std::shared_ptr<std::atomic<std::size_t>> requestsCutOff = std::make_shared<std::atomic<std::size_t>>(0);
  // The serving task and the one that stops it once the application's
  // context ends. Joined before the process ends: the serving task releases
  // the application (every pool, stream and feature) after its result is
  // set, and the process must not end while that is still under way.
  std::jthread serving, stopping;
};

// How the assembled application is served.
struct ServeOptions {
  // Listen on every interface and answer any IP address as Host; else
  // loopback only.
  bool listenAll = false;
  // What the outer chain wraps; empty: the application's handler.
  http::Handler handler;
};

struct Serving {
  std::shared_ptr<http::Server> server;
  int port = 0;
};

// Serves app as the program does: the cookie domains of cfg, the server
// options its body rules ask for, the outer chain (real client address,
// request id and access log, Host check, JSON nesting limit, recovery, error
// page) around the handler, and a listener on cfg.Port (0: any free port).
// Once it listens, app.listening is told the port; the caller runs serve().
Result<Serving> Serve(const App& app, const config::Config& cfg, const ServeOptions& opts = {});

// Reads the configuration, logging and flags (args without the program
// name), assembles the application and starts serving on background tasks.
// Errors are German sentences for the message box.
Result<Started> startServer(const Context& app, const std::string& program, const std::vector<std::string>& args);

// Installs the process-wide logger from LOG_FORMAT and LOG_LEVEL.
void configureLogging(const config::Config& cfg);

// GET http://127.0.0.1:<port>/health with a 2 s limit: 0 on status 200, else 1.
int healthProbe(int64_t port);

void openBrowser(const std::string& url);
void showFatal(const std::string& text);

// The process entry.
int Main(int argc, char** argv);

}  // namespace movantra::app
