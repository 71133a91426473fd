#include "astramirror/maintenance.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "astramirror/manifest.hpp"
#include "core/text.hpp"

namespace movantra::astramirror {
namespace fs = std::filesystem;

namespace {

std::set<std::string> referencedSet(const Manifest& m) {
  std::set<std::string> refs;
  for (const auto& [path, e] : m.entries) {
    refs.insert(e.sha256);
    for (const auto& r : e.history) refs.insert(r.sha256);
  }
  for (const auto& p : m.pins) refs.insert(p.sha256);
  return refs;
}

// One file met by the blob walk: its path, its name and its size (of the
// link itself for a symbolic link).
struct BlobFile {
  std::string path;
  std::string name;
  int64_t size = 0;
};

// Why a walk stopped: the errno of the failing step, or 0.
struct WalkStop {
  int err = 0;
  std::string what;
};

// Visits every file below dir, each directory's names in ascending order,
// without following symbolic links. visit returns false to stop. A missing
// directory or a file that disappeared ends the walk quietly.
WalkStop walkBlobs(const std::string& dir, const std::function<bool(const BlobFile&, WalkStop&)>& visit,
                   bool& stopped) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return {};
    return {errno, fsError("open", dir, errno)};
  }
  std::vector<std::string> names;
  while (dirent* de = ::readdir(d)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string path = dir + "/" + n;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        stopped = true;  // vanished during the walk: end quietly
        return {};
      }
      return {errno, fsError("lstat", path, errno)};
    }
    if (S_ISDIR(st.st_mode)) {
      WalkStop s = walkBlobs(path, visit, stopped);
      if (s.err || stopped) return s;
      continue;
    }
    WalkStop s;
    if (!visit(BlobFile{path, n, int64_t(st.st_size)}, s)) {
      stopped = true;
      return s;
    }
  }
  return {};
}

WalkStop walk(std::string_view root, const std::function<bool(const BlobFile&, WalkStop&)>& visit) {
  bool stopped = false;
  return walkBlobs((fs::path(root) / "blobs").string(), visit, stopped);
}

bool hasManifestFile(std::string_view root) {
  struct stat st {};
  return ::stat((fs::path(root) / "manifest.json").c_str(), &st) == 0;
}

// The hex SHA-256 of a file, or the text of the failing step.
Result<std::string> hashFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("{}", fsError("open", path, errno));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      EVP_MD_CTX_free(ctx);
      return fail("{}", fsError("read", path, err));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), size_t(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

}  // namespace

Result<std::function<void()>> Lock(std::string_view root) {
  std::error_code ec;
  fs::create_directories(fs::path(root), ec);
  if (ec) return fail("mkdir {}: {}", root, ec.message());
  std::string path = (fs::path(root) / "lock").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return fail("another astra-mirror run holds {} (remove it if that run died)", path);
    return fail("{}", fsError("open", path, errno));
  }
  std::string text = fmt::format("pid {}\n", ::getpid());
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
  return std::function<void()>([path] { ::unlink(path.c_str()); });
}

Tally PinUnreferenced(std::string_view root, std::string_view note, std::chrono::system_clock::time_point now) {
  auto m = LoadManifest(root);
  if (!m) return {0, 0, m.error()};
  auto refs = referencedSet(*m);
  Tally t;
  std::vector<Pin> added;
  WalkStop stop = walk(root, [&](const BlobFile& f, WalkStop&) {
    if (refs.count(f.name)) return true;
    added.push_back(Pin{f.name, f.size, std::string(note), timeStamp(now)});
    refs.insert(f.name);
    ++t.count;
    t.bytes += f.size;
    return true;
  });
  if (stop.err) return {0, 0, Error(stop.what)};
  if (added.empty()) return {};
  for (auto& p : added) m->pins.push_back(std::move(p));
  std::stable_sort(m->pins.begin(), m->pins.end(), [](const Pin& a, const Pin& b) { return a.sha256 < b.sha256; });
  m->version = 2;
  if (auto s = SaveManifest(root, *m); !s) return {0, 0, s.error()};
  return t;
}

