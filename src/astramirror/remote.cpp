#include "astramirror/remote.hpp"

#include "core/curl_lazy.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text.hpp"

namespace movantra::astramirror {
namespace {

using namespace std::chrono;

// Listings nest a few levels; anything deeper is not a listing we follow.
constexpr int kMaxWalkDepth = 16;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// True when path is prefix itself or lies below it.
bool atOrBelow(std::string_view path, std::string_view prefix) {
  if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return path == prefix || (startsWith(path, prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path segment; nullopt for a malformed escape.
std::optional<std::string> unescapePath(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The address form of an archive path: each segment percent-encoded (a
// blank, "#", "%", "?" and every byte outside ASCII), the slashes between
// segments kept. Archive paths are stored decoded.
std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/!$&'()*+,;=:@").find(ch) != std::string_view::npos;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A name from a listing may become one element of an archive path only
// when it cannot leave its folder.
bool safeName(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  return n.find('/') == std::string_view::npos && n.find('\\') == std::string_view::npos &&
         n.find('\0') == std::string_view::npos;
}

struct Captured {
  std::string lastModified;
  std::string etag;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Captured*>(user);
  std::string_view line(data, size * n);
  if (startsWith(line, "HTTP/")) {
    *c = {};  // a new response (after a redirect) starts over
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name(line.substr(0, colon));
  for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  std::string_view value = trimSpace(line.substr(colon + 1));
  if (name == "last-modified") c->lastModified = std::string(value);
  else if (name == "etag") c->etag = std::string(value);
  return size * n;
}

struct Sink {
  const std::function<bool(const char*, size_t)>* fn;
};

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Remote*>(user)->cancel.cancelled() ? 1 : 0;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  return (*s->fn)(data, size * n) ? size * n : 0;
}

void curlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request; the status, or the transport error.
Result<long> perform(const Remote& r, const std::string& address, bool head, Captured* headers,
                     const std::function<bool(const char*, size_t)>* body, int64_t* declared) {
  curlGlobal();
  CURL* h = curl_easy_init();
  if (!h) return fail("curl: cannot start a transfer");
  std::string ua = r.userAgent();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, ua.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(duration_cast<milliseconds>(r.timeout).count()));
  if (head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  Captured ignored;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, headers ? headers : &ignored);
  std::function<bool(const char*, size_t)> discard = [](const char*, size_t) { return true; };
  Sink sink{body ? body : &discard};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<Remote*>(&r));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (declared) {
    curl_off_t len = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    *declared = int64_t(len);
  }
  curl_easy_cleanup(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK && r.cancel.cancelled()) return failKind("interrupted", "interrupted");
  if (rc != CURLE_OK) return fail("{} {}: {}", head ? "HEAD" : "GET", address, curl_easy_strerror(rc));
  return status;
}

}  // namespace

std::string joinPath(std::string_view a, std::string_view b) {
  std::vector<std::string_view> parts;
  for (std::string_view s : {a, b}) {
    size_t i = 0;
    while (i <= s.size()) {
      size_t j = s.find('/', i);
      if (j == std::string_view::npos) j = s.size();
      std::string_view el = s.substr(i, j - i);
      if (el == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!el.empty() && el != ".") {
        parts.push_back(el);
      }
      i = j + 1;
    }
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

Clock::time_point targaFreeze() { return sys_days(year(2027) / January / 1); }

std::vector<Source> defaultSources(const Remote& remote) {
  const std::string targa = "2000-Typengenehmigungen_TG_TARGA";
  const std::string best = "1000-Fahrzeuge_IVZ/1300-Fahrzeugbestaende/1320-Datensaetze_monatlich/1323-Vorjahrsdaten";
  std::vector<Source> s;
  auto add = [&](std::string path, Policy p, int keep, std::string why) -> Source& {
    Source src;
    src.Path = std::move(path);
    src.policy = p;
    src.Keep = keep;
    src.Why = std::move(why);
    s.push_back(std::move(src));
    return s.back();
  };
  add("1000-Fahrzeuge_IVZ/1100-Halterwechsel", Policy::Track, 0, "ownership changes");
  add("1000-Fahrzeuge_IVZ/1200-Neuzulassungen", Policy::Track, 0, "new registrations; registration curve");
  auto& census = add("1000-Fahrzeuge_IVZ/1300-Fahrzeugbestaende", Policy::Track, -1,
                     "census; read by the rarity build. The yearly archive is left out except the two endpoints "
                     "that are read");
  census.Exclude = {best};
  census.Except = {best + "/BEST_ARCHIV-20110101.txt", best + "/BEST-20260101.txt"};
  add("1000-Fahrzeuge_IVZ/1400-Vertragspflichtige_Datensaetze", Policy::Track, 0,
      "contract-only tier by its name; a 403 here is expected, not a failure")
      .Optional = true;
  add("1000-Fahrzeuge_IVZ/1500-Gebrauchtimporte", Policy::Track, 0, "used imports");
  add("1000-Fahrzeuge_IVZ/1700-Analysen", Policy::Track, 0, "prepared analyses");
  add(targa + "/2100-Dokumentation_und_Uebersichtstabelle", Policy::Track, 0, "schema docs and the overall list")
      .FreezeAfter = targaFreeze();
  add(targa + "/2200-Basisdaten_TG_ab_1995", Policy::Track, 0, "named for deletion; the modern type-approval files")
      .FreezeAfter = targaFreeze();
  add(targa + "/2300-Basisdaten_TG_1985-1995", Policy::Static, 0, "youngtimer epoch; static since 2024")
      .FreezeAfter = targaFreeze();
  add(targa + "/2500-Basetables_fuer_Entwickler", Policy::Track, 0, "named for deletion; mirrored before it goes")
      .FreezeAfter = targaFreeze();
  add("3000-eDatenblatt", Policy::Track, -1, "per-vehicle certificate datasets");
  add("4000-Typengenehmigungen_TAS/4200-json-Files-zip", Policy::Track, -1,
      "per-approval JSON, bundled; the loose form is 227k files of identical content");
  add("4000-Typengenehmigungen_TAS/4300-Datensaetze", Policy::Track, -1, "the successor's bulk datasets; monthly");
  add("5000-Newsletter", Policy::Track, 0, "the office's own change log");
  auto& eu = add("9000-EU-OBFCM", Policy::Track, 0, "real-world consumption; CC BY 4.0, JRC/EEA. Pinned release");
  eu.BaseURL = remote.euBase;
  eu.Files = {"obfcm_M1_2021_2023_concatenated_unique_vehicles.csv", "obfcm_M1_2021_2023_table_description.xlsx"};
  return s;
}

std::vector<Source> Remote::sources() const { return table ? table(*this) : defaultSources(*this); }

std::string Remote::userAgent() const {
  return "movantra-astra-mirror/1.0 (+opendata archival; contact " + contact + ")";
}

void Remote::throttle() {
  if (throttleDelay <= Duration::zero()) return;
  auto now = Clock::now();
  auto n = duration_cast<nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000 % 1000;
  double factor = 0.5 + double(n) / 1000.0;
  auto wait = nanoseconds(int64_t(double(duration_cast<nanoseconds>(throttleDelay).count()) * factor));
  auto target = lastRequest + duration_cast<Clock::duration>(wait);
  if (lastRequest != Clock::time_point{} && target > now) cancel.waitFor(target - now);
  lastRequest = Clock::now();
}

std::pair<std::vector<std::string>, std::vector<std::string>> parseListing(std::string_view html) {
  static const RE2 href(R"re((?i)<a\s+href="([^"?][^"]*)")re");
  std::vector<std::string> files, dirs;
  re2::StringPiece input(html.data(), html.size());
  std::string link;
  while (RE2::FindAndConsume(&input, href, &link)) {
    if (startsWith(link, "/") || link.find("://") != std::string::npos || link == "../") continue;
    std::string name = unescapePath(link).value_or(link);
    bool dir = !name.empty() && name.back() == '/';
    if (dir) name.pop_back();
    if (!safeName(name)) continue;
    (dir ? dirs : files).push_back(std::move(name));
  }
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  return {files, dirs};
}

Result<std::pair<std::vector<std::string>, std::vector<std::string>>> Remote::listDir(const std::string& address) {
  throttle();
  std::string body;
  std::function<bool(const char*, size_t)> sink = [&](const char* d, size_t n) {
    if (body.size() + n > (size_t(64) << 20)) return false;  // a listing page is never this large
    body.append(d, n);
    return true;
  };
  auto status = MOVANTRA_TRY(perform(*this, address, false, nullptr, &sink, nullptr));
  if (status != 200) return fail("list {}: HTTP {}", address, status);
  return parseListing(body);
}

Result<void> Remote::walk(const std::string& dir, std::vector<std::string>& out, int depth) {
  if (depth > kMaxWalkDepth) return fail("list {}: more than {} folders deep", dir, kMaxWalkDepth);
  auto page = MOVANTRA_TRY(listDir(base + "/" + escapePath(dir) + "/"));
  for (const auto& f : page.first) out.push_back(joinPath(dir, f));
  for (const auto& d : page.second)
    if (auto r = walk(joinPath(dir, d), out, depth + 1); !r) return r;
  return ok();
}

Result<HeadInfo> Remote::headFile(std::string_view archivePath, const Source& src) {
  throttle();
  Captured headers;
  HeadInfo info;
  auto status = MOVANTRA_TRY(perform(*this, src.url(*this, archivePath), true, &headers, nullptr, &info.size));
  if (status != 200) return fail("HEAD {}: HTTP {}", archivePath, status);
  info.lastModified = headers.lastModified;
  info.etag = headers.etag;
  return info;
}

Result<long> Remote::getStream(const std::string& address, const std::function<bool(const char*, size_t)>& sink) {
  throttle();
  return perform(*this, address, false, nullptr, &sink, nullptr);
}

std::string Source::url(const Remote& remote, std::string_view archivePath) const {
  if (BaseURL.empty()) return remote.base + "/" + escapePath(archivePath);
  std::string_view rest = archivePath;
  std::string prefix = Path + "/";
  if (startsWith(rest, prefix)) rest.remove_prefix(prefix.size());
  std::string_view baseURL = BaseURL;
  if (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  return std::string(baseURL) + "/" + escapePath(rest);
}

Result<std::vector<std::string>> Source::list(Remote& remote) const {
  if (!Files.empty()) {
    std::vector<std::string> out;
    for (const auto& f : Files) out.push_back(joinPath(Path, f));
    std::sort(out.begin(), out.end());
    return out;
  }
  if (!BaseURL.empty()) return fail("{}: an external source must list its Files", Path);
  std::vector<std::string> out;
  MOVANTRA_TRY(remote.walk(Path, out));
  return out;
}

bool Source::keepsPath(std::string_view archivePath) const {
  for (const auto& e : Except)
    if (archivePath == e) return true;
  for (const auto& e : Exclude)
    if (atOrBelow(archivePath, e)) return false;
  return true;
}

std::vector<std::string> Source::filter(const std::vector<std::string>& paths) const {
  if (Exclude.empty()) return paths;
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (keepsPath(p)) out.push_back(p);
  return out;
}

int Source::generations() const { return Keep == 0 ? 1 : Keep < 0 ? 0 : Keep; }

bool Source::frozen(Clock::time_point t) const { return FreezeAfter != Clock::time_point{} && t >= FreezeAfter; }

bool Mirrors(const Remote& remote, std::string_view archivePath) {
  for (const auto& s : remote.sources())
    if (atOrBelow(archivePath, s.Path)) return s.keepsPath(archivePath);
  return false;
}

bool selected(const std::vector<std::string>& prefixes, const Source& src) {
  if (prefixes.empty()) return true;
  for (const auto& p : prefixes)
    if (p == src.Path || atOrBelow(src.Path, p)) return true;
  return false;
}

std::pair<Source, bool> sourceFor(const Remote& remote, std::string_view archivePath) {
  for (auto& s : remote.sources())
    if (startsWith(archivePath, s.Path + "/")) return {s, true};
  return {Source{}, false};
}

std::pair<std::map<std::string, PlanEntry>, std::optional<Error>> Plan(Remote& remote, Clock::time_point now) {
  std::map<std::string, PlanEntry> plan;
  for (const auto& src : remote.sources()) {
    if (remote.cancel.cancelled()) return {plan, Error("interrupted", "interrupted")};
    if (src.frozen(now)) {
      log::Info("frozen, would not fetch", {{"path", src.Path}});
      continue;
    }
    auto listed = src.list(remote);
    if (!listed) {
      if (!src.Optional) return {plan, wrap(listed.error(), src.Path)};
      log::Warn("optional subtree unavailable", {{"path", src.Path}, {"err", listed.error()}});
      continue;
    }
    auto files = src.filter(*listed);
    PlanEntry e;
    e.Files = int64_t(files.size());
    for (const auto& f : files) {
      if (remote.cancel.cancelled()) return {plan, Error("interrupted", "interrupted")};
      auto head = remote.headFile(f, src);
      if (!head) {
        log::Warn("could not size", {{"path", f}, {"err", head.error()}});
        continue;
      }
      if (head->size > 0) e.Bytes += head->size;
    }
    plan[src.Path] = e;
    log::Info("planned", {{"path", src.Path}, {"files", e.Files}, {"GB", double(e.Bytes) / double(1LL << 30)}});
  }
  return {plan, std::nullopt};
}

}  // namespace movantra::astramirror
