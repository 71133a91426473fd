#pragma once
// What the load benchmarks share on the client side: their settings from the
// environment, the machine's load average, pinning the client to its cores
// and one kept-alive HTTP/1.1 connection to the program on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "bench/support/program.hpp"

namespace movantra::benchclient {

inline std::string env(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}
inline int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

inline std::string loadAverage() {
  auto s = benchprogram::readFile("/proc/loadavg");
  auto sp = s.find(' ');
  sp = s.find(' ', sp + 1);
  sp = s.find(' ', sp + 1);
  return s.substr(0, sp);
}

inline void pinSelf(const std::string& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // "a-b,c" lists.
  size_t at = 0;
  while (at < cpus.size()) {
    size_t comma = cpus.find(',', at);
    std::string part = cpus.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    auto dash = part.find('-');
    int lo = std::atoi(part.c_str()), hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
    for (int c = lo; c <= hi; ++c) CPU_SET(c, &set);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  sched_setaffinity(0, sizeof set, &set);
}

inline int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One kept-alive HTTP/1.1 connection that sends a request and reads the
// whole answer (Content-Length or chunked); it reconnects when the server
// closed it. Given head and body, it hands back the answer's head (the
// status line and headers, without the blank line) and its body (without
// the chunk framing).
class Conn {
 public:
  explicit Conn(int port) : port_(port) {}
  ~Conn() { drop(); }

  // The answer's status, or 0 on a failure.
  int roundTrip(const std::string& request, std::string* head = nullptr, std::string* body = nullptr) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && (fd_ = connectTo(port_)) < 0) return 0;
      if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        int status = readAnswer(head, body);
        if (status > 0) return status;
      }
      drop();
    }
    return 0;
  }

 private:
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
  }
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, size_t(n));
    return true;
  }
  int readAnswer(std::string* headOut, std::string* body) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return 0;
    std::string head = buf_.substr(0, end);
    if (headOut) *headOut = head;
    if (body) body->clear();
    buf_.erase(0, end + 4);
    int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    std::string lower = head;
    for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    bool close = lower.find("connection: close") != std::string::npos;
    if (auto cl = lower.find("content-length:"); cl != std::string::npos) {
      size_t len = size_t(std::atoll(lower.c_str() + cl + 15));
      while (buf_.size() < len)
        if (!fill()) return 0;
      if (body) body->assign(buf_, 0, len);
      buf_.erase(0, len);
    } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      while (true) {
        size_t le;
        while ((le = buf_.find("\r\n")) == std::string::npos)
          if (!fill()) return 0;
        size_t len = std::strtoul(buf_.c_str(), nullptr, 16);
        while (buf_.size() < le + 2 + len + 2)
          if (!fill()) return 0;
        if (body) body->append(buf_, le + 2, len);
        buf_.erase(0, le + 2 + len + 2);
        if (len == 0) break;
      }
    } else if (status != 204 && status != 304) {
      while (fill()) {
      }
      if (body) *body = buf_;
      close = true;
    }
    if (close) drop();
    return status;
  }
  int port_;
  int fd_ = -1;
  std::string buf_;
};

}  // namespace movantra::benchclient
