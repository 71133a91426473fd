/*
 * Fetches a JSON manifest over HTTP, compares its version with the running one and keeps the
 * outcome for readers on other threads. RunLoop drives it: Check calls Fetch, which passes the
 * body to DecodeManifest, and a successful result goes into the Cache. Errors travel back up as
 * return values and end as a log line in RunLoop. The Cache's mutex guards the one Result that the
 * loop writes and the readers copy.
 */
#include "updatecheck/updatecheck.hpp"

#include <charconv>
#include <mutex>

#include "core/curl_lazy.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "log/log.hpp"

namespace movantra::updatecheck {

// Returns a copy made under the shared lock, so a reader can use it while the loop stores the next
// result.
Result Cache::Get() const {
  std::shared_lock lock(mu_);
  return last_;
}

// Takes one snapshot through Get, so the flag and the version come from the same check.
std::optional<std::string> Cache::latestAvailable() const {
  auto r = Get();
  if (!r.Available) return std::nullopt;
  return r.LatestVersion;
}

void Cache::set(Result r) {
  std::unique_lock lock(mu_);
  last_ = std::move(r);
}

namespace {

// Drops a leading plus itself because std::from_chars does not accept one. The whole text must be
// consumed, so "3-beta" fails, as does a number too large for long long.
bool parsePart(std::string_view s, long long& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || (s.front() == '-' && s.size() == 1)) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// The manifest body is small; anything much larger is not a manifest.
constexpr size_t kMaxBody = 1 << 20;

struct Transfer {
  std::string body;
  const Context* ctx;
};

// The size is tested before appending, so body stays within 1,048,576 bytes. Returning 0 for a
// non-empty chunk makes libcurl stop with a write error, which Fetch reports as a failed get.
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * n > kMaxBody) return 0;
  t->body.append(data, size * n);
  return size * n;
}

// A non-zero return makes libcurl abort the transfer; this is how a cancelled context ends a
// running request.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->cancelled() ? 1 : 0;
}

// A missing key and a value of another type both give an empty string, so one odd field does not
// fail the manifest.
std::string str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<Version> ParseVersion(std::string_view text) {
  auto s = trimSpace(text);
  if (s.starts_with('v')) s.remove_prefix(1);
  Version v;
  long long* parts[] = {&v.Major, &v.Minor, &v.Patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = s.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    if (!parsePart(s.substr(0, dot), *parts[i])) return std::nullopt;
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  }
  return v;
}

// Compares numerically from major to patch, so 1.10.0 is newer than 1.9.5, which a text comparison
// would get wrong.
bool IsNewer(std::string_view current, std::string_view candidate) {
  auto c = ParseVersion(current), n = ParseVersion(candidate);
  if (!c || !n) return false;
  if (c->Major != n->Major) return n->Major > c->Major;
  if (c->Minor != n->Minor) return n->Minor > c->Minor;
  return n->Patch > c->Patch;
}

movantra::Result<Manifest> DecodeManifest(std::string_view body) {
  // The false argument turns exceptions off; a syntax error yields a discarded value, tested
  // below.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("update check: decode manifest: invalid JSON");
  Manifest m;
  m.Version = str(j, "version");
  m.Date = str(j, "date");
  if (auto t = j.find("targets"); t != j.end() && t->is_object())
    for (auto& [name, v] : t->items()) {
      if (!v.is_object()) continue;
      Target target{str(v, "file"), 0, str(v, "sha256")};
      // A size that is not a JSON integer, such as 12.5 or "12", leaves 0.
      if (auto sz = v.find("size"); sz != v.end() && sz->is_number_integer()) target.Size = sz->get<int64_t>();
      m.Targets.emplace_back(name, std::move(target));
    }
  if (auto c = j.find("changelog"); c != j.end() && c->is_array())
    for (auto& e : *c) {
      if (!e.is_object()) continue;
      ChangelogEntry entry{str(e, "version"), str(e, "date"), {}};
      if (auto items = e.find("items"); items != e.end() && items->is_array())
        for (auto& item : *items)
          if (item.is_string()) entry.Items.push_back(item.get<std::string>());
      m.Changelog.push_back(std::move(entry));
    }
  return m;
}

movantra::Result<Manifest> Fetch(const Context& ctx, const std::string& url) {
  static std::once_flag once;
  // Global libcurl set-up runs once per process, before the first handle is created, even if
  // several threads fetch.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) return fail("update check: no HTTP client");
  Transfer t{{}, &ctx};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  // Keeps libcurl from using signals for timeouts, since this runs on a background thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only while NOPROGRESS is 0; without this line cancelling
  // would not interrupt a transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // The status has to be read before cleanup frees the handle.
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return fail("update check: get {}: {}", url, curl_easy_strerror(rc));
  if (status != 200) return fail("update check: unexpected status {} from {}", status, url);
  return DecodeManifest(t.body);
}

// Notes are filtered against the running version, not the latest: running 1.4.0 with entries
// 1.5.0, 1.4.1 and 1.4.0 keeps the first two, in manifest order. A manifest version that does not
// parse counts as not newer.
movantra::Result<Result> Check(const Context& ctx, const std::string& url, const std::string& running) {
  if (!ParseVersion(running)) return Result{};
  auto m = MOVANTRA_TRY(Fetch(ctx, url));
  Result r;
  if (!IsNewer(running, m.Version)) return r;
  r.Available = true;
  r.LatestVersion = m.Version;
  for (auto& e : m.Changelog)
    if (IsNewer(running, e.Version)) r.Notes.push_back(std::move(e));
  return r;
}

// Takes its arguments by value because the loop may outlive the caller's objects when run on a
// detached thread.
void RunLoop(Context ctx, std::shared_ptr<Cache> cache, std::string url, std::string running, Duration period) {
  do {
    auto r = Check(ctx, url, running);
    // Tested before the error, so a request aborted by cancellation is not logged as a failure.
    if (ctx.cancelled()) return;
    if (!r) {
      log::Warn("update check failed", {{"error", r.error()}, {"url", url}});
      // In a do-while loop, continue jumps to the condition, so a failed check still waits a full
      // period before the next try.
      continue;
    }
    if (r->Available) log::Info("update available", {{"current", running}, {"latest", r->LatestVersion}});
    cache->set(std::move(*r));
  } while (!ctx.waitFor(period));
}

}  // namespace movantra::updatecheck
