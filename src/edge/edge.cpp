#include "edge/edge.hpp"

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "http/compress.hpp"
#include "http/httpmetrics.hpp"
#include "http/middleware.hpp"
#include "log/log.hpp"
#include "metrics/metrics.hpp"

namespace movantra::edge {

void PlainErrorPage(http::Request&, http::ResponseWriter& w, int status, const std::string& referenceId) {
  std::string body = status == 500 ? "Internal server error\n"
                                   : fmt::format("{} {}\n", status, http::statusText(status));
  if (!referenceId.empty()) body += "Reference: " + referenceId + "\n";
  http::plainText(w, status, body);
}

http::Middleware BrandedRecoverer(ErrorPageRenderer render) {
  if (!render) render = PlainErrorPage;
  return [render](http::Handler next) -> http::Handler {
    return [render, next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
      std::string what;
      try {
        next(req, w);
        return;
      } catch (const http::AbortHandler&) {
        throw;
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
        what = "unknown exception";
      }
      if (auto entry = http::accessEntry(req)) entry->panic(what, "");
      else std::fprintf(stderr, "panic serving %s %s: %s\n", req.method.c_str(), req.path.c_str(), what.c_str());
      if (req.headers.get("Connection") == "Upgrade") return;
      if (w.status() != 0) return;  // the response has started
      render(req, w, 500, http::requestID(req));
    };
  };
}

std::string ContentSecurityPolicy(std::string_view nonce) {
  // Scripts run by the response's nonce, and what they load or create
  // ('strict-dynamic': the modules they import, the scripts the live stream
  // sends); 'self' only counts for browsers without 'strict-dynamic'. The
  // library compiles its data-* expressions with new Function, hence
  // 'unsafe-eval'. The service worker comes from this origin. Without a
  // nonce (the static files, whose pages load their scripts by URL): this
  // origin's script files only.
  const std::string scripts = nonce.empty() ? std::string("'self'")
                                            : fmt::format("'nonce-{}' 'strict-dynamic' 'unsafe-eval' 'self'", nonce);
  return fmt::format(
      "default-src 'self'; script-src {}; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self'; connect-src 'self'; frame-src 'self'; object-src 'none'; "
      "base-uri 'self'; form-action 'self'; frame-ancestors 'self'",
      scripts);
}

void WriteSecurityHeaders(http::ResponseWriter& w, const http::Request& req) {
  auto& h = w.header();
  h.set("X-Content-Type-Options", "nosniff");
  h.set("X-Frame-Options", "SAMEORIGIN");
  h.set("Referrer-Policy", "strict-origin-when-cross-origin");
  h.set("Content-Security-Policy", ContentSecurityPolicy(http::scriptNonce(req)));
  if (http::cameOverTLS(req)) h.set("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
}

http::Middleware PrivateByDefault(const http::PatternSet& publicPages) {
  auto pages = std::make_shared<const http::PatternSet>(publicPages);
  return [pages](http::Handler next) -> http::Handler {
    return [pages, next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
      const bool shared = req.path.starts_with("/static/") || req.path == "/sw.js" ||
                          pages->matches(req.method, req.path);
      if (!shared) w.header().set("Cache-Control", "no-store");
      next(req, w);
    };
  };
}

http::Handler SecurityHeaders(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
    if (!req.path.starts_with("/static/")) http::setScriptNonce(req, http::newScriptNonce());
    WriteSecurityHeaders(w, req);
    next(req, w);
  };
}

http::Handler HealthHandler(const std::string& version) {
  std::string body = "OK " + (version.empty() ? std::string("dev") : version);
  return [body](http::Request&, http::ResponseWriter& w) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(200);
    w.write(body);
  };
}

http::Handler ReadyHandler(ReadyPing ping) {
  return [ping = std::move(ping)](http::Request&, http::ResponseWriter& w) {
    Result<void> r = ping ? ping(std::chrono::seconds(2)) : fail("no database");
    if (!r) {
      log::Warn("readiness probe: db unreachable", {{"error", r.error()}});
      http::plainText(w, 503, "database unavailable\n");
      return;
    }
    w.writeHeader(200);
    w.write("READY");
  };
}

