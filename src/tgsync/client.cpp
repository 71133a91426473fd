/*
 * Performs one blocking GET at a time on a reused libcurl handle. get sets the options afresh and
 * starts the transfer; while it runs, libcurl calls the three callbacks, which share one Transfer
 * on the stack of get: the status line is kept there, body chunks go on to the sink, and the
 * progress call watches the run's context. Because the handle is shared between calls, one Client
 * must not run two transfers at the same time.
 */
#include "tgsync/client.hpp"

#include <mutex>

#include <fmt/format.h>

#include "http/http.hpp"

namespace movantra::tgsync {

namespace {

void tgsyncCurlGlobal() {
  // libcurl wants its global set-up done before a handle is made; call_once covers clients
  // constructed on several threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* h = nullptr;
  const RunContext* run = nullptr;
  const Client::Sink* sink = nullptr;
  std::string statusLine;  // reason text of the last status line
  bool stoppedBySink = false;
};

size_t onStatusHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Each answer in a redirect chain brings its own status line, so the last one wins.
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // "HTTP/1.1 404 Not Found": the reason after the code.
    auto sp = line.find(' ');
    // An HTTP/2 line carries no reason, which leaves the text empty for get to fill.
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    t->statusLine = sp2 == std::string_view::npos ? std::string() : std::string(line.substr(sp2 + 1));
  }
  return size * n;
}

size_t onBodyChunk(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
  if (!(*t->sink)(status, std::string_view(data, size * n))) {
    t->stoppedBySink = true;
    // Fewer bytes than offered makes libcurl end with CURLE_WRITE_ERROR; the flag lets get tell
    // this from a real failure.
    return 0;
  }
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->run->done() ? 1 : 0;
}

}  // namespace

bool RunContext::done() const { return ctx.cancelled() || (deadline && Clock::now() >= *deadline); }

std::string RunContext::err() const {
  // Tested first, so a run both cancelled and late reports the deadline.
  if (deadline && Clock::now() >= *deadline) return "context deadline exceeded";
  if (ctx.cancelled()) return "context canceled";
  return "";
}

Client::Client(std::string contact, Duration perRequest)
    : ua_("movantra-tgsync/1.0 (+opendata inspection; contact " + contact + ")"), perRequest_(perRequest) {
  tgsyncCurlGlobal();
  h_ = curl_easy_init();
}

Client::~Client() {
  if (h_) curl_easy_cleanup(h_);
}

Result<Response> Client::get(const RunContext& run, const std::string& url, const std::vector<std::string>& headers,
                             const Sink& sink) {
  if (!h_) return fail("curl: cannot start a transfer");
  if (run.done()) return fail("GET {}: {}", url, run.err());
  // Clears the pointers to the previous call's Transfer and header list; open connections are kept
  // for reuse.
  curl_easy_reset(h_);
  Transfer t{h_, &run, &sink, {}, false};
  curl_slist* list = nullptr;
  for (const auto& hd : headers) list = curl_slist_append(list, hd.c_str());
  using namespace std::chrono;
  curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h_, CURLOPT_USERAGENT, ua_.c_str());
  curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h_, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, long(duration_cast<milliseconds>(perRequest_).count()));
  curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, onStatusHeader);
  curl_easy_setopt(h_, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, onBodyChunk);
  curl_easy_setopt(h_, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only when this is 0.
  curl_easy_setopt(h_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h_, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h_, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = curl_easy_perform(h_);
  curl_slist_free_all(list);
  Response r;
  curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &r.status);
  // A per-request timeout or network error that comes when the run is already over is reported as
  // the end of the run.
  if (rc == CURLE_ABORTED_BY_CALLBACK || (rc != CURLE_OK && run.done()))
    return fail("GET {}: {}", url, run.err().empty() ? "context canceled" : run.err());
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stoppedBySink))
    return fail("GET {}: {}", url, curl_easy_strerror(rc));
  std::string reason = t.statusLine;
  if (reason.empty()) reason = std::string(http::statusText(int(r.status)));
  r.statusText = reason.empty() ? std::to_string(r.status) : fmt::format("{} {}", r.status, reason);
  return r;
}

}  // namespace movantra::tgsync
