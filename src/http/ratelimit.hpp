#pragma once
// A request limiter: at most `limit` requests per key in a window of fixed
// length, estimated over the current and the previous window (sliding
// window), answered with 429 beyond that. Counts live in memory only.
//
//   r->post("/feedback", LimitBy(10, 60s, KeyByRemoteIP)(feedback));
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/error.hpp"
#include "http/http.hpp"

namespace movantra::http {

using Clock = std::chrono::system_clock;
using KeyFunc = std::function<Result<std::string>(const Request&)>;

// The host of the remote address (after RealIP): an IPv4 address as it is,
// an IPv6 address as its /64 prefix ("2001:db8:1:2::"), anything else as it
// is. Never fails.
Result<std::string> KeyByRemoteIP(const Request& req);
// A key function that puts every request into one budget.
KeyFunc KeyConstant(std::string key);

// The counts of the latest two windows, keyed by a 64-bit hash of the key.
class WindowCounter {
 public:
  void config(Duration window, Clock::time_point latestStart);
  // (current, previous) counts for the window starting at start.
  std::pair<std::int64_t, std::int64_t> get(std::uint64_t key, Clock::time_point start) const;
  void incrementBy(std::uint64_t key, Clock::time_point start, std::int64_t amount);

 private:
  mutable std::shared_mutex mu_;
  Duration window_{};
  Clock::time_point latest_{};
  std::unordered_map<std::uint64_t, std::int64_t> current_, previous_;
};

// Hands the inner counter window starts that never move backwards, so a
// wall clock set back keeps counting into the latest window.
class SteadyCounter {
 public:
  void config(Duration window, Clock::time_point now);
  std::pair<std::int64_t, std::int64_t> get(std::uint64_t key, Clock::time_point start);
  void increment(std::uint64_t key, Clock::time_point start) { incrementBy(key, start, 1); }
  void incrementBy(std::uint64_t key, Clock::time_point start, std::int64_t amount);

 private:
  Clock::time_point steady(Clock::time_point start);
  WindowCounter inner_;
  std::mutex mu_;
  Duration window_{};
  Clock::time_point latest_{};
};

struct LimiterOptions {
  // The wall clock; tests set their own.
  std::function<Clock::time_point()> now;
};

// The limiter middleware. Every answer carries "X-RateLimit-Limit",
// "X-RateLimit-Remaining" and "X-RateLimit-Reset"; a refusal is 429
// "Too Many Requests" with "Retry-After" (the window in seconds). A key
// function that fails answers 428 with its error.
Middleware LimitBy(int limit, Duration window, KeyFunc key, LimiterOptions opts = {});

// t truncated to a multiple of window since the Unix epoch.
Clock::time_point truncateTime(Clock::time_point t, Duration window);

}  // namespace movantra::http
