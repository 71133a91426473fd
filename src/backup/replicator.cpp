#include "backup/replicator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "log/log.hpp"

namespace movantra::backup {

namespace {

constexpr uint32_t kWalMagicLE = 0x377f0682, kWalMagicBE = 0x377f0683;
constexpr int64_t kWalHeader = 32, kFrameHeader = 24;
constexpr char kLevel0Magic[8] = {'M', 'V', 'R', 'L', '0', 0, 0, 1};
constexpr char kSnapMagic[8] = {'M', 'V', 'R', 'S', '9', 0, 0, 1};
// Raw bytes of page images per level-0 file at most.
constexpr size_t kMaxRawPerFile = size_t(16) << 20;
// The busy handler of the connection that takes the write lock: a try
// every millisecond for up to 10 s.
int pollForLock(void*, int tries) { return tries < 10000 && ::usleep(1000) == 0 ? 1 : 0; }
// The busy handler of a checkpoint in the program's turn that waits for
// readers: the program's writes wait meanwhile, so the readers get 250 ms.
int waitForReaders(void*, int tries) { return tries < 250 && ::usleep(1000) == 0 ? 1 : 0; }

// A WAL file larger than this is cut back once writing stops (what is left
// of a burst of writes whose last checkpoint found the write lock taken).
constexpr int64_t kTruncateAboveBytes = int64_t(64) << 10;

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The WAL checksum over n bytes (a multiple of 8), continuing from s1, s2.
void walChecksum(bool bigEndian, const unsigned char* p, size_t n, uint32_t& s1, uint32_t& s2) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint32_t a, b;
    if (bigEndian) {
      a = be32(p + i);
      b = be32(p + i + 4);
    } else {
      std::memcpy(&a, p + i, 4);
      std::memcpy(&b, p + i + 4, 4);
    }
    s1 += a + s2;
    s2 += b + s1;
  }
}

struct WalHeader {
  bool present = false;
  bool bigEndian = false;
  uint32_t pageSize = 0, salt1 = 0, salt2 = 0, ck1 = 0, ck2 = 0;
};

Result<WalHeader> readWalHeader(int fd) {
  WalHeader h;
  unsigned char b[kWalHeader];
  ssize_t n = ::pread(fd, b, sizeof b, 0);
  if (n < 0) return fail("read WAL header: {}", std::strerror(errno));
  if (n < kWalHeader) return h;
  uint32_t magic = be32(b);
  if (magic != kWalMagicLE && magic != kWalMagicBE) return h;
  h.bigEndian = magic == kWalMagicBE;
  uint32_t s1 = 0, s2 = 0;
  walChecksum(h.bigEndian, b, 24, s1, s2);
  if (s1 != be32(b + 24) || s2 != be32(b + 28)) return h;  // a header being written
  h.present = true;
  h.pageSize = be32(b + 8);
  h.salt1 = be32(b + 16);
  h.salt2 = be32(b + 20);
  h.ck1 = s1;
  h.ck2 = s2;
  return h;
}

void putU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void putU64(std::string& s, uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }

