/*
 * Runs export jobs from request to download. StartDataExport registers a job under a random token,
 * and a detached thread builds its ZIP in a private directory. A job's status goes from "building"
 * to "ready" or "error", and a "ui.export" event at the start and at the end lets the tab's live
 * stream follow it and go to the download. The job map and navigated_ are shared by request
 * threads, build threads and live streams and are read and changed under the registry's mu, which
 * is not recursive. Events are therefore published only after it is released.
 */
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "errorpage/errorpage.hpp"
#include "features/privacy/archive.hpp"
#include "features/privacy/privacy.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "web/escape.hpp"
#include "web/signals.hpp"

namespace movantra::features::privacy {

namespace fs = std::filesystem;

namespace {

// Used both to create the directory and to find leftovers; after a change of this prefix,
// directories with the earlier one are no longer cleaned up.
constexpr std::string_view kDirPrefix = "movantra-exports-";

// True when path is a real directory (no link) owned by this user with no
// access for anybody else.
bool privateDir(const std::string& path) {
  // lstat looks at the link itself, so a symbolic link fails S_ISDIR even when its target is a
  // directory. The mask 0077 covers the group and other bits: 0700 gives 0 and passes, 0750 gives
  // 0050 and fails.
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

// The lock file inside an archive directory: its owner holds an exclusive
// lock on it for as long as the process lives.
constexpr std::string_view kLockName = ".lock";

// Opens (creating it when create) the lock file of dir and takes its lock
// without waiting; -1 with errno set when it cannot be opened (ENOENT: there
// is none) or another process holds it.
int lockDir(const std::string& dir, bool create) {
  const std::string path = (fs::path(dir) / kLockName).string();
  // O_NOFOLLOW makes the open fail when the lock name is a symbolic link. O_CLOEXEC keeps the
  // descriptor out of executed programs, which would otherwise hold the lock beyond this process.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  // The kernel drops the lock when the last descriptor of this open is closed, also when the
  // process crashes, so a dead process never blocks the cleanup.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may overwrite errno, and removeLeftovers tells "no lock file" from "held" by it.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Archive directories of earlier runs: a restart forgets their jobs, so
// nothing can download them any more. A directory whose lock another
// running process holds is its own and stays.
void removeLeftovers(const std::string& parent) {
  std::error_code ec;
  // The error_code forms keep an unreadable parent from throwing; an error simply ends the scan.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kDirPrefix)) continue;
    struct stat st{};
    // Only real directories of this user are considered; links, plain files and other users'
    // directories with the same prefix are passed over.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const std::string dir = it->path().string();
    const int fd = lockDir(dir, false);
    // Without a lock file (ENOENT) nobody claims the directory, so it is removed as well. Any
    // other failure to open or lock leaves it in place.
    if (fd < 0 && errno != ENOENT) continue;  // in use by a running process
    std::error_code rm;
    // The lock is still held during the removal and released after it. A failure is only logged,
    // so it does not stop the start.
    fs::remove_all(it->path(), rm);
    if (fd >= 0) ::close(fd);
    if (rm) log::Warn("export: remove old archives", {{"dir", dir}, {"error", rm.message()}});
  }
}

// Sixteen random bytes written as 32 lowercase hex digits, high half first: the byte 0xA7 becomes
// "a7". The result is empty when the random source fails, which startJob turns into an error.
std::string exportToken() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) s += hex[c >> 4], s += hex[c & 15];
  return s;
}

// Accepts exactly the form exportToken makes; a token of 31 characters or with an uppercase "A" is
// refused.
bool validToken(std::string_view t) {
  if (t.size() != 32) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void textError(http::ResponseWriter& w, int status, const std::string& text) { http::plainText(w, status, text + "\n"); }

}  // namespace

// Only "sale" selects the dossier prefix; every other kind gets the export prefix. The time part
// takes 15 characters and its terminator, which fits the buffer; 14:07:09 local time ends it in
// "-140709".
std::string exportFileName(std::string_view kind, std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(kind == "sale" ? "movantra-verkaufsdossier-" : "movantra-export-") + buf + ".zip";
}

// ---- the registry

ExportManager::ExportManager(std::string parent) : parent_(std::move(parent)) {
  if (parent_.empty()) {
    std::error_code ec;
    parent_ = fs::temp_directory_path(ec).string();
    if (ec || parent_.empty()) parent_ = "/tmp";
  }
  // Runs before this manager has a directory of its own, so the scan cannot meet it.
  removeLeftovers(parent_);
}

ExportManager::~ExportManager() {
  // The directory goes first and the lock last, so another process starting meanwhile does not
  // find it unlocked.
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

// Called by each build thread without mu held, since it takes mu itself. Holding it throughout
// gives concurrent first calls the same directory. The stored directory is checked again on every
// call, so one that was deleted or opened to others is replaced.
Result<std::string> ExportManager::dir() {
  std::lock_guard lock(mu);
  if (!dir_.empty() && privateDir(dir_)) return dir_;
  // The old lock belongs to the directory that is gone. Resetting the field keeps the destructor
  // from closing a descriptor number that has since been reused.
  if (lockFd_ >= 0) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
  // Another process starting between the directory's creation and its lock
  // may take it for a leftover and remove it; the next attempt makes a new one.
  for (int attempt = 0;; ++attempt) {
    // mkdtemp replaces the six X in place and creates the directory with mode 0700, so tmpl holds
    // the real path afterwards.
    std::string tmpl = (fs::path(parent_) / (std::string(kDirPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return fail("{}", std::strerror(errno));
    if (!privateDir(tmpl)) {
      ::rmdir(tmpl.c_str());
      return fail("{}: not a private directory", tmpl);
    }
    int fd = lockDir(tmpl, true);
    // The second check catches a directory that was removed after its lock file had been opened:
    // the lock alone would succeed on a deleted file.
    if (fd >= 0 && privateDir(tmpl)) {
      dir_ = tmpl;
      lockFd_ = fd;
      return dir_;
    }
    const int err = errno;
    if (fd >= 0) ::close(fd);
    std::error_code rm;
    fs::remove_all(tmpl, rm);
    // Attempts 0, 1 and 2 make three tries; the last failure is returned.
    if (attempt == 2) return fail("{}: lock: {}", tmpl, std::strerror(err));
  }
}

// ---- the handlers

Handlers::Handlers(Deps deps) : deps_(std::move(deps)), exports_(std::make_unique<ExportManager>(deps_.tempDir)) {}

// The constructor is private, which rules out make_shared. The object must be held by a
// shared_ptr, because startJob and registerLive call shared_from_this.
std::shared_ptr<Handlers> Handlers::Create(Deps deps) { return std::shared_ptr<Handlers>(new Handlers(std::move(deps))); }

std::string Handlers::actingProfile(const http::Request& req) const {
  std::string id = deps_.cmds.profileOf ? deps_.cmds.profileOf(req) : std::string();
  return id.empty() ? std::string("default") : id;
}

// Drops jobs older than maxAge, whatever their status. A job still building has no path yet, so
// there is nothing to unlink here; finishExport later finds the job gone and deletes the archive
// itself.
void Handlers::sweep() {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(exports_->mu);
  for (auto it = exports_->jobs.begin(); it != exports_->jobs.end();) {
    if (now - it->second.created > deps_.maxAge) {
      if (!it->second.path.empty()) ::unlink(it->second.path.c_str());
      navigated_.erase(it->first);
      it = exports_->jobs.erase(it);
    } else {
      ++it;
    }
  }
}

// A request without a tab id is never held back. With anyKind false only full data exports (empty
// kind) count, so a sale dossier under way does not stop one.
bool Handlers::hasBuildingExport(std::string_view tabID, bool anyKind) {
  if (tabID.empty()) return false;
  std::lock_guard lock(exports_->mu);
  for (const auto& [token, j] : exports_->jobs)
    if (j.tabID == tabID && (anyKind || j.kind.empty()) && j.status == "building") return true;
  return false;
}

// Hands out a copy, so the caller can read it without the lock.
std::optional<ExportJob> Handlers::job(std::string_view token) {
  std::lock_guard lock(exports_->mu);
  auto it = exports_->jobs.find(token);
  if (it == exports_->jobs.end()) return std::nullopt;
  return it->second;
}

Result<std::string> Handlers::startJob(std::string profileID, std::string tabID, std::string kind, std::string carID,
                                       std::string locale, const std::function<void()>& announce) {
  // Sweeping first keeps a "building" job past its maximum age from blocking its tab.
  sweep();
  if (hasBuildingExport(tabID, !kind.empty())) return std::string();
  std::string token = exportToken();
  if (token.empty()) return fail("random source failed");
  {
    // The job must be stored before the thread starts, since runExport reads its kind, car and
    // locale from the map. The lock ends with this block, so announce and the event's receivers
    // can take it.
    std::lock_guard lock(exports_->mu);
    exports_->jobs[token] = ExportJob{.profileID = profileID,
                                      .carID = std::move(carID),
                                      .kind = std::move(kind),
                                      .tabID = tabID,
                                      .locale = std::move(locale),
                                      .status = "building",
                                      .created = std::chrono::system_clock::now()};
  }
  if (announce) announce();
  // Published before the thread exists, so the "building" event precedes the one finishExport
  // sends.
  deps_.cmds.publish({.Type = "ui.export", .BatchID = token, .SourceTabID = tabID});
  // The thread owns a reference to the handlers, which keeps them and the registry alive until the
  // build ends.
  std::thread([self = shared_from_this(), token, profileID] { self->runExport(token, profileID); }).detach();
  return token;
}

// The answer is 204 without the token; the tab gets it from the "ui.export" event. A tab whose
// export is still building gets the same 204, and no second job starts.
void Handlers::StartDataExport(http::Request& req, http::ResponseWriter& w) {
  auto loc = i18n::FromCtx(req);
  if (deps_.demoMode) return textError(w, 403, loc.T("backup.unavailable"));
  std::string tabID;
  if (auto sig = web::ReadSignals(req)) {
    std::string t;
    if (sig->read({{"tabId", &t}})) tabID = t;
  }
  // A tab id names a bus subscriber; anything longer than an id is not one.
  if (tabID.size() > 64) tabID.clear();
  auto token = startJob(actingProfile(req), tabID, "", "");
  if (!token) {
    log::Error("export: token", {{"error", token.error()}});
    return textError(w, 500, loc.T("export.failed"));
  }
  w.writeHeader(204);
}

// Each return passes through finishExport, which ends the "building" state and tells the tab.
void Handlers::runExport(std::string token, std::string profileID) {
  auto dir = exports_->dir();
  if (!dir) return finishExport(token, "", wrap(dir.error(), "create export dir"));
  const std::string path = (fs::path(*dir) / (token + ".zip")).string();
  auto zw = ZipWriter::Create(path);
  if (!zw) return finishExport(token, "", wrap(zw.error(), "create export file"));
  std::string kind, carID, locale;
  {
    std::lock_guard lock(exports_->mu);
    // Copied out because the build runs long and must not hold the lock. When the job has already
    // been swept, the strings stay empty and finishExport removes what was built.
    if (auto it = exports_->jobs.find(token); it != exports_->jobs.end())
      kind = it->second.kind, carID = it->second.carID, locale = it->second.locale;
  }
  Result<void> built;
  if (kind == "sale") {
    built = deps_.saleDossier ? deps_.saleDossier(**zw, carID, profileID, locale) : fail("sale dossier not available");
  } else {
    built = buildDataExportZip({.db = deps_.cmds.writer, .blobs = deps_.blobs}, **zw, profileID);
  }
  if (!built) {
    (*zw)->discard();
    return finishExport(token, "", built.error());
  }
  // Entries are produced only now, so a failing query of the data export shows up here and not in
  // built. close removes the file itself on failure, so no discard is needed.
  if (auto closed = (*zw)->close(); !closed) return finishExport(token, "", closed.error());
  finishExport(token, path, std::nullopt);
}

void Handlers::finishExport(const std::string& token, const std::string& path, std::optional<Error> err) {
  std::string tabID;
  {
    std::unique_lock lock(exports_->mu);
    auto it = exports_->jobs.find(token);
    if (it == exports_->jobs.end()) {
      // The job expired during the build and nobody can ask for the archive any more, so it is
      // deleted, outside the lock.
      lock.unlock();
      if (!path.empty()) ::unlink(path.c_str());
      return;
    }
    if (err) {
      it->second.status = "error";
      it->second.errMsg = err->message;
      log::Error("export: build failed", {{"token", token}, {"error", *err}});
    } else {
      it->second.status = "ready";
      it->second.path = path;
      log::Info("export: ready", {{"token", token}});
    }
    // Copied while the iterator is valid; once the lock is released another thread may erase the
    // job.
    tabID = it->second.tabID;
  }
  deps_.cmds.publish({.Type = "ui.export", .BatchID = token, .SourceTabID = tabID});
}

// Reads the job's present status, not the one at the time of the event. A token whose job is gone
// sends nothing.
void Handlers::renderExportUpdate(live::Stream& s, std::string_view token) {
  std::string status;
  bool navigate = false;
  {
    std::lock_guard lock(exports_->mu);
    auto it = exports_->jobs.find(token);
    if (it == exports_->jobs.end()) return;
    status = it->second.status;
    // Both events of a job can reach the tab in one batch, and both then
    // read "ready": the tab navigates once, since a second navigation would
    // cancel the first after the server had already handed the file out.
    if (status == "ready") navigate = navigated_.insert(std::string(token)).second;
  }
  Result<void> r;
  if (status == "building") {
    r = s.signals(R"({"_exporting":true})");
  } else if (status == "ready") {
    // The button is freed first; the navigation follows only if that write succeeded.
    r = s.signals(R"({"_exporting":false})");
    if (r && navigate) r = s.script("window.location.href=" + web::jsString("/api/data-export/" + std::string(token)));
  } else if (status == "error") {
    r = s.signals(R"({"_exporting":false})");
    if (r)
      r = s.script("window.__notify&&window.__notify(" + web::jsString(s.text().T("export.failed")) + ",'error')");
  }
  if (!r) live::reportError(r.error(), "export: live update", {{"token", std::string(token)}});
}

void Handlers::renderExpiredExportPage(http::Request& req, http::ResponseWriter& w) {
  auto loc = i18n::FromCtx(req);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(404);
  w.write(errorpage::NotFound(loc.locale(), loc.T("notfound.title"), loc.T("notfound.eyebrow"),
                              loc.T("export.expired.lead"), loc.T("export.expired.sub"), loc.T("export.expired.back"),
                              "/data-privacy", errorpage::requestLine(req.method, req.path)));
}

void Handlers::DownloadDataExport(http::Request& req, http::ResponseWriter& w) {
  auto loc = i18n::FromCtx(req);
  if (deps_.demoMode) return textError(w, 403, loc.T("backup.unavailable"));
  const std::string token = req.param("token");
  const std::string profile = actingProfile(req);
  std::string status, path, kind;
  {
    std::lock_guard lock(exports_->mu);
    // A malformed token is not looked up at all, and another profile's job leaves status empty.
    // Both get the same 404 page as an expired link, so the answer does not reveal that the job
    // exists.
    auto it = validToken(token) ? exports_->jobs.find(token) : exports_->jobs.end();
    if (it != exports_->jobs.end() && it->second.profileID == profile)
      status = it->second.status, path = it->second.path, kind = it->second.kind;
  }
  if (status.empty()) return renderExpiredExportPage(req, w);
  // Failed and unfinished jobs return before the erase below, so a download asked for too early
  // can be repeated.
  if (status == "error") return textError(w, 500, loc.T("export.failed"));
  if (status == "building") return textError(w, 409, loc.T("export.building"));

  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  // The size comes from the opened descriptor, so Content-Length describes the very file that is
  // sent.
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    log::Error("export: open archive", {{"token", token}, {"error", std::strerror(errno)}});
    textError(w, 500, loc.T("export.failed"));
  } else {
    w.header().set("Content-Disposition",
                   "attachment; filename=\"" + exportFileName(kind, std::chrono::system_clock::now()) + "\"");
    w.header().set("Content-Type", "application/zip");
    w.header().set("Content-Length", std::to_string(st.st_size));
    char date[64];
    std::tm tm{};
    gmtime_r(&st.st_mtime, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    w.header().set("Last-Modified", date);
    w.writeHeader(200);
    // Sent in pieces of 64 KiB, so memory use does not grow with the archive. A short write ends
    // the loop.
    std::string buf(64 * 1024, '\0');
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      if (w.write(std::string_view(buf.data(), static_cast<size_t>(n))) < static_cast<size_t>(n)) break;
    }
    ::close(fd);
  }
  // A link works once, whatever became of the transfer.
  {
    // Both entries go together, so navigated_ holds no tokens of jobs already handed out.
    std::lock_guard lock(exports_->mu);
    exports_->jobs.erase(token);
    navigated_.erase(token);
  }
  ::unlink(path.c_str());
}

live::LiveRegion inventoryRegion(live::RegionRender render) {
  return {"privacy-inventory", live::types({"car.", "entry.", "entries.", "document."}), std::move(render)};
}

// The live registry keeps these callbacks, so they hold only a weak reference and do not extend
// the handlers' life. After the handlers are gone, they do nothing.
void Handlers::registerLive(live::Handlers& live) {
  std::weak_ptr<Handlers> weak = shared_from_this();
  live.catalogue().add("ui.export", [weak](live::Stream& s, const model::Event& ev) {
    if (auto self = weak.lock()) self->renderExportUpdate(s, ev.BatchID);
  });
  live.regions().add(inventoryRegion([weak](live::Stream& s) -> Result<void> {
    if (auto self = weak.lock()) return self->renderInventory(s);
    return ok();
  }));
}

}  // namespace movantra::features::privacy
