/*
 * Serves the download, check, restore, restart and reset of the database over HTTP. A restore has
 * two steps: the upload and the storage route each fill the same working file, then share
 * stageWorkingFile, which validates it, drops its replica lineage and renames it to the staged
 * name; the restart route only asks that a staged file exists. The staging_ mutex guards these
 * file names: a second restore is turned away with 409, while the factory reset waits its turn.
 * Each route calls refused first and stops when it returns true.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "db/reset.hpp"
#include "core/text.hpp"
#include "features/dbbackup/dbbackup.hpp"
#include "http/fileserve.hpp"
#include "http/multipart.hpp"
#include "http/upload.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "web/signals.hpp"

namespace movantra::features::dbbackup {

namespace fs = std::filesystem;

namespace {

// DownloadBackup creates directories with this prefix and Create removes leftovers by it, so both
// must use the same one.
constexpr std::string_view kBackupDirPrefix = ".backup-";
constexpr std::size_t kFormMemory = std::size_t(50) << 20;

// Returns void, which lets a handler write its answer and leave in one return statement.
void answer(http::ResponseWriter& w, int status, const std::string& text) { http::plainText(w, status, text + "\n"); }

std::string utcStamp(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A file that is already gone is no failure, so callers need not look first. Other errors are
// logged and the caller goes on.
void removeQuietly(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    log::Warn("restore: remove file", {{"path", path}, {"error", std::strerror(errno)}});
}

// SQLite finds its write-ahead log and shared memory by these suffixes. A log left from an earlier
// file could be taken for part of a new file of the same name.
void removeWithCompanions(const std::string& path) {
  removeQuietly(path);
  removeQuietly(path + "-wal");
  removeQuietly(path + "-shm");
}

// The directory of one download; removed with its content when it goes.
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    // The path is empty until mkdtemp has succeeded; then there is nothing to remove.
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) log::Warn("backup: remove temp dir", {{"dir", path}, {"error", ec.message()}});
  }
};

std::string directoryOf(const std::string& dbPath) {
  auto parent = fs::path(dbPath).parent_path();
  // A bare name such as "app.db" has an empty parent, which cannot be opened as a directory; "."
  // stands for it.
  return parent.empty() ? std::string(".") : parent.string();
}

// The fields of an urlencoded or multipart form body (query parameters
// for any other type); an error when the body does not parse.
Result<std::function<std::string(std::string_view)>> readForm(const http::Request& req) {
  std::string type = req.headers.get("Content-Type");
  // Only the media type decides the branch, so "Multipart/Form-Data; boundary=x" becomes
  // "multipart/form-data". The parser still gets the full header, because the boundary is in it.
  std::string base = type.substr(0, type.find(';'));
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.pop_back();
  if (base == "multipart/form-data") {
    auto parts = MOVANTRA_TRY(http::parseMultipart(type, req.body));
    // The returned function may be copied, and all its copies share these parts. The first part of
    // a name wins, file parts are passed over, and a missing field reads as an empty string.
    auto held = std::make_shared<std::vector<http::FormPart>>(std::move(parts));
    return [held](std::string_view name) {
      for (const auto& p : *held)
        if (p.name == name && !p.filename) return p.value;
      return std::string();
    };
  }
  const std::string& source = base == "application/x-www-form-urlencoded" ? req.body : req.rawQuery;
  // Captures a copy of the text, so the reader does not depend on the request staying alive.
  return [source](std::string_view name) { return web::queryParam(source, name); };
}

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Writes at most 1 MiB at a time and moves on by what was really written, so a short write is
    // continued. A signal leads to another try; a result of 0 counts as a failure, since repeating
    // it might never end.
    ssize_t n = ::write(fd, data.data(), std::min<std::size_t>(data.size(), std::size_t(1) << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write: {}", std::strerror(errno));
    data.remove_prefix(std::size_t(n));
  }
  return ok();
}

// A generation as the restore form names it: "legacy" or "gen-<id>-<id>".
bool generationName(std::string_view g) {
  // Takes 1 to 80 characters from digits, lower-case letters and hyphens, so a slash, a dot or a
  // space refuses the name before it reaches the storage restore.
  if (g.empty() || g.size() > 80) return false;
  return std::all_of(g.begin(), g.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
}

// The name of a secret setting, in the request's language.
std::string secretLabel(const http::Request& req, std::string_view key) {
  return i18n::T(req, "restore.secret." + std::string(key));
}

}  // namespace

std::vector<std::string> keptCopies(const std::string& dbPath) {
  // Matched against what follows the database's own name. For "app.db", the files
  // "app.db.20240102-030405.bak" and "app.db.pre-seed-20240102-030405-2.bak" count, while
  // "app.db.20240102-030405-2.bak" does not. The factory reset deletes what this accepts, so a
  // looser pattern would delete more.
  static const std::regex kCopy(R"(\.(pre-seed-)?\d{8}-\d{6}(-\d+)?\.bak)");
  const std::string base = fs::path(dbPath).filename().string();
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(directoryOf(dbPath), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(base) || !it->is_regular_file()) continue;
    const std::string rest = name.substr(base.size());
    std::smatch m;
    // "-n" belongs to the copies of a seed only.
    if (std::regex_match(rest, m, kCopy) && (m[1].matched || !m[2].matched)) out.push_back(it->path().string());
  }
  // A directory is read in no fixed order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> unreadableSecrets(const std::string& path) {
  std::vector<std::string> out;
  db::Pool file(path, db::PoolKind::Reference, 1);
  // Without a box no sealed value can be opened, so each sealed one counts as unreadable. Values
  // that are not sealed count as readable.
  auto box = settings::CurrentSecretBox();
  for (const auto& key : settings::SecretKeys()) {
    // Several rows may hold the same key; their non-empty values come back as one text with a line
    // feed between them, or as an empty text when there are none.
    auto values = file.queryValue<std::string>(
        "SELECT COALESCE(group_concat(value, char(10)), '') FROM settings WHERE key = ? AND value != ''", key);
    if (!values || values->empty()) continue;
    bool readable = true;
    std::size_t at = 0;
    // Walks the lines, the last one included. For "ab\ncd" the first piece is 0 to 2, the second
    // starts at 3 and ends at 5, and the next start, 6, is past the size and ends the loop. One
    // unreadable value is enough to list the key, once.
    while (at <= values->size() && readable) {
      std::size_t end = values->find('\n', at);
      if (end == std::string::npos) end = values->size();
      std::string_view v(values->data() + at, end - at);
      if (settings::SecretBox::IsSealed(v) && (!box || !box->Open(v, key))) readable = false;
      at = end + 1;
    }
    if (!readable) out.push_back(key);
  }
  return out;
}

// The name carries local time, unlike the stored stamps, which utcStamp writes in UTC.
std::string backupFileName(std::chrono::system_clock::time_point now) {
  std::time_t s = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return fmt::format("movantra-backup-{}.db", buf);
}

std::shared_ptr<Handlers> Handlers::Create(Deps deps) {
  // The constructor is private, so make_shared cannot reach it. The object must be owned by a
  // shared_ptr from the start because addTo calls shared_from_this.
  auto h = std::shared_ptr<Handlers>(new Handlers(std::move(deps)));
  // A process that was killed mid-download or mid-staging left these.
  const std::string dir = directoryOf(h->deps_.dbPath);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kBackupDirPrefix)) continue;
    struct stat st {};
    // lstat does not follow links, so a link with the prefix is left alone, as is anything that is
    // not a directory of the user this process runs as.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (rm) log::Warn("backup: remove leftover temp dir", {{"dir", it->path().string()}, {"error", rm.message()}});
  }
  // Only the working names are cleared; a staged file stays, since it may still be waiting to be
  // applied.
  h->removeWorkingFiles();
  return h;
}

bool Handlers::refused(const http::Request& req, http::ResponseWriter& w) const {
  std::string profile = deps_.cmds.profileOf ? deps_.cmds.profileOf(req) : std::string();
  if (!deps_.demoMode && (profile.empty() || profile == settings::kDefaultProfile)) return false;
  answer(w, 403, i18n::T(req, "backup.unavailable"));
  return true;
}

void Handlers::removeWorkingFiles() const {
  // Apart from Create, callers hold staging_ here; without it this could delete the file another
  // request is filling. The staged file is not touched.
  removeWithCompanions(workingPath(deps_.dbPath));
  removeWithCompanions(checkCopyPath(workingPath(deps_.dbPath)));
}

void Handlers::DownloadBackup(http::Request& req, http::ResponseWriter& w) {
  if (refused(req, w)) return;
  // Removes the copy on every way out of this handler, the early returns included.
  ScratchDir scratch;
  // mkdtemp replaces the six X in place, so the string must be writable. The directory lies beside
  // the database, so the copy needs free space there.
  std::string tmpl = directoryOf(deps_.dbPath) + "/" + std::string(kBackupDirPrefix) + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    // Saved at once, because logging may change errno before it is compared below.
    const int e = errno;
    log::Error("backup: create temp dir", {{"error", std::strerror(e)}});
    if (e == ENOSPC || e == EDQUOT) return answer(w, 500, i18n::T(req, "backup.download.no_space"));
    return http::plainText(w, 500, "Could not prepare backup\n");
  }
  scratch.path = tmpl;
  const std::string copy = scratch.path + "/movantra-backup.db";
  {
    // A read transaction of its own sees one snapshot of the database while
    // the writer goes on.
    db::Pool snapshot(deps_.dbPath, db::PoolKind::Snapshot, 1);
    // VACUUM INTO refuses a target that already has content; the new directory makes sure there is
    // none.
    auto r = snapshot.exec("VACUUM INTO ?", copy);
    if (!r) {
      // Nobody is left to read an answer, and a copy that ended because the client went away is
      // not logged as an error.
      if (w.peerGone()) return;
      log::Error("backup: VACUUM INTO", {{"error", r.error()}});
      // The copy needs room beside the database: say so when that is what failed.
      if (r.error().is(db::kStorageFull)) return answer(w, 500, i18n::T(req, "backup.download.no_space"));
      if (db::isStorageFailure(r.error())) return answer(w, 500, i18n::T(req, "backup.download.failed"));
      return http::plainText(w, 500, "Could not create backup\n");
    }
  }
  const auto now = std::chrono::system_clock::now();
  // Stamped once the copy exists and before it is sent, so it does not prove that the browser
  // received it. A failed stamp does not hold back the download.
  if (auto r = settings::Store(*deps_.cmds.writer, settings::kDefaultProfile).Set("backup_last_download_at", utcStamp(now)); !r)
    log::Warn("backup: stamp last-download time", {{"error", r.error()}});
  w.header().set("Content-Disposition", "attachment; filename=\"" + backupFileName(now) + "\"");
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Description", "File Transfer");
  w.header().set("X-Content-Type-Options", "nosniff");
  // The server's write timeout bounds each wait for room in the send
  // buffer, not the whole answer: a slow reader gets the whole copy, one that
  // reads nothing for that long is cut off, and its thread and the copy go.
  if (auto r = http::serveFile(req, w, copy); !r) {
    log::Error("backup: serve copy", {{"error", r.error()}});
    // Otherwise the browser would save the error text as a backup file.
    w.header().remove("Content-Disposition");
    return http::plainText(w, 500, "Could not create backup\n");
  }
}

void Handlers::stageWorkingFile(http::Request& req, http::ResponseWriter& w, std::string_view rejectedLog,
                                std::string_view stageLog, std::string_view failKey, std::string_view stagedLog,
                                const std::string& bucket) {
  // The caller holds staging_ and has written the working file completely. A file that is refused
  // leaves an earlier staged one in place, because that is removed only just before the rename.
  const std::string working = workingPath(deps_.dbPath), staged = stagedPath(deps_.dbPath);
  if (auto rejected = validateBackupUpload(working, *deps_.cmds.writer)) {
    removeWorkingFiles();
    log::Warn(rejectedLog, {{"reason", rejected->reason}});
    return answer(w, rejected->status, i18n::T(req, rejected->key));
  }
  // The check only read the file: what its companions hold is nothing.
  removeQuietly(working + "-wal");
  removeQuietly(working + "-shm");
  // These do not stop the restore; they are gathered while the file has its working name and are
  // listed in the final answer.
  const std::vector<std::string> unreadable = unreadableSecrets(working);
  auto lineage = db::Pool(working, db::PoolKind::Reference, 1)
                     .queryValue<int64_t>("SELECT COUNT(*) FROM settings WHERE key = ?", settings::kReplicaLineageKey);
  // A count that cannot be read is treated like a lineage that is present: the delete runs, and if
  // the file is at fault its error ends the staging.
  if (!lineage || *lineage > 0) {
    // A restored database starts a lineage of its own: the next start makes
    // a new one, so its off-site history never continues another's.
    db::Pool file(working, db::PoolKind::Writer, 1);
    Result<void> dropped = ok();
    // With a rollback journal the delete goes into the main file itself. In write-ahead mode it
    // could stay in the "-wal" file, which is removed below and not renamed along.
    if (auto r = file.exec("PRAGMA journal_mode = DELETE"); !r) dropped = std::unexpected(r.error());
    if (dropped) {
      if (auto r = file.exec("DELETE FROM settings WHERE key = ?", settings::kReplicaLineageKey); !r)
        dropped = std::unexpected(r.error());
    }
    // Closed before the rename, and an error on closing counts like a failed delete.
    if (dropped) dropped = file.close();
    if (!dropped) {
      log::Error(stageLog, {{"error", dropped.error()}});
      removeWorkingFiles();
      return answer(w, 500, i18n::T(req, failKey));
    }
  }
  // The file has been opened again since the first removal, so companions may have come back.
  removeQuietly(working + "-wal");
  removeQuietly(working + "-shm");
  // An older staged file goes together with its log, which must not end up beside the new one.
  removeWithCompanions(staged);
  // Both names lie in the same directory, so the rename is a single step: the staged name never
  // shows a half-written file.
  if (::rename(working.c_str(), staged.c_str()) != 0) {
    log::Error(stageLog, {{"error", std::strerror(errno)}});
    removeWorkingFiles();
    return answer(w, 500, i18n::T(req, failKey));
  }
  if (bucket.empty())
    log::Info(stagedLog, {{"pending", staged}});
  else
    log::Info(stagedLog, {{"pending", staged}, {"bucket", bucket}});
  std::string text = i18n::T(req, "restore.staged_ok");
  if (!unreadable.empty()) {
    std::string names;
    for (const auto& k : unreadable) names += (names.empty() ? "" : ", ") + secretLabel(req, k);
    text += " " + i18n::Tf(req, "restore.secrets_unreadable", {{"Secrets", names}});
  }
  answer(w, 200, text);
}

void Handlers::RestoreBackup(http::Request& req, http::ResponseWriter& w) {
  if (refused(req, w)) return;
  // Tried before the body is read, so a second upload is refused at once instead of being received
  // and then thrown away. The lock lasts until the answer is written.
  std::unique_lock lock(staging_, std::try_to_lock);
  if (!lock.owns_lock()) {
    log::Warn("restore: another staging is running");
    return answer(w, 409, i18n::T(req, "restore.upload_failed"));
  }
  http::armUploadDeadlines(w);
  if (std::string tab = web::queryParam(req.rawQuery, "tab"); !tab.empty() && deps_.cmds.bus) {
    // The callback holds its own copies of the commands and the tab, so it does not lean on locals
    // of this block. Without a tab there is nobody to send progress to, and no counter is set.
    http::uploadCounter(req, w, [cmds = deps_.cmds, tab](int pct) {
      cmds.publish({.Type = "ui.restore.progress", .Pct = pct, .SourceTabID = tab});
    });
  }
  auto form = http::readSpooledMultipartForm(req, kFormMemory);
  if (!form) {
    log::Error("restore: parse form", {{"error", form.error()}});
    return answer(w, 400, i18n::T(req, "restore.upload_failed"));
  }
  const http::FormPartView* part = (*form)->file("backup");
  if (!part) return answer(w, 400, i18n::T(req, "restore.upload_failed"));

  // Needed before the open below, as O_EXCL fails on a file that exists. It comes after the form
  // was read, so a broken upload changes nothing on disk here.
  removeWorkingFiles();
  const std::string working = workingPath(deps_.dbPath);
  // O_EXCL and O_NOFOLLOW make sure that this call creates the file itself and does not write
  // through a link; 0600 keeps it to the owner.
  int fd = ::open(working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::Error("restore: create staging file", {{"error", std::strerror(errno)}});
    return answer(w, 500, i18n::T(req, "restore.upload_failed"));
  }
  auto wrote = writeAll(fd, part->value);
  // The content has to be on disk before the rename gives it the staged name; otherwise a crash
  // could leave that name on an incomplete file.
  if (wrote && ::fsync(fd) != 0) wrote = fail("fsync: {}", std::strerror(errno));
  // Runs after a failed write too, so the descriptor is not leaked; the first error is the one
  // kept.
  if (::close(fd) != 0 && wrote) wrote = fail("close: {}", std::strerror(errno));
  if (!wrote) {
    removeWorkingFiles();
    log::Error("restore: write staging file", {{"error", wrote.error()}});
    return answer(w, 500, i18n::T(req, "restore.upload_failed"));
  }
  // The part found above belongs to this form and must not be used from here on; staging reads the
  // working file instead.
  form->reset();  // the spooled body is no longer needed
  stageWorkingFile(req, w, "restore: rejected upload", "restore: stage validated file", "restore.upload_failed",
                   "restore: validated backup staged; will apply on restart", "");
}

void Handlers::CheckBackupIntegrity(http::Request& req, http::ResponseWriter& w) {
  if (refused(req, w)) return;
  // SQLite answers with the single row "ok" or with descriptions of what it found. quick_check
  // leaves out the comparison of indexes with their tables, which makes it faster than the full
  // check.
  auto row = deps_.cmds.writer->queryValue<std::string>("PRAGMA quick_check");
  if (!row) {
    log::Error("backup: quick_check", {{"error", row.error()}});
    return answer(w, 500, i18n::T(req, "backup.integrity.failed"));
  }
  const bool passed = *row == "ok";
  // Both stamps are written for a passed and a failed check. A check that could not run has
  // returned above and leaves the earlier result standing.
  settings::Store s(*deps_.cmds.writer, settings::kDefaultProfile);
  if (auto r = s.Set("backup_last_integrity_at", utcStamp(std::chrono::system_clock::now())); !r)
    log::Warn("backup: stamp integrity time", {{"error", r.error()}});
  if (auto r = s.Set("backup_last_integrity_ok", passed ? "true" : "false"); !r)
    log::Warn("backup: stamp integrity result", {{"error", r.error()}});
  if (passed) return answer(w, 200, i18n::T(req, "backup.integrity.ok"));
  log::Warn("backup: integrity check failed", {{"detail", *row}});
  // The text is the same as for a check that could not run; the status tells them apart, 422 for
  // damage found and 500 for no result.
  answer(w, 422, i18n::T(req, "backup.integrity.failed"));
}

void Handlers::RestartToApplyRestore(http::Request& req, http::ResponseWriter& w) {
  if (refused(req, w)) return;
  struct stat st {};
  if (::stat(stagedPath(deps_.dbPath).c_str(), &st) != 0)
    return answer(w, 409, i18n::T(req, "restart.nothing_pending"));
  // A missing restart function becomes an ordinary error, so both cases end in the same log entry
  // and 500.
  auto r = deps_.restart ? deps_.restart() : Result<void>(fail("restart is not available"));
  if (!r) {
    log::Error("restart: spawn successor", {{"error", r.error()}});
    return answer(w, 500, i18n::T(req, "restart.failed"));
  }
  log::Info("restart: successor spawned; shutting down to apply staged restore");
  answer(w, 200, i18n::T(req, "restart.restarting"));
}

void Handlers::RestoreFromS3(http::Request& req, http::ResponseWriter& w) {
  if (refused(req, w)) return;
  auto form = readForm(req);
  if (!form) return answer(w, 400, i18n::T(req, "restore.s3.failed"));
  const auto& field = *form;
  // Pasted fields lose the spaces around them, but the secret key is passed on exactly as typed,
  // since a change to it would break the sign-in.
  StorageSource src{.Bucket = std::string(trimSpace(field("bucket"))),
                    .Endpoint = std::string(trimSpace(field("endpoint"))),
                    .Region = std::string(trimSpace(field("region"))),
                    .AccessKeyID = std::string(trimSpace(field("access_key_id"))),
                    .SecretAccessKey = field("secret_access_key"),
                    .ForcePathStyle = field("force_path_style") == "true",
                    .Generation = std::string(trimSpace(field("generation")))};
  // Endpoint, region and generation may stay empty. These checks come before the lock, so an
  // incomplete form does not block another restore.
  if (src.Bucket.empty() || src.AccessKeyID.empty() || src.SecretAccessKey.empty())
    return answer(w, 400, i18n::T(req, "restore.s3.incomplete"));
  if (!src.Generation.empty() && !generationName(src.Generation))
    return answer(w, 400, i18n::T(req, "restore.s3.failed"));
  std::unique_lock lock(staging_, std::try_to_lock);
  if (!lock.owns_lock()) {
    log::Warn("restore from s3: another staging is running");
    return answer(w, 409, i18n::T(req, "restore.upload_failed"));
  }
  removeWorkingFiles();
  auto restored = deps_.restoreFromStorage ? deps_.restoreFromStorage(src, workingPath(deps_.dbPath))
                                           : Result<void>(fail("storage restore is not available in this build"));
  if (!restored) {
    // The restore may have written part of the file before it failed, so this comes ahead of every
    // error answer.
    removeWorkingFiles();
    if (restored.error().is(kNothingToRestore)) return answer(w, 404, i18n::T(req, "restore.s3.empty"));
    if (restored.error().is(kNoOwnHistory)) return answer(w, 404, i18n::T(req, "restore.s3.no_own_history"));
    if (restored.error().is(kWriterConflict)) {
      log::Warn("restore from s3: two copies wrote into this history", {{"error", restored.error()}});
      return answer(w, 409, i18n::T(req, "restore.s3.writer_conflict"));
    }
    // The bucket goes into the log to help find the cause; the access key fields are not passed to
    // it.
    log::Error("restore from s3", {{"error", restored.error()}, {"bucket", src.Bucket}});
    return answer(w, 502, i18n::T(req, "restore.s3.failed"));
  }
  stageWorkingFile(req, w, "restore from s3: rejected restored file", "restore from s3: stage validated file",
                   "restore.s3.failed", "restore from s3: validated snapshot staged; will apply on restart",
                   src.Bucket);
}

void Handlers::FactoryReset(http::Request& req, http::ResponseWriter& w) {
  if (refused(req, w)) return;
  auto form = readForm(req);
  // The exact word is required, in capitals, and it is checked before the lock, the replication or
  // any data is touched.
  if (!form || (*form)("confirm") != "RESET") return answer(w, 400, i18n::T(req, "factory_reset.failed"));
  // Waits for a running restore instead of giving up. A file staged by that restore is then among
  // those removed below.
  std::lock_guard lock(staging_);
  // The reset must not become the newest state of the off-site history.
  if (deps_.stopReplication) deps_.stopReplication();
  // When this fails the copies beside the database are kept, though the replication has already
  // been stopped.
  if (auto r = db::FactoryReset(*deps_.cmds.writer); !r) {
    log::Error("factory reset", {{"error", r.error()}});
    return answer(w, 500, i18n::T(req, "factory_reset.failed"));
  }
  // Every full copy beside the database goes too; the key file stays (a
  // restore from the off-site replica still needs it).
  std::vector<std::string> copies = keptCopies(deps_.dbPath);
  const std::string staged = stagedPath(deps_.dbPath);
  for (const auto& p : {staged, staged + "-wal", staged + "-shm"}) copies.push_back(p);
  // One file that cannot be removed does not end the loop, so as many copies as possible go. The
  // answer is then 500 even though the database itself has been reset.
  bool removed = true;
  for (const auto& p : copies) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
      log::Error("factory reset: remove copy", {{"path", p}, {"error", std::strerror(errno)}});
      removed = false;
    }
  }
  if (!removed) return answer(w, 500, i18n::T(req, "factory_reset.failed"));
  log::Warn("factory reset: all local user data wiped by user request");
  w.writeHeader(204);
}

void Handlers::StartNewGeneration(http::Request& req, http::ResponseWriter& w) {
  if (refused(req, w)) return;
  // Takes no staging lock, as this route uses neither the working nor the staged file itself.
  if (!deps_.newGeneration) return http::notFound(req, w);
  if (auto r = deps_.newGeneration(); !r) {
    log::Error("backup: start a new generation", {{"error", r.error()}});
    return answer(w, 500, i18n::T(req, "backup.new_generation.failed"));
  }
  answer(w, 200, i18n::T(req, "backup.new_generation.started"));
}

void Handlers::addTo(ledger::Registry& handlers) {
  // Each route is bound with this shared pointer. shared_from_this works only on an object a
  // shared_ptr already owns, which Create provides.
  auto self = shared_from_this();
  handlers.route(ledger::Place::Api, "GET", "/backup", ledger::bindHandler(self, &Handlers::DownloadBackup));
  // RestoreBackup reads its body itself while it arrives, and a database may be of any size. The
  // storage restore and the reset read req.body through readForm, so they keep the default
  // options.
  handlers.route(ledger::Place::Api, "POST", "/restore", ledger::bindHandler(self, &Handlers::RestoreBackup),
                 {.streamBody = true, .unlimitedBody = true});
  handlers.route(ledger::Place::Api, "POST", "/backup/integrity-check",
                 ledger::bindHandler(self, &Handlers::CheckBackupIntegrity));
  handlers.route(ledger::Place::Api, "POST", "/restart", ledger::bindHandler(self, &Handlers::RestartToApplyRestore));
  handlers.route(ledger::Place::Api, "POST", "/backup/restore-from-s3",
                 ledger::bindHandler(self, &Handlers::RestoreFromS3));
  handlers.route(ledger::Place::Api, "POST", "/factory-reset", ledger::bindHandler(self, &Handlers::FactoryReset));
  handlers.route(ledger::Place::Api, "POST", "/backup/new-generation",
                 ledger::bindHandler(self, &Handlers::StartNewGeneration));
}

}  // namespace movantra::features::dbbackup
