#pragma once
// The HTTP/1.1 server: one thread per connection running the synchronous
// handler chain, read/write/idle timeouts, a bound on open connections and a
// graceful shutdown.
//
// The timeouts hold on every read and write of the server itself (its
// sockets are non-blocking and each wait is bounded):
// - read: a request's line and headers must arrive within it of the accept
//   (or of the request's first byte on a kept-alive connection), and its
//   body within it of the end of the headers, unless the handler of a
//   streamed body moves that deadline;
// - idle: a kept-alive connection closes when no next request begins within
//   it of the last answer;
// - write: a send may wait at most this long for room in the socket's send
//   buffer (a reader that stopped reading), for each wait; a handler may
//   change it for its answer (ResponseWriter::setWriteTimeout).
// With maxConnections reached, the connection idle longest (between
// requests, or still without its first request) is closed for the new one;
// only when every connection is inside a request does a new one get 503.
#include <functional>
#include <memory>
#include <string>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "http/http.hpp"

namespace movantra::http {

struct ServerOptions {
  Duration readTimeout = std::chrono::seconds(15);
  Duration writeTimeout = std::chrono::seconds(15);
  Duration idleTimeout = std::chrono::seconds(60);
  std::size_t maxConnections = 1024;
  std::size_t maxHeaderBytes = 1 << 20;
  std::uint64_t maxBodyBytes = std::uint64_t(256) << 20;
  // Requests for which it answers true get their body as req.bodyStream,
  // read while the handler runs, instead of whole in req.body before it. It
  // sees method, path, query and headers. The body must be read by
  // readTimeout after the header unless the handler moves the deadline
  // (ResponseWriter::setReadDeadline); a body left unread ends the connection.
  std::function<bool(const Request&)> streamBody;
  // The size cap of a streamed body, for routes that take more than
  // maxBodyBytes (a database upload); empty, or 0 for a request: maxBodyBytes.
  std::function<std::uint64_t(const Request&)> streamBodyLimit;
};

class Server {
 public:
  Server(Handler handler, ServerOptions opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port ("" or "::" = every interface; port 0 = any free port).
  // Returns the bound port.
  Result<int> listen(const std::string& host, int port);

  // The listener's address, e.g. "[::]:8080".
  std::string address() const;
  int port() const;

  // Accepts connections until shutdown(); then returns an error of kind
  // "server_closed".
  Result<void> serve();

  // Stops accepting at once, lets in-flight requests finish for at most
  // grace, then closes what is left and waits one more second for their
  // threads. Returns how many connection threads are still running (a
  // handler that does not end when its socket closes); 0 when all are gone,
  // every one of them joined.
  std::size_t shutdown(Duration grace);

 private:
  struct Impl;
  // Shared with the connection threads, which may still be finishing an
  // answer when the server object goes.
  std::shared_ptr<Impl> impl_;
};

}  // namespace movantra::http
