/*
 * Asks a routing service for the length of a route with one blocking curl GET. RouteDistanceKm
 * checks its input, builds the URL, runs the transfer and then judges the result in order:
 * transport, status, JSON. The curl callbacks share one Transfer with it: collect fills the body
 * up to the limit, progress polls the caller's context, and openPublicSocket checks addresses when
 * PublicOnly is set. Failures come back as errors that begin with "routing:".
 */
#include "roaddistance/roaddistance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>

#include "core/curl_lazy.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/gojson.hpp"
#include "core/text.hpp"

namespace movantra::roaddistance {
namespace {

// Must run before curl_easy_init, which would otherwise do the global set-up itself, and that is
// not thread-safe on every build. call_once makes concurrent first callers wait until it is done.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The scheme of a URL in lower case, or none when it does not parse.
std::optional<std::string> schemeOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  // The flag lets schemes curl does not support parse as well, so the caller's http/https check
  // decides about them. Text without a scheme fails here and gives none.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      out = scheme;
      curl_free(scheme);
    }
  }
  curl_url_cleanup(u);
  return out;
}

// State of one request, shared by RouteDistanceKm and the callbacks through a raw pointer; it must
// stay in place until curl_easy_perform returns.
struct Transfer {
  std::string body;
  size_t limit = 0;
  bool cut = false;  // more than limit bytes came; the rest was not read
  const Context* ctx = nullptr;
  bool refused = false;  // an address was not allowed
};

bool publicIPv4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) ||   // 0/8, "this network"
           in(0x7f000000, 8) ||   // loopback
           in(0x0a000000, 8) ||   // private
           in(0xac100000, 12) ||  // private
           in(0xc0a80000, 16) ||  // private
           in(0xa9fe0000, 16) ||  // link-local
           in(0x64400000, 10) ||  // shared address space
           in(0xe0000000, 4) ||   // multicast
           in(0xf0000000, 4));    // reserved and broadcast
}

// Opens the socket only for an allowed address; the refusal is noted.
curl_socket_t openPublicSocket(void* user, curlsocktype purpose, struct curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || !isPublicAddress(&addr->addr)) {
    t->refused = true;
    // Fails this address only; curl may go on to the next one the name resolves to.
    return CURL_SOCKET_BAD;
  }
  return ::socket(addr->family, addr->socktype, addr->protocol);
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Cannot wrap around, because body never grows beyond limit.
  size_t room = t->limit - t->body.size();
  if (len > room) {
    t->body.append(data, room);
    t->cut = true;
    // Any count other than len makes curl end with CURLE_WRITE_ERROR; cut tells this case from
    // other write errors.
    return 0;  // stops the transfer
  }
  t->body.append(data, len);
  return len;
}

// A non-zero return makes curl abort the transfer; this is how a cancelled context ends a running
// request.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->cancelled() ? 1 : 0;
}

// Owns the handle and the header list. curl does not copy the list, so it must live until the
// transfer is over. Do not copy an Easy: both copies would free the same pointers.
struct Easy {
  CURL* c = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (c) curl_easy_cleanup(c);
  }
};

}  // namespace

bool isPublicAddress(const sockaddr* sa) {
  if (!sa) return false;
  if (sa->sa_family == AF_INET) {
    sockaddr_in v4;
    // Copied out rather than cast, which avoids alignment and aliasing trouble; the caller must
    // supply a full sockaddr_in for AF_INET.
    std::memcpy(&v4, sa, sizeof v4);
    return publicIPv4(ntohl(v4.sin_addr.s_addr));
  }
  if (sa->sa_family != AF_INET6) return false;
  sockaddr_in6 v6;
  std::memcpy(&v6, sa, sizeof v6);
  const unsigned char* b = v6.sin6_addr.s6_addr;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr unsigned char kZero[12] = {};
  if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kZero, 12) == 0) {
    // IPv4-mapped, and the old IPv4-compatible form (:: and ::1 among them).
    std::uint32_t a = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15];
    return publicIPv4(a);
  }
  if (b[0] == 0xff) return false;                     // multicast
  // The mask drops the lowest bit, so fc and fd both match.
  if ((b[0] & 0xfe) == 0xfc) return false;            // unique local
  // Only the top two bits of the second byte count: fe80 to febf match here, fec0 to feff on the
  // next line.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // site-local
  return true;
}

