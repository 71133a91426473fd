#include "core/freed.hpp"

namespace movantra {

namespace {
std::atomic<bool> trimAsked{false};
}  // namespace

void RequestMemoryTrim() {
  // Most callers find it asked already: a read is cheaper than a write to a
  // line every thread of the burst shares.
  if (!trimAsked.load(std::memory_order_relaxed)) trimAsked.store(true, std::memory_order_relaxed);
}

bool TakeMemoryTrimRequest() { return trimAsked.exchange(false, std::memory_order_relaxed); }

}  // namespace movantra
