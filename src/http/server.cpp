#include "http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "log/log.hpp"

namespace movantra::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

void setTimeout(int fd, int opt, Duration d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  timeval tv{};
  tv.tv_sec = us / 1000000;
  tv.tv_usec = us % 1000000;
  ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

std::string percentDecodePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += char(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Writes the response straight to the socket: buffered with a
// Content-Length unless the handler flushes, which switches to chunked.
class SocketWriter final : public ResponseWriter {
 public:
  SocketWriter(tcp::socket& sock, bool head, int version, bool keepAlive, const std::atomic<bool>& closing)
      : sock_(sock), head_(head), version_(version), keepAlive_(keepAlive), closing_(closing) {}

  bool setWriteTimeout(Duration d) override {
    setTimeout(sock_.native_handle(), SO_SNDTIMEO, d);
    return true;
  }
  bool setReadTimeout(Duration d) override {
    setTimeout(sock_.native_handle(), SO_RCVTIMEO, d);
    return true;
  }

  Headers& header() override { return headers_; }

  void writeHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
  }

  std::size_t write(std::string_view data) override {
    if (status_ == 0) writeHeader(200);
    if (!bodyAllowed() || !ok_) return 0;
    if (streaming_) {
      if (!data.empty() && !head_) sendChunk(data);
    } else {
      buf_.append(data);
    }
    return ok_ ? data.size() : 0;
  }

  void flush() override {
    if (status_ == 0) writeHeader(200);
    if (!streaming_) {
      streaming_ = true;
      sendHead(true);
      if (!buf_.empty()) {
        std::string b;
        b.swap(buf_);
        if (bodyAllowed() && !head_) sendChunk(b);
      }
    }
  }

  int status() const override { return status_; }

  // Ends the response; false when the socket failed.
  bool finish() {
    if (status_ == 0) writeHeader(200);
    if (streaming_) {
      if (bodyAllowed() && !head_ && version_ >= 11) send("0\r\n\r\n");
    } else {
      // head and body in one send: a second small segment would wait for
      // the peer's delayed acknowledgement
      std::string out = head(false);
      if (!head_ && bodyAllowed()) out += buf_;
      send(out);
    }
    return ok_;
  }

  bool failed() const { return !ok_; }
  bool keepAlive() const { return keepAlive_; }

 private:
  bool bodyAllowed() const { return !(status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200)); }

  void sendHead(bool chunked) { send(head(chunked)); }

  std::string head(bool chunked) {
    std::string h = fmt::format("HTTP/{}.{} {} {}\r\n", version_ / 10, version_ % 10, status_, statusText(status_));
    if (!headers_.has("Date")) {
      char date[64];
      std::time_t t = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&t, &tm);
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
      headers_.set("Date", date);
    }
    if (bodyAllowed()) {
      if (!headers_.has("Content-Type") && !(chunked ? false : buf_.empty())) headers_.set("Content-Type", "text/plain; charset=utf-8");
      if (chunked) {
        headers_.remove("Content-Length");
        // HTTP/1.0 knows no chunks: the body runs until the connection closes
        if (version_ >= 11)
          headers_.set("Transfer-Encoding", "chunked");
        else
          keepAlive_ = false;
      } else if (!headers_.has("Content-Length") || !head_) {
        headers_.set("Content-Length", std::to_string(buf_.size()));
      }
    } else {
      headers_.remove("Content-Length");
      headers_.remove("Transfer-Encoding");
    }
    if (closing_) keepAlive_ = false;  // shutting down: this is the connection's last answer
    if (!keepAlive_) headers_.set("Connection", "close");
    for (const auto& [k, v] : headers_.all()) {
      h += k;
      h += ": ";
      // header values never carry line breaks onto the wire
      for (char c : v) h += (c == '\r' || c == '\n') ? ' ' : c;
      h += "\r\n";
    }
    h += "\r\n";
    return h;
  }

  void sendChunk(std::string_view data) {
    if (version_ < 11) return send(data);
    send(fmt::format("{:x}\r\n{}\r\n", data.size(), data));
  }

  void send(std::string_view data) {
    if (!ok_ || data.empty()) return;
    boost::system::error_code ec;
    asio::write(sock_, asio::buffer(data.data(), data.size()), ec);
    if (ec) ok_ = false;
  }

  tcp::socket& sock_;
  bool head_;
  int version_;
  bool keepAlive_;
  const std::atomic<bool>& closing_;
  Headers headers_;
  int status_ = 0;
  bool streaming_ = false;
  bool ok_ = true;
  std::string buf_;
};

}  // namespace

