#pragma once
// The operating-system layer: configuration directory, message box,
// default browser, detached processes, process check, lifetime lock.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"

namespace movantra::platform {

// $XDG_CONFIG_HOME, else $HOME/.config; nullopt when neither is set.
std::optional<std::string> userConfigDir(const EnvLookup& env);

// Absolute path of the running executable.
Result<std::string> executablePath();

// The process id of this process.
int currentPid();

// Whether a process with this id exists (a zombie counts as gone).
bool processAlive(int pid);

enum class BoxIcon { Error = 16, Information = 64 };

// Shows a modal message. Without a desktop this writes the title and text to
// standard error and returns at once.
void messageBox(std::string_view title, std::string_view text, BoxIcon icon);

// Starts `program args...` without waiting and without a shell.
Result<void> spawn(const std::string& program, const std::vector<std::string>& args);

// Opens url in the default browser (xdg-open), without waiting.
Result<void> openURL(const std::string& url);

// Starts a detached successor in its own session, with the current
// environment plus `extraEnv` entries ("KEY=value").
Result<int> startDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv);

// An exclusive advisory lock on a file, held until destroyed or the process
// ends. Two processes on one database never hold it at the same time.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock now or fails with kind "locked" when another process holds it.
  static Result<FileLock> tryAcquire(const std::string& path);
  // Waits until the lock is free.
  static Result<FileLock> acquire(const std::string& path);

  bool held() const { return fd_ >= 0; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace movantra::platform
