#include "http/middleware.hpp"
#include "core/text.hpp"
#include "http/tokens.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "log/log.hpp"

namespace movantra::http {

namespace {

}  // namespace

// ---- addresses

std::string hostOfAddr(std::string_view addr) {
  if (addr.starts_with('[')) {
    auto close = addr.find(']');
    if (close != std::string_view::npos && (close + 1 == addr.size() || addr[close + 1] == ':'))
      return std::string(addr.substr(1, close - 1));
    return std::string(addr);
  }
  auto colon = addr.find(':');
  if (colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos)
    return std::string(addr.substr(0, colon));
  return std::string(addr);
}

std::string canonicalIP(std::string_view text) {
  std::string s(text);
  char buf[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, buf, sizeof buf);
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], 4);
      return inet_ntop(AF_INET, &v4, buf, sizeof buf);
    }
    return inet_ntop(AF_INET6, &v6, buf, sizeof buf);
  }
  return {};
}

bool isLoopbackIP(std::string_view text) {
  std::string c = canonicalIP(text);
  if (c.empty()) return false;
  return c == "::1" || c.starts_with("127.");
}

namespace {
const ContextKey<std::string> kPeerAddr{"peer address"};
}  // namespace

std::string peerAddr(const Request& req) {
  if (const std::string* peer = req.value(kPeerAddr)) return *peer;
  return req.remoteAddr;
}

const ContextKey<std::string> kScriptNonce{"script nonce"};

std::string newScriptNonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("script nonce: no randomness");
  unsigned char out[32];
  int n = EVP_EncodeBlock(out, bytes, sizeof bytes);
  return std::string(reinterpret_cast<const char*>(out), std::size_t(n));
}

void setScriptNonce(Request& req, std::string nonce) { req.setValue(kScriptNonce, std::move(nonce)); }

std::string scriptNonce(const Request& req) {
  const std::string* n = req.value(kScriptNonce);
  return n ? *n : std::string();
}

bool cameOverTLS(const Request& req) {
  if (req.tls) return true;
  return isLoopbackIP(hostOfAddr(peerAddr(req))) && equalsIgnoreCase(req.headers.get("X-Forwarded-Proto"), "https");
}

Handler RealIP(Handler next) {
  return [next = std::move(next)](Request& req, ResponseWriter& w) {
    if (isLoopbackIP(hostOfAddr(req.remoteAddr))) {
      std::string real = canonicalIP(trimLineSpace(req.headers.get("X-Real-IP")));
      if (!real.empty()) {
        req.setValue(kPeerAddr, req.remoteAddr);
        req.remoteAddr = real;
      }
    }
    next(req, w);
  };
}

// ---- request id

namespace {

const ContextKey<std::string> kRequestID{"request id"};
const ContextKey<std::shared_ptr<AccessEntry>> kAccessEntry{"access log entry"};

std::string makePrefix() {
  char host[256] = {};
  std::string name = ::gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "localhost";
  std::string random;
  while (random.size() < 10) {
    // The kernel's generator: the crypto library's would be started at
    // start-up for this alone.
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) continue;
    unsigned char b64[17] = {};
    EVP_EncodeBlock(b64, bytes, sizeof bytes);
    for (int i = 0; i < 16; ++i)
      if (b64[i] != '+' && b64[i] != '/') random += char(b64[i]);
  }
  return name + "/" + random.substr(0, 10);
}

const std::string& prefix() {
  static const std::string p = makePrefix();
  return p;
}

std::atomic<std::uint64_t> counter{0};

}  // namespace

bool acceptableRequestID(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("-._~:/+=@", c) != nullptr;
    if (!ok || c == '\0') return false;
  }
  return true;
}

std::string newRequestID() { return fmt::format("{}-{:06d}", prefix(), ++counter); }

std::string requestID(const Request& req) {
  const std::string* id = req.value(kRequestID);
  return id ? *id : std::string();
}

Handler AssignRequestID(Handler next) {
  prefix();
  return [next = std::move(next)](Request& req, ResponseWriter& w) {
    std::string id = req.headers.get("X-Request-Id");
    if (!acceptableRequestID(id)) id = newRequestID();
    req.setValue(kRequestID, id);
    log::RequestScope scope(id);
    next(req, w);
  };
}

Handler PropagateID(Handler next) {
  return [next = std::move(next)](Request& req, ResponseWriter& w) {
    if (std::string id = requestID(req); !id.empty()) w.header().set("X-Request-Id", id);
    next(req, w);
  };
}

// ---- access log

namespace {

class NoopEntry final : public AccessEntry {
 public:
  void write(int, std::uint64_t, Duration) override {}
  void panic(std::string_view, std::string_view) override {}
};

class LogEntry final : public AccessEntry {
 public:
  LogEntry(std::string method, std::string path, std::string remote)
      : method_(std::move(method)), path_(std::move(path)), remote_(std::move(remote)) {}

  void write(int status, std::uint64_t bytes, Duration elapsed) override {
    log::Level level = status >= 500 ? log::Level::Error : status >= 400 ? log::Level::Warn : log::Level::Info;
    log::Log(level, "request",
             {{"method", method_},
              {"path", path_},
              {"status", status},
              {"bytes", bytes},
              {"duration_ms", double(elapsed.count()) / 1e6},
              {"remote", remote_}});
  }

  void panic(std::string_view value, std::string_view stack) override {
    log::Attrs attrs{{"panic", value}};
    if (!stack.empty()) attrs.emplace_back("stack", stack);
    log::Error("request panic", std::move(attrs));
  }

