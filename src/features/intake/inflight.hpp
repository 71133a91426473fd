#pragma once
// The batches whose scan is being started or runs in this process, and the
// scan workers still running, which the close sequence waits for.
//
//   auto claim = inflight.claim(batch);    // empty when the batch is taken
//   if (!claim) return;                    // released when claim goes
//   workers.start([claim = std::move(claim)] { ... });
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/duration.hpp"

namespace movantra::features::intake {

class ScanInflightSet;

// Holds one batch's claim and releases it when it goes, on every path.
class ScanClaim {
 public:
  ScanClaim() = default;
  ScanClaim(ScanClaim&& o) noexcept = default;
  ScanClaim& operator=(ScanClaim&& o) noexcept {
    if (this != &o) {
      release();
      set_ = std::move(o.set_);
      batch_ = std::move(o.batch_);
    }
    return *this;
  }
  ScanClaim(const ScanClaim&) = delete;
  ScanClaim& operator=(const ScanClaim&) = delete;
  ~ScanClaim() { release(); }
  explicit operator bool() const { return set_ != nullptr; }
  inline void release();

 private:
  friend class ScanInflightSet;
  ScanClaim(std::shared_ptr<ScanInflightSet> set, std::string batch) : set_(std::move(set)), batch_(std::move(batch)) {}
  std::shared_ptr<ScanInflightSet> set_;
  std::string batch_;
};

class ScanInflightSet : public std::enable_shared_from_this<ScanInflightSet> {
 public:
  // The claim of the batch, or an empty one when it is claimed already.
  ScanClaim claim(std::string_view batch) {
    std::lock_guard lock(mu_);
    if (!batches_.emplace(batch).second) return {};
    return ScanClaim(shared_from_this(), std::string(batch));
  }
  bool claimed(std::string_view batch) const {
    std::lock_guard lock(mu_);
    return batches_.contains(std::string(batch));
  }

 private:
  friend class ScanClaim;
  void drop(const std::string& batch) {
    std::lock_guard lock(mu_);
    batches_.erase(batch);
  }
  mutable std::mutex mu_;
  std::set<std::string> batches_;
};

inline void ScanClaim::release() {
  if (set_) set_->drop(batch_);
  set_.reset();
}

// Runs each worker on a thread of its own and counts the running ones.
// Held by a shared_ptr: the threads keep it alive.
class ScanWorkers : public std::enable_shared_from_this<ScanWorkers> {
 public:
  void start(std::function<void()> work);
  // Waits until no worker runs, at most limit; false on time-out.
  bool wait(Duration limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

}  // namespace movantra::features::intake
