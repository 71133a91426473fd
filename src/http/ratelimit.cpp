/*
 * Limits requests per key by estimating a sliding window from two fixed ones. The middleware from
 * LimitBy hashes the request's key, reads the counts of the current and previous window through
 * SteadyCounter, then either counts the request and passes it on or answers 429. SteadyCounter
 * keeps window starts from moving backwards and hands them to WindowCounter, which holds the two
 * tables. Starts must come from truncateTime with the configured window, because WindowCounter
 * recognises neighbouring windows by exact equality.
 */
#include "http/ratelimit.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "http/middleware.hpp"

namespace movantra::http {

namespace {

// FNV-1a: stable within the process, which is all the tables need.
std::uint64_t hashKey(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

Clock::time_point truncateTime(Clock::time_point t, Duration window) {
  if (window <= Duration::zero()) return t;
  auto since = std::chrono::duration_cast<Duration>(t.time_since_epoch());
  auto rem = since % window;
  // Before the epoch the remainder is negative. With a 60 s window, -5 s leaves -5, raised to 55,
  // so t goes down to -60 s and not up to 0.
  if (rem < Duration::zero()) rem += window;
  return t - std::chrono::duration_cast<Clock::duration>(rem);
}

Result<std::string> KeyByRemoteIP(const Request& req) {
  std::string host = hostOfAddr(req.remoteAddr);
  auto dot = host.find('.'), colon = host.find(':');
  if (dot != std::string::npos && (colon == std::string::npos || dot < colon)) return host;
  if (colon == std::string::npos) return host;
  in6_addr a{};
  if (inet_pton(AF_INET6, host.c_str(), &a) != 1) return host;
  // Clearing the low 64 bits gives all addresses of one /64 the same key.
  std::memset(&a.s6_addr[8], 0, 8);
  char buf[INET6_ADDRSTRLEN];
  return std::string(inet_ntop(AF_INET6, &a, buf, sizeof buf));
}

KeyFunc KeyConstant(std::string key) {
  return [key = std::move(key)](const Request&) -> Result<std::string> { return key; };
}

// ---- window counter

void WindowCounter::config(Duration window, Clock::time_point latestStart) {
  std::unique_lock lock(mu_);
  window_ = window;
  latest_ = latestStart;
}

std::pair<std::int64_t, std::int64_t> WindowCounter::get(std::uint64_t key, Clock::time_point start) const {
  std::shared_lock lock(mu_);
  auto count = [](const auto& table, std::uint64_t k) -> std::int64_t {
    auto it = table.find(k);
    return it == table.end() ? 0 : it->second;
  };
  if (start == latest_) return {count(current_, key), count(previous_, key)};
  // No increment has reached the new window yet, so current_ still holds what is now the previous
  // window. A reader has just the shared lock and must not rotate the tables.
  if (start - window_ == latest_) return {0, count(current_, key)};
  return {0, 0};
}

void WindowCounter::incrementBy(std::uint64_t key, Clock::time_point start, std::int64_t amount) {
  std::unique_lock lock(mu_);
  if (start != latest_) {
    // Moving on by one window turns current into previous. After a longer gap both tables are out
    // of date and are dropped, so keys of older windows do not pile up.
    if (start - window_ == latest_) {
      previous_.swap(current_);
      current_.clear();
    } else {
      previous_.clear();
      current_.clear();
    }
    latest_ = start;
  }
  current_[key] += amount;
}

// ---- steady counter

void SteadyCounter::config(Duration window, Clock::time_point now) {
  std::lock_guard lock(mu_);
  window_ = window;
  latest_ = truncateTime(now, window);
  inner_.config(window, latest_);
}

Clock::time_point SteadyCounter::steady(Clock::time_point start) {
  std::lock_guard lock(mu_);
  if (start < latest_) return latest_;
  latest_ = start;
  return start;
}

std::pair<std::int64_t, std::int64_t> SteadyCounter::get(std::uint64_t key, Clock::time_point start) {
  return inner_.get(key, steady(start));
}

void SteadyCounter::incrementBy(std::uint64_t key, Clock::time_point start, std::int64_t amount) {
  inner_.incrementBy(key, steady(start), amount);
}

// ---- limiter

Middleware LimitBy(int limit, Duration window, KeyFunc key, LimiterOptions opts) {
  // Shared by the copies of the middleware and by every handler it wraps, so they all draw on one
  // budget per key.
  struct State {
    int limit;
    Duration window;
    KeyFunc key;
    std::function<Clock::time_point()> now;
    SteadyCounter counter;
    std::mutex mu;
  };
  auto st = std::make_shared<State>();
  st->limit = limit;
  st->window = window;
  st->key = std::move(key);
  st->now = opts.now ? std::move(opts.now) : [] { return Clock::now(); };
  st->counter.config(window, st->now());

  return [st](Handler next) -> Handler {
    return [st, next = std::move(next)](Request& req, ResponseWriter& w) {
      auto k = st->key(req);
      if (!k) {
        plainText(w, 428, k.error().message + "\n");
        return;
      }
      std::uint64_t h = hashKey(*k);
      auto windowStart = truncateTime(st->now(), st->window);
      auto reset = std::chrono::duration_cast<std::chrono::seconds>((windowStart + st->window).time_since_epoch());
      w.header().set("X-RateLimit-Limit", std::to_string(st->limit));
      w.header().set("X-RateLimit-Reset", std::to_string(reset.count()));

      const std::int64_t increment = 1;
      std::int64_t rate = 0;
      bool allowed = false;
      {
        // Reading the estimate and counting the request must be one step, or two parallel requests
        // could both take the last place. The lock ends before next runs, so handlers are not
        // serialised.
        std::lock_guard lock(st->mu);
        auto t = st->now();
        auto current = truncateTime(t, st->window);
        auto [c, p] = st->counter.get(h, current);
        double elapsed = std::chrono::duration<double>(t - current).count();
        double win = std::chrono::duration<double>(st->window).count();
        // The previous count is weighted by the share of that window the sliding one still covers.
        // With limit 10, 60 s, p = 8, c = 3 and 15 s elapsed: 8 * 45 / 60 + 3 = 9, so this request
        // passes with 0 remaining and the next, at 10, is refused.
        double estimate = double(p) * (win - elapsed) / win + double(c);
        rate = std::int64_t(std::round(estimate));
        if (st->limit >= increment + rate) {
          // windowStart was taken before the lock. If the window turned meanwhile, the get above
          // has already moved the steady counter on, and the count still lands in the newer
          // window.
          st->counter.incrementBy(h, windowStart, increment);
          allowed = true;
        }
      }
      if (allowed) {
        w.header().set("X-RateLimit-Remaining", std::to_string(st->limit - increment - rate));
        next(req, w);
        return;
      }
      w.header().set("X-RateLimit-Remaining", std::to_string(st->limit - rate));
      w.header().set("Retry-After",
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(st->window).count()));
      plainText(w, 429, "Too Many Requests\n");
    };
  };
}

}  // namespace movantra::http