 private:
  std::string method_, path_, remote_;
};

class CountingWriter final : public WriterWrapper {
 public:
  using WriterWrapper::WriterWrapper;
  std::size_t write(std::string_view data) override {
    std::size_t n = inner_.write(data);
    bytes_ += n;
    return n;
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::shared_ptr<AccessEntry> accessEntry(const Request& req) {
  auto* e = req.value(kAccessEntry);
  return e ? *e : nullptr;
}

Handler AccessLog(Handler next) {
  static const auto noop = std::make_shared<NoopEntry>();
  return [next = std::move(next)](Request& req, ResponseWriter& w) {
    std::shared_ptr<AccessEntry> entry;
    if (req.path == "/health" || req.path == "/ready")
      entry = noop;
    else
      entry = std::make_shared<LogEntry>(req.method, req.path, req.remoteAddr);
    req.setValue(kAccessEntry, entry);
    CountingWriter cw(w);
    auto start = std::chrono::steady_clock::now();
    try {
      next(req, cw);
    } catch (...) {
      entry->write(cw.status(), cw.bytes(), std::chrono::steady_clock::now() - start);
      throw;
    }
    entry->write(cw.status(), cw.bytes(), std::chrono::steady_clock::now() - start);
  };
}

Handler Wrap(Handler next) { return AssignRequestID(PropagateID(AccessLog(std::move(next)))); }

// ---- guards

namespace {

// Host and port of a Host header value, host lower-cased without brackets
// or a trailing dot.
std::string hostName(std::string_view hostHeader) {
  std::string h;
  if (hostHeader.starts_with('[')) {
    auto close = hostHeader.find(']');
    h = std::string(hostHeader.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    h = hostHeader.find(':') == std::string_view::npos ? std::string(hostHeader)
                                                        : hostOfAddr(hostHeader);
  }
  h = asciiLower(h);
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

}  // namespace

bool hostAllowed(std::string_view hostHeader, const HostPolicy& policy) {
  hostHeader = trimLineSpace(hostHeader);
  if (hostHeader.empty()) return true;
  std::string h = hostName(hostHeader);
  if (h == "localhost" || isLoopbackIP(h)) return true;
  for (const auto& allowed : policy.hosts)
    if (!allowed.empty() && h == asciiLower(allowed)) return true;
  return policy.allowIPLiterals && !canonicalIP(h).empty();
}

Middleware HostCheck(HostPolicy policy) {
  return [policy = std::move(policy)](Handler next) -> Handler {
    return [policy, next = std::move(next)](Request& req, ResponseWriter& w) {
      if (!hostAllowed(req.host, policy)) {
        plainText(w, 421, "421 misdirected request: unknown host\n");
        return;
      }
      next(req, w);
    };
  };
}

std::string urlOrigin(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string_view authority = url.substr(scheme + 3, end == std::string_view::npos ? end : end - scheme - 3);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return asciiLower(url.substr(0, scheme)) + "://" + asciiLower(authority);
}

std::string urlHost(std::string_view url) {
  std::string origin = urlOrigin(url);
  if (origin.empty()) return {};
  return hostName(std::string_view(origin).substr(origin.find("://") + 3));
}

bool sameOriginAllowed(const Request& req, const OriginPolicy& policy) {
  const std::string& m = req.method;
  if (m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE" && m != "QUERY") return true;
  if (req.headers.has("Sec-Fetch-Site")) {
    std::string site = asciiLower(trimLineSpace(req.headers.get("Sec-Fetch-Site")));
    return site == "same-origin" || site == "none";
  }
  if (!req.headers.has("Origin")) return true;
  std::string origin = asciiLower(trimLineSpace(req.headers.get("Origin")));
  std::string full = urlOrigin(origin);
  if (full.empty() || full != origin) return false;  // "null" and anything odd
  std::string authority = full.substr(full.find("://") + 3);
  if (!req.host.empty() && authority == asciiLower(trimLineSpace(req.host))) return true;
  for (const auto& o : policy.origins)
    if (!o.empty() && full == asciiLower(o)) return true;
  return false;
}

Middleware SameOrigin(OriginPolicy policy) {
  return [policy = std::move(policy)](Handler next) -> Handler {
    return [policy, next = std::move(next)](Request& req, ResponseWriter& w) {
      if (!sameOriginAllowed(req, policy)) {
        plainText(w, 403, "403 forbidden: cross-origin request\n");
        return;
      }
      next(req, w);
    };
  };
}

// ---- JSON nesting

namespace {

int queryHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded value of the query parameter "datastar", empty when absent.
std::string datastarParam(std::string_view query) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (!pair.starts_with("datastar=")) continue;
    std::string_view v = pair.substr(9);
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '+') {
        out += ' ';
      } else if (v[i] == '%' && i + 2 < v.size() && queryHexDigit(v[i + 1]) >= 0 && queryHexDigit(v[i + 2]) >= 0) {
        out += char(queryHexDigit(v[i + 1]) * 16 + queryHexDigit(v[i + 2]));
        i += 2;
      } else {
        out += v[i];
      }
    }
    return out;
  }
  return {};
}

}  // namespace

Handler JSONDepthLimit(Handler next) {
  return [next = std::move(next)](Request& req, ResponseWriter& w) {
    bool within = (!startsLikeJSONContainer(req.body) || jsonDepthWithin(req.body)) &&
                  (req.rawQuery.find("datastar=") == std::string::npos ||
                   jsonDepthWithin(datastarParam(req.rawQuery)));
    if (!within)
      return plainText(w, 400, fmt::format("Request nested too deeply (at most {} levels)\n", kMaxJSONDepth));
    next(req, w);
  };
}

Handler HeadAsGet(Handler next) {
  return [next = std::move(next)](Request& req, ResponseWriter& w) {
    if (req.method == "HEAD") req.method = "GET";
    next(req, w);
  };
}

}  // namespace movantra::http
