#include "astramirror/sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "log/log.hpp"

namespace movantra::astramirror {
namespace fs = std::filesystem;

namespace {

std::string dateOf(Clock::time_point t) { return fmt::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::seconds>(t)); }

void markUnder(const Manifest& m, const std::string& path, std::set<std::string>& seen) {
  std::string prefix = path + "/";
  for (auto it = m.entries.lower_bound(prefix); it != m.entries.end() && it->first.starts_with(prefix); ++it)
    seen.insert(it->first);
}

// A temporary download file that is removed unless it was moved away.
struct TempFile {
  std::string path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::vector<Revision> rotate(int generations, Clock::time_point now, const Entry& previous) {
  std::vector<Revision> out = previous.history;
  out.push_back(Revision{previous.sha256, previous.size, previous.lastModified, previous.etag, previous.firstSeen,
                         timeStamp(now), previous.history.empty()});
  int64_t unpinned = std::count_if(out.begin(), out.end(), [](const Revision& r) { return !r.pinned; });
  int64_t excess = unpinned - generations;
  if (excess <= 0) return out;
  std::vector<Revision> kept;
  for (auto& r : out) {
    if (!r.pinned && excess > 0) {
      --excess;
      continue;
    }
    kept.push_back(std::move(r));
  }
  return kept;
}

Result<std::pair<std::string, int64_t>> fetchBlob(Remote& remote, std::string_view root, std::string_view archivePath,
                                                  const Source& src) {
  std::error_code ec;
  fs::path tmpDir = fs::path(root) / "tmp";
  fs::create_directories(tmpDir, ec);
  if (ec) return fail("mkdir {}: {}", tmpDir.string(), ec.message());
  TempFile tmp;
  std::string pattern = (tmpDir / "dl-XXXXXX").string();
  tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (tmp.fd < 0) return fail("{}", fsError("create", pattern, errno));
  tmp.path = pattern;

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  int64_t bytes = 0;
  int writeErr = 0;
  auto status = remote.getStream(src.url(remote, archivePath), [&](const char* d, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(tmp.fd, d + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        writeErr = errno;
        return false;
      }
      done += size_t(w);
    }
    EVP_DigestUpdate(ctx, d, n);
    bytes += int64_t(n);
    return true;
  });
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (writeErr) return fail("{}", fsError("write", tmp.path, writeErr));
  if (!status) return std::unexpected(status.error());
  if (*status != 200) return fail("GET {}: HTTP {}", archivePath, *status);
  if (::fsync(tmp.fd) != 0) return fail("{}", fsError("sync", tmp.path, errno));
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return fail("{}", fsError("close", tmp.path, errno));