struct Reader {
  std::string_view s;
  size_t at = 0;
  bool ok = true;
  template <class T>
  T num() {
    T v{};
    if (at + sizeof(T) > s.size()) {
      ok = false;
      return v;
    }
    std::memcpy(&v, s.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  std::string_view bytes(size_t n) {
    if (at + n > s.size()) {
      ok = false;
      return {};
    }
    auto v = s.substr(at, n);
    at += n;
    return v;
  }
};

Result<std::string> compress(std::string_view raw) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  size_t n = ZSTD_compress2(c.get(), out.data(), out.size(), raw.data(), raw.size());
  if (ZSTD_isError(n)) return fail("compress: {}", ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

Result<std::string> decompress(std::string_view z) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::string out;
  std::string buf(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{z.data(), z.size(), 0};
  size_t last = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(d.get(), &o, &in);
    if (ZSTD_isError(last)) return fail("decompress: {}", ZSTD_getErrorName(last));
    out.append(buf.data(), o.pos);
  }
  while (last != 0) {  // flush what the frame still holds
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(d.get(), &o, &in);
    if (ZSTD_isError(last)) return fail("decompress: {}", ZSTD_getErrorName(last));
    if (o.pos == 0 && last != 0) return fail("decompress: truncated file");
    out.append(buf.data(), o.pos);
  }
  return out;
}

int64_t micros(Time t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::string fileKey(const std::string& path, int level, uint64_t minTXID, uint64_t maxTXID, Time created,
                    const std::string& writer) {
  if (writer.empty()) return fmt::format("{}/{}/{:016x}-{:016x}-{:017d}.mvr", path, level, minTXID, maxTXID, micros(created));
  return fmt::format("{}/{}/{:016x}-{:016x}-{:017d}-{}.mvr", path, level, minTXID, maxTXID, micros(created), writer);
}

bool writerName(std::string_view w) {
  if (w.empty() || w.size() > 64) return false;
  return std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// "<min>-<max>-<created>[-<writer>].mvr"
std::optional<FileInfo> parseKey(std::string_view key, int level, int64_t size) {
  auto slash = key.rfind('/');
  std::string_view name = key.substr(slash == std::string_view::npos ? 0 : slash + 1);
  constexpr size_t kFixed = 16 + 1 + 16 + 1 + 17;
  if (name.size() < kFixed + 4 || !name.ends_with(".mvr")) return std::nullopt;
  std::string_view writer;
  if (name.size() > kFixed + 4) {
    if (name[kFixed] != '-') return std::nullopt;
    writer = name.substr(kFixed + 1, name.size() - kFixed - 1 - 4);
    if (!writerName(writer)) return std::nullopt;
  }
  std::string fixed(name.substr(0, kFixed));
  unsigned long long lo = 0, hi = 0;
  long long us = 0;
  int used = 0;
  if (std::sscanf(fixed.c_str(), "%16llx-%16llx-%17lld%n", &lo, &hi, &us, &used) != 3 || used != int(kFixed) ||
      lo > hi)
    return std::nullopt;
  FileInfo f;
  f.level = level;
  f.minTXID = lo;
  f.maxTXID = hi;
  f.createdAt = Time(std::chrono::microseconds(us));
  f.size = size;
  f.key = std::string(key);
  f.writer = std::string(writer);
  return f;
}

Error sqliteErr(sqlite3* db, std::string_view what) {
  return Error(fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory"));
}

Result<void> execSQL(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return fail("{}: {}", sql, msg);
  }
  return ok();
}

Result<sqlite3*> openConn(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    Error e = sqliteErr(db, "open " + path);
    sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// A private temporary directory, removed with its content when this ends.
struct TempDir {
  std::string path;
  static Result<TempDir> make(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return fail("{}", std::strerror(errno));
    return TempDir{tmpl};
  }
  TempDir() = default;
  explicit TempDir(std::string p) : path(std::move(p)) {}
  TempDir(TempDir&& o) noexcept : path(std::exchange(o.path, {})) {}
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open {}: {}", path, std::strerror(errno));
  std::string out;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail("read {}: {}", path, std::strerror(e));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

Result<void> pwriteAll(int fd, const char* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("write: {}", std::strerror(errno));
    }
    p += w;
    n -= size_t(w);
    at += w;
  }
  return ok();
}

}  // namespace

// ---- storage of a replica ----

Result<std::vector<FileInfo>> ReplicaClient::listLevel(const Context& ctx, int level) {
  auto objs = MOVANTRA_TRY(s3_->list(ctx, fmt::format("{}/{}/", path_, level)));
  std::vector<FileInfo> out;
  for (const auto& o : objs) {
    if (auto f = parseKey(o.key, level, o.size)) out.push_back(std::move(*f));
  }
  std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) {
    return std::tie(a.minTXID, a.maxTXID, a.createdAt) < std::tie(b.minTXID, b.maxTXID, b.createdAt);
  });
  return out;
}

Result<FileInfo> ReplicaClient::putFile(const Context& ctx, int level, uint64_t minTXID, uint64_t maxTXID,
                                        Time createdAt, std::string_view body) {
  FileInfo f{level, minTXID, maxTXID, createdAt, int64_t(body.size()),
             fileKey(path_, level, minTXID, maxTXID, createdAt, writer_), writer_};
  MOVANTRA_TRY(s3_->put(ctx, f.key, body));
  return f;
}

Result<std::string> ReplicaClient::getFile(const Context& ctx, const FileInfo& f) { return s3_->get(ctx, f.key); }

Result<void> ReplicaClient::deleteFile(const Context& ctx, const FileInfo& f) {
  auto r = s3_->remove(ctx, f.key);
  if (!r && !r.error().is(kNotFound)) return r;
  return ok();
}

Result<void> ReplicaClient::deleteAll(const Context& ctx) {
  auto objs = MOVANTRA_TRY(s3_->list(ctx, path_ + "/"));
  for (const auto& o : objs) {
    // Only the level folders of this path: the generations beside them under
    // the same prefix belong to other paths.
    std::string_view rest = std::string_view(o.key).substr(path_.size() + 1);
    if (rest.size() < 3 || rest[0] < '0' || rest[0] > '9' || rest[1] != '/' || rest.find('/', 2) != rest.npos)
      continue;
    if (auto r = s3_->remove(ctx, o.key); !r && !r.error().is(kNotFound)) return r;
  }
  return ok();
}

// ---- replication ----

struct LiveDB::Scan {
  WalHeader header;
  int64_t startOffset = 0;
  int64_t walSize = 0;
  int64_t validEnd = 0;  // where the valid frames after the position end
  bool continuous = true;  // the frames continue the stored position
  std::vector<PendingCommit> commits;
  bool more = false;  // stopped at the byte bound with frames left
};

LiveDB::LiveDB(std::string path, std::shared_ptr<ReplicaClient> client, ReplicaSettings settings)
    : path_(std::move(path)),
      client_(std::move(client)),
      settings_(std::move(settings)),
      positionPath_(path_ + "-replica"),
      stop_(Context::WithCancel()) {
  if (!settings_.clock) settings_.clock = [] { return std::chrono::system_clock::now(); };
}

LiveDB::~LiveDB() {
  stop_.cancel();
  if (loop_.joinable()) loop_.join();
  if (conn_) sqlite3_close_v2(conn_);
  if (pin_) sqlite3_close_v2(pin_);
}

Time LiveDB::now() const { return settings_.clock(); }

Time LiveDB::lastSyncAt() const {
  std::lock_guard l(stateMu_);
  return lastSyncAt_;
}

uint64_t LiveDB::txid() const {
  std::lock_guard l(stateMu_);
  return txid_;
}

Time LiveDB::storedUpTo() const {
  std::lock_guard l(stateMu_);
  return storedUpTo_;
}

std::string LiveDB::conflict() const {
  std::lock_guard l(stateMu_);
  return conflict_;
}

int64_t LiveDB::walBytes() const {
  struct stat st {};
  return ::stat((path_ + "-wal").c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

namespace {

// The TXIDs a file holds for the order of writers: a level-0 file its range,
// a snapshot only its highest (it holds the state after it, not the commits).
uint64_t lowPoint(const FileInfo& f) { return f.level == kSnapshotLevel ? f.maxTXID : f.minTXID; }

std::string writerLabel(const std::string& w) {
  return w.empty() ? std::string("an installation without generations") : w;
}

}  // namespace

std::string WriterConflict(const std::vector<FileInfo>& files, const std::string& self) {
  struct Span {
    uint64_t lo = UINT64_MAX, hi = 0;
  };
  std::map<std::string, Span> spans;
  for (const auto& f : files) {
    Span& s = spans[f.writer];
    s.lo = std::min(s.lo, lowPoint(f));
    s.hi = std::max(s.hi, f.maxTXID);
  }
  if (spans.size() < 2) return {};
  if (auto own = spans.find(self); !self.empty() && own != spans.end()) {
    for (const auto& [w, s] : spans)
      if (w != self && s.hi >= own->second.lo)
        return fmt::format("{} wrote up to transaction {}, past {}'s first ({})", writerLabel(w), FormatTXID(s.hi),
                           self, FormatTXID(own->second.lo));
  }
  std::vector<std::pair<std::string, Span>> byLow(spans.begin(), spans.end());
  std::sort(byLow.begin(), byLow.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.lo, a.second.hi) < std::tie(b.second.lo, b.second.hi);
  });
  const std::pair<std::string, Span>* reach = &byLow.front();
  for (size_t i = 1; i < byLow.size(); ++i) {
    if (byLow[i].second.lo <= reach->second.hi)
      return fmt::format("{} and {} both wrote transaction {}", writerLabel(reach->first), writerLabel(byLow[i].first),
                         FormatTXID(byLow[i].second.lo));
    if (byLow[i].second.hi > reach->second.hi) reach = &byLow[i];
  }
  return {};
}

Result<void> LiveDB::checkWriters(const Context& ctx) {
  lastWriterCheck_ = std::chrono::steady_clock::now();
  std::vector<FileInfo> all;
  for (int level : {0, kSnapshotLevel}) {
    auto files = MOVANTRA_TRY(client_->listLevel(ctx, level));
    all.insert(all.end(), files.begin(), files.end());
  }
  std::string why = WriterConflict(all, client_->writer());
  if (why.empty()) return ok();
  why = fmt::format("{}: {}", client_->path(), why);
  {
    std::lock_guard l(stateMu_);
    if (conflict_.empty())
      log::Error("backup: another copy of this installation writes into this replica; replication stopped",
                 {{"db", path_}, {"path", client_->path()}, {"reason", why}});
    conflict_ = why;
  }
  return failKind(std::string(kForeignWriter), "{}", why);
}

void LiveDB::loadPosition() {
  pos_ = Position{};
  FILE* f = std::fopen(positionPath_.c_str(), "r");
  if (!f) return;
  unsigned s1 = 0, s2 = 0, c1 = 0, c2 = 0;
  long long off = 0;
  unsigned long long tx = 0;
  int fresh = 0, done = 0;
  if (std::fscanf(f, "v1 %u %u %lld %u %u %llu %d %d", &s1, &s2, &off, &c1, &c2, &tx, &fresh, &done) == 8) {
    pos_ = Position{s1, s2, off, c1, c2, tx, fresh != 0, done != 0};
  }
  std::fclose(f);
}

Result<void> LiveDB::savePosition() {
  std::string tmp = positionPath_ + ".tmp";
  std::string text = fmt::format("v1 {} {} {} {} {} {} {} {}\n", pos_.salt1, pos_.salt2, pos_.offset, pos_.ck1,
                                 pos_.ck2, pos_.txid, pos_.fresh ? 1 : 0, pos_.checkpointDone ? 1 : 0);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("write replica position: {}", std::strerror(errno));
  auto w = pwriteAll(fd, text.data(), text.size(), 0);
  ::close(fd);
  if (!w) return wrapErr(w.error(), "write replica position");
  if (::rename(tmp.c_str(), positionPath_.c_str()) != 0)
    return fail("write replica position: {}", std::strerror(errno));
  {
    std::lock_guard l(stateMu_);
    txid_ = pos_.txid;
  }
  return ok();
}

Result<void> LiveDB::open(const Context& ctx) {
  if (open_) return fail("replication of {} is already open", path_);
  auto c = MOVANTRA_TRY(openConn(path_, SQLITE_OPEN_READWRITE));
  conn_ = c;
  auto p = MOVANTRA_TRY(openConn(path_, SQLITE_OPEN_READWRITE));
  pin_ = p;
  for (sqlite3* db : {conn_, pin_}) {
    // The WAL stays until this replicator has stored it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    sqlite3_wal_autocheckpoint(db, 0);
  }
  // The commit that starts the WAL over after a checkpoint cuts it back.
  if (auto r = execSQL(conn_, "PRAGMA journal_size_limit = 0"); !r) return r;
  // Between the program's back-to-back commits the write lock is free only
  // for moments: the lock for a checkpoint or snapshot is asked for every
  // millisecond (for up to 10 s), not after SQLite's growing pauses.
  sqlite3_busy_handler(conn_, pollForLock, nullptr);

  // The highest TXID in storage, and whether the stored position continues it.
  uint64_t stored = 0;
  {
    std::vector<FileInfo> all;
    for (int level : {0, kSnapshotLevel}) {
      auto files = MOVANTRA_TRY(client_->listLevel(ctx, level));
      for (const auto& f : files) stored = std::max(stored, f.maxTXID);
      all.insert(all.end(), files.begin(), files.end());
    }
    // Never a file on top of a history two writers have written at once, nor
    // on one that went on after this writer's own files.
    if (std::string why = WriterConflict(all, client_->writer()); !why.empty())
      return failKind(std::string(kForeignWriter), "{}: {}", client_->path(), why);
  }
  lastWriterCheck_ = std::chrono::steady_clock::now();
  loadPosition();
  int64_t pages = 0;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(pin_, "PRAGMA page_count", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      pages = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  // The database's own writer keeps it in WAL mode; a file nothing has been
  // written to is left alone until it does.
  if (pages > 0) {
    if (auto r = execSQL(conn_, "PRAGMA journal_mode = WAL"); !r) return r;
  }
  if (stored == 0 && pages == 0) {
    // A database nothing has been written to: its first WAL starts the history.
    pos_ = Position{};
    pos_.fresh = true;
    needSnapshot_ = false;
  } else if (pos_.txid != stored || stored == 0) {
    pos_ = Position{};
    pos_.txid = stored;
    needSnapshot_ = true;
  } else {
    // Resume only from the very WAL the position was taken in (or the next
    // generation after a complete checkpoint); any other WAL, or none (a
    // clean shutdown, a staged restore), means the file may differ.
    WalHeader h;
    if (int fd = ::open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      auto r = readWalHeader(fd);
      ::close(fd);
      if (r) h = *r;
    }
    bool same = h.present && h.salt1 == pos_.salt1 && h.salt2 == pos_.salt2 && !pos_.fresh;
    bool next = h.present && pos_.checkpointDone && h.salt1 == pos_.salt1 + 1;
    needSnapshot_ = !(same || next);
    if (needSnapshot_) {
      uint64_t tx = pos_.txid;
      pos_ = Position{};
      pos_.txid = tx;
    }
  }
  {
    std::lock_guard l(stateMu_);
    txid_ = pos_.txid;
  }
  open_ = true;
  if (settings_.monitor) {
    loop_ = std::thread([this] {
      bool failing = false;
      auto lastWarn = std::chrono::steady_clock::time_point{};
      // A sync every interval, and at once when the WAL outgrows its bound
      // between two (looked at ten times an interval).
      const Duration tick = std::max<Duration>(settings_.syncInterval / 10, std::chrono::milliseconds(1));
      auto last = std::chrono::steady_clock::now();
      while (!stop_.waitFor(tick)) {
        if (std::chrono::steady_clock::now() - last < settings_.syncInterval && walBytes() < settings_.walPressureBytes)
          continue;
        last = std::chrono::steady_clock::now();
        auto r = sync(stop_);
        if (!r && !stop_.cancelled()) {
          auto t = std::chrono::steady_clock::now();
          if (!failing || t - lastWarn > std::chrono::minutes(1)) {
            log::Warn("backup: sync failed", {{"db", path_}, {"error", r.error().message}});
            lastWarn = t;
          }
          failing = true;
        } else if (r && failing) {
          log::Info("backup: sync recovered", {{"db", path_}});
          failing = false;
        }
      }
    });
  }
  return ok();
}

Result<LiveDB::Scan> LiveDB::scanWal(int64_t maxBytes, bool keepPages) {
  Scan s;
  std::string wal = path_ + "-wal";
  int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return s;
    return fail("open WAL: {}", std::strerror(errno));
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat WAL: {}", std::strerror(errno));
  s.walSize = st.st_size;
  auto h = MOVANTRA_TRY(readWalHeader(fd));
  s.header = h;
  if (!h.present) return s;

  uint32_t c1, c2;
  int64_t at;
  if (!pos_.fresh && h.salt1 == pos_.salt1 && h.salt2 == pos_.salt2 && pos_.offset >= kWalHeader) {
    at = pos_.offset;
    c1 = pos_.ck1;
    c2 = pos_.ck2;
    if (at > s.walSize) s.continuous = false;  // the WAL lost what was stored: a gap
  } else if (pos_.fresh || (pos_.checkpointDone && h.salt1 == pos_.salt1 + 1)) {
    at = kWalHeader;  // a new WAL generation after everything was checkpointed
    c1 = h.ck1;
    c2 = h.ck2;
  } else {
    s.continuous = false;
  }
  if (!s.continuous) return s;
  s.startOffset = at;

  const int64_t frameSize = kFrameHeader + h.pageSize;
  std::string frame(size_t(frameSize), '\0');
  PendingCommit cur;
  std::map<uint32_t, size_t> index;  // page -> slot in cur.pages
  int64_t raw = 0;
  uint64_t txid = pos_.txid;
  while (at + frameSize <= s.walSize) {
    if (raw >= maxBytes) {
      s.more = true;
      break;
    }
    ssize_t n = ::pread(fd, frame.data(), size_t(frameSize), at);
    if (n != frameSize) break;
    auto* b = reinterpret_cast<const unsigned char*>(frame.data());
    if (be32(b + 8) != h.salt1 || be32(b + 12) != h.salt2) break;
    uint32_t s1 = c1, s2 = c2;
    walChecksum(h.bigEndian, b, 8, s1, s2);
    walChecksum(h.bigEndian, b + kFrameHeader, h.pageSize, s1, s2);
    if (s1 != be32(b + 16) || s2 != be32(b + 20)) break;
    c1 = s1;
    c2 = s2;
    at += frameSize;
    uint32_t pgno = be32(b), commit = be32(b + 4);
    std::string page = keepPages ? std::string(frame.data() + kFrameHeader, h.pageSize) : std::string();
    if (!keepPages) {
      // only where the commits end
    } else if (auto it = index.find(pgno); it != index.end()) {
      cur.pages[it->second].second = std::move(page);
    } else {
      index[pgno] = cur.pages.size();
      cur.pages.emplace_back(pgno, std::move(page));
      raw += h.pageSize;
    }
    if (commit != 0) {
      cur.txid = ++txid;
      cur.dbSize = commit;
      cur.endOffset = at;
      cur.ck1 = c1;
      cur.ck2 = c2;
      std::sort(cur.pages.begin(), cur.pages.end(),
                [](const auto& x, const auto& y) { return x.first < y.first; });
      s.commits.push_back(std::move(cur));
      cur = PendingCommit{};
      index.clear();
    }
  }
  s.validEnd = at;
  return s;
}

Result<void> LiveDB::storeCommits(const Context& ctx, const Scan& scan) {
  size_t i = 0;
  int files = 0;
  while (i < scan.commits.size() && files < settings_.maxFilesPerSync) {
    std::string raw(kLevel0Magic, 8);
    size_t first = i, rawBytes = 0;
    while (i < scan.commits.size() && (i == first || rawBytes < kMaxRawPerFile)) {
      rawBytes += scan.commits[i].pages.size() * scan.header.pageSize;
      ++i;
    }
    putU32(raw, scan.header.pageSize);
    putU64(raw, scan.commits[first].txid);
    putU64(raw, scan.commits[i - 1].txid);
    putU32(raw, uint32_t(i - first));
    for (size_t k = first; k < i; ++k) {
      const auto& c = scan.commits[k];
      putU64(raw, c.txid);
      putU32(raw, c.dbSize);
      putU32(raw, uint32_t(c.pages.size()));
      for (const auto& [pgno, page] : c.pages) {
        putU32(raw, pgno);
        raw += page;
      }
    }
    auto z = MOVANTRA_TRY(compress(raw));
    MOVANTRA_TRY(client_->putFile(ctx, 0, scan.commits[first].txid, scan.commits[i - 1].txid, now(), z));
    wroteHere_ = true;
    const auto& last = scan.commits[i - 1];
    pos_.salt1 = scan.header.salt1;
    pos_.salt2 = scan.header.salt2;
    pos_.offset = last.endOffset;
    pos_.ck1 = last.ck1;
    pos_.ck2 = last.ck2;
    pos_.txid = last.txid;
    pos_.fresh = false;
    pos_.checkpointDone = false;
    if (auto r = savePosition(); !r) return r;
    ++files;
  }
  return ok();
}

Result<void> LiveDB::sync(const Context& ctx) {
  std::lock_guard l(syncMu_);
  if (!open_) return fail("replication of {} is not open", path_);
  return syncLocked(ctx);
}

Result<void> LiveDB::syncLocked(const Context& ctx) {
  if (std::string c = conflict(); !c.empty()) return failKind(std::string(kForeignWriter), "{}", c);
  if (std::chrono::steady_clock::now() - lastWriterCheck_ >= settings_.writerCheckInterval) {
    if (auto w = checkWriters(ctx); !w) return w;
  }
  int64_t walSize = 0;
  auto r = syncOnce(ctx, walSize);
  if (r) {
    storageDown_ = false;
    return r;
  }
  if (walSize > settings_.walLimitBytes) {
    // Storage stays away: keep the WAL bounded, and let a snapshot cover
    // the commits that could not be stored.
    if (auto c = checkpointLocked(true); c) {
      if (!storageDown_)
        log::Warn("backup: storage unreachable and the WAL passed its bound; checkpointed, a snapshot follows",
                  {{"db", path_}, {"wal_bytes", walSize}});
      storageDown_ = true;
      needSnapshot_ = true;
    }
  }
  return r;
}

Result<void> LiveDB::syncOnce(const Context& ctx, int64_t& walSize) {
  if (needSnapshot_) {
    struct stat st {};
    if (::stat((path_ + "-wal").c_str(), &st) == 0) walSize = st.st_size;
    MOVANTRA_TRY(snapshotLocked(ctx));
    return ok();
  }
  const Time scanAt = now();
  auto scan = MOVANTRA_TRY(scanWal(int64_t(kMaxRawPerFile) * settings_.maxFilesPerSync));
  // The bound counts the frames in use, not a file SQLite reuses from its start.
  walSize = scan.more ? scan.walSize : scan.validEnd;
  if (!scan.continuous) {
    needSnapshot_ = true;
    MOVANTRA_TRY(snapshotLocked(ctx));
    return ok();
  }
  // Past its bound the WAL is stored and checkpointed under the write lock:
  // the writers wait for the storage instead of growing the log further. In
  // the program's turn that holds from the frame bound on, so that the log
  // does not grow while its frames are being stored.
  const int64_t frameBytes = scan.header.pageSize ? kFrameHeader + scan.header.pageSize : 0;
  const bool pastFrames = frameBytes && (scan.validEnd - kWalHeader) / frameBytes >= settings_.checkpointFrames;
  if (!scan.more && (scan.validEnd > settings_.walPressureBytes || (settings_.writeTurn && pastFrames))) {
    if (auto c = checkpointAndTruncate(ctx); !c) return c;
    return ok();
  }
  if (auto stored = storeCommits(ctx, scan); !stored) return stored;
  const bool all = !scan.more && (scan.commits.empty() || pos_.txid == scan.commits.back().txid);
  {
    std::lock_guard l(stateMu_);
    lastSyncAt_ = now();
    if (all) storedUpTo_ = scanAt;
  }
  int64_t frames = scan.header.pageSize ? (pos_.offset - kWalHeader) / (kFrameHeader + scan.header.pageSize) : 0;
  // Past the frame bound, and once writing stops while the file is still
  // larger than its frames, the WAL is checkpointed and cut back.
  const bool idleAndLarge = scan.commits.empty() && scan.walSize > kTruncateAboveBytes;
  if (all && (frames >= settings_.checkpointFrames || idleAndLarge)) {
    if (auto c = checkpointAndTruncate(ctx); !c) return c;
  }
  return ok();
}

Result<void> LiveDB::inWriteTurn(const std::function<Result<void>()>& step) {
  if (!settings_.writeTurn) return step();
  return settings_.writeTurn(step);
}

Result<void> LiveDB::checkpointAndTruncate(const Context& ctx) {
  // In the program's turn nothing but this replicator writes: once the
  // commits left are stored, the checkpoint may take every frame, waiting a
  // moment for readers of older frames and until every reader has left the
  // WAL, so that the commit of its own that follows starts the WAL over.
  // Without a turn the write lock keeps the program's commits out while a
  // checkpoint takes what no reader needs.
  const bool inTurn = bool(settings_.writeTurn);
  return inWriteTurn([&]() -> Result<void> {
    bool full = false;
    {
      // Under the write lock nothing new is committed: what is left is stored,
      // then the checkpoint on the other connection may take every frame.
      if (auto r = execSQL(conn_, "BEGIN IMMEDIATE"); !r) return r;
      struct Rollback {
        sqlite3* db;
        bool active = true;
        void now() {
          if (active) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
          active = false;
        }
        ~Rollback() { now(); }
      } rollback{conn_};
      if (auto r = execSQL(conn_, "PRAGMA schema_version"); !r) return r;
      const Time lockedAt = now();
      auto scan = MOVANTRA_TRY(scanWal(INT64_MAX));
      if (!scan.continuous) return ok();  // the next sync writes a snapshot
      if (!scan.commits.empty()) {
        if (auto r = storeCommits(ctx, scan); !r) return r;
        if (pos_.txid != scan.commits.back().txid) return ok();  // more than one sync stores; later
      }
      {
        std::lock_guard l(stateMu_);
        storedUpTo_ = lockedAt;
        lastSyncAt_ = now();
      }
      int nLog = 0, nCkpt = 0;
      int rc;
      if (inTurn) {
        // This checkpoint takes the write lock itself.
        rollback.now();
        sqlite3_busy_handler(pin_, waitForReaders, nullptr);
        rc = sqlite3_wal_checkpoint_v2(pin_, "main", SQLITE_CHECKPOINT_RESTART, &nLog, &nCkpt);
        sqlite3_busy_timeout(pin_, 5000);
      } else {
        rc = sqlite3_wal_checkpoint_v2(pin_, "main", SQLITE_CHECKPOINT_PASSIVE, &nLog, &nCkpt);
      }
      if (rc != SQLITE_OK && rc != SQLITE_BUSY) return std::unexpected(sqliteErr(pin_, "checkpoint"));
      // Every frame is in the database file (a restarting checkpoint may
      // have done that much when a reader stayed on the WAL).
      full = nLog >= 0 && nLog == nCkpt && (rc == SQLITE_OK || inTurn);
      if (full) {
        pos_.checkpointDone = true;
        if (auto r = savePosition(); !r) return r;
      }
    }
    if (!full) return ok();  // a reader still needs frames; the next round
    // The first commit into a fully checkpointed WAL starts it over; made here
    // (a rewrite of the header field user_version with its own value), it
    // also cuts the file back (journal_size_limit 0). A commit of the program
    // that comes first starts the WAL over too, in the file as it is.
    sqlite3_stmt* st = nullptr;
    int64_t version = 0;
    if (sqlite3_prepare_v2(conn_, "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK)
      return std::unexpected(sqliteErr(conn_, "user_version"));
    if (sqlite3_step(st) == SQLITE_ROW) version = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    // Only when the lock is free right now (in the program's turn it is):
    // a sync must not wait behind the program's commits for what its next
    // commit does as well.
    sqlite3_busy_handler(conn_, nullptr, nullptr);
    const int begun = sqlite3_exec(conn_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_busy_handler(conn_, pollForLock, nullptr);
    if (begun != SQLITE_OK) return ok();
    if (auto r = execSQL(conn_, fmt::format("PRAGMA user_version = {}", version).c_str()); !r) {
      sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
      return r;
    }
    return execSQL(conn_, "COMMIT");
  });
}

Result<void> LiveDB::checkpointLocked(bool force) {
  return inWriteTurn([&]() -> Result<void> {
    // The write lock keeps commits out while the WAL is compared with what is
    // stored; the checkpoint itself runs on the other connection.
    if (auto r = execSQL(conn_, "BEGIN IMMEDIATE"); !r) return r;
    struct Rollback {
      sqlite3* db;
      ~Rollback() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
    } rollback{conn_};
    // Touching the database takes the write lock for real.
    if (auto r = execSQL(conn_, "PRAGMA schema_version"); !r) return r;
    if (!force) {
      // Any valid frame after the stored position (a commit, or the first
      // frame of one) must be stored before the checkpoint may take it.
      auto scan = MOVANTRA_TRY(scanWal(1));
      if (!scan.continuous || !scan.commits.empty() || scan.more) return ok();
    }
    int nLog = 0, nCkpt = 0;
    int rc = sqlite3_wal_checkpoint_v2(pin_, "main", SQLITE_CHECKPOINT_PASSIVE, &nLog, &nCkpt);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) return std::unexpected(sqliteErr(pin_, "checkpoint"));
    if (!force && rc == SQLITE_OK && nLog >= 0 && nLog == nCkpt) {
      pos_.checkpointDone = true;
      if (auto r = savePosition(); !r) return r;
    }
    return ok();
  });
}

Result<std::optional<FileInfo>> LiveDB::snapshot(const Context& ctx) {
  std::lock_guard l(syncMu_);
  if (!open_) return fail("replication of {} is not open", path_);
  if (std::string c = conflict(); !c.empty()) return failKind(std::string(kForeignWriter), "{}", c);
  return snapshotLocked(ctx);
}

Result<std::optional<FileInfo>> LiveDB::snapshotLocked(const Context& ctx) {
  // Under the write lock (in the program's turn): the commits not stored
  // yet, and a read transaction on the pin connection that sees exactly up
  // to them; it stays open while the snapshot is copied from it.
  Time lockedAt{};
  std::optional<Scan> scan;
  std::optional<Position> restart;
  int64_t pages = 0;
  bool pinOpen = false;
  struct PinEnd {
    sqlite3* db;
    bool& open;
    ~PinEnd() {
      if (open) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
  } pinEnd{pin_, pinOpen};
  auto locked = inWriteTurn([&]() -> Result<void> {
    if (auto r = execSQL(conn_, "BEGIN IMMEDIATE"); !r) return r;
    struct Rollback {
      sqlite3* db;
      ~Rollback() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
    } rollback{conn_};
    if (auto r = execSQL(conn_, "PRAGMA schema_version"); !r) return r;
    lockedAt = now();
    auto scanned = MOVANTRA_TRY(scanWal(INT64_MAX));
    scan = std::move(scanned);
    // Where the snapshot leaves the WAL when it does not continue the
    // position: after every valid frame now in it (the snapshot has them).
    if (scan->header.present && !scan->continuous) {
      Position save = pos_;
      pos_ = Position{};
      pos_.fresh = true;
      auto all = scanWal(INT64_MAX, false);
      pos_ = save;
      if (!all) return std::unexpected(all.error());
      Position p;
      p.salt1 = all->header.salt1;
      p.salt2 = all->header.salt2;
      p.offset = all->commits.empty() ? kWalHeader : all->commits.back().endOffset;
      p.ck1 = all->commits.empty() ? all->header.ck1 : all->commits.back().ck1;
      p.ck2 = all->commits.empty() ? all->header.ck2 : all->commits.back().ck2;
      restart = p;
    }
    if (auto r = execSQL(pin_, "BEGIN"); !r) return r;
    pinOpen = true;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(pin_, "PRAGMA page_count", -1, &st, nullptr) != SQLITE_OK)
      return std::unexpected(sqliteErr(pin_, "page_count"));
    if (sqlite3_step(st) == SQLITE_ROW) pages = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return ok();
  });
  if (!locked) return std::unexpected(locked.error());

  // The commits before the snapshot go to level 0 first, so the history
  // stays contiguous; a WAL that does not continue the position starts a
  // new baseline after it.
  uint64_t tx = pos_.txid;
  if (scan->continuous && !scan->commits.empty()) {
    MOVANTRA_TRY(storeCommits(ctx, *scan));
    if (pos_.txid != scan->commits.back().txid) return fail("snapshot: too many commits to store at once");
    tx = pos_.txid;
  } else if (!scan->continuous || needSnapshot_) {
    tx = pos_.txid + 1;
  }
  if (pages == 0) {
    needSnapshot_ = false;
    return std::optional<FileInfo>{};  // nothing written to the database yet
  }
  if (tx == 0) tx = 1;
  // A writer's first file comes after every stored one: a snapshot of the
  // state an earlier writer stored last takes the next TXID, so that the two
  // writers' TXIDs never meet.
  if (!wroteHere_ && tx <= pos_.txid) tx = pos_.txid + 1;

  auto dir = TempDir::make("movantra-snapshot-");
  if (!dir) return fail("snapshot: temp dir: {}", dir.error().message);
  std::string copy = dir->path + "/snapshot.db";
  {
    auto dst = MOVANTRA_TRY(openConn(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", pin_, "main");
    if (!b) {
      Error e = sqliteErr(dst, "snapshot backup");
      sqlite3_close_v2(dst);
      return std::unexpected(e);
    }
    int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
      Error e(fmt::format("snapshot backup: {}", sqlite3_errstr(rc)));
      sqlite3_close_v2(dst);
      return std::unexpected(e);
    }
    sqlite3_close_v2(dst);
  }
  auto bytes = MOVANTRA_TRY(readWholeFile(copy));
  std::string raw(kSnapMagic, 8);
  putU32(raw, uint32_t(bytes.size() / std::max<int64_t>(pages, 1)));
  putU64(raw, 1);
  putU64(raw, tx);
  putU64(raw, bytes.size());
  raw += bytes;
  bytes.clear();
  auto z = MOVANTRA_TRY(compress(raw));
  raw.clear();
  auto put = MOVANTRA_TRY(client_->putFile(ctx, kSnapshotLevel, 1, tx, now(), z));
  wroteHere_ = true;

  pos_.txid = tx;
  pos_.checkpointDone = false;
  if (restart) {
    restart->txid = tx;
    pos_ = *restart;
  } else if (!scan->header.present) {
    pos_.fresh = true;  // the next WAL starts at frame 1
  }
  MOVANTRA_TRY(savePosition());
  needSnapshot_ = false;
  {
    std::lock_guard l(stateMu_);
    lastSyncAt_ = now();
    storedUpTo_ = lockedAt;
  }
  return std::optional<FileInfo>(put);
}

Result<void> LiveDB::close(const Context& ctx) {
  stop_.cancel();
  if (loop_.joinable()) loop_.join();
  std::lock_guard l(syncMu_);
  if (!open_) return ok();
  auto r = syncLocked(ctx);
  open_ = false;
  sqlite3_close_v2(conn_);
  sqlite3_close_v2(pin_);
  conn_ = pin_ = nullptr;
  if (!r) return wrapErr(r.error(), "final sync");
  return ok();
}

// ---- restore ----

Result<void> IntegrityCheck(const std::string& path) {
  auto db = openConn(path, SQLITE_OPEN_READWRITE);
  if (!db) return fail("open restored db: {}", db.error().message);
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close_v2(db); }
  } closer{*db};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(*db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
    return fail("integrity_check: {}", sqlite3_errmsg(*db));
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    std::string msg = sqlite3_errmsg(*db);
    sqlite3_finalize(st);
    return fail("integrity_check: {}", rc == SQLITE_DONE ? "no row" : msg);
  }
  std::string row = reinterpret_cast<const char*>(sqlite3_column_text(st, 0) ? sqlite3_column_text(st, 0)
                                                                              : reinterpret_cast<const unsigned char*>(""));
  sqlite3_finalize(st);
  if (row != "ok") return fail("integrity_check = \"{}\"", row);
  return ok();
}

Result<void> RestoreReplica(const Context& ctx, ReplicaClient& client, const std::string& output, Time t) {
  const bool latest = t == Time{};
  auto snaps = client.listLevel(ctx, kSnapshotLevel);
  if (!snaps) return wrapErr(snaps.error(), "list snapshots");
  auto l0 = client.listLevel(ctx, 0);
  if (!l0) return wrapErr(l0.error(), "list level 0");
  {
    // Two writers at once: any restore would hold one line of commits and
    // silently lack the other's.
    std::vector<FileInfo> all(snaps->begin(), snaps->end());
    all.insert(all.end(), l0->begin(), l0->end());
    if (std::string why = WriterConflict(all); !why.empty())
      return failKind(std::string(kForeignWriter), "{}: two copies wrote into it at once: {}", client.path(), why);
  }
  std::optional<FileInfo> base;
  for (const auto& s : *snaps) {
    if (!latest && s.createdAt > t) continue;
    if (!base || s.createdAt > base->createdAt || (s.createdAt == base->createdAt && s.maxTXID > base->maxTXID))
      base = s;
  }
  uint64_t cur = base ? base->maxTXID : 0;
  // The level-0 files after the base, in TXID order, up to t.
  std::vector<FileInfo> chain;
  for (const auto& f : *l0) {
    if (f.maxTXID <= cur) continue;
    if (!latest && f.createdAt > t) break;
    chain.push_back(f);
  }
  if (!base && (chain.empty() || chain.front().minTXID != 1)) {
    if (snaps->empty() && l0->empty()) return failKind(std::string(kNoSnapshot), "no snapshot stored");
    if (chain.empty()) return failKind(std::string(kNoSnapshot), "no snapshot at or before the time asked for");
    return failKind(std::string(kTXIDUnavailable), "transaction {} is not available", FormatTXID(1));
  }
  for (const auto& f : chain) {
    if (f.minTXID > cur + 1) return fail("transaction {} is missing from the replica", FormatTXID(cur + 1));
    cur = std::max(cur, f.maxTXID);
  }

  std::filesystem::path out(output);
  std::string dir = out.parent_path().empty() ? "." : out.parent_path().string();
  std::string tmp = (std::filesystem::path(dir) / (out.filename().string() + ".restoring-XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail("create {}: {}", tmp, std::strerror(errno));
  bool keep = false;
  struct Cleanup {
    std::string path;
    int& fd;
    bool& keep;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!keep) {
        ::unlink(path.c_str());
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
      }
    }
  } cleanup{tmp, fd, keep};

  uint32_t pageSize = 0;
  uint64_t at = 0;
  if (base) {
    auto z = client.getFile(ctx, *base);
    if (!z) return wrapErr(z.error(), "download snapshot");
    auto raw = decompress(*z);
    if (!raw) return wrapErr(raw.error(), "snapshot " + base->key);
    Reader r{*raw};
    auto magic = r.bytes(8);
    pageSize = r.num<uint32_t>();
    (void)r.num<uint64_t>();
    at = r.num<uint64_t>();
    uint64_t n = r.num<uint64_t>();
    auto body = r.bytes(n);
    if (!r.ok || magic != std::string_view(kSnapMagic, 8) || at != base->maxTXID)
      return fail("snapshot {} is damaged", base->key);
    if (auto w = pwriteAll(fd, body.data(), body.size(), 0); !w) return w;
  }
  for (const auto& f : chain) {
    if (ctx.cancelled()) return fail("restore cancelled");
    auto z = client.getFile(ctx, f);
    if (!z) return wrapErr(z.error(), "download " + f.key);
    auto raw = decompress(*z);
    if (!raw) return wrapErr(raw.error(), f.key);
    Reader r{*raw};
    auto magic = r.bytes(8);
    uint32_t ps = r.num<uint32_t>();
    (void)r.num<uint64_t>();
    (void)r.num<uint64_t>();
    uint32_t commits = r.num<uint32_t>();
    if (!r.ok || magic != std::string_view(kLevel0Magic, 8) || (pageSize && ps != pageSize) || ps == 0)
      return fail("{} is damaged", f.key);
    pageSize = ps;
    for (uint32_t c = 0; c < commits; ++c) {
      uint64_t tx = r.num<uint64_t>();
      uint32_t dbSize = r.num<uint32_t>();
      uint32_t n = r.num<uint32_t>();
      if (!r.ok) return fail("{} is damaged", f.key);
      bool apply = tx > at;
      if (apply && tx != at + 1) return fail("transaction {} is missing from the replica", FormatTXID(at + 1));
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t pgno = r.num<uint32_t>();
        auto page = r.bytes(ps);
        if (!r.ok || pgno == 0) return fail("{} is damaged", f.key);
        if (apply) {
          if (auto w = pwriteAll(fd, page.data(), page.size(), off_t(pgno - 1) * ps); !w) return w;
        }
      }
      if (apply) {
        if (::ftruncate(fd, off_t(dbSize) * ps) != 0) return fail("truncate: {}", std::strerror(errno));
        at = tx;
      }
    }
  }
  if (::fsync(fd) != 0) return fail("sync {}: {}", tmp, std::strerror(errno));
  ::close(fd);
  fd = -1;
  if (auto r = IntegrityCheck(tmp); !r) return r;
  ::unlink((tmp + "-wal").c_str());
  ::unlink((tmp + "-shm").c_str());
  // A log left beside the output would be read into the restored file.
  ::unlink((output + "-wal").c_str());
  ::unlink((output + "-shm").c_str());
  if (::rename(tmp.c_str(), output.c_str()) != 0) return fail("move restored file into place: {}", std::strerror(errno));
  keep = true;
  return ok();
}

Result<std::pair<Time, Time>> RestorableWindow(const Context& ctx, ReplicaClient& client) {
  Time earliest{}, latest{};
  for (int level : {kSnapshotLevel, 0}) {
    auto files = MOVANTRA_TRY(client.listLevel(ctx, level));
    for (const auto& f : files) {
      bool base = level == kSnapshotLevel || f.minTXID <= 1;
      if (base && (earliest == Time{} || f.createdAt < earliest)) earliest = f.createdAt;
      if (f.createdAt > latest) latest = f.createdAt;
    }
  }
  if (earliest == Time{}) return std::pair<Time, Time>{};
  return std::pair{earliest, latest};
}

Result<void> DeleteSnapshotsBefore(const Context& ctx, ReplicaClient& client, Time t) {
  auto files = MOVANTRA_TRY(client.listLevel(ctx, kSnapshotLevel));
  for (const auto& f : files) {
    if (f.createdAt >= t) continue;
    if (auto r = client.deleteFile(ctx, f); !r) return r;
  }
  return ok();
}

Result<void> DeleteLevel0UpTo(const Context& ctx, ReplicaClient& client, uint64_t txid) {
  auto files = MOVANTRA_TRY(client.listLevel(ctx, 0));
  for (const auto& f : files) {
    if (f.maxTXID > txid) continue;
    if (auto r = client.deleteFile(ctx, f); !r) return r;
  }
  return ok();
}

std::optional<FileInfo> ParseFileKey(std::string_view key, int level, int64_t size) {
  return parseKey(key, level, size);
}

std::string FormatTXID(uint64_t txid) { return fmt::format("{:016x}", txid); }

}  // namespace movantra::backup
