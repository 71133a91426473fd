#pragma once
// The HTTP side of the rarity sync: one libcurl client for every request of
// a run (downloads and the production query), each request limited to an
// hour in all and stopped as soon as the run's context ends.
//
//   RunContext run{Context::WithCancel(), Clock::now() + 3h};
//   Client client("ops@example.org");
//   auto r = client.get(run, url, {"Accept: application/json"}, [&](std::string_view chunk) { ...; return true; });
#include "core/curl_lazy.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"

namespace movantra::tgsync {

using Clock = std::chrono::system_clock;

// The run's context and its time limit.
struct RunContext {
  Context ctx = Context::Background();
  std::optional<Clock::time_point> deadline;
  // Cancelled, or past the time limit.
  bool done() const;
  // "context deadline exceeded" or "context canceled"; "" while running.
  std::string err() const;
};

struct Response {
  long status = 0;
  std::string statusText;  // "404 Not Found"
};

class Client {
 public:
  explicit Client(std::string contact, Duration perRequest = std::chrono::hours(1));
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // "movantra-tgsync/1.0 (+opendata inspection; contact <contact>)".
  const std::string& userAgent() const { return ua_; }

  // A GET whose body goes to sink once the status is known (status and
  // body of the final answer after redirects). sink returns false to stop
  // the transfer, which is then no error. A transport failure, the end of
  // the context and the per-request limit are errors.
  using Sink = std::function<bool(long status, std::string_view chunk)>;
  Result<Response> get(const RunContext& run, const std::string& url, const std::vector<std::string>& headers,
                       const Sink& sink);

 private:
  CURL* h_ = nullptr;
  std::string ua_;
  Duration perRequest_;
};

}  // namespace movantra::tgsync
