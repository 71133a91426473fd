#pragma once
// The request and response types that every handler sees. No Boost here:
// only src/http/*.cpp include Boost.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"

namespace movantra::http {

// Header fields, names compared without regard to case, order kept.
class Headers {
 public:
  // First value of name, or empty.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  // Replaces every value of name.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The body of a request whose route reads it as it arrives (see
// ServerOptions::streamBody): the server hands the request over after its
// header, and the handler pulls the body in pieces. A client that sent
// "Expect: 100-continue" is told to go on at the first read, so a handler
// that refuses the request before reading has not made it send anything.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Up to n bytes of the body into buf; 0 once the body has ended. Fails
  // when the connection breaks, the body is malformed, the body exceeds the
  // server's limit (kind kBodyTooLarge) or the read deadline passes (kind
  // kReadTimeout).
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
  // Whether the body has been read to its end.
  virtual bool done() const = 0;
};

inline constexpr std::string_view kBodyTooLarge = "body_too_large";
inline constexpr std::string_view kReadTimeout = "read_timeout";

// A key for a request-scoped value: static ContextKey<Profile> kProfile;
template <class T>
struct ContextKey {
  const char* name;
};

class Request {
 public:
  std::string method;      // any token: GET, POST, QUERY, ...
  std::string target;      // as sent: path and query
  std::string path;        // decoded path without the query
  std::string rawQuery;    // after '?', undecoded
  Headers headers;
  std::string body;
  // Set instead of body for a route whose body is streamed; body stays empty.
  std::shared_ptr<BodyStream> bodyStream;
  std::string remoteAddr;  // "ip:port" of the peer (or the real client, once resolved)
  std::string host;        // the Host header
  bool tls = false;        // arrived over TLS (never, for the local listener)

  // Filled by the router: the matched route pattern (a mount's path followed
  // by the sub-router's pattern, e.g. "/api/cars/{id}"; empty when nothing
  // matched) and the path parameters of the match.
  std::string routePattern;
  std::vector<std::pair<std::string, std::string>> pathParams;
  // The part of the path the current router matches: the whole path at the
  // root, the rest below the mount point inside a mounted sub-router.
  std::string routePath;

  // The path parameter name ("id" for "{id}", "*" for the catch-all), or empty.
  std::string param(std::string_view name) const {
    for (auto it = pathParams.rbegin(); it != pathParams.rend(); ++it)
      if (it->first == name) return it->second;
    return {};
  }

  template <class T>
  void setValue(const ContextKey<T>& key, T value) {
    values_[&key] = std::make_shared<std::any>(std::move(value));
  }
  template <class T>
  const T* value(const ContextKey<T>& key) const {
    auto it = values_.find(&key);
    if (it == values_.end()) return nullptr;
    return std::any_cast<T>(it->second.get());
  }

 private:
  std::unordered_map<const void*, std::shared_ptr<std::any>> values_;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers to send; changes after the status is written have no effect.
  virtual Headers& header() = 0;
  // Sends the status line (once; later calls are ignored).
  virtual void writeHeader(int status) = 0;
  // Appends body bytes; writes status 200 first when none was written.
  // Returns the bytes taken, fewer than data.size() once the connection failed.
  virtual std::size_t write(std::string_view data) = 0;
  // Pushes what was written so far to the client (streams switch to chunked).
  virtual void flush() = 0;
  // The status written so far, 0 when none.
  virtual int status() const = 0;

  // The connection's timeouts for the rest of this request, for long streams
  // and slow uploads: each later send (or receive) may take up to d; zero
  // means no limit. The server restores its defaults for the next request.
  // False when this writer cannot reach the connection (a compressing or
  // buffering writer does not pass them on).
  virtual bool setWriteTimeout(Duration) { return false; }
  virtual bool setReadTimeout(Duration) { return false; }
  // The instant by which the rest of a streamed request body must have
  // arrived; a read of the body that would wait past it fails. False when
  // this writer cannot reach the connection.
  virtual bool setReadDeadline(std::chrono::steady_clock::time_point) { return false; }
  // True when the client has already closed the connection, so that what is
  // written now cannot reach it. False when this writer cannot tell.
  virtual bool peerGone() { return false; }
};

// A writer that passes everything to another; middleware that needs to see
// what a handler writes derives from it and overrides what it watches.
class WriterWrapper : public ResponseWriter {
 public:
  explicit WriterWrapper(ResponseWriter& inner) : inner_(inner) {}
  Headers& header() override { return inner_.header(); }
  void writeHeader(int status) override { inner_.writeHeader(status); }
  std::size_t write(std::string_view data) override { return inner_.write(data); }
  void flush() override { inner_.flush(); }
  int status() const override { return inner_.status(); }
  bool setWriteTimeout(Duration d) override { return inner_.setWriteTimeout(d); }
  bool setReadTimeout(Duration d) override { return inner_.setReadTimeout(d); }
  bool setReadDeadline(std::chrono::steady_clock::time_point t) override { return inner_.setReadDeadline(t); }
  bool peerGone() override { return inner_.peerGone(); }
  ResponseWriter& inner() { return inner_; }

 protected:
  ResponseWriter& inner_;
};

// Thrown by a handler to drop the connection without an answer and without
// a log record; the recovery middleware lets it through.
struct AbortHandler {};

using Handler = std::function<void(Request&, ResponseWriter&)>;
using Middleware = std::function<Handler(Handler)>;

// Wraps h in the middleware, the first one outermost.
Handler chain(const std::vector<Middleware>& mws, Handler h);

// Writes a plain-text answer: Content-Type text/plain, nosniff, status, body.
void plainText(ResponseWriter& w, int status, std::string_view body);
// 404 with the plain body "404 page not found\n".
void notFound(Request& req, ResponseWriter& w);

// The standard reason phrase of a status code.
std::string_view statusText(int status);

}  // namespace movantra::http
