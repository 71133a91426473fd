#pragma once
// Test helpers of the live engine: a response writer that records what a
// stream sends, a loopback client that reads a stream, and query encoding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "http/http.hpp"

namespace movantra::live::testing {

using namespace std::chrono_literals;

inline std::string urlEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Records the stream; safe to read from the test thread while a stream
// thread writes. fail() makes every later write fail like a closed socket.
class RecordingWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  std::size_t write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    if (failing_) return 0;
    {
      std::lock_guard lock(mu_);
      body_.append(data);
    }
    cv_.notify_all();
    return data.size();
  }
  void flush() override {}
  int status() const override { return status_; }

  std::string body() const {
    std::lock_guard lock(mu_);
    return body_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    body_.clear();
  }
  // Waits until the body holds text `count` times. The default limit is
  // generous: on a loaded machine a first render of every region can take
  // seconds, and a wait that ends early costs nothing.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = 20s, int count = 1) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return occurrences(body_, text) >= count; });
  }
  void fail() { failing_ = true; }

  static int occurrences(std::string_view hay, std::string_view needle) {
    int n = 0;
    for (auto pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + needle.size())) ++n;
    return n;
  }

 private:
  http::Headers headers_;
  std::atomic<int> status_{0};
  std::atomic<bool> failing_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string body_;
};

// A raw HTTP/1.1 client on 127.0.0.1 that keeps reading what the server
// sends (chunk framing included; each flushed event arrives whole).
class StreamClient {
 public:
  StreamClient(int port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    reader_ = std::thread([this] {
      char buf[16384];
      while (true) {
        auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        {
          std::lock_guard lock(mu_);
          data_.append(buf, static_cast<std::size_t>(n));
        }
        cv_.notify_all();
      }
      done_ = true;
      cv_.notify_all();
    });
  }
  ~StreamClient() { close(); }

  void close() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string data() const {
    std::lock_guard lock(mu_);
    return data_;
  }
  // Waits until the stream holds text `count` times (see RecordingWriter's
  // limit).
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = 20s, int count = 1) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit,
                        [&] { return RecordingWriter::occurrences(data_, text) >= count || done_.load(); }) &&
           RecordingWriter::occurrences(data_, text) >= count;
  }
  // Waits for the answer to end (the server closed the connection).
  bool waitClosed(std::chrono::milliseconds limit = 20s) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done_.load(); });
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string data_;
  std::atomic<bool> done_{false};
};

inline std::string getRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
}

inline std::string postRequest(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace movantra::live::testing