Result<int64_t> MarkGone(std::string_view root, const std::vector<std::string>& paths, std::string_view note,
                         std::chrono::system_clock::time_point now, std::vector<std::string>* missing) {
  std::string_view trimmed = trimSpace(note);
  if (trimmed.empty()) return fail("a note is required: say why these are gone");
  auto m = MOVANTRA_TRY(LoadManifest(root));
  std::vector<std::string> absent;
  int64_t marked = 0;
  std::string at = timeStamp(now);
  for (const auto& raw : paths) {
    std::string path(trimSpace(raw));
    if (path.empty()) continue;
    auto it = m.entries.find(path);
    if (it == m.entries.end()) {
      absent.push_back(path);
      continue;
    }
    if (it->second.gone) continue;
    it->second.gone = true;
    it->second.goneAt = at;
    it->second.goneNote = std::string(trimmed);
    ++marked;
  }
  if (!absent.empty()) {
    std::sort(absent.begin(), absent.end());
    size_t n = absent.size();
    if (missing) *missing = std::move(absent);
    return fail("{} path(s) not in the manifest, nothing written", n);
  }
  m.updatedAt = at;
  MOVANTRA_TRY(SaveManifest(root, m));
  return marked;
}

Tally ReleasePins(std::string_view root, std::string_view text, bool dryRun) {
  if (trimSpace(text).empty())
    return {0, 0, Error("a note substring is required: releasing every pin is not a thing to do by accident")};
  auto m = LoadManifest(root);
  if (!m) return {0, 0, m.error()};
  Tally t;
  std::vector<Pin> kept;
  for (auto& p : m->pins) {
    if (p.note.find(text) != std::string::npos) {
      ++t.count;
      t.bytes += p.size;
    } else {
      kept.push_back(p);
    }
  }
  if (!dryRun && t.count > 0) {
    m->pins = std::move(kept);
    m->updatedAt = timeStamp(std::chrono::system_clock::now());
    if (auto s = SaveManifest(root, *m); !s) return {0, 0, s.error()};
  }
  return t;
}

Tally Collect(std::string_view root, bool dryRun) {
  bool haveManifest = hasManifestFile(root);
  auto m = LoadManifest(root);
  if (!m) return {0, 0, m.error()};
  auto refs = referencedSet(*m);
  Tally t;
  WalkStop stop = walk(root, [&](const BlobFile& f, WalkStop& s) {
    if (refs.count(f.name)) return true;
    if (!haveManifest) {
      // Without the manifest every blob looks unreferenced.
      s = {EINVAL, fmt::format("no manifest at {}: refusing to collect", root)};
      return false;
    }
    if (!dryRun && ::unlink(f.path.c_str()) != 0) {
      s = {errno, fsError("remove", f.path, errno)};
      return false;
    }
    ++t.count;
    t.bytes += f.size;
    return true;
  });
  if (stop.err) t.error = Error(stop.what);
  return t;
}

Result<std::vector<std::string>> Verify(std::string_view root) {
  auto m = MOVANTRA_TRY(LoadManifest(root));
  std::vector<std::string> problems;
  for (const auto& [path, e] : m.entries) {
    if (!validHash(e.sha256)) {
      problems.push_back(fmt::format("{}: manifest holds {:?} where a blob hash belongs", path, e.sha256.substr(0, 64)));
      continue;
    }
    auto got = hashFile(blobPath(root, e.sha256));
    if (!got) {
      problems.push_back(fmt::format("{}: {}", path, got.error().message));
      continue;
    }
    if (*got != e.sha256)
      problems.push_back(fmt::format("{}: sha256 {}, want {}", path, got->substr(0, 12), e.sha256.substr(0, 12)));
  }
  std::sort(problems.begin(), problems.end());
  return problems;
}

}  // namespace movantra::astramirror
