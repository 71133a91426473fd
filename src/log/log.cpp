/*
 * Turns each log call into one line of text or JSON and passes it to a sink. Log fetches the
 * process-wide handler, asks whether the level is enabled and only then builds the record. By
 * default that handler is a context handler, which adds the thread's request id, around a stream
 * handler, which formats and writes. The default handler is guarded by one mutex, each stream
 * handler's sink by its own, and the request id is kept per thread.
 */
#include "log/log.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "core/error.hpp"

namespace movantra::log {

Attr::Attr(std::string k, Duration d) : key(std::move(k)), value(formatDuration(d)) {}
Attr::Attr(std::string k, const movantra::Error& e) : key(std::move(k)), value(e.message) {}

// Lowercases ASCII letters only, whatever the locale, and trims nothing: "WARN" gives Warn, but "
// warn" falls through to Info.
Level parseLevel(std::string_view s) {
  std::string lower;
  for (char c : s) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "debug") return Level::Debug;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  return Level::Info;
}

std::string_view levelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an int.
  return "INFO";
}

namespace {

std::string nowText() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  // What remains after cutting to whole seconds: 12.345 s past the minute gives seconds 12 and ms
  // 345, printed as "12.345".
  auto ms = duration_cast<milliseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  // UTC matches the "Z" suffix, and the _r form fills a local tm instead of a buffer shared
  // between threads.
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

void jsonEscape(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += char(c);
    }
  }
  out += '"';
}

// Finds the text values that would blur key=value output: an empty one, or one with a space,
// control character, quote or equals sign. A backslash alone doesn't force quotes, so a\b is
// written as it is.
bool needsQuote(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s)
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  return false;
}

std::string numberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", d);
}

void textValue(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (needsQuote(x)) jsonEscape(out, x);
          else out += x;
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          out += numberText(x);
        } else {
          // Only the int64_t and uint64_t alternatives are left here.
          out += std::to_string(x);
        }
      },
      v);
}

void jsonValue(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          jsonEscape(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no number for NaN or the infinities, so they are written as strings such as
          // "+Inf" to keep the line parseable.
          if (std::isfinite(x)) out += numberText(x);
          else jsonEscape(out, numberText(x));
        } else {
          out += std::to_string(x);
        }
      },
      v);
}

void writeStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed per line, so a record doesn't sit in the buffer when stdout is a pipe or a file.
  std::fflush(stdout);
}

class StreamHandler final : public Handler {
 public:
  // An empty sink falls back to standard output, which is how makeHandler's default argument
  // works.
  StreamHandler(Format f, Level min, Sink sink) : format_(f), min_(min), sink_(sink ? std::move(sink) : writeStdout) {}

  bool enabled(Level l) const override { return int(l) >= int(min_); }

  void handle(const Record& r) override {
    std::string line;
    line.reserve(128);
    if (format_ == Format::Text) {
      line += "time=" + nowText() + " level=" + std::string(levelName(r.level)) + " msg=";
      textValue(line, r.message);
      for (const auto& a : r.attrs) {
        line += ' ';
        // Text keys are written without quoting, unlike values, so they should hold no spaces or
        // equals signs.
        line += a.key;
        line += '=';
        textValue(line, a.value);
      }
    } else {
      line += "{\"time\":\"" + nowText() + "\",\"level\":\"" + std::string(levelName(r.level)) + "\",\"msg\":";
      jsonEscape(line, r.message);
      for (const auto& a : r.attrs) {
        line += ',';
        jsonEscape(line, a.key);
        line += ':';
        jsonValue(line, a.value);
      }
      line += '}';
    }
    line += '\n';
    // The line is complete before the lock is taken, so threads wait for each other only while
    // writing. The mutex isn't recursive: a sink must not log through this same handler.
    std::lock_guard lock(mu_);
    sink_(line);
  }

 private:
  Format format_;
  Level min_;
  Sink sink_;
  std::mutex mu_;
};

// Belongs to the thread, so work handed to another thread doesn't carry the id along.
thread_local std::string tlsRequestId;

class ContextHandlerImpl final : public Handler {
 public:
  explicit ContextHandlerImpl(std::shared_ptr<Handler> inner) : inner_(std::move(inner)) {}
  bool enabled(Level l) const override { return inner_->enabled(l); }
  void handle(const Record& r) override {
    if (tlsRequestId.empty()) return inner_->handle(r);
    // The record arrives const, so the id goes on a copy, after the caller's attributes. Without
    // an active id no copy is made.
    Record copy = r;
    copy.attrs.emplace_back("request_id", tlsRequestId);
    inner_->handle(copy);
  }

 private:
  std::shared_ptr<Handler> inner_;
};

// Neither is ever destroyed: a thread still running at exit (a request cut
// off at shutdown) may log after the static objects are gone.
std::mutex& defaultMu() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<Handler>& defaultSlot() {
  static auto* h = new std::shared_ptr<Handler>(contextHandler(makeHandler(Format::Text, Level::Info)));
  return *h;
}

}  // namespace

std::shared_ptr<Handler> makeHandler(Format f, Level min, Sink sink) {
  return std::make_shared<StreamHandler>(f, min, std::move(sink));
}

std::shared_ptr<Handler> contextHandler(std::shared_ptr<Handler> inner) {
  return std::make_shared<ContextHandlerImpl>(std::move(inner));
}

// The handler is installed as given: request ids appear only if it was wrapped with
// contextHandler. It must not be null, since Log dereferences it.
void setDefault(std::shared_ptr<Handler> h) {
  std::lock_guard lock(defaultMu());
  defaultSlot() = std::move(h);
}

std::shared_ptr<Handler> defaultHandler() {
  std::lock_guard lock(defaultMu());
  return defaultSlot();
}

// The outer id is moved into previous_ before the new one is set, so scopes nest: "b" opened
// inside "a" gives "a" back when it ends. They must end in reverse order, on the thread that
// opened them.
RequestScope::RequestScope(std::string id) : previous_(std::move(tlsRequestId)) { tlsRequestId = std::move(id); }
RequestScope::~RequestScope() { tlsRequestId = std::move(previous_); }

const std::string& currentRequestId() { return tlsRequestId; }

Logger Logger::with(Attrs more) const {
  // Works on a copy, so the logger it is called on keeps its own presets.
  Logger l = *this;
  for (auto& a : more) l.preset_.push_back(std::move(a));
  return l;
}

void Logger::log(Level l, std::string_view msg, Attrs attrs) const {
  if (preset_.empty()) return Log(l, msg, std::move(attrs));
  Attrs all = preset_;
  // Duplicate keys are not merged: a key both preset and passed is written twice, the preset
  // first.
  for (auto& a : attrs) all.push_back(std::move(a));
  Log(l, msg, std::move(all));
}

void Log(Level l, std::string_view msg, Attrs attrs) {
  // This shared_ptr keeps the handler alive through the call, even if setDefault replaces it
  // meanwhile.
  auto h = defaultHandler();
  if (!h->enabled(l)) return;
  h->handle(Record{l, std::string(msg), std::move(attrs)});
}

}  // namespace movantra::log
