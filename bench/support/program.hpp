#pragma once
// Starting the program from a benchmark: spawned with PORT=0 on a given
// database (its output in a log file), the time until "/ready" answers 200,
// its resident memory, and its stop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

extern char** environ;

namespace movantra::benchprogram {

using Steady = std::chrono::steady_clock;

inline size_t discardBody(char*, size_t size, size_t n, void*) { return size * n; }

// The status of a GET of url, or 0 when nothing answered within a second.
inline long httpStatus(const std::string& url) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 1000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discardBody);
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return status;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The resident set of a running process in MB, from /proc.
inline double residentMB(pid_t pid) {
  auto status = readFile(fmt::format("/proc/{}/status", pid));
  auto at = status.find("VmRSS:");
  if (at == std::string::npos) return -1;
  return double(std::atol(status.c_str() + at + 6)) / 1024.0;
}

struct Spawned {
  pid_t pid = 0;  // 0 when the spawn failed
  Steady::time_point start;
};

// Starts program with args, its output in log; the database is dbPath.
inline Spawned spawnProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& dbPath, const std::string& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("PORT=0");
  env.push_back("DB_PATH=" + dbPath);
  env.push_back("OPEN_BROWSER=false");
  env.push_back("MOVANTRA_UPDATE_MANIFEST_URL=http://127.0.0.1:9/version.json");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Spawned s{.pid = 0, .start = Steady::now()};
  if (posix_spawn(&s.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) s.pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

// Milliseconds from spawn to the first 200 on "/ready", or -1 after 30 s.
inline double untilReady(const Spawned& s, const std::string& log) {
  std::string url;
  while (Steady::now() - s.start < std::chrono::seconds(30)) {
    if (url.empty()) {
      auto out = readFile(log);
      auto at = out.find("addr=127.0.0.1:");
      if (at != std::string::npos) url = fmt::format("http://127.0.0.1:{}/ready", std::atoi(out.c_str() + at + 15));
    }
    if (!url.empty() && httpStatus(url) == 200)
      return std::chrono::duration<double, std::milli>(Steady::now() - s.start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

inline void stopProgram(const Spawned& s) {
  kill(s.pid, SIGTERM);
  int status = 0;
  waitpid(s.pid, &status, 0);
}

}  // namespace movantra::benchprogram
