#pragma once
// Test helpers for the HTTP edge: a raw HTTP/1.1 client over loopback
// sockets (keep-alive, chunked bodies, any method and header), a server
// running on a background thread, and an in-memory response writer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http.hpp"
#include "http/server.hpp"

namespace movantra::testing {

struct Response {
  int status = 0;
  http::Headers headers;
  std::string body;
  bool ok = false;  // a complete response arrived
};

// One connection to 127.0.0.1:port; requests on it are kept alive.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{10, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    port_ = port;
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  bool connected() const { return fd_ >= 0; }

  // headers: extra fields; "Host" defaults to 127.0.0.1:port.
  bool send(const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = {}) {
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [k, v] : headers) {
      if (http::equalsIgnoreCase(k, "Host")) host = true;
      req += k + ": " + v + "\r\n";
    }
    if (!host) req += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT" || method == "QUERY")
      req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return sendRaw(req);
  }

  // Ends the sending side (the peer reads the end of the stream) and keeps
  // the connection open for the answer.
  void shutdownWrite() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }

  bool sendRaw(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }

  // Reads one response. headOnly: the request was HEAD (no body follows).
  Response read(bool headOnly = false) {
    Response r;
    std::string head;
    while (true) {
      auto end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        head = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        break;
      }
      if (!fill()) return r;
    }
    auto lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.size() < 12) return r;
    r.status = std::stoi(statusLine.substr(9, 3));
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      std::string line = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
      pos = e == std::string::npos ? head.size() : e + 2;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.add(line.substr(0, colon), v);
    }
    bool noBody = headOnly || r.status == 204 || r.status == 304 || r.status / 100 == 1;
    if (noBody) {
      r.ok = true;
      return r;
    }
    if (http::equalsIgnoreCase(r.headers.get("Transfer-Encoding"), "chunked")) {
      while (true) {
        auto chunk = readChunk();
        if (!chunk) return r;
        if (chunk->empty()) break;
        r.body += *chunk;
      }
      r.ok = true;
      return r;
    }
    if (r.headers.has("Content-Length")) {
      size_t n = std::stoul(r.headers.get("Content-Length"));
      while (buf_.size() < n)
        if (!fill()) return r;
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
      r.ok = true;
      return r;
    }
    while (fill()) {
    }
    r.body = buf_;
    buf_.clear();
    r.ok = true;
    return r;
  }

  // One chunk of a chunked body; empty at the end, nullopt on failure.
  std::optional<std::string> readChunk() {
    while (buf_.find("\r\n") == std::string::npos)
      if (!fill()) return std::nullopt;
    auto e = buf_.find("\r\n");
    size_t n = std::stoul(buf_.substr(0, e), nullptr, 16);
    buf_.erase(0, e + 2);
    while (buf_.size() < n + 2)
      if (!fill()) return std::nullopt;
    std::string data = buf_.substr(0, n);
    buf_.erase(0, n + 2);
    return data;
  }

  // Reads the head of a response without its body (for streams).
  Response readHead() {
    Response r;
    while (buf_.find("\r\n\r\n") == std::string::npos)
      if (!fill()) return r;
    auto end = buf_.find("\r\n\r\n");
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    r.status = std::stoi(head.substr(9, 3));
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos < head.size()) {
      pos += 2;
      auto e = head.find("\r\n", pos);
      std::string line = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.add(line.substr(0, colon), v);
      }
      pos = e;
    }
    r.ok = true;
    return r;
  }

  // True when the server closed the connection (reads return 0).
  bool closedByPeer() {
    if (!buf_.empty()) return false;
    return !fill();
  }
  // True when the server ends the connection within the client's read
  // timeout (10 s): an end of stream or a reset. False when the read times
  // out or data arrives.
  bool endedByServer() {
    if (!buf_.empty()) return false;
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n > 0) buf_.append(tmp, size_t(n));
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  // True while the connection is open with nothing to read yet.
  bool openAndQuiet() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  Response request(const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& body = {}) {
    if (!send(method, target, headers, body)) return {};
    return read(method == "HEAD");
  }

 private:
  bool fill() {
    char tmp[16384];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, size_t(n));
    return true;
  }
  int fd_ = -1;
  int port_ = 0;
  std::string buf_;
};

// A request on a fresh connection.
inline Response fetch(int port, const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      const std::string& body = {}) {
  Conn c(port);
  return c.request(method, target, headers, body);
}

// A server on 127.0.0.1 with a free port, serving on a background thread.
class TestServer {
 public:
  explicit TestServer(http::Handler h, http::ServerOptions opts = {}) : server_(std::move(h), opts) {
    auto p = server_.listen("127.0.0.1", 0);
    if (!p) throw std::runtime_error(p.error().message);
    port_ = *p;
    thread_ = std::thread([this] { (void)server_.serve(); });
  }
  ~TestServer() { stop(); }
  // The connection threads still running after the shutdown's waits.
  std::size_t stop(Duration grace = std::chrono::seconds(1)) {
    if (stopped_) return 0;
    stopped_ = true;
    auto left = server_.shutdown(grace);
    if (thread_.joinable()) thread_.join();
    return left;
  }
  int port() const { return port_; }
  http::Server& server() { return server_; }

 private:
  http::Server server_;
  std::thread thread_;
  int port_ = 0;
  bool stopped_ = false;
};

// An in-memory writer: what a handler wrote, as the client would see it
// before transfer coding.
class Recorder : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers; }
  void writeHeader(int s) override {
    if (code == 0) code = s;
  }
  std::size_t write(std::string_view data) override {
    if (code == 0) code = 200;
    body.append(data);
    return data.size();
  }
  void flush() override { flushes.push_back(body.size()); }
  int status() const override { return code; }
  bool setWriteTimeout(Duration) override { return true; }
  bool setReadTimeout(Duration) override { return true; }

  http::Headers headers;
  int code = 0;
  std::string body;
  std::vector<size_t> flushes;  // body size at each flush
};

inline http::Request makeRequest(std::string method, std::string path,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = path;
  auto q = path.find('?');
  r.path = path.substr(0, q);
  if (q != std::string::npos) r.rawQuery = path.substr(q + 1);
  for (auto& [k, v] : headers) r.headers.add(k, v);
  r.host = r.headers.get("Host");
  r.remoteAddr = "127.0.0.1:50000";
  return r;
}

}  // namespace movantra::testing

#include <mutex>

#include <nlohmann/json.hpp>

#include "log/log.hpp"

namespace movantra::testing {

// Collects the JSON log records of the process while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::setDefault(log::contextHandler(log::makeHandler(log::Format::Json, log::Level::Debug, [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    })));
  }
  ~LogCapture() { log::setDefault(log::contextHandler(log::makeHandler(log::Format::Text, log::Level::Info))); }
  // The records whose "msg" is msg.
  std::vector<nlohmann::ordered_json> records(const std::string& msg) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& l : lines_) {
      auto j = nlohmann::ordered_json::parse(l, nullptr, false);
      if (j.is_object() && j.value("msg", "") == msg) out.push_back(j);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace movantra::testing
