// Starts the program on a fresh database with PORT=0, waits for the bound
// port in its log and polls "/ready" until it answers 200; prints the time
// from spawn to ready for several runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

long getStatus(const std::string& url) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 1000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return status;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One run: milliseconds from spawn to the first 200 on "/ready", or -1.
double runOnce(const std::filesystem::path& dir) {
  std::string log = (dir / "out.log").string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("PORT=0");
  env.push_back("DB_PATH=" + (dir / "movantra.db").string());
  env.push_back("OPEN_BROWSER=false");
  env.push_back("MOVANTRA_UPDATE_MANIFEST_URL=http://127.0.0.1:9/version.json");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = MOVANTRA_PROGRAM;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data()) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);

  double ms = -1;
  std::string url;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (url.empty()) {
      auto out = readFile(log);
      auto at = out.find("addr=127.0.0.1:");
      if (at != std::string::npos) url = fmt::format("http://127.0.0.1:{}/ready", std::atoi(out.c_str() + at + 15));
    }
    if (!url.empty() && getStatus(url) == 200) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  constexpr int kRuns = 7;
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("movantra-startup-{}-{}", getpid(), i);
    std::filesystem::create_directories(dir);
    double ms = runOnce(dir);
    std::filesystem::remove_all(dir);
    if (ms < 0) {
      std::printf("run %d: not ready within 30 s\n", i + 1);
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("start-up to ready \"/ready\" on a fresh database (%d runs): min %.1f ms, median %.1f ms, max %.1f ms\n",
              kRuns, times.front(), times[times.size() / 2], times.back());
  return 0;
}
