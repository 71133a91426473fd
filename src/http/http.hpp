#pragma once
// The request and response types that every handler sees. No Boost here:
// only src/http/*.cpp include Boost.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
  std::string remoteAddr;  // "ip:port" of the peer (or the real client, once resolved)
  std::string host;        // the Host header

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
  virtual std::size_t write(std::string_view data) = 0;
  // Pushes what was written so far to the client (streams switch to chunked).
  virtual void flush() = 0;
  // The status written so far, 0 when none.
  virtual int status() const = 0;
};

using Handler = std::function<void(Request&, ResponseWriter&)>;
using Middleware = std::function<Handler(Handler)>;

// The standard reason phrase of a status code.
std::string_view statusText(int status);

}  // namespace movantra::http
