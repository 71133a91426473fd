#pragma once
// A local s3rver for the benchmarks: node with the project's s3rver on a free
// loopback port, one bucket, its files in a directory of the caller's; killed
// when the object goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace movantra::benchs3 {

inline int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

struct S3rver {
  int port = 0;
  pid_t pid = -1;
  std::string bucket;

  // sourceDir: the repository (node_modules/s3rver); cpus: a taskset list
  // to run it on, or empty.
  S3rver(const std::string& sourceDir, const std::string& dir, std::string bucketName, const std::string& cpus = {})
      : bucket(std::move(bucketName)) {
    std::filesystem::create_directories(dir);
    port = freeLoopbackPort();
    std::vector<std::string> args;
    if (!cpus.empty()) args = {"/usr/bin/taskset", "-c", cpus};
    for (std::string a : {std::string("/usr/bin/node"), std::string("--openssl-legacy-provider"),
                          sourceDir + "/node_modules/s3rver/bin/s3rver.js", std::string("-d"), dir,
                          std::string("-a"), std::string("127.0.0.1"), std::string("-p"), std::to_string(port),
                          std::string("--configure-bucket"), bucket, std::string("-s")})
      args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn s3rver");
    while (!answers(port)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~S3rver() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port); }
};

}  // namespace movantra::benchs3
