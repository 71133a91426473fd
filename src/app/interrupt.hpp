#pragma once
// SIGINT and SIGTERM during a command-line tool's run: instead of ending the
// process where it stands, they cancel a context that the tool's loops and
// transfers watch, so the run ends through its normal exit (locks released,
// temporary files removed, an error status). The previous handlers come back
// when the scope ends.
#include <atomic>
#include <csignal>
#include <thread>

#include "core/context.hpp"

namespace movantra::app {

class InterruptScope {
 public:
  explicit InterruptScope(Context ctx);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // True once SIGINT or SIGTERM arrived during the scope.
  bool interrupted() const;

 private:
  Context ctx_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
  struct sigaction oldInt_ {}, oldTerm_ {};
};

}  // namespace movantra::app
