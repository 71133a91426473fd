#include "app/interrupt.hpp"

#include <chrono>

namespace movantra::app {
namespace {

volatile std::sig_atomic_t gSignalled = 0;

void onSignal(int) { gSignalled = 1; }

}  // namespace

InterruptScope::InterruptScope(Context ctx) : ctx_(std::move(ctx)) {
  gSignalled = 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &oldInt_);
  sigaction(SIGTERM, &sa, &oldTerm_);
  // A signal handler may only set a flag; this thread turns it into the
  // cancellation the tool watches.
  watcher_ = std::thread([this] {
    while (!done_.load()) {
      if (gSignalled) {
        ctx_.cancel();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

InterruptScope::~InterruptScope() {
  done_.store(true);
  watcher_.join();
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool InterruptScope::interrupted() const { return gSignalled != 0; }

}  // namespace movantra::app
