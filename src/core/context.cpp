/*
 * Cancellation travels down a tree of shared states. A parent holds only weak links to its
 * children, so a dropped child scope is freed without being cancelled. cancel() flips done once
 * under the lock, then wakes waiters, runs callbacks and descends into the children with the lock
 * released.
 */
#include "core/context.hpp"

namespace movantra {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool cancellable = true;
  std::vector<std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;  // pruned as they expire
};

Context Context::Background() {
  static auto bg = [] {
    auto s = std::make_shared<State>();
    s->cancellable = false;
    return s;
  }();
  return Context(bg);
}

Context Context::WithCancel(const Context& parent) {
  Context child(std::make_shared<State>());
  auto& p = *parent.state_;
  if (!p.cancellable) return child;
  bool cancelNow = false;
  {
    // Checking done and registering the child share one lock, so a concurrent cancel either finds
    // the child in the list or is noticed here.
    std::lock_guard lock(p.mu);
    if (p.done) {
      cancelNow = true;
    } else {
      std::erase_if(p.children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      p.children.push_back(child.state_);
    }
  }
  if (cancelNow) child.cancel();
  return child;
}

void Context::cancel() const {
  std::vector<std::function<void()>> run;
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(state_->mu);
    if (state_->done || !state_->cancellable) return;
    state_->done = true;
    // Taken out under the lock and run after it: the mutex is not recursive, and a callback may
    // call back into this context.
    run.swap(state_->callbacks);
    children.swap(state_->children);
  }
  state_->cv.notify_all();
  for (auto& fn : run) fn();
  for (auto& w : children) {
    if (auto c = w.lock()) Context(c).cancel();
  }
}

bool Context::cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

void Context::wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

bool Context::waitFor(std::chrono::nanoseconds d) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->done; });
}

void Context::onCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancellable) return;
    if (!state_->done) {
      state_->callbacks.push_back(std::move(fn));
      return;
    }
  }
  // Reached only when already cancelled; runs on the caller's thread, outside the lock.
  fn();
}

}  // namespace movantra
