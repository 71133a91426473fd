// The embedded front-end files: "/static/..." with ETags and "/sw.js".
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "embed/embed.hpp"
#include "core/text.hpp"
#include "edge/edge.hpp"

namespace movantra::edge {

namespace {

constexpr std::string_view kRoot = "static/";

// Only the first 8 digest bytes are used, each written as two lower-case hex digits, so a byte of
// 10 gives "0a" and the result has a fixed width.
std::string sha256Prefix(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < 8 && i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// The static root: file path below "static/" -> content and ETag
// ("\"<first 16 hex digits of its SHA-256>\""). A tag is computed when its
// file is first asked for: hashing every file at start would cost the start
// a pass over some megabytes it may never serve.
struct Tree {
  // An Entry holds a view and no copy of the bytes, so the data handed to StaticAssets must
  // outlive the handlers. Its once_flag can be neither copied nor moved, which is why entries are
  // built in place inside the map.
  struct Entry {
    explicit Entry(std::string_view d) : data(d) {}
    std::string_view data;
    const std::string& etag() const {
      // Handlers may ask for the same tag at once: call_once lets one of them hash while the
      // others wait. The members are mutable because the Tree is shared as const.
      std::call_once(once_, [this] { etag_ = fmt::format("\"{}\"", sha256Prefix(data)); });
      return etag_;
    }

   private:
    mutable std::once_flag once_;
    mutable std::string etag_;
  };
  // std::less<> allows lookups by string_view without building a string. Map nodes don't move, so
  // a pointer from find stays valid as long as the tree.
  std::map<std::string, Entry, std::less<>> files;

  explicit Tree(std::span<const embed::File> all) {
    // Names outside "static/" are skipped, and of two equal names try_emplace keeps the first.
    for (const auto& f : all)
      if (f.name.starts_with(kRoot)) files.try_emplace(std::string(f.name.substr(kRoot.size())), f.data);
  }
  const Entry* find(std::string_view rel) const {
    auto it = files.find(rel);
    return it == files.end() ? nullptr : &it->second;
  }
  // There are no directory entries, so a directory is known by its contents: for "css" the first
  // key not below "css/" might be "css/app.css", which starts with "css/" and proves it. The empty
  // path is the root and counts as a directory too.
  bool isDirectory(std::string_view rel) const {
    if (rel.empty() || rel.ends_with('/')) return true;
    std::string dir = std::string(rel) + "/";
    auto it = files.lower_bound(dir);
    return it != files.end() && it->first.starts_with(dir);
  }
};

// If-None-Match against etag: a list of tags compared weakly, or "*".
bool noneMatch(std::string_view header, std::string_view etag) {
  // Without a tag there is nothing to compare, so not even "*" matches.
  if (etag.empty()) return false;
  auto strip = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  size_t start = 0;
  // The bound is inclusive so that an empty piece after a last comma ends the loop normally; empty
  // pieces match nothing. For the tag "ab", the header W/"x", W/"ab" matches on its second piece,
  // since the W/ is dropped from both sides.
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    std::string_view tag = trimBlank(
        header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (tag == "*" || (!tag.empty() && strip(tag) == strip(etag))) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

std::optional<std::uint64_t> parseNumber(std::string_view s) {
  // 18 digits fit in 64 bits, so the sum below can't overflow. Signs, spaces and longer numbers
  // give nullopt, which the caller treats as an invalid range.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// Serves one embedded file: content type, 304 on a matching If-None-Match,
// one byte range, 404 for a missing file or a directory (no listings).
void serveFile(const Tree& tree, http::Request& req, http::ResponseWriter& w, std::string_view rel,
               std::string_view etag, std::string_view contentType = {}) {
  const Tree::Entry* entry = tree.isDirectory(rel) ? nullptr : tree.find(rel);
  if (!entry) return http::notFound(req, w);
  const std::string_view* data = &entry->data;
  bool readMethod = req.method == "GET" || req.method == "HEAD";
  // This runs before the range is looked at, so a client whose copy is current gets a 304 even
  // when it also sent Range.
  if (readMethod && req.headers.has("If-None-Match") && noneMatch(req.headers.get("If-None-Match"), etag)) {
    // A 304 has no body to describe. The ETag and Cache-Control that the caller has already set
    // stay on the answer.
    w.header().remove("Content-Type");
    w.writeHeader(304);
    return;
  }
  w.header().set("Content-Type", contentType.empty() ? contentTypeFor(rel) : std::string(contentType));
  w.header().set("Accept-Ranges", "bytes");
  std::string range = req.headers.get("Range");
  std::string ifRange = req.headers.get("If-Range");
  // Other units, lists of several ranges and other methods fall through to the whole file with
  // 200. If-Range must equal the tag exactly: a weak tag or a date also leads to the full answer,
  // so parts of two versions are not joined.
  if (readMethod && range.starts_with("bytes=") && range.find(',') == std::string::npos &&
      (ifRange.empty() || ifRange == etag)) {
    std::string_view byteRange = trimBlank(std::string_view(range).substr(6));
    auto dash = byteRange.find('-');
    std::uint64_t size = data->size(), first = 0, last = 0;
    // An empty file has no byte to serve, so each range on it ends in 416. This check also keeps
    // size - 1 below from wrapping around at zero.
    bool okRange = dash != std::string_view::npos && size > 0;
    if (okRange) {
      auto a = trimBlank(byteRange.substr(0, dash)), b = trimBlank(byteRange.substr(dash + 1));
      if (a.empty()) {  // the last n bytes
        auto n = parseNumber(b);
        okRange = n && *n > 0;
        // With 1000 bytes, "-200" gives 800 to 999; "-5000" asks for more than there is and gives
        // 0 to 999.
        if (okRange) first = *n >= size ? 0 : size - *n, last = size - 1;
      } else {
        auto x = parseNumber(a);
        auto y = b.empty() ? std::optional<std::uint64_t>(size - 1) : parseNumber(b);
        // With 1000 bytes, "950-2000" is cut to 950 to 999, and "950-" gives the same. "1000-"
        // starts past the end and "5-2" runs backwards, so both are refused.
        okRange = x && y && *x <= *y && *x < size;
        if (okRange) first = *x, last = std::min(*y, size - 1);
      }
    }
    if (!okRange) {
      w.header().set("Content-Range", fmt::format("bytes */{}", size));
      http::plainText(w, 416, "invalid range\n");
      return;
    }
    w.header().set("Content-Range", fmt::format("bytes {}-{}/{}", first, last, size));
    w.writeHeader(206);
    // Both ends are inclusive, hence the + 1: 0 to 99 is 100 bytes.
    w.write(data->substr(first, last - first + 1));
    return;
  }
  w.writeHeader(200);
  w.write(*data);
}

}  // namespace

std::string contentTypeFor(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"avif", "image/avif"},
      {"css", "text/css; charset=utf-8"},
      {"gif", "image/gif"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "text/xml; charset=utf-8"},
  };
  auto slash = name.rfind('/');
  // Only the last path segment is searched for a dot, so "v1.2/readme" has no extension. The last
  // dot counts: "app.js.map" is looked up as "map".
  auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(base.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

StaticHandlers StaticAssets() { return StaticAssets(embed::WithPrefix(kRoot)); }

StaticHandlers StaticAssets(std::span<const embed::File> files) {
  // Both handlers share ownership of one tree, which lives until the last of them is gone.
  auto tree = std::make_shared<const Tree>(files);
  StaticHandlers h;
  h.files = [tree](http::Request& req, http::ResponseWriter& w) {
    std::string_view rel = req.path;
    // A path without the prefix is looked up as it stands, and "/static/" itself becomes the empty
    // path, which serveFile answers with 404.
    if (rel.size() > 7 && rel.starts_with("/static/")) rel.remove_prefix(8);
    std::string_view etag;
    if (auto* e = tree->find(rel)) {
      etag = e->etag();
      // Set before serveFile so that 200, 206, 304 and 416 answers all carry the tag.
      w.header().set("ETag", std::string(etag));
    }
    // "no-cache" lets a browser store the file but makes it ask again before each use; the tag
    // then turns an unchanged file into a short 304.
    w.header().set("Cache-Control", "no-cache");
    serveFile(*tree, req, w, rel, etag);
  };
  // The request path is ignored: the worker is the file "static/sw.js", with its own content type
  // in place of the one from the table. Service-Worker-Allowed lets it claim the whole site as its
  // scope.
  h.serviceWorker = [tree](http::Request& req, http::ResponseWriter& w) {
    w.header().set("Service-Worker-Allowed", "/");
    w.header().set("Cache-Control", "no-cache");
    serveFile(*tree, req, w, "sw.js", "", "application/javascript");
  };
  return h;
}

}  // namespace movantra::edge
