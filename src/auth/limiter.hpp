#pragma once
// A small in-memory limit on failed password sign-ins: at most `limit`
// failures per key within `window`. Sign-in counts per client address and
// profile, and per client address across profiles: one address can guess
// neither one profile's password for long nor many profiles' passwords,
// while the owner signing in from another address is never held up.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace movantra::auth {

class FailureLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  FailureLimiter(int limit, std::chrono::seconds window, Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Whether key still has attempts left; when not, retryAfter (when given)
  // receives the wait until the oldest failure leaves the window.
  bool allowed(const std::string& key, std::chrono::seconds* retryAfter = nullptr);
  void recordFailure(const std::string& key);
  // A success forgets the key's failures.
  void reset(const std::string& key);

 private:
  void prune(const std::string& key, std::chrono::steady_clock::time_point now);
  int limit_;
  std::chrono::seconds window_;
  Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> failures_;
};

}  // namespace movantra::auth
