#include "http/server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "log/log.hpp"

namespace movantra::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

int pollMillis(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// The connection's socket with every read and write bounded in time. The
// socket is non-blocking, so that no call waits inside the system or the
// library without a limit: a read waits for data until readDeadline, a write
// waits for room in the send buffer at most writeTimeout each time.
class TimedSocket {
 public:
  explicit TimedSocket(tcp::socket& sock) : sock_(sock) {
    boost::system::error_code ec;
    sock_.non_blocking(true, ec);
  }

  tcp::socket& socket() { return sock_; }
  int fd() { return sock_.native_handle(); }

  Clock::time_point readDeadline = Clock::time_point::max();
  // When set, each wait for data may take this long (zero: no limit),
  // whatever readDeadline says.
  std::optional<Duration> readEach;
  Duration writeTimeout = Duration::zero();  // zero: no limit

  // Waits until data can be read; false past the deadline or on an error.
  bool waitReadable() {
    Clock::time_point until = readDeadline;
    if (readEach) until = *readEach == Duration::zero() ? Clock::time_point::max() : Clock::now() + *readEach;
    while (true) {
      int ms = pollMillis(until);
      if (ms == 0) return false;
      pollfd p{fd(), POLLIN, 0};
      int r = ::poll(&p, 1, ms);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  // The stream interface the HTTP parser reads through.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    while (true) {
      std::size_t n = sock_.read_some(buffers, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      if (!waitReadable()) {
        ec = asio::error::timed_out;
        return 0;
      }
    }
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Sends all of data; false when the peer is gone or the send buffer
  // stayed full past the write timeout (a reader that stopped reading).
  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        data.remove_prefix(std::size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int ms = writeTimeout == Duration::zero()
                     ? -1
                     : int(std::clamp<long long>(
                           std::chrono::ceil<std::chrono::milliseconds>(writeTimeout).count(), 1, 60 * 60 * 1000));
        pollfd p{fd(), POLLOUT, 0};
        int r = ::poll(&p, 1, ms);
        if (r == 0) return false;
        if (r < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    return true;
  }

 private:
  tcp::socket& sock_;
};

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
  SocketWriter(TimedSocket& sock, bool head, int version, bool keepAlive, const std::atomic<bool>& closing,
               bool bodyStreamed)
      : sock_(sock), head_(head), version_(version), keepAlive_(keepAlive), closing_(closing),
        bodyStreamed_(bodyStreamed) {}

  bool setReadDeadline(Clock::time_point t) override {
    // A body read before the handler ran has no later reads to bound.
    if (bodyStreamed_) {
      sock_.readDeadline = t;
      sock_.readEach.reset();
    }
    return true;
  }
  // The connection ends after this response (its request body was not read to the end).
  void closeAfter() { keepAlive_ = false; }

  bool setWriteTimeout(Duration d) override {
    sock_.writeTimeout = d;
    return true;
  }
  bool setReadTimeout(Duration d) override {
    if (bodyStreamed_) sock_.readEach = d;
    return true;
  }

  Headers& header() override { return headers_; }

  // The request has been read to its end, so anything the socket still
  // holds belongs to the next request: an end of stream or a reset means
  // the client closed its side.
  bool peerGone() override {
    if (!ok_) return true;
    char c;
    ssize_t n = ::recv(sock_.fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }

  void writeHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
  }

  std::size_t write(std::string_view data) override {
    if (status_ == 0) writeHeader(200);
    if (!bodyAllowed() || !ok_) return 0;
    if (streaming_ && fixedLeft_) {
      // A declared length is kept to: bytes past it never reach the wire.
      if (data.size() > *fixedLeft_) {
        data = data.substr(0, std::size_t(*fixedLeft_));
        keepAlive_ = false;
      }
      if (!data.empty() && !head_) send(data);
      *fixedLeft_ -= data.size();
    } else if (streaming_) {
      if (!data.empty() && !head_) sendChunk(data);
    } else {
      buf_.append(data);
    }
    return ok_ ? data.size() : 0;
  }

  // A handler that set Content-Length streams a body of that length as it
  // is (a large file); otherwise the body goes on in chunks.
  void flush() override {
    if (status_ == 0) writeHeader(200);
    if (!streaming_) {
      streaming_ = true;
      std::uint64_t declared = 0;
      const std::string cl = headers_.get("Content-Length");
      const auto parsed = std::from_chars(cl.data(), cl.data() + cl.size(), declared);
      const bool fixed =
          bodyAllowed() && !cl.empty() && parsed.ec == std::errc() && parsed.ptr == cl.data() + cl.size();
      if (fixed) {
        fixedLeft_ = head_ ? 0 : declared;
        send(head(false, true));
      } else {
        sendHead(true);
      }
      if (!buf_.empty()) {
        std::string b;
        b.swap(buf_);
        if (bodyAllowed() && !head_) write(b);
      }
    }
  }

  int status() const override { return status_; }

  // Ends the response; false when the socket failed.
  bool finish() {
    if (status_ == 0) writeHeader(200);
    if (streaming_ && fixedLeft_) {
      // Fewer bytes than declared: the client can only tell by the close.
      if (*fixedLeft_ > 0) keepAlive_ = false;
    } else if (streaming_) {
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

  std::string head(bool chunked, bool keepLength = false) {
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
      } else if (keepLength) {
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
    if (!sock_.writeAll(data)) ok_ = false;
  }

  TimedSocket& sock_;
  bool head_;
  int version_;
  bool keepAlive_;
  const std::atomic<bool>& closing_;
  bool bodyStreamed_;
  Headers headers_;
  int status_ = 0;
  bool streaming_ = false;
  std::optional<std::uint64_t> fixedLeft_;  // streaming with a declared length: bytes still due
  bool ok_ = true;
  std::string buf_;
};


using StreamParser = beast::http::request_parser<beast::http::buffer_body>;

// The body of a streamed request, parsed from the connection as the handler
// reads it. Every socket read waits at most until the deadline.
class SocketBody final : public BodyStream {
 public:
  SocketBody(TimedSocket& sock, beast::flat_buffer& buffer, StreamParser& parser, bool expectContinue)
      : sock_(sock), buffer_(buffer), parser_(parser), expectContinue_(expectContinue) {}

  bool done() const override { return parser_.is_done(); }

  Result<std::size_t> read(char* out, std::size_t n) override {
    if (error_) return std::unexpected(*error_);
    if (parser_.is_done() || n == 0) return std::size_t(0);
    if (expectContinue_) {
      expectContinue_ = false;
      if (!sock_.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return failWith(fail("http: read body: write failed"));
    }
    auto& body = parser_.get().body();
    body.data = out;
    body.size = n;
    body.more = true;
    auto got = [&] { return n - body.size; };
    while (true) {
      if (buffer_.size() > 0 && !needMore_) {
        boost::system::error_code ec;
        std::size_t used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == beast::http::error::need_more) {
          needMore_ = true;
        } else if (ec == beast::http::error::body_limit) {
          return failWith(failKind(std::string(kBodyTooLarge), "http: request body too large"));
        } else if (ec && ec != beast::http::error::need_buffer) {
          return failWith(fail("http: read body: {}", ec.message()));
        } else if (used == 0 && got() == 0 && !parser_.is_done()) {
          needMore_ = true;
        }
        if (got() > 0 || parser_.is_done()) {
          body.data = nullptr;
          return got();
        }
        continue;
      }
      boost::system::error_code ec;
      std::size_t m = sock_.read_some(buffer_.prepare(64 * 1024), ec);
      if (ec == asio::error::timed_out) return failWith(failKind(std::string(kReadTimeout), "http: read body: i/o timeout"));
      if (ec == asio::error::eof) {
        parser_.put_eof(ec);
        if (ec || !parser_.is_done()) return failWith(fail("http: read body: unexpected end of body"));
        body.data = nullptr;
        return got();
      }
      if (ec) return failWith(fail("http: read body: {}", ec.message()));
      buffer_.commit(m);
      needMore_ = false;
    }
  }

 private:
  Result<std::size_t> failWith(std::unexpected<Error> e) {
    error_ = e.error();
    return e;
  }

  TimedSocket& sock_;
  beast::flat_buffer& buffer_;
  StreamParser& parser_;
  bool expectContinue_;
  bool needMore_ = false;
  std::optional<Error> error_;
};

// After an answer to a request whose body was left unread: stop sending and
// take in what the client still sends for a moment, so that closing the
// socket does not reset the connection before the client has read the answer.
void lingerBeforeClose(TimedSocket& sock) {
  ::shutdown(sock.fd(), SHUT_WR);
  auto until = Clock::now() + std::chrono::milliseconds(500);
  std::size_t taken = 0;
  char scratch[16 * 1024];
  while (taken < 256 * 1024) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{sock.fd(), POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) break;
    ssize_t n = ::recv(sock.fd(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n <= 0) break;
    taken += std::size_t(n);
  }
}

// The answer to a request that could not be read: 431 for headers over the
// limit, 400 for a malformed request line, header or body framing (a chunk
// size that is no number); 0 when the client closed, timed out or the
// connection failed, which get no answer.
int readErrorStatus(const boost::system::error_code& ec) {
  using beast::http::error;
  if (ec == error::header_limit) return 431;
  if (ec.category() != beast::http::make_error_code(error::bad_method).category()) return 0;
  if (ec == error::end_of_stream || ec == error::partial_message || ec == error::need_more) return 0;
  return 400;
}

// A plain answer that ends the connection, then a moment for the client
// (which may still be sending) to read it.
void answerAndClose(TimedSocket& sock, int status) {
  std::string text = fmt::format("{} {}\n", status, statusText(status));
  std::string msg = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, statusText(status), text.size(), text);
  if (sock.writeAll(msg)) lingerBeforeClose(sock);
}

constexpr std::string_view kTooLarge =
    "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

struct Server::Impl {
  Handler handler;
  ServerOptions opts;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp protocol = tcp::v6();
  int boundPort = 0;
  std::string addr;

  // One open connection. busy, idleSince and evicted are kept under mu.
  struct Conn {
    std::shared_ptr<tcp::socket> sock;
    std::atomic<bool> busy{false};
    Clock::time_point idleSince = Clock::now();
    bool evicted = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::list<std::shared_ptr<Conn>> conns;
  std::atomic<bool> closing{false};
  // The connection threads, under mu: those running, by id, and those that
  // have ended but are not joined yet. A thread moves itself from the first
  // to the second as its last step; the accept loop and shutdown() join it
  // then, so that once shutdown() returns the threads it counts as gone have
  // ended for good, their thread-local state freed, and the process may end.
  std::map<std::thread::id, std::thread> running;
  std::vector<std::thread> ended;

  ~Impl() {
    // The last reference may go on a connection thread itself, or while a
    // handler still runs past the shutdown: those threads end on their own.
    for (auto& [id, t] : running) t.detach();
    for (auto& t : ended) t.detach();
  }

  // A thread for the connection, which is in conns. Holds mu.
  void startConn(const std::shared_ptr<Impl>& self, std::shared_ptr<Conn> conn) {
    std::thread t([self, conn = std::move(conn)] {
      self->runConn(conn);
      {
        std::lock_guard lock(self->mu);
        auto it = self->running.find(std::this_thread::get_id());
        self->ended.push_back(std::move(it->second));
        self->running.erase(it);
      }
      self->cv.notify_all();
    });
    auto id = t.get_id();
    running.emplace(id, std::move(t));
  }

  // Joins the threads that have ended. Without mu.
  void joinEnded() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mu);
      done.swap(ended);
    }
    for (auto& t : done) t.join();
  }

  void closeSocket(Conn& c) {
    boost::system::error_code ec;
    c.sock->shutdown(tcp::socket::shutdown_both, ec);
  }

  // With every slot taken, the connection that has waited longest between
  // requests (or for its first one) makes room: it is closed and leaves the
  // list at once. False when every connection is inside a request. Holds mu.
  bool evictIdlest() {
    std::shared_ptr<Conn> idlest;
    for (auto& c : conns)
      if (!c->busy && (!idlest || c->idleSince < idlest->idleSince)) idlest = c;
    if (!idlest) return false;
    idlest->evicted = true;
    closeSocket(*idlest);
    conns.remove(idlest);
    return true;
  }

  void runConn(std::shared_ptr<Conn> conn) {
    auto& raw = *conn->sock;
    TimedSocket sock(raw);
    int fd = raw.native_handle();
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    beast::flat_buffer buffer;
    std::string remote;
    {
      boost::system::error_code ec;
      auto ep = raw.remote_endpoint(ec);
      if (!ec) {
        auto a = ep.address();
        if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
        remote = a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), ep.port()) : fmt::format("{}:{}", a.to_string(), ep.port());
      }
    }
    bool first = true;
    while (!closing) {
      // The first request must arrive within the read timeout of the
      // accept; a later one must begin within the idle timeout of the last
      // answer, and then arrive within the read timeout.
      sock.readEach.reset();
      sock.writeTimeout = opts.writeTimeout;
      if (!first && buffer.size() == 0) {
        sock.readDeadline = Clock::now() + opts.idleTimeout;
        if (!sock.waitReadable()) break;
      }
      sock.readDeadline = Clock::now() + opts.readTimeout;
      first = false;
      beast::http::request_parser<beast::http::empty_body> parser;
      parser.header_limit(std::uint32_t(opts.maxHeaderBytes));
      // The declared length is checked against the cap of its route below,
      // once the path is known.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      boost::system::error_code ec;
      beast::http::read_header(sock, buffer, parser, ec);
      if (ec) {
        if (auto status = readErrorStatus(ec)) answerAndClose(sock, status);
        break;
      }
      {
        std::lock_guard lock(mu);
        if (conn->evicted) break;
        conn->busy = true;
      }
      // The body, read now or by the handler, has the read timeout from here.
      sock.readDeadline = Clock::now() + opts.readTimeout;
      auto& msg = parser.get();
      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      auto q = req.target.find('?');
      req.path = percentDecodePath(std::string_view(req.target).substr(0, q));
      if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
      for (const auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
      req.host = req.headers.get("Host");
      req.remoteAddr = remote;
      req.routePath = req.path;
      const int version = int(msg.version());
      const bool keepAliveAsked = msg.keep_alive();
      // a client that waits for permission to send its body gets it when the body is read
      auto expect = msg[beast::http::field::expect];
      const bool expectContinue = !parser.is_done() && version >= 11 && expect.size() == 12 &&
                                  equalsIgnoreCase(std::string_view(expect.data(), expect.size()), "100-continue");
      std::optional<StreamParser> streamParser;
      const bool streamed = !parser.is_done() && opts.streamBody && opts.streamBody(req);
      std::uint64_t bodyCap = opts.maxBodyBytes;
      if (streamed && opts.streamBodyLimit)
        if (std::uint64_t cap = opts.streamBodyLimit(req); cap > 0) bodyCap = cap;
      if (auto declared = parser.content_length(); declared && *declared > bodyCap) {
        sock.writeAll(kTooLarge);
        break;
      }
      if (streamed) {
        streamParser.emplace(std::move(parser));
        streamParser->body_limit(bodyCap);
        req.bodyStream = std::make_shared<SocketBody>(sock, buffer, *streamParser, expectContinue);
      } else if (!parser.is_done()) {
        beast::http::request_parser<beast::http::string_body> full(std::move(parser));
        full.body_limit(opts.maxBodyBytes);
        bool go = !expectContinue || sock.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        if (go) beast::http::read(sock, buffer, full, ec);
        if (!go) break;
        if (ec) {
          if (ec == beast::http::error::body_limit) sock.writeAll(kTooLarge);
          else if (auto status = readErrorStatus(ec)) answerAndClose(sock, status);
          break;
        }
        req.body = std::move(full.get().body());
      }
      bool keepAlive = keepAliveAsked && !closing;
      SocketWriter w(sock, req.method == "HEAD", version, keepAlive, closing, bool(req.bodyStream));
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
      // The rest of an unread body cannot be told from the next request.
      const bool bodyLeft = req.bodyStream && !req.bodyStream->done();
      if (bodyLeft) w.closeAfter();
      bool sent = !aborted && w.finish();
      if (bodyLeft && sent) lingerBeforeClose(sock);
      {
        std::lock_guard lock(mu);
        conn->busy = false;
        conn->idleSince = Clock::now();
      }
      cv.notify_all();
      if (!sent || !w.keepAlive()) break;
    }
    boost::system::error_code ec;
    raw.shutdown(tcp::socket::shutdown_both, ec);
    raw.close(ec);
    {
      std::lock_guard lock(mu);
      conns.remove(conn);
    }
    cv.notify_all();
  }
};

Server::Server(Handler handler, ServerOptions opts) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->opts = opts;
}