Provider New(std::string_view baseURL, std::string_view key) {
  return Provider{.BaseURL = std::string(trimSpace(baseURL)), .APIKey = std::string(trimSpace(key)), .Client = {}};
}

Result<double> Provider::RouteDistanceKm(const Context& ctx, const std::vector<model::LatLng>& points) const {
  if (BaseURL.empty()) return fail("routing: provider not configured");
  if (points.size() < 2) return fail("routing: need at least two points, got {}", points.size());
  auto scheme = schemeOf(BaseURL);
  if (!scheme || (*scheme != "http" && *scheme != "https"))
    return fail("routing: invalid base URL {}", gojson::quote(BaseURL));

  std::string coords;
  // Longitude comes first, as the route API expects: Lat 47.05, Lng 8.3 becomes
  // "8.300000,47.050000". fmt writes a decimal point whatever the locale, which matters because
  // the comma separates the two values.
  for (size_t i = 0; i < points.size(); ++i)
    coords += fmt::format("{}{:.6f},{:.6f}", i ? ";" : "", points[i].Lng, points[i].Lat);
  // Trailing slashes go, so that the path does not begin with a double slash.
  std::string base = BaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/route/v1/driving/" + coords + "?overview=false";

  globalInit();
  Easy e;
  if (!e.c) return fail("routing: build request: cannot create a transfer");
  Transfer t{.limit = Client.maxBody, .ctx = &ctx};
  // curl's own Accept header goes; the bearer key is the only header of ours.
  e.headers = curl_slist_append(e.headers, "Accept:");
  std::string auth;
  if (!APIKey.empty()) {
    auth = "Authorization: Bearer " + APIKey;
    e.headers = curl_slist_append(e.headers, auth.c_str());
  }
  if (curl_easy_setopt(e.c, CURLOPT_URL, url.c_str()) != CURLE_OK) return fail("routing: build request: invalid URL");
  curl_easy_setopt(e.c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e.c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect answer therefore ends in the status check as an error, for example "status 302".
  curl_easy_setopt(e.c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.c, CURLOPT_TIMEOUT_MS, Client.timeoutMs);
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(e.c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.c, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e.c, CURLOPT_WRITEDATA, &t);
  // curl calls the progress function only when NOPROGRESS is off.
  curl_easy_setopt(e.c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(e.c, CURLOPT_XFERINFODATA, &t);
  if (PublicOnly) {
    // An empty string turns off proxies from the environment too. Through a proxy the socket
    // callback would see the proxy's address instead of the service's.
    curl_easy_setopt(e.c, CURLOPT_PROXY, "");
    curl_easy_setopt(e.c, CURLOPT_OPENSOCKETFUNCTION, openPublicSocket);
    curl_easy_setopt(e.c, CURLOPT_OPENSOCKETDATA, &t);
  }
  CURLcode rc = curl_easy_perform(e.c);
  // A refusal counts only when the transfer failed: if one address was refused and another
  // connected, the answer is used.
  if (t.refused && rc != CURLE_OK) return fail("routing: address not allowed");
  // A body cut at the limit is not a transport failure: it goes on to the
  // status check and fails to decode there.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.cut)) {
    // An abort by progress arrives as an ordinary curl error, so the context is asked in order to
    // name the real cause.
    if (ctx.cancelled()) return fail("routing: request: context canceled");
    return fail("routing: request: {}", curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(e.c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return fail("routing: status {}", status);

  // The first JSON value of the body; what follows it is not read.
  nlohmann::json doc;
  try {
    std::istringstream in(t.body);
    in >> doc;
  } catch (const nlohmann::json::exception& ex) {
    return fail("routing: decode: {}", ex.what());
  }
  std::string code;
  // A missing or non-string code stays empty and ends in the "no route" error below.
  if (auto c = doc.find("code"); doc.is_object() && c != doc.end() && c->is_string()) code = c->get<std::string>();
  double meters = 0;
  bool found = false;
  if (doc.is_object()) {
    if (auto r = doc.find("routes"); r != doc.end() && r->is_array() && !r->empty()) {
      const auto& first = r->front();
      if (first.is_object())
        if (auto d = first.find("distance"); d != first.end() && d->is_number()) meters = d->get<double>();
      found = true;
    }
  }
  // The service answers in metres: 12345 becomes 12.345 km.
  if (code == "Ok" && found) return meters / 1000;
  return fail("routing: no route (code {})", gojson::quote(code));
}

}  // namespace movantra::roaddistance
