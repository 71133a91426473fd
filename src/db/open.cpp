/*
 * Prepares a database file and hands out connection pools on it. Open first swaps in a staged
 * restore, then checks the directory, connects a one-connection writer and migrates it; the swap
 * has to come first, because it renames files that a connected pool would already hold open.
 * Failures travel up as Result values that gain prefixes on the way, and a pool that fails to
 * connect or migrate is closed before the error is returned. OpenReader and Probe work on the file
 * that Open has left behind and do not migrate it.
 */
#include "db/open.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/goquote.hpp"
#include "log/log.hpp"

namespace movantra::db {
namespace {

// The system's error text in the usual lower-case form: "permission denied".
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // Only a lone leading capital is lowered: "No such file" becomes "no such file", while a text
  // that starts with two capitals stays as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 'a' - 'A';
  return s;
}

Error pathError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

Error linkError(const std::string& from, const std::string& to, int err) {
  return Error(fmt::format("rename {} {}: {}", from, to, errnoText(err)));
}

std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// mkdir -p with 0755 for the directories it creates.
Result<void> mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return std::unexpected(pathError("mkdir", dir, ENOTDIR));
  }
  auto parent = dirOf(dir);
  // Parents come first: for "a/b/c" the calls nest down to "a", and the directories are then made
  // from there outwards. The recursion stops at "." and "/".
  if (parent != dir && parent != "." && parent != "/") {
    if (auto r = mkdirAll(parent); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    // Another process may create the directory between the stat above and this mkdir, which is no
    // failure. The code is saved first because the second stat can overwrite errno.
    int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok();
    return std::unexpected(pathError("mkdir", dir, err));
  }
  return ok();
}

std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Folds the write-ahead log of the database at path into the file itself,
// so that the file alone holds every committed transaction. True when no
// log with content is left beside it.
bool checkpointInto(const std::string& path) {
  const std::string wal = path + "-wal";
  struct stat st;
  if (::stat(wal.c_str(), &st) != 0 || st.st_size == 0) return true;
  sqlite3* db = nullptr;
  bool done = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr));
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, static_cast<int*>(nullptr));
    sqlite3_busy_timeout(db, 5000);
    // Reading the schema opens the log; the checkpoint then copies it back.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK) {
      int logFrames = -1, copied = -1;
      // TRUNCATE waits for readers and writers up to the busy timeout and cuts the log to zero
      // bytes; if they stay longer, the call returns SQLITE_BUSY and the fold counts as failed.
      int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied);
      done = rc == SQLITE_OK;
    }
  }
  sqlite3_close_v2(db);
  if (!done) return false;
  // SQLITE_OK alone is not enough: SQLite also returns it, with both counts at -1, for a database
  // that is not in WAL mode. The log's size decides.
  return ::stat(wal.c_str(), &st) != 0 || st.st_size == 0;
}

int systemRename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

Result<std::shared_ptr<Pool>> openPinned(const std::string& path) {
  MOVANTRA_TRY(ensureWritableDir(path));
  auto pool = std::make_shared<Pool>(path, PoolKind::Writer, 1);
  // The first connection runs the pragmas, among them the switch to WAL.
  if (auto r = pool->connect(); !r) {
    (void)pool->close();
    return wrapErr(r.error(), "enable WAL");
  }
  return pool;
}

}  // namespace

std::string quote(std::string_view s) { return goQuote(s); }

// The affinity mask counts the processors this process is allowed, which may be fewer than the
// machine has. The fallback may return 0 when the number is unknown; readerPoolSize turns that
// into 2.
int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

int readerPoolSize(int processors) { return processors < 2 ? 2 : processors; }

Result<void> ensureWritableDir(const std::string& path) {
  const std::string dir = dirOf(path);
  if (auto r = mkdirAll(dir); !r) return fail("create data directory {}: {}", quote(dir), r.error().message);
  // mkstemp writes the chosen name over the X's in place, so probe then names the file to unlink,
  // and two processes probing at once get different files.
  std::string probe = dir + "/.movantra-write-probe-XXXXXX";
  int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    int err = errno;
    return fail("data directory {} is not writable: {}", quote(dir),
                pathError("open", dir + "/.movantra-write-probe-", err).message);
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return ok();
}

