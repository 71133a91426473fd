#include "http/httpmetrics.hpp"

#include <chrono>

#include "metrics/metrics.hpp"

namespace movantra::http {

Middleware MetricsMiddleware(metrics::Registry& registry) {
  auto requests = registry.counter("rur_odo_http_requests_total", "HTTP requests handled, by method, route and code.",
                                   {"method", "route", "code"});
  auto duration = registry.histogram("rur_odo_http_request_duration_seconds",
                                     "HTTP request latency in seconds, by method and route.", {"method", "route"});
  auto inFlight = registry.gauge("rur_odo_http_requests_in_flight",
                                 "HTTP requests currently being served (includes open /api/sse streams).");
  return [requests, duration, inFlight](Handler next) -> Handler {
    return [requests, duration, inFlight, next = std::move(next)](Request& req, ResponseWriter& w) {
      auto start = std::chrono::steady_clock::now();
      inFlight->inc();
      auto record = [&] {
        std::string route = req.routePattern.empty() ? "other" : req.routePattern;
        int status = w.status() == 0 ? 200 : w.status();
        requests->inc({req.method, route, std::to_string(status)});
        if (route != "/api/sse")
          duration->observe({req.method, route},
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        inFlight->dec();
      };
      try {
        next(req, w);
      } catch (...) {
        record();
        throw;
      }
      record();
    };
  };
}

Middleware MetricsMiddleware() { return MetricsMiddleware(metrics::Registry::process()); }

}  // namespace movantra::http
