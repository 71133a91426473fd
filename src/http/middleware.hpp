#pragma once
// The request bookkeeping of the outer chain (real client address, request
// id, access log) and the two request guards of a local server (Host check
// against DNS rebinding, same-origin check on state-changing requests).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonread.hpp"
#include "http/http.hpp"

namespace movantra::http {

// ---- addresses

// The host part of "ip:port" or "[ip]:port"; the whole text when it does not
// split that way (so a bare IPv6 address stays whole).
std::string hostOfAddr(std::string_view addr);
// The canonical text of an IP address, or empty when text is none.
std::string canonicalIP(std::string_view text);
bool isLoopbackIP(std::string_view text);

// When the peer is on loopback and "X-Real-IP" holds an IP address, the
// request's remote address becomes that address (canonical, no port).
// "X-Forwarded-For" and the like are never read.
Handler RealIP(Handler next);

// Serves HEAD through the GET route of the path (the server sends no body).
Handler HeadAsGet(Handler next);
// The "ip:port" of the connection's peer: the remote address as it was
// before RealIP replaced it, else the request's remote address.
std::string peerAddr(const Request& req);
// Whether the client reached this server over TLS: the connection itself,
// or a proxy on loopback that says "X-Forwarded-Proto: https". The header
// of any other peer counts for nothing.
bool cameOverTLS(const Request& req);

// ---- script nonce

// 128 random bits in standard base64: the nonce of one response's scripts.
std::string newScriptNonce();
// The nonce the response's policy names, kept in the request; the page
// writers put it on each <script> they write. Empty when none was set.
void setScriptNonce(Request& req, std::string nonce);
std::string scriptNonce(const Request& req);

// ---- request id

// A client's "X-Request-Id" is kept when it has 1 to 200 characters from
// letters, digits and "-._~:/+=@"; otherwise the request gets a new id of
// the form host/XXXXXXXXXX-000001.
Handler AssignRequestID(Handler next);
// Sets the response header "X-Request-Id" to the request's id.
Handler PropagateID(Handler next);
// The request's id, empty when none was assigned.
std::string requestID(const Request& req);
std::string newRequestID();
bool acceptableRequestID(std::string_view id);

// ---- access log

// One per logged request, kept in the request context for the recovery.
class AccessEntry {
 public:
  virtual ~AccessEntry() = default;
  // Logs "request" with method, path, status, bytes, duration_ms, remote.
  virtual void write(int status, std::uint64_t bytes, Duration elapsed) = 0;
  // Logs ERROR "request panic" with the panic value (and stack when known).
  virtual void panic(std::string_view value, std::string_view stack) = 0;
};
// The request's entry (one that logs nothing on "/health" and "/ready"), or
// null outside the access log.
std::shared_ptr<AccessEntry> accessEntry(const Request& req);
// One record per request except "/health" and "/ready": ERROR from 500,
// WARN from 400, INFO otherwise; status 0 when the handler wrote nothing.
Handler AccessLog(Handler next);

// Request id, request-id echo and access log, outermost first.
Handler Wrap(Handler next);

// ---- guards

struct HostPolicy {
  // Host names besides loopback that the server answers to (lower case,
  // without port), e.g. the host of the public base URL.
  std::vector<std::string> hosts;
  // Any IP address as Host (for a listener on every interface, reached by
  // address from the local network); a rebinding attack needs a name.
  bool allowIPLiterals = false;
};
// True when the Host header names localhost, a loopback address (any port),
// or an allowed host. An absent Host is let through (no browser omits it).
bool hostAllowed(std::string_view hostHeader, const HostPolicy& policy);
// Refuses other Hosts with 421 and a short text.
Middleware HostCheck(HostPolicy policy);

// Lower-case host of a URL ("https://Garage.example.ch:8443/x" ->
// "garage.example.ch"); empty when there is none.
std::string urlHost(std::string_view url);
// Lower-case origin of a URL ("https://garage.example.ch:8443"); empty when
// there is none.
std::string urlOrigin(std::string_view url);

struct OriginPolicy {
  // Origins besides the request's own Host that may send state-changing
  // requests (the public base URL's origin), lower case.
  std::vector<std::string> origins;
};
// For POST, PUT, PATCH, DELETE and QUERY (previews may send data out): with "Sec-Fetch-Site", only
// "same-origin" and "none" pass; otherwise with "Origin", only an origin
// whose host[:port] is the request's Host or one of the policy's origins
// passes; a request with neither header (not from a browser) passes.
bool sameOriginAllowed(const Request& req, const OriginPolicy& policy);
// Refuses cross-origin state-changing requests with 403 and a short text.
Middleware SameOrigin(OriginPolicy policy);

// ---- JSON nesting

// The bound and the check of core/jsonread.hpp, which every reader of a
// request's JSON uses as well.
using movantra::jsonDepthWithin;
using movantra::kMaxJSONDepth;
// Refuses with 400 and a short text, before any handler reads it, a request
// whose body or "datastar" query parameter nests deeper than kMaxJSONDepth.
// A body is checked when the JSON parser would read it as an array or object
// (its first character after a byte-order mark and white space opens one),
// whatever its content type says: the routes parse what they get.
Handler JSONDepthLimit(Handler next);

}  // namespace movantra::http