struct Server::Impl {
  Handler handler;
  ServerOptions opts;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp protocol = tcp::v6();
  int boundPort = 0;
  std::string addr;

  struct Conn {
    std::shared_ptr<tcp::socket> sock;
    std::atomic<bool> busy{false};
  };
  std::mutex mu;
  std::condition_variable cv;
  std::list<std::shared_ptr<Conn>> conns;
  std::atomic<bool> closing{false};

  void closeSocket(Conn& c) {
    boost::system::error_code ec;
    c.sock->shutdown(tcp::socket::shutdown_both, ec);
  }

  void runConn(std::shared_ptr<Conn> conn) {
    auto& sock = *conn->sock;
    int fd = sock.native_handle();
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setTimeout(fd, SO_SNDTIMEO, opts.writeTimeout);
    beast::flat_buffer buffer;
    std::string remote;
    {
      boost::system::error_code ec;
      auto ep = sock.remote_endpoint(ec);
      if (!ec) {
        auto a = ep.address();
        if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
        remote = a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), ep.port()) : fmt::format("{}:{}", a.to_string(), ep.port());
      }
    }
    bool first = true;
    while (!closing) {
      setTimeout(fd, SO_RCVTIMEO, first ? opts.readTimeout : opts.idleTimeout);
      first = false;
      beast::http::request_parser<beast::http::string_body> parser;
      parser.header_limit(std::uint32_t(opts.maxHeaderBytes));
      parser.body_limit(opts.maxBodyBytes);
      boost::system::error_code ec;
      beast::http::read_header(sock, buffer, parser, ec);
      if (ec) break;
      conn->busy = true;
      setTimeout(fd, SO_RCVTIMEO, opts.readTimeout);
      if (!parser.is_done()) {
        // a client that waits for permission to send its body gets it at once
        auto expect = parser.get()[beast::http::field::expect];
        if (expect.size() == 12 && equalsIgnoreCase(std::string_view(expect.data(), expect.size()), "100-continue") && parser.get().version() >= 11) {
          std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
          asio::write(sock, asio::buffer(cont.data(), cont.size()), ec);
        }
        if (!ec) beast::http::read(sock, buffer, parser, ec);
      }
      if (ec) {
        if (ec == beast::http::error::body_limit) {
          std::string_view msg = "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          asio::write(sock, asio::buffer(msg.data(), msg.size()), ec);
        }
        break;
      }
      auto& msg = parser.get();
      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      auto q = req.target.find('?');
      req.path = percentDecodePath(std::string_view(req.target).substr(0, q));
      if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
      for (const auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
      req.host = req.headers.get("Host");
      req.body = std::move(msg.body());
      req.remoteAddr = remote;
      req.routePath = req.path;
      bool keepAlive = msg.keep_alive() && !closing;
      SocketWriter w(sock, req.method == "HEAD", int(msg.version()), keepAlive, closing);
      bool aborted = false;
      try {
        handler(req, w);
      } catch (const AbortHandler&) {
        aborted = true;
      } catch (const std::exception& e) {
        log::Error("http: handler threw", {{"error", e.what()}, {"path", req.path}});
        if (w.status() == 0) plainText(w, 500, "Internal server error\n");
      } catch (...) {
        log::Error("http: handler threw", {{"error", "unknown exception"}, {"path", req.path}});
        if (w.status() == 0) plainText(w, 500, "Internal server error\n");
      }
      bool sent = !aborted && w.finish();
      setTimeout(fd, SO_SNDTIMEO, opts.writeTimeout);
      conn->busy = false;
      cv.notify_all();
      if (!sent || !w.keepAlive()) break;
    }
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
    {
      std::lock_guard lock(mu);
      conns.remove(conn);
    }
    cv.notify_all();
  }
};