ReadyPing SingleFlightPing(std::function<Result<void>()> ping) {
  struct Flight {
    std::mutex mu;
    std::shared_future<Result<void>> running;  // valid while a ping runs
  };
  auto flight = std::make_shared<Flight>();
  return [flight, ping = std::move(ping)](Duration timeout) -> Result<void> {
    std::shared_future<Result<void>> answer;
    {
      std::lock_guard lock(flight->mu);
      if (!flight->running.valid()) {
        auto done = std::make_shared<std::promise<Result<void>>>();
        flight->running = done->get_future().share();
        std::thread([flight, ping, done] {
          Result<void> r = ping();
          std::lock_guard lock(flight->mu);
          flight->running = {};
          done->set_value(std::move(r));
        }).detach();
      }
      answer = flight->running;
    }
    if (answer.wait_for(timeout) != std::future_status::ready) return fail("ping: context deadline exceeded");
    return answer.get();
  };
}

bool needsRawConn(std::string_view path) {
  if (path == "/api/sse" || path == "/api/cars/scan" || path == "/api/documents" || path == "/api/restore" ||
      path == "/api/backup")
    return true;
  for (std::string_view end : {"/entries/scan", "/booklet/scan", "/uploads", "/photo"})
    if (path.ends_with(end)) return true;
  return false;
}

namespace {

// Compression for every request but those that need the raw connection.
http::Middleware skipCompressionForRawConn(std::shared_ptr<const http::Compressor> c) {
  return [c](http::Handler next) -> http::Handler {
    http::Handler compressed = c->wrap(next);
    return [next = std::move(next), compressed = std::move(compressed)](http::Request& req, http::ResponseWriter& w) {
      if (needsRawConn(req.path)) next(req, w);
      else compressed(req, w);
    };
  };
}

}  // namespace

Routes SetupRouter(RouterOptions opts) {
  Routes routes;
  routes.root = std::make_shared<http::Router>();
  routes.root->get("/health", HealthHandler(opts.version));
  routes.root->get("/ready", ReadyHandler(opts.ready));

  auto app = routes.root->group();
  routes.app = app;
  app->use(http::MetricsMiddleware(opts.registry ? *opts.registry : metrics::Registry::process()));
  app->use(BrandedRecoverer(opts.errorPage));
  app->use(SecurityHeaders);
  app->use(PrivateByDefault(opts.publicPages));
  http::OriginPolicy origins;
  if (auto o = http::urlOrigin(opts.publicBaseURL); !o.empty()) origins.origins.push_back(o);
  app->use(http::SameOrigin(origins));
  // Pages are made afresh for every request, so their compression is paid
  // for every time: on the 70-75 KB pages brotli quality 3 takes a third of
  // the time 4 does (0.4 ms instead of 1.2 for the overview) and makes them
  // 4-7 % larger (10.4 KB instead of 9.9), and its hash table is half the
  // size, which tells when many pages are compressed at once.
  auto compressor = http::Compressor::Create(
      {.types = {"text/html", "text/css", "text/plain", "text/javascript", "application/javascript", "application/json",
                 "application/manifest+json", "image/svg+xml"},
       .minSize = 200,
       .brotliQuality = 3});
  if (compressor) app->use(skipCompressionForRawConn(*compressor));
  else log::Error("compression middleware setup failed; serving uncompressed", {{"error", compressor.error()}});
  for (const auto& hook :
       {opts.hooks.profile, opts.hooks.locale, opts.hooks.theme, opts.hooks.aiState, opts.hooks.reminderPrefs})
    if (hook) app->use(hook);

  auto assets = StaticAssets();
  app->any("/static/*", assets.files);
  app->get("/sw.js", assets.serviceWorker);
  routes.notFoundPage = opts.notFoundPage ? opts.notFoundPage : http::Handler(http::notFound);
  app->notFound(routes.notFoundPage);
  routes.api = std::make_shared<http::Router>();
  app->mount("/api", routes.api);
  return routes;
}

http::Handler OuterChain(http::Handler root, const OuterOptions& opts) {
  http::HostPolicy hosts;
  if (auto h = http::urlHost(opts.publicBaseURL); !h.empty()) hosts.hosts.push_back(h);
  hosts.allowIPLiterals = opts.listenAll;
  http::Handler h = BrandedRecoverer(opts.errorPage)(std::move(root));
  // Before any route: a JSON value nested without bound never reaches one.
  h = http::JSONDepthLimit(std::move(h));
  h = http::HostCheck(hosts)(std::move(h));
  h = http::Wrap(std::move(h));
  return http::RealIP(std::move(h));
}

}  // namespace movantra::edge
