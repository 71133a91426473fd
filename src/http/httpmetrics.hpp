#pragma once
// HTTP metrics of the application: requests by method, route pattern and
// status, latency by method and route, and the requests in flight.
#include <memory>

#include "http/http.hpp"

namespace movantra::metrics {
class Registry;
}

namespace movantra::http {

// Registers (once per registry) rur_odo_http_requests_total,
// rur_odo_http_request_duration_seconds and rur_odo_http_requests_in_flight
// and returns the measuring middleware. The route label is the router's
// matched pattern ("other" when nothing matched), the code the written
// status (200 when the handler wrote nothing); the long-lived "/api/sse"
// stream is kept out of the latency histogram.
Middleware MetricsMiddleware(metrics::Registry& registry);
Middleware MetricsMiddleware();  // the process-wide registry

}  // namespace movantra::http