Server::Server(Handler handler, ServerOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->opts = opts;
}

Server::~Server() {
  if (!impl_->closing) shutdown(std::chrono::seconds(0));
}

Result<int> Server::listen(const std::string& host, int port) {
  boost::system::error_code ec;
  asio::ip::address addr = host.empty() ? asio::ip::address(asio::ip::address_v6::any())
                                        : asio::ip::make_address(host, ec);
  if (ec) return fail("listen tcp {}: {}", host, ec.message());
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  auto& acc = impl_->acceptor;
  // Close-on-exec from the start: a process this one starts (the successor
  // of a self-restart) must not inherit the listening socket.
  int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("listen tcp :{}: {}", port, std::strerror(errno));
  acc.assign(ep.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return fail("listen tcp :{}: {}", port, ec.message());
  }
  impl_->protocol = ep.protocol();
  if (addr.is_v6()) acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (ec) return fail("listen tcp :{}: bind: {}", port, ec.message());
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen tcp :{}: {}", port, ec.message());
  auto local = acc.local_endpoint(ec);
  impl_->boundPort = local.port();
  impl_->addr = local.address().is_v6() ? fmt::format("[{}]:{}", local.address().to_string(), local.port())
                                        : fmt::format("{}:{}", local.address().to_string(), local.port());
  return impl_->boundPort;
}

std::string Server::address() const { return impl_->addr; }
int Server::port() const { return impl_->boundPort; }

Result<void> Server::serve() {
  auto& im = *impl_;
  while (!im.closing) {
    // Accepted sockets are close-on-exec too, atomically with the accept.
    int fd = ::accept4(im.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (im.closing) {
      if (fd >= 0) ::close(fd);
      break;
    }
    if (fd < 0) {
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    auto sock = std::make_shared<tcp::socket>(im.io);
    boost::system::error_code ec;
    sock->assign(im.protocol, fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    auto conn = std::make_shared<Impl::Conn>();
    conn->sock = sock;
    {
      std::lock_guard lock(im.mu);
      if (im.conns.size() >= im.opts.maxConnections) {
        std::string_view msg = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::write(*sock, asio::buffer(msg.data(), msg.size()), ec);
        sock->close(ec);
        continue;
      }
      im.conns.push_back(conn);
    }
    std::thread([&im, conn] { im.runConn(conn); }).detach();
  }
  return failKind("server_closed", "http: Server closed");
}

void Server::shutdown(Duration grace) {
  auto& im = *impl_;
  bool already = im.closing.exchange(true);
  if (!already) {
    boost::system::error_code ec;
    // shutdown() wakes a thread blocked in accept(); close() alone may not.
    ::shutdown(im.acceptor.native_handle(), SHUT_RDWR);
    im.acceptor.close(ec);
  }
  std::unique_lock lock(im.mu);
  // Idle keep-alive connections go at once; busy ones get the grace period.
  for (auto& c : im.conns)
    if (!c->busy) im.closeSocket(*c);
  im.cv.wait_for(lock, grace, [&] {
    for (auto& c : im.conns)
      if (!c->busy) im.closeSocket(*c);
    return im.conns.empty();
  });
  for (auto& c : im.conns) im.closeSocket(*c);
  im.cv.wait_for(lock, std::chrono::seconds(1), [&] { return im.conns.empty(); });
}

}  // namespace movantra::http
