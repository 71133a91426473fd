#include "core/freed.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "core/duration.hpp"

namespace movantra {

namespace {
std::atomic<bool> trimAsked{false};

// Hands the free memory of every arena back to the kernel now and then, so
// that the resident size falls back once a burst of requests is over, and
// soon after a burst that asked for it (RequestMemoryTrim: a render on many
// live streams at once) once quiet has passed without another request. A
// trim holds the arenas' locks while it walks them: one in the middle of
// the next event's renders on every stream doubled the time that event took
// to reach them all, so a series of events close together trims once after
// the last.
void trimFreedMemory(const Context& ctx, Duration period, Duration tick, Duration quiet) {
  auto last = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> askedAt;
  while (!ctx.waitFor(tick)) {
    const auto now = std::chrono::steady_clock::now();
    if (TakeMemoryTrimRequest()) askedAt = now;
    const bool burstOver = askedAt && now - *askedAt >= quiet;
    if (!burstOver && now - last < period) continue;
    (void)malloc_trim(0);
    last = now;
    askedAt.reset();
  }
}
constexpr Duration kTrimPeriod = std::chrono::seconds(10);
constexpr Duration kTrimTick = std::chrono::milliseconds(100);
constexpr Duration kTrimQuiet = std::chrono::milliseconds(500);

}  // namespace

// glibc gives every thread that meets a busy arena an arena of its own, up
// to eight per core, and each keeps what its thread freed. The server runs
// a thread per connection, so many readers (or many open live streams) each
// left megabytes behind in an arena of their own: the arenas are capped at
// half the processors the process may use (at least two, at most four).
// Under 50 readers and 4 writers on four cores, four arenas held 66-136
// MB free between trims beside 32-80 MB in use; two held 56-62 MB free,
// and the pages per second did not fall.
//
// A page's read of a fleet's rows is a few large blocks: blocks up to
// 32 MiB come from the arenas rather than from mmap, and up to 16 MiB freed
// at the top of an arena stay mapped, so a reload does not fault every page
// in again. What stays free beyond that is handed back by trimFreedMemory.
void KeepFreedMemoryMapped(int processors) {
  static std::once_flag once;
  std::call_once(once, [processors] {
    (void)mallopt(M_ARENA_MAX, std::clamp(processors / 2, 2, 4));
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 16 << 20);
  });
}

void StartMemoryTrim(const Context& ctx) {
  std::thread([ctx] { trimFreedMemory(ctx, kTrimPeriod, kTrimTick, kTrimQuiet); }).detach();
}

void RequestMemoryTrim() {
  // Most callers find it asked already: a read is cheaper than a write to a
  // line every thread of the burst shares.
  if (!trimAsked.load(std::memory_order_relaxed)) trimAsked.store(true, std::memory_order_relaxed);
}

bool TakeMemoryTrimRequest() { return trimAsked.exchange(false, std::memory_order_relaxed); }

}  // namespace movantra
