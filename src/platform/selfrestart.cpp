/*
 * Hands the program over from the running process to a fresh copy of itself. The old side starts a
 * detached successor with its own arguments and its process id in the environment, then fires the
 * quit hook after a short delay. The new side polls until that process is gone or a timeout
 * passes, and can block on the lock file beside the database. The hook is shared between threads,
 * so hookMu guards each access to it.
 */
#include "platform/selfrestart.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/flags.hpp"
#include "log/log.hpp"

namespace movantra::platform {
namespace {

std::mutex hookMu;
std::function<void()>& hookSlot() {
  static std::function<void()> hook;
  return hook;
}

// The kernel ends each argument with a NUL byte, so "a\0\0b\0" splits into "a", "" and "b": an
// empty argument survives and the final NUL adds none.
std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

}  // namespace

void setQuitHook(std::function<void()> hook) {
  std::lock_guard lock(hookMu);
  hookSlot() = std::move(hook);
}

Result<void> Restart() {
  auto exe = MOVANTRA_TRY(executablePath());
  auto pid = startDetached(exe, ownArguments(), {std::string(kAwaitPidEnv) + "=" + std::to_string(currentPid())});
  if (!pid) return std::unexpected(pid.error());
  std::function<void()> hook;
  {
    // The hook is copied under the lock and called outside it, so it may itself call setQuitHook
    // without a deadlock.
    std::lock_guard lock(hookMu);
    hook = hookSlot();
  }
  if (hook) {
    std::thread([hook] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      hook();
    }).detach();
  }
  return ok();
}

std::optional<Duration> AwaitPredecessor(const AwaitOptions& opts) {
  const char* raw = std::getenv(kAwaitPidEnv);
  if (!raw || !*raw) return std::nullopt;
  // Copied first, because unsetenv can invalidate the pointer from getenv. Clearing the variable
  // keeps later child processes from inheriting a stale id.
  std::string value = raw;
  ::unsetenv(kAwaitPidEnv);
  auto pid = parseInt64(value);
  if (!pid || *pid <= 0 || *pid > INT32_MAX) return std::nullopt;
  log::Info("restart: waiting for predecessor to exit", {{"pid", *pid}});
  // Adds up the sleeps and reads no clock; the defaults give at most 300 checks. A predecessor
  // that is already gone yields zero, not nullopt.
  Duration waited{0};
  while (waited < opts.timeout) {
    if (!processAlive(int(*pid))) {
      log::Info("restart: predecessor exited; continuing startup", {{"pid", *pid}, {"waited", waited}});
      return waited;
    }
    std::this_thread::sleep_for(opts.poll);
    waited += opts.poll;
  }
  log::Warn("restart: predecessor still alive after timeout; continuing anyway",
            {{"pid", *pid}, {"timeout", opts.timeout}});
  return waited;
}

FileLock holdDatabaseLock(const std::string& dbPath, bool successor) {
  std::string path = dbPath + ".lock";
  auto got = FileLock::tryAcquire(path);
  if (got) return std::move(*got);
  // Only "locked" is worth waiting for; after another failure the process runs on with an empty
  // FileLock.
  if (!got.error().is("locked")) {
    log::Warn("database lock unavailable", {{"path", path}, {"error", got.error()}});
    return {};
  }
  if (!successor) {
    log::Warn("another process holds the database lock; running without it", {{"path", path}});
    return {};
  }
  log::Info("restart: waiting for predecessor's database lock", {{"path", path}});
  auto waited = FileLock::acquire(path);
  if (!waited) {
    log::Warn("database lock unavailable", {{"path", path}, {"error", waited.error()}});
    return {};
  }
  return std::move(*waited);
}

}  // namespace movantra::platform