Result<void> applyPendingRestore(const std::string& path, const RenameFn& renameFn) {
  const RenameFn& move = renameFn ? renameFn : RenameFn(systemRename);
  const std::string staged = path + ".restore-pending";
  struct stat st;
  if (::stat(staged.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok();
    return fail("stat staged restore: {}", pathError("stat", staged, errno).message);
  }

  // Stays empty when there is no current database, which tells the failure path below that there
  // is nothing to move back.
  std::string previous;
  bool carriedWal = false;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail("stat current database: {}", pathError("stat", path, errno).message);
  } else {
    // Committed transactions may still sit in the write-ahead log, which is
    // removed below: fold it into the file first, so the kept copy is
    // complete on its own.
    bool folded = checkpointInto(path);
    std::string bak = path + "." + utcStamp() + ".bak";
    // rename(2) would replace a copy kept a moment ago under the same name;
    // the swap waits for the next start instead.
    if (exists(bak)) {
      errno = EEXIST;
      return fail("preserve current database before restore: {}", linkError(path, bak, errno).message);
    }
    if (move(path, bak) != 0)
      return fail("preserve current database before restore: {}", linkError(path, bak, errno).message);
    previous = bak;
    // The log could not be folded in: it goes along under the copy's name,
    // where SQLite finds it when the copy is opened.
    if (!folded && exists(path + "-wal") && move(path + "-wal", bak + "-wal") == 0) carriedWal = true;
  }

  // A log left under this name belongs to the old database, and SQLite would take it for the
  // restored file's own. ENOENT is expected, for instance when the log was carried along.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string stale = path + suffix;
    if (::unlink(stale.c_str()) != 0 && errno != ENOENT)
      return fail("remove stale {}: {}", suffix, pathError("remove", stale, errno).message);
  }
  // Logs beside the staged file are dropped unread, so the staged file must be complete on its
  // own.
  for (const char* suffix : {"-wal", "-shm"}) ::unlink((staged + suffix).c_str());

  if (move(staged, path) != 0) {
    // The error text is built before the moves back, which may change errno.
    Error err = linkError(staged, path, errno);
    if (!previous.empty()) {
      (void)move(previous, path);
      if (carriedWal) (void)move(previous + "-wal", path + "-wal");
    }
    return fail("apply staged restore: {}", err.message);
  }
  log::Info("restore: applied staged database", {{"path", path}, {"previous", previous}});
  return ok();
}

Result<std::shared_ptr<Pool>> Open(const std::string& path) { return Open(path, AllMigrations()); }

Result<std::shared_ptr<Pool>> Open(const std::string& path, const std::vector<Migration>& migrations) {
  return Open(path, migrations, StagedRestore::Apply);
}

Result<std::shared_ptr<Pool>> Open(const std::string& path, const std::vector<Migration>& migrations,
                                   StagedRestore restore) {
  if (restore == StagedRestore::Apply) {
    if (auto r = applyPendingRestore(path); !r) return wrapErr(r.error(), "apply staged restore");
  }
  auto writer = openPinned(path);
  if (!writer) return wrapErr(writer.error(), "open database");
  if (auto r = migrate(**writer, migrations); !r) {
    (void)(*writer)->close();
    return wrapErr(r.error(), "migrate");
  }
  return writer;
}

Result<std::shared_ptr<Pool>> OpenReader(const std::string& path) {
  auto pool = std::make_shared<Pool>(path, PoolKind::Reader, readerPoolSize(availableProcessors()));
  if (auto r = pool->connect(); !r) {
    (void)pool->close();
    return wrapErr(r.error(), "open reader");
  }
  return pool;
}

Result<void> Probe(Pool& pool, const std::string& path) {
  MOVANTRA_TRY(pool.queryValue<int64_t>("SELECT COUNT(*) FROM schema_migrations"));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open {}: {}", path, std::strerror(errno));
  char head[100];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  // close may overwrite errno, so the value from the read is kept.
  const int e = errno;
  ::close(fd);
  // The bytes are only counted, not checked: a file under 100 bytes, an empty one included, gives
  // "short read".
  if (n != ssize_t(sizeof head)) return fail("read {}: {}", path, n < 0 ? std::strerror(e) : "short read");
  return ok();
}

}  // namespace movantra::db
