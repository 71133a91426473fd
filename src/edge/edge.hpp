#pragma once
// The HTTP edge of the application: the outer chain every request passes,
// the root router with "/health" and "/ready", and the application group
// whose middleware serves the pages, "/api", the static assets and the
// service worker.
//
//   auto routes = edge::SetupRouter(opts);          // once, at start-up
//   routes->app->get("/fahrzeuge", pages.list);        // pages: the group
//   routes->api->query("/cars/suggest-make", suggest); // actions: "/api"
//   routes->root->post("/feedback", limited);          // outside the group
//   server handler = edge::OuterChain(routes->root->handler(), outer);
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "embed/embed.hpp"
#include "http/http.hpp"
#include "http/routematcher.hpp"

namespace movantra::metrics {
class Registry;
}

namespace movantra::edge {

// Pings the database writer, waiting at most timeout.
using ReadyPing = std::function<Result<void>(Duration timeout)>;

// A ReadyPing over ping that runs at most one ping at a time, each on its own
// task: a probe that finds one running waits for that one's answer, so
// probes against a busy writer never pile up tasks. A probe that gets no
// answer within its timeout fails with "ping: context deadline exceeded";
// the running ping keeps going and answers the probes after it.
ReadyPing SingleFlightPing(std::function<Result<void>()> ping);

// Writes an error page (status 500 from the recovery); referenceId is the
// request id, empty when none was assigned.
using ErrorPageRenderer =
    std::function<void(http::Request&, http::ResponseWriter&, int status, const std::string& referenceId)>;
// The plain-text page used until a branded one is installed.
void PlainErrorPage(http::Request& req, http::ResponseWriter& w, int status, const std::string& referenceId);

// Turns an exception escaping next into a log record ("request panic"
// through the access-log entry, or standard error without one) and, when
// nothing was written yet and the request is no "Connection: Upgrade", into
// the error page. http::AbortHandler passes through.
http::Middleware BrandedRecoverer(ErrorPageRenderer render = {});

// The policy of a response whose scripts carry nonce; with none, script
// files of this origin only.
std::string ContentSecurityPolicy(std::string_view nonce);
// nosniff, frame options, referrer policy, content security policy (with
// the request's script nonce, http::scriptNonce), and HSTS when the request
// came over TLS (http::cameOverTLS).
void WriteSecurityHeaders(http::ResponseWriter& w, const http::Request& req);
// Gives the request a fresh script nonce (not below /static/), then writes
// the headers.
http::Handler SecurityHeaders(http::Handler next);
// "Cache-Control: no-store" on every answer but the shared ones (the public
// pages, /static/*, /sw.js); a handler may still set its own.
http::Middleware PrivateByDefault(const http::PatternSet& publicPages);

// "OK <version>" ("OK dev" without a version), never touching the database.
http::Handler HealthHandler(const std::string& version);
// 200 "READY" when the ping succeeds within 2 s, else 503 "database unavailable".
http::Handler ReadyHandler(ReadyPing ping);

// The embedded "static/..." files under "/static/" (ETag, 304, ranges, no
// directory listings) and "/sw.js" at the root.
struct StaticHandlers {
  http::Handler files;
  http::Handler serviceWorker;
};
StaticHandlers StaticAssets();
// Same, over the given files (names beginning "static/").
StaticHandlers StaticAssets(std::span<const embed::File> files);
// The content type served for a file name.
std::string contentTypeFor(std::string_view name);

// The live-update stream, the upload endpoints and the database download:
// they reach the connection's deadlines, so compression leaves them alone.
bool needsRawConn(std::string_view path);

// Middleware slots of the application group after compression, run in this
// order; an empty slot is skipped.
struct AppHooks {
  http::Middleware profile;
  http::Middleware locale;
  http::Middleware theme;
  http::Middleware aiState;
  http::Middleware reminderPrefs;
};

struct RouterOptions {
  std::string version;
  ReadyPing ready;                // absent: "/ready" answers 503
  ErrorPageRenderer errorPage;    // absent: PlainErrorPage
  http::Handler notFoundPage;     // absent: the plain "404 page not found"
  std::string publicBaseURL;      // its origin may send state-changing requests
  AppHooks hooks;
  metrics::Registry* registry = nullptr;  // absent: the process-wide registry
  // The pages anyone may read; with /static/* and /sw.js they keep the
  // caching their handlers choose. Every other answer of the group is
  // "Cache-Control: no-store" unless its handler sets its own.
  http::PatternSet publicPages;
};

struct Routes {
  // "/health", "/ready"; the public mounts and the rate-limited routes that
  // live outside the group are added here.
  std::shared_ptr<http::Router> root;
  // The application group: metrics, recovery, security headers, same-origin
  // check, compression, then the hooks. Its not-found handler is the 404 page.
  std::shared_ptr<http::Router> app;
  // Mounted at "/api" inside the group; an unknown path below it answers the
  // plain "404 page not found".
  std::shared_ptr<http::Router> api;
  // The 404 page, for sub-routers that show it for their own misses.
  http::Handler notFoundPage;
};
Routes SetupRouter(RouterOptions opts);

struct OuterOptions {
  std::string publicBaseURL;  // its host is answered besides loopback
  bool listenAll = false;     // also answer any IP address as Host
  ErrorPageRenderer errorPage;
};
// Real client address, request id, "X-Request-Id" echo, access log, Host
// check, the JSON nesting limit, recovery, then root.
http::Handler OuterChain(http::Handler root, const OuterOptions& opts);

}  // namespace movantra::edge
