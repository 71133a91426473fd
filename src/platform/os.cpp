/*
 * Linux implementation of the platform services: locating the configuration directory and the
 * executable, checking processes, showing messages on stderr, starting programs and locking files.
 * Programs are started with posix_spawn in a session of their own, from argument arrays that
 * borrow the caller's strings. A file lock is an flock tied to an open descriptor, so whoever owns
 * the descriptor owns the lock and closing it lets go.
 */
#include "platform/os.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace movantra::platform {

std::optional<std::string> userConfigDir(const EnvLookup& env) {
  // A variable set to an empty string counts as unset. With only HOME=/home/u the result is
  // /home/u/.config.
  if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty()) return *x;
  if (auto h = env("HOME"); h && !h->empty()) return *h + "/.config";
  return std::nullopt;
}

Result<std::string> executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("executable path: {}", ec.message());
  return p.string();
}

int currentPid() { return int(::getpid()); }

bool processAlive(int pid) {
  // kill() reads 0 and negative numbers as process groups, not as one process.
  if (pid <= 0) return false;
  // Signal 0 only checks and sends nothing. Any error but ESRCH, such as EPERM for another user's
  // process, means the process exists.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // A zombie still answers kill(); it has exited for our purposes.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;  // no /proc: trust kill()
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself contain spaces or ')'. In "7 (a) b) S 1"
  // the last ')' is the right one, and the state letter is two characters on.
  auto close = line.rfind(')');
  if (close != std::string::npos && close + 2 < line.size()) {
    char state = line[close + 2];
    if (state == 'Z' || state == 'X') return false;
  }
  return true;
}

void messageBox(std::string_view title, std::string_view text, BoxIcon) {
  std::fprintf(stderr, "%.*s\n%.*s\n", int(title.size()), title.data(), int(text.size()), text.data());
  std::fflush(stderr);
}

namespace {

// The pointers refer to program and args, which must outlive the array. The program is its own
// first argument and a null pointer ends the list.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

Result<void> spawn(const std::string& program, const std::vector<std::string>& args) {
  auto argv = argvOf(program, args);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // Searches PATH for the program. The error number is the return value, not errno.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("start {}: {}", program, std::strerror(rc));
  // Reap it in the background so no zombie is left behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return ok();
}

// Success means that xdg-open was started, not that it opened the address.
Result<void> openURL(const std::string& url) { return spawn("xdg-open", {url}); }

Result<int> startDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& x : extraEnv) {
      auto eq = x.find('=');
      // Comparing up to and including '=' matches whole names: PATH=/x replaces PATH=/bin but
      // leaves PATHS=1 alone.
      if (entry.compare(0, eq + 1, x, 0, eq + 1) == 0) overridden = true;
    }
    if (!overridden) envStore.push_back(std::move(entry));
  }
  for (const auto& x : extraEnv) envStore.push_back(x);
  std::vector<char*> envp;
  // Pointers are taken only once envStore is complete, because a growing vector moves its strings.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto argv = argvOf(exe, args);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads end of file on stdin; stdout and stderr stay those of this process.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("start successor: {}", std::strerror(rc));
  // Unlike spawn, no thread waits for the child here; the caller gets its pid.
  return int(pid);
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  // Without this check a self-assignment would close the descriptor and drop the lock.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

namespace {

Result<int> openLockFile(const std::string& path) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  // The error is not examined here, since a missing directory makes the open below fail with its
  // own message.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
  // after this process closes it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open lock {}: {}", path, std::strerror(errno));
  return fd;
}

}  // namespace

Result<FileLock> FileLock::tryAcquire(const std::string& path) {
  auto fd = MOVANTRA_TRY(openLockFile(path));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close() may change errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return failKind("locked", "lock {}: held by another process", path);
    return fail("lock {}: {}", path, std::strerror(err));
  }
  return FileLock(fd);
}

Result<FileLock> FileLock::acquire(const std::string& path) {
  auto fd = MOVANTRA_TRY(openLockFile(path));
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal can interrupt the wait, which has no time limit; it then simply starts again.
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return fail("lock {}: {}", path, std::strerror(err));
  }
  return FileLock(fd);
}

}  // namespace movantra::platform
