/*
 * Starts programs for the tests and gives them scratch folders and ports. Child sends the output
 * of its process to files in a folder of its own, and out, err and waitForOutput read those files
 * afresh on each call. wait collects the exit status once and keeps it, which also tells the
 * destructor whether there is still a process to end. run joins these steps for a program that is
 * expected to finish by itself.
 */
#include "support.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace movantra::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the real name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With the error code a failed removal is ignored instead of thrown out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string programPath() {
  const char* p = std::getenv("MOVANTRA_TEST_BIN");
  if (!p || !*p) throw std::runtime_error("MOVANTRA_TEST_BIN not set");
  return p;
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    // Inherited entries named in env are left out, so no name appears twice. With {"HOME", ""} the
    // old HOME is dropped here and the loop below adds none.
    if (env.count(entry.substr(0, eq))) continue;
    envStore.push_back(entry);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once the list is complete, as adding a string could move the earlier
  // ones.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Reading standard input gives end of file at once. Output goes to files, so a child that writes
  // much cannot block on a full pipe.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  // The search path is not used, so the first argument must be a path to the program.
  int rc = posix_spawn(&pid, argStore[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  pid_ = pid;
}

Child::~Child() {
  // Once collected, the process ID may belong to another process, so only an uncollected child is
  // killed.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Child::signal(int sig) const { ::kill(pid_, sig); }

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A signal is reported as 128 plus its number, so SIGKILL, 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // Checked after the poll, so a limit of zero still looks once.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Child::out() const { return slurp(dir_.file("out")); }
std::string Child::err() const { return slurp(dir_.file("err")); }

bool Child::waitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              std::chrono::milliseconds limit) {
  Child c(args, env);
  auto st = c.wait(limit);
  RunResult r;
  // -1 means the limit passed; the output is then whatever had been written, and the destructor of
  // c kills the process.
  r.status = st.value_or(-1);
  r.out = c.out();
  r.err = c.err();
  return r;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reports.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace movantra::testing
