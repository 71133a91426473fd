#include "roaddistance/roaddistance.hpp"

#include <mutex>
#include <sstream>

#include "core/curl_lazy.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/gojson.hpp"
#include "core/text.hpp"

namespace movantra::roaddistance {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The scheme of a URL in lower case, or none when it does not parse.
std::optional<std::string> schemeOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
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

struct Transfer {
  std::string body;
  size_t limit = 0;
  bool cut = false;  // more than limit bytes came; the rest was not read
  const Context* ctx = nullptr;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->limit - t->body.size();
  if (len > room) {
    t->body.append(data, room);
    t->cut = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, len);
  return len;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->cancelled() ? 1 : 0;
}

struct Easy {
  CURL* c = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (c) curl_easy_cleanup(c);
  }
};

}  // namespace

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
  for (size_t i = 0; i < points.size(); ++i)
    coords += fmt::format("{}{:.6f},{:.6f}", i ? ";" : "", points[i].Lng, points[i].Lat);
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
  curl_easy_setopt(e.c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.c, CURLOPT_TIMEOUT_MS, Client.timeoutMs);
  curl_easy_setopt(e.c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.c, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e.c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e.c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(e.c, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = curl_easy_perform(e.c);
  // A body cut at the limit is not a transport failure: it goes on to the
  // status check and fails to decode there.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.cut)) {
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
  if (code == "Ok" && found) return meters / 1000;
  return fail("routing: no route (code {})", gojson::quote(code));
}

}  // namespace movantra::roaddistance
