#include "auth/limiter.hpp"

namespace movantra::auth {

namespace {
constexpr std::size_t kSweepAbove = 4096;  // keys kept before old ones are swept
}

FailureLimiter::FailureLimiter(int limit, std::chrono::seconds window, Clock clock)
    : limit_(limit), window_(window), clock_(std::move(clock)) {}

void FailureLimiter::prune(const std::string& key, std::chrono::steady_clock::time_point now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  auto& q = it->second;
  while (!q.empty() && q.front() + window_ <= now) q.pop_front();
  if (q.empty()) failures_.erase(it);
}

bool FailureLimiter::allowed(const std::string& key, std::chrono::seconds* retryAfter) {
  std::lock_guard lock(mu_);
  auto now = clock_();
  prune(key, now);
  auto it = failures_.find(key);
  if (it == failures_.end() || int(it->second.size()) < limit_) return true;
  if (retryAfter) {
    auto wait = it->second.front() + window_ - now;
    *retryAfter = std::chrono::ceil<std::chrono::seconds>(wait);
  }
  return false;
}

void FailureLimiter::recordFailure(const std::string& key) {
  std::lock_guard lock(mu_);
  auto now = clock_();
  if (failures_.size() > kSweepAbove) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      if (it->second.empty() || it->second.back() + window_ <= now) it = failures_.erase(it);
      else ++it;
    }
  }
  auto& q = failures_[key];
  q.push_back(now);
  while (int(q.size()) > limit_) q.pop_front();
}

void FailureLimiter::reset(const std::string& key) {
  std::lock_guard lock(mu_);
  failures_.erase(key);
}

}  // namespace movantra::auth
