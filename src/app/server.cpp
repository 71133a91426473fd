#include "app/server.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "core/curl_lazy.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/tools.hpp"
#include "config/config.hpp"
#include "core/env.hpp"
#include "core/flags.hpp"
#include "embed/embed.hpp"
#include "errorpage/errorpage.hpp"
#include "i18n/i18n.hpp"
#include "i18n/locale.hpp"
#include "ui/theme.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "platform/selfrestart.hpp"
#include "platform/tray.hpp"
#include "edge/edge.hpp"

namespace movantra::app {

void configureLogging(const config::Config& cfg) {
  std::string fmtLower;
  for (char c : cfg.LogFormat) fmtLower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  auto format = fmtLower == "json" ? log::Format::Json : log::Format::Text;
  log::setDefault(log::contextHandler(log::makeHandler(format, log::parseLevel(cfg.LogLevel))));
}

namespace {

size_t discardBody(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int healthProbe(int64_t port) {
  if (port <= 0 || port > 65535) return 1;
  CURL* c = curl_easy_init();
  if (!c) return 1;
  std::string url = fmt::format("http://127.0.0.1:{}/health", port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discardBody);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return (rc == CURLE_OK && status == 200) ? 0 : 1;
}

void openBrowser(const std::string& url) {
  if (auto r = platform::openURL(url); !r) log::Warn("failed to open browser", {{"error", r.error()}});
}

void showFatal(const std::string& text) {
  platform::messageBox("Movantra \xE2\x80\x93 Fehler", text, platform::BoxIcon::Error);
}

Result<Serving> Serve(const App& app, const config::Config& cfg, const ServeOptions& opts) {
  // The cookie domains. The message catalogues need nothing here: each is
  // parsed when its language is first asked for, not before the port opens.
  i18n::SetCookieDomain(cfg.LocaleCookieDomain);
  ui::SetThemeCookieDomain(cfg.PublicBaseURL);

  edge::OuterOptions outer;
  outer.publicBaseURL = cfg.PublicBaseURL;
  outer.listenAll = opts.listenAll;
  outer.errorPage = errorpage::RenderErrorPage;
  http::ServerOptions serverOpts;
  serverOpts.streamBody = [rules = app.bodyRules](const http::Request& req) { return rules->streams(req); };
  // A restore takes a database of any size the disk holds.
  serverOpts.streamBodyLimit = [rules = app.bodyRules](const http::Request& req) { return rules->limit(req); };
  Serving out;
  out.server = std::make_shared<http::Server>(edge::OuterChain(opts.handler ? opts.handler : app.handler, outer),
                                              serverOpts);
  out.port = MOVANTRA_TRY(out.server->listen(opts.listenAll ? "" : "127.0.0.1", int(cfg.Port)));
  if (app.listening) app.listening(out.port);
  return out;
}

Result<Started> startServer(const Context& app, const std::string& program, const std::vector<std::string>& args) {
  Started out;
  config::Config cfg = config::Load();
  configureLogging(cfg);

  FlagSet flags(program);
  bool showVersion = false, healthcheck = false;
  flags.boolVar(&showVersion, "version", false, "Show version and exit");
  flags.boolVar(&healthcheck, "healthcheck", false,
                "Probe the local /health endpoint and exit 0 (healthy) or 1; for the container HEALTHCHECK");
  flags.int64Var(&cfg.Port, "port", cfg.Port, "HTTP port");
  flags.stringVar(&cfg.DBPath, "db", cfg.DBPath, "Path to SQLite database file");
  flags.boolVar(&cfg.Seed, "seed", false, "Populate database with sample data");
  flags.boolVar(&cfg.Force, "force", false, "Force seed even if data exists");
  flags.boolVar(&cfg.OpenBrowser, "browser", cfg.OpenBrowser, "Auto-open browser on startup");
  flags.boolVar(&cfg.DemoMode, "demo", cfg.DemoMode, "Run as a public demo: banner + periodic reseed, no auth");
  flags.durationVar(&cfg.DemoResetInterval, "demo-interval", cfg.DemoResetInterval,
                    "How often the demo DB resets (e.g. 1h)");
  if (auto r = flags.parse(args); !r) {
    if (r.error().is("help")) {
      std::fputs(flags.usage().c_str(), stderr);
      out.exitCode = 0;
    } else {
      std::fprintf(stderr, "%s\n%s", r.error().message.c_str(), flags.usage().c_str());
      out.exitCode = 2;
    }
    return out;
  }
  if (showVersion) {
    std::printf("movantra version %s\n", kVersion);
    std::fflush(stdout);
    out.exitCode = 0;
    return out;
  }
  if (healthcheck) {
    out.exitCode = healthProbe(cfg.Port);
    return out;
  }
  // A port the listener cannot take as it stands is refused, never truncated
  // to another one.
  if (cfg.Port < 0 || cfg.Port > 65535) {
    std::fprintf(stderr, "invalid port %lld (PORT or -port): must be between 0 and 65535\n",
                 static_cast<long long>(cfg.Port));
    out.exitCode = 2;
    return out;
  }
  if (cfg.DemoMode && cfg.DemoResetInterval <= Duration::zero()) {
    log::Warn("demo reset interval must be positive; using 1h", {{"interval", cfg.DemoResetInterval}});
    cfg.DemoResetInterval = std::chrono::hours(1);
  }

  log::Info("starting movantra", {{"version", kVersion}, {"db", cfg.DBPath}});

  bool successor = platform::AwaitPredecessor().has_value();
  out.dbLock = platform::holdDatabaseLock(cfg.DBPath, successor);

  auto assembled = MOVANTRA_TRY(setupApp(app, kVersion, cfg));
  App application = std::move(assembled);

  // Loopback only, unless every interface is asked for explicitly.
  bool listenAll = config::getEnvBool(processEnv(), "MOVANTRA_LISTEN_ALL", false);
  auto serving = Serve(application, cfg, {.listenAll = listenAll});
  if (!serving) {
    // The port is what went wrong; a failed close is only logged beside it.
    if (auto closed = application.close(); !closed)
      log::Error("close after a failed listen", {{"error", closed.error().message}});
    if (cfg.Port != 0)
      return fail("Port {} konnte nicht gebunden werden (läuft das Programm schon?): {}", cfg.Port,
                  serving.error().message);
    return fail("Kein freier Port gefunden: {}", serving.error().message);
  }
  auto server = serving->server;
  out.localURL = fmt::format("http://localhost:{}", serving->port);

  auto result = std::make_shared<std::promise<Result<void>>>();
  out.serveResult = result->get_future().share();
  auto shutdownDone = std::make_shared<std::promise<void>>();
  std::shared_future<void> shutdownFinished = shutdownDone->get_future().share();

  auto cutOff = std::make_shared<std::atomic<std::size_t>>(0);
  out.requestsCutOff = cutOff;
  out.stopping = std::jthread([app, server, shutdownDone, cutOff] {
    app.wait();
    log::Info("shutting down server...");
    *cutOff = server->shutdown(std::chrono::seconds(5));
    shutdownDone->set_value();
  });

  std::string url = out.localURL;
  bool open = cfg.OpenBrowser;
  auto close = application.close;
  // The handler refers to these; they live until the serving task has closed.
  auto keepAlive = std::move(application.keepAlive);
  out.serving = std::jthread([server, result, shutdownFinished, url, open, close, app, keepAlive, cutOff] {
    log::Info("server listening", {{"addr", server->address()}});
    if (open) openBrowser(url);
    auto served = server->serve();
    Result<void> r = ok();
    if (!served && !served.error().is("server_closed")) r = served;
    if (app.cancelled()) shutdownFinished.wait();
    if (std::size_t left = *cutOff) {
      // The database handles refuse further work once closed; what the
      // handlers hold besides them stays until the process ends.
      log::Warn("shutdown: requests still running are cut off", {{"count", int64_t(left)}});
      static auto* kept = new std::decay_t<decltype(keepAlive)>(keepAlive);
      (void)kept;
    }
    log::Info("server stopped");
    // A serve that ended well reports the close's error, if any.
    auto closed = close();
    if (r && !closed) r = closed;
    result->set_value(r);
  });

  out.updateCache = application.updateCache;
  out.trayLocale = application.trayLocale;
  return out;
}

namespace {

std::function<std::string(std::string_view)> trayText(const std::string& locale) {
  auto data = embed::Find("i18n/" + locale + "/tray.json");
  if (!data) data = embed::Find("i18n/de/tray.json");
  auto messages = std::make_shared<nlohmann::json>(nlohmann::json::parse(data.value_or("{}"), nullptr, false));
  return [messages](std::string_view key) {
    auto it = messages->find(std::string(key));
    if (it == messages->end() || !it->is_string()) return std::string(key);
    return it->get<std::string>();
  };
}

}  // namespace

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = dispatchTool(args)) return *code;

  // Signals are taken by one thread; every other thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Context app = Context::WithCancel();
  std::thread([set, app] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) app.cancel();
  }).detach();

  auto started = startServer(app, args.empty() ? "movantra" : args[0],
                             std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (!started) {
    showFatal(started.error().message);
    app.cancel();
    return 0;
  }
  if (started->exitCode) return *started->exitCode;

  platform::TrayOptions tray;
  tray.url = started->localURL;
  tray.version = kVersion;
  tray.locale = started->trayLocale;
  tray.text = trayText(started->trayLocale);
  tray.onExit = [app] { app.cancel(); };
  if (auto cache = started->updateCache) tray.latestUpdate = [cache] { return cache->latestAvailable(); };
  platform::StartTray(app, tray);

  auto served = started->serveResult.get();
  if (!served) showFatal("Server-Fehler: " + served.error().message);
  app.cancel();
  // A request cut off at shutdown still runs on its thread: end without the
  // static destructors it could still reach.
  if (*started->requestsCutOff) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // The serving task lets go of the application after its result, and the
  // stopping task of the server: both are done before the process ends.
  started->serving.join();
  started->stopping.join();
  return 0;
}

}  // namespace movantra::app
