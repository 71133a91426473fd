#pragma once
// Replacing the running process by a fresh one with the same executable and
// arguments, and the successor's wait for its predecessor.
#include <functional>
#include <string>

#include "core/duration.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "platform/os.hpp"

namespace movantra::platform {

inline constexpr const char* kAwaitPidEnv = "MOVANTRA_AWAIT_PID";

// The tray's quit operation; Restart calls it 400 ms after the successor
// started. Absent until the tray runs.
void setQuitHook(std::function<void()> hook);

// Starts the successor; on success the tray quits 400 ms later so that this
// process stops in order. Without a tray the process goes on by itself.
Result<void> Restart();

struct AwaitOptions {
  Duration poll = std::chrono::milliseconds(100);
  Duration timeout = std::chrono::seconds(30);
};

// Reads and clears MOVANTRA_AWAIT_PID and waits while that process lives
// (at most the timeout). Returns how long it waited, or nullopt when there
// was nothing to wait for.
std::optional<Duration> AwaitPredecessor(const AwaitOptions& opts = {});

// The lock that one server process holds on its database for its whole
// life. A successor waits for it, so it never swaps in a staged database
// while its predecessor still has the file open; a plain start takes it when
// free and otherwise runs on without it.
FileLock holdDatabaseLock(const std::string& dbPath, bool successor);

}  // namespace movantra::platform