  std::string hash;
  for (unsigned i = 0; i < len; ++i) hash += fmt::format("{:02x}", md[i]);
  std::string blob = blobPath(root, hash);
  fs::create_directories(fs::path(blob).parent_path(), ec);
  if (ec) return fail("mkdir {}: {}", fs::path(blob).parent_path().string(), ec.message());
  struct stat st {};
  if (::stat(blob.c_str(), &st) != 0) {
    if (::rename(tmp.path.c_str(), blob.c_str()) != 0) return fail("{}", fsError("rename", tmp.path, errno));
    tmp.path.clear();
  }
  return std::pair{hash, bytes};
}

SyncResult Sync(Remote& remote, std::string_view root, Clock::time_point now, const std::vector<std::string>& prefixes) {
  SyncResult run;
  auto loaded = LoadManifest(root);
  if (!loaded) {
    run.error = loaded.error();
    return run;
  }
  Manifest& m = *loaded;
  std::set<std::string> seen;
  int64_t vanished = 0;

  // An interrupted run keeps what it fetched (the manifest is saved) and
  // reports nothing as vanished: the files it did not reach were not seen.
  auto interrupted = [&] { return remote.cancel.cancelled(); };
  for (const auto& src : remote.sources()) {
    if (interrupted()) break;
    if (!selected(prefixes, src)) {
      markUnder(m, src.Path, seen);
      continue;
    }
    if (src.frozen(now)) {
      log::Info("frozen, not fetching", {{"path", src.Path}, {"since", dateOf(src.FreezeAfter)}});
      ++run.skipped;
      markUnder(m, src.Path, seen);
      continue;
    }
    auto listed = src.list(remote);
    if (!listed) {
      if (src.Optional) {
        log::Warn("optional subtree unavailable", {{"path", src.Path}, {"err", listed.error()}});
        ++run.skipped;
        markUnder(m, src.Path, seen);
      } else {
        run.errors.push_back(fmt::format("{}: {}", src.Path, listed.error().message));
      }
      continue;
    }
    for (const auto& path : src.filter(*listed)) {
      if (interrupted()) break;
      seen.insert(path);
      auto prev = m.entries.find(path);
      bool held = prev != m.entries.end();
      if (held && src.policy == Policy::Static) {
        ++run.skipped;
        continue;
      }
      auto head = remote.headFile(path, src);
      if (!head) {
        run.errors.push_back(fmt::format("{}: {}", path, head.error().message));
        continue;
      }
      if (held) {
        const Entry& e = prev->second;
        bool same = e.size == head->size && e.lastModified == head->lastModified && e.etag == head->etag;
        // A server that declares no length: the two validators decide.
        bool sameWithoutLength = head->size == -1 && !head->lastModified.empty() && !head->etag.empty() &&
                                 e.lastModified == head->lastModified && e.etag == head->etag;
        if (same || sameWithoutLength) {
          prev->second.lastSeen = timeStamp(now);
          ++run.unchanged;
          continue;
        }
      }
      auto blob = fetchBlob(remote, root, path, src);
      if (!blob) {
        run.errors.push_back(fmt::format("{}: {}", path, blob.error().message));
        continue;
      }
      if (held && prev->second.sha256 == blob->first) {
        // The same bytes again: no new revision, only the new validators.
        Entry& e = prev->second;
        e.size = blob->second;
        e.lastModified = head->lastModified;
        e.etag = head->etag;
        e.lastSeen = timeStamp(now);
        ++run.unchanged;
        continue;
      }
      Entry fresh;
      fresh.path = path;
      fresh.sha256 = blob->first;
      fresh.size = blob->second;
      fresh.lastModified = head->lastModified;
      fresh.etag = head->etag;
      fresh.firstSeen = fresh.lastSeen = timeStamp(now);
      if (held) {
        fresh.firstSeen = prev->second.firstSeen;
        fresh.history = rotate(src.generations(), now, prev->second);
      }
      m.entries[path] = std::move(fresh);
      ++run.fetched;
      log::Info("fetched", {{"path", path}, {"sha", blob->first.substr(0, 12)}, {"bytes", blob->second}});
    }
  }

  for (auto& [key, e] : m.entries) {
    if (interrupted()) break;
    if (seen.count(key) || e.gone) continue;
    run.errors.push_back(fmt::format("{}: {}", key, kSourceVanishedText));
    ++vanished;
  }
  std::sort(run.newlyGone.begin(), run.newlyGone.end());
  std::sort(run.errors.begin(), run.errors.end());
  m.updatedAt = timeStamp(now);
  if (auto s = SaveManifest(root, m); !s) {
    run.error = s.error();
    return run;
  }
  if (interrupted()) {
    run.error = Error("interrupted", "interrupted");
    return run;
  }
  if (run.errors.empty()) return run;
  if (vanished == int64_t(run.errors.size())) {
    std::string first = run.errors.front();
    std::string suffix = std::string(": ") + std::string(kSourceVanishedText);
    if (first.ends_with(suffix)) first.resize(first.size() - suffix.size());
    run.error = Error(fmt::format("{}: {} path(s), first: {}", kSourceVanishedText, vanished, first),
                      std::string(kSourceVanished));
    return run;
  }
  run.error = Error(fmt::format("{} source error(s), first: {}", run.errors.size(), run.errors.front()));
  return run;
}

}  // namespace movantra::astramirror
