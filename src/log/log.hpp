#pragma once
// Structured logging: one record per line on standard output, as key=value
// text (default) or JSON. Records logged while a request scope is active on
// the thread carry that request's id as "request_id".
//
//   log::Info("server listening", {{"addr", addr}});
//   log::Warn("slow db query", {{"ms", 120.5}, {"sql", sql}});
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/duration.hpp"

namespace movantra {
struct Error;
}

namespace movantra::log {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "debug", "warn", "error" (any case) pick those levels; anything else is Info.
Level parseLevel(std::string_view s);
std::string_view levelName(Level l);  // "DEBUG", "INFO", "WARN", "ERROR"

using Value = std::variant<std::string, int64_t, uint64_t, double, bool>;

struct Attr {
  std::string key;
  Value value;

  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  Attr(std::string k, int v) : key(std::move(k)), value(int64_t(v)) {}
  Attr(std::string k, long v) : key(std::move(k)), value(int64_t(v)) {}
  Attr(std::string k, long long v) : key(std::move(k)), value(int64_t(v)) {}
  Attr(std::string k, unsigned v) : key(std::move(k)), value(uint64_t(v)) {}
  Attr(std::string k, unsigned long v) : key(std::move(k)), value(uint64_t(v)) {}
  Attr(std::string k, unsigned long long v) : key(std::move(k)), value(uint64_t(v)) {}
  Attr(std::string k, double v) : key(std::move(k)), value(v) {}
  Attr(std::string k, Duration d);            // written as "1.5s"
  Attr(std::string k, const movantra::Error& e);  // the error's message
};

using Attrs = std::vector<Attr>;

struct Record {
  Level level;
  std::string message;
  Attrs attrs;
};

// Where records go. Implementations write whole lines and are thread-safe.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool enabled(Level l) const = 0;
  virtual void handle(const Record& r) = 0;
};

// Text or JSON records written to a sink (standard output by default).
enum class Format { Text, Json };
using Sink = std::function<void(std::string_view line)>;
std::shared_ptr<Handler> makeHandler(Format f, Level min, Sink sink = {});

// Adds "request_id" from the active request scope, then passes on.
std::shared_ptr<Handler> contextHandler(std::shared_ptr<Handler> inner);

// The process-wide handler; a text handler at Info until set.
void setDefault(std::shared_ptr<Handler> h);
std::shared_ptr<Handler> defaultHandler();

// While alive, records logged on this thread carry request_id = id.
class RequestScope {
 public:
  explicit RequestScope(std::string id);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  std::string previous_;
};
// The request id of the active scope on this thread, or empty.
const std::string& currentRequestId();

// A logger with preset attributes, written before each record's own.
class Logger {
 public:
  Logger() = default;
  Logger with(Attrs more) const;
  void log(Level l, std::string_view msg, Attrs attrs = {}) const;
  void debug(std::string_view msg, Attrs attrs = {}) const { log(Level::Debug, msg, std::move(attrs)); }
  void info(std::string_view msg, Attrs attrs = {}) const { log(Level::Info, msg, std::move(attrs)); }
  void warn(std::string_view msg, Attrs attrs = {}) const { log(Level::Warn, msg, std::move(attrs)); }
  void error(std::string_view msg, Attrs attrs = {}) const { log(Level::Error, msg, std::move(attrs)); }

 private:
  Attrs preset_;
};

void Log(Level l, std::string_view msg, Attrs attrs = {});
inline void Debug(std::string_view msg, Attrs attrs = {}) { Log(Level::Debug, msg, std::move(attrs)); }
inline void Info(std::string_view msg, Attrs attrs = {}) { Log(Level::Info, msg, std::move(attrs)); }
inline void Warn(std::string_view msg, Attrs attrs = {}) { Log(Level::Warn, msg, std::move(attrs)); }
inline void Error(std::string_view msg, Attrs attrs = {}) { Log(Level::Error, msg, std::move(attrs)); }

}  // namespace movantra::log