Server::~Server() {
  if (!impl_->closing) shutdown(std::chrono::seconds(0));
  // A connection thread lets go of the shared state just after it leaves the
  // list: wait for that briefly, so that the state and the handler normally
  // end here and only a handler still running keeps them.
  for (int i = 0; i < 1000 && impl_.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Result<int> Server::listen(const std::string& host, int port) {
  // Each connection holds a descriptor: take what the system allows, so that
  // the bound on connections, not a low default limit, decides who waits.
  if (rlimit nofile{}; ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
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
    im.joinEnded();
    if (fd < 0) {
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) break;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: an idle connection makes room for the next.
        std::lock_guard lock(im.mu);
        if (im.evictIdlest()) continue;
      }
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
      if (im.conns.size() >= im.opts.maxConnections && !im.evictIdlest()) {
        // Every connection is inside a request. A fresh socket's send
        // buffer takes this short answer without waiting.
        std::string_view msg = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        sock->close(ec);
        continue;
      }
      im.conns.push_back(conn);
      im.startConn(impl_, std::move(conn));
    }
  }
  return failKind("server_closed", "http: Server closed");
}

std::size_t Server::shutdown(Duration grace) {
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
  im.cv.wait_for(lock, std::chrono::seconds(1), [&] { return im.running.empty(); });
  const std::size_t left = im.running.size();
  std::vector<std::thread> done;
  done.swap(im.ended);
  lock.unlock();
  for (auto& t : done) t.join();
  return left;
}

}  // namespace movantra::http
