#include "astramirror/manifest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/gojson.hpp"

namespace movantra::astramirror {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A decoding fault of one member, reported as the manifest's error.
struct BadMember {
  std::string what;
};

void readString(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  if (!it->is_string()) throw BadMember{fmt::format("{} is not a string", key)};
  out = it->get<std::string>();
}

void readInt(const json& o, const char* key, int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  if (!it->is_number_integer()) throw BadMember{fmt::format("{} is not an integer", key)};
  out = it->get<int64_t>();
}

void readBool(const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  if (!it->is_boolean()) throw BadMember{fmt::format("{} is not a boolean", key)};
  out = it->get<bool>();
}

void requireObject(const json& v, std::string_view what) {
  if (!v.is_object()) throw BadMember{fmt::format("{} is not an object", what)};
}

Revision readRevision(const json& o) {
  Revision r;
  if (o.is_null()) return r;
  requireObject(o, "revision");
  readString(o, "sha256", r.sha256);
  readInt(o, "size", r.size);
  readString(o, "last_modified", r.lastModified);
  readString(o, "etag", r.etag);
  readString(o, "first_seen", r.firstSeen);
  readString(o, "superseded", r.superseded);
  readBool(o, "pinned", r.pinned);
  return r;
}

Entry readEntry(const json& o) {
  Entry e;
  if (o.is_null()) return e;
  requireObject(o, "entry");
  readString(o, "path", e.path);
  readString(o, "sha256", e.sha256);
  readInt(o, "size", e.size);
  readString(o, "last_modified", e.lastModified);
  readString(o, "etag", e.etag);
  readString(o, "first_seen", e.firstSeen);
  readString(o, "last_seen", e.lastSeen);
  readBool(o, "gone", e.gone);
  readString(o, "gone_at", e.goneAt);
  readString(o, "gone_note", e.goneNote);
  if (auto it = o.find("history"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) throw BadMember{"history is not a list"};
    e.history.clear();
    for (const auto& r : *it) e.history.push_back(readRevision(r));
  }
  return e;
}

Pin readPin(const json& o) {
  Pin p;
  if (o.is_null()) return p;
  requireObject(o, "pin");
  readString(o, "sha256", p.sha256);
  readInt(o, "size", p.size);
  readString(o, "note", p.note);
  readString(o, "at", p.at);
  return p;
}

void optionalString(gojson::Writer& w, const char* key, const std::string& v) {
  if (!v.empty()) w.key(key).string(v);
}

void writeRevision(gojson::Writer& w, const Revision& r) {
  w.beginObject();
  w.key("sha256").string(r.sha256);
  w.key("size").integer(r.size);
  optionalString(w, "last_modified", r.lastModified);
  optionalString(w, "etag", r.etag);
  w.key("first_seen").string(r.firstSeen);
  w.key("superseded").string(r.superseded);
  if (r.pinned) w.key("pinned").boolean(true);
  w.endObject();
}

void writeEntry(gojson::Writer& w, const Entry& e) {
  w.beginObject();
  w.key("path").string(e.path);
  w.key("sha256").string(e.sha256);
  w.key("size").integer(e.size);
  optionalString(w, "last_modified", e.lastModified);
  optionalString(w, "etag", e.etag);
  w.key("first_seen").string(e.firstSeen);
  w.key("last_seen").string(e.lastSeen);
  if (e.gone) w.key("gone").boolean(true);
  optionalString(w, "gone_at", e.goneAt);
  optionalString(w, "gone_note", e.goneNote);
  if (!e.history.empty()) {
    w.key("history").beginArray();
    for (const auto& r : e.history) writeRevision(w, r);
    w.endArray();
  }
  w.endObject();
}

}  // namespace

std::string fsError(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  return fmt::format("{} {}: {}", op, path, text);
}

std::string timeStamp(std::chrono::system_clock::time_point t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(t));
}

bool validHash(std::string_view sha256) {
  if (sha256.size() != 64) return false;
  for (char c : sha256)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string blobPath(std::string_view root, std::string_view sha256) {
  return (fs::path(root) / "blobs" / std::string(sha256.substr(0, 2)) / std::string(sha256)).string();
}

std::string encodeManifest(const Manifest& m) {
  auto w = gojson::Writer::indented("  ");
  w.beginObject();
  w.key("version").integer(m.version);
  w.key("updated_at").string(m.updatedAt);
  w.key("entries").beginObject();
  for (const auto& [path, e] : m.entries) {
    w.key(path);
    writeEntry(w, e);
  }
  w.endObject();
  if (!m.pins.empty()) {
    w.key("pins").beginArray();
    for (const auto& p : m.pins) {
      w.beginObject();
      w.key("sha256").string(p.sha256);
      if (p.size != 0) w.key("size").integer(p.size);
      w.key("note").string(p.note);
      w.key("at").string(p.at);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return w.take();
}

Result<Manifest> decodeManifest(std::string_view text) {
  Manifest m;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("manifest: malformed JSON");
  try {
    requireObject(doc, "the manifest");
    readInt(doc, "version", m.version);
    readString(doc, "updated_at", m.updatedAt);
    if (auto it = doc.find("entries"); it != doc.end() && !it->is_null()) {
      requireObject(*it, "entries");
      for (const auto& [path, e] : it->items()) m.entries[path] = readEntry(e);
    }
    if (auto it = doc.find("pins"); it != doc.end() && !it->is_null()) {
      if (!it->is_array()) throw BadMember{"pins is not a list"};
      for (const auto& p : *it) m.pins.push_back(readPin(p));
    }
  } catch (const BadMember& bad) {
    return fail("manifest: {}", bad.what);
  }
  return m;
}

Result<Manifest> LoadManifest(std::string_view root) {
  std::string path = (fs::path(root) / "manifest.json").string();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Manifest{};
    return fail("{}", fsError("open", path, errno));
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("{}", fsError("read", path, err));
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  return decodeManifest(text);
}

Result<void> SaveManifest(std::string_view root, const Manifest& m) {
  std::error_code ec;
  fs::create_directories(fs::path(root), ec);
  if (ec) return fail("mkdir {}: {}", root, ec.message());
  std::string bytes = encodeManifest(m);
  std::string tmp = (fs::path(root) / "manifest.json.tmp").string();
  std::string final = (fs::path(root) / "manifest.json").string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("{}", fsError("open", tmp, errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("{}", fsError("write", tmp, err));
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail("{}", fsError("sync", tmp, err));
  }
  if (::close(fd) != 0) return fail("{}", fsError("close", tmp, errno));
  if (::rename(tmp.c_str(), final.c_str()) != 0) return fail("{}", fsError("rename", tmp + " " + final, errno));
  return ok();
}

}  // namespace movantra::astramirror
