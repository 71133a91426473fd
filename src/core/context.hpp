#pragma once
// Cancellation shared between the tasks of the process: the application
// context that SIGINT/SIGTERM, the tray and the shutdown path cancel, and any
// child scope derived from it. Cheap to copy; every copy sees one state.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace movantra {

class Context {
 public:
  // A context that is never cancelled.
  static Context Background();

  // A new cancellable context; when parent is cancelled, so is the child.
  static Context WithCancel(const Context& parent);
  static Context WithCancel() { return WithCancel(Background()); }

  // Cancels this context and its children. Safe to call more than once and
  // from any thread.
  void cancel() const;

  bool cancelled() const;

  // Blocks until cancelled.
  void wait() const;

  // Blocks until cancelled or d has passed; true when cancelled.
  bool waitFor(std::chrono::nanoseconds d) const;

  // Runs fn once on cancellation (at once when already cancelled). The
  // callback runs on the cancelling thread and must not block.
  void onCancel(std::function<void()> fn) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace movantra
