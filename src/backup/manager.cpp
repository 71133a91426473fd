/*
 * Keeps attached SQLite databases replicated to S3 storage and restores, verifies and prunes what
 * is stored there. Attach opens a LiveDB, makes it sync once and files it in attached_; from then
 * on the LiveDB ships commits on its own thread. Maintenance and verification passes copy the
 * attached entries under mu_, do their slow storage work without it, and leave results in maps
 * that Status joins into rows. Restores and look-ups only need a storage client, so they work for
 * names that are not attached. A record's maint mutex is taken before mu_, not while mu_ is held.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <shared_mutex>

#include "backup/replica.hpp"
#include "backup/replicator.hpp"
#include "log/log.hpp"
#include "metrics/metrics.hpp"

namespace movantra::backup {

namespace {

ReplicaSettings replicaSettings(const Clock& clock) {
  ReplicaSettings s;
  s.syncInterval = std::chrono::seconds(1);
  // With level-0 files of about 16 MiB of page images each, an ordinary sync reads at most about
  // 256 * 16 MiB = 4 GiB from the WAL and leaves the rest to a later one.
  s.maxFilesPerSync = 256;
  // Makes LiveDB::open start the background thread that syncs every interval.
  s.monitor = true;
  s.clock = clock;
  return s;
}

// True when RestoreReplica found no base to start from: no usable snapshot, and no level-0 chain
// that begins at transaction 1. A gap later in the chain is reported without these kinds and so
// stays a real failure.
bool nothingThere(const Error& e) { return e.is(kNoSnapshot) || e.is(kTXIDUnavailable); }

Error nothingToRestore() { return Error(std::string(kNothingToRestoreMessage), std::string(kNothingToRestore)); }

Result<void> wrapped(const Error& e, const std::string& text) { return std::unexpected(wrap(e, text)); }

// What retention needs of a snapshot: the time picks the cut, the TXID bounds the level-0 files it
// makes superfluous.
struct Snap {
  Time createdAt{};
  uint64_t maxTXID = 0;
};

Result<std::vector<Snap>> listSnapshots(const Context& ctx, ReplicaClient& client) {
  auto files = client.listLevel(ctx, kSnapshotLevel);
  if (!files) return std::unexpected(wrap(files.error(), "list snapshots"));
  std::vector<Snap> out;
  for (const auto& f : *files) out.push_back({f.createdAt, f.maxTXID});
  // listLevel orders by TXID, but the callers need time order: back() is taken as the newest, and
  // newestAtOrBefore stops at the first later one. The stable sort leaves the higher TXID last
  // among equal times.
  std::stable_sort(out.begin(), out.end(), [](const Snap& a, const Snap& b) { return a.createdAt < b.createdAt; });
  return out;
}

// Snapshots of days 1, 2 and 3 with t in the middle of day 2 to 3 give day 2. The result is empty
// when the list is empty or every snapshot is later than t. Needs ascending input because of the
// early break.
std::optional<Snap> newestAtOrBefore(const std::vector<Snap>& ascending, Time t) {
  std::optional<Snap> out;
  for (const auto& s : ascending) {
    if (s.createdAt > t) break;
    out = s;
  }
  return out;
}

std::pair<int64_t, int64_t> measureReplica(const Context& ctx, ReplicaClient& client) {
  int64_t objects = 0, bytes = 0;
  for (int level = 0; level < kLevels; ++level) {
    auto files = client.listLevel(ctx, level);
    // The totals are only for display, so a level that cannot be listed adds nothing instead of
    // failing the maintenance pass.
    if (!files) continue;
    for (const auto& f : *files) {
      ++objects;
      bytes += f.size;
    }
  }
  return {objects, bytes};
}

// Guards only the pointer. Readers copy the shared_ptr out, so a manager that is replaced lives on
// until its last user lets go.
std::shared_mutex gProcessMu;
std::shared_ptr<Manager> gProcess;

}  // namespace

Error ErrNothingToRestore() { return nothingToRestore(); }

struct Manager::AttachedDB {
  std::shared_ptr<LiveDB> db;
  // Held for a whole maintenance run and for the closing of db, so a detach waits for the run
  // instead of closing the connections under it.
  std::mutex maint;
  // Read and written under maint; once true, db must not be used for maintenance.
  bool detached = false;
};

// Windows and intervals that are not positive become the defaults, so both members are above zero
// afterwards. cfg_ must stay declared before the members computed from it, since members are
// initialized in declaration order. The default client factory captures this, which holds because
// the mutex member makes a Manager neither copyable nor movable.
Manager::Manager(Config cfg, Clock clock)
    : cfg_(std::move(cfg)),
      enabled_(!cfg_.Bucket.empty()),
      retentionWindow_(cfg_.RetentionWindow > Duration::zero() ? cfg_.RetentionWindow : kDefaultRetentionWindow),
      snapshotInterval_(cfg_.SnapshotInterval > Duration::zero() ? cfg_.SnapshotInterval : kDefaultSnapshotInterval),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
  // The storage of a replica: its own generation under the replica name.
  newClient_ = [this](const std::string& name) { return clientFor(name, cfg_.Generation); };
}

// The generation decides the path: name "db" with "gen-a-b" stores under "db/gen-a-b", while an
// empty or legacy generation stores directly under "db" and passes no writer name.
std::shared_ptr<ReplicaClient> Manager::clientFor(const std::string& name, const std::string& generation) const {
  S3Config s;
  s.bucket = cfg_.Bucket;
  s.endpoint = cfg_.Endpoint;
  s.region = cfg_.Region;
  s.accessKeyID = cfg_.AccessKeyID;
  s.secretAccessKey = cfg_.SecretAccessKey;
  s.forcePathStyle = cfg_.ForcePathStyle;
  auto s3 = std::make_shared<S3Client>(std::move(s));
  if (generation.empty() || generation == kLegacyGeneration) return std::make_shared<ReplicaClient>(s3, name);
  return std::make_shared<ReplicaClient>(s3, name + "/" + generation,
                                         cfg_.Writer.empty() ? cfg_.Installation : cfg_.Writer);
}

// The installation must not contain a dash, because GenerationInstallation cuts at the first one;
// the lineage may.
std::string GenerationName(std::string_view installation, std::string_view lineage) {
  return fmt::format("gen-{}-{}", installation, lineage);
}

// "gen-ab12-cd34" gives "ab12"; "gen-ab12" and "gen--cd34" give an empty string, which Generations
// takes as "not a generation".
std::string GenerationInstallation(std::string_view generation) {
  if (!generation.starts_with("gen-")) return {};
  generation.remove_prefix(4);
  auto dash = generation.find('-');
  return dash == generation.npos ? std::string() : std::string(generation.substr(0, dash));
}

Result<std::vector<GenerationInfo>> Manager::Generations(const Context& ctx, const std::string& name) {
  if (!enabled_) return std::vector<GenerationInfo>{};
  // One listing of everything under the name: "<level>/<file>" of the old
  // layout, "<generation>/<level>/<file>" of the generations.
  auto root = clientFor(name, std::string(kLegacyGeneration));
  // The trailing slash keeps out names that merely share the prefix, such as "db2" when listing
  // "db".
  auto objs = root->s3().list(ctx, name + "/");
  if (!objs) return std::unexpected(wrap(objs.error(), fmt::format("list generations of {}", name)));
  std::map<std::string, GenerationInfo> byName;
  for (const auto& o : *objs) {
    std::string_view rest = std::string_view(o.key).substr(name.size() + 1);
    std::string generation(kLegacyGeneration);
    if (auto slash = rest.find('/'); slash != rest.npos && rest.substr(0, slash).size() > 1) {
      generation = std::string(rest.substr(0, slash));
      if (GenerationInstallation(generation).empty()) continue;
      rest.remove_prefix(slash + 1);
    }
    // What remains must be one digit, a slash and a file name without further folders; only then
    // is rest[0] usable as the level below.
    if (rest.size() < 3 || rest[0] < '0' || rest[0] > '9' || rest[1] != '/' || rest.find('/', 2) != rest.npos) continue;
    auto f = ParseFileKey(o.key, rest[0] - '0', o.size);
    if (!f) continue;
    GenerationInfo& info = byName[generation];
    info.Name = generation;
    info.Legacy = generation == kLegacyGeneration;
    info.Installation = GenerationInstallation(generation);
    // A manager that writes the old layout has an empty Generation and marks no entry as its own.
    info.Own = !cfg_.Generation.empty() && generation == cfg_.Generation;
    ++info.Files;
    info.Latest = std::max(info.Latest, f->createdAt);
  }
  std::vector<GenerationInfo> out;
  for (auto& [g, info] : byName) out.push_back(std::move(info));
  std::stable_sort(out.begin(), out.end(),
                   [](const GenerationInfo& a, const GenerationInfo& b) { return a.Latest > b.Latest; });
  // Taken only after the listing, so a slow storage call does not block Status. A failed listing
  // has returned above and leaves the previous answer in place.
  std::lock_guard l(mu_);
  generations_ = out;
  return out;
}

std::vector<GenerationInfo> Manager::KnownGenerations() const {
  std::lock_guard l(mu_);
  return generations_;
}

// Builds its client with clientFor rather than newClient_, since the factory only knows the
// manager's own generation; a factory set with setClientFactory has no effect here.
Result<void> Manager::RestoreGenerationAt(const Context& ctx, const std::string& name, const std::string& generation,
                                          const std::string& output, Time t) {
  if (!enabled_) return ok();
  auto client = clientFor(name, generation);
  if (auto r = RestoreReplica(ctx, *client, output, t); !r) {
    if (nothingThere(r.error())) return std::unexpected(nothingToRestore());
    return wrapped(r.error(), fmt::format("restore {} ({}) from replica", name, generation));
  }
  return ok();
}

Manager::~Manager() = default;

std::shared_ptr<Manager> NewManager(Config cfg, Clock clock) {
  return std::make_shared<Manager>(std::move(cfg), std::move(clock));
}

// The record is published only after open and the first sync have succeeded, so Status and the
// passes do not see a half-started database. The returned function uses this manager through a
// plain pointer and must be called while the manager exists.
Result<DetachFunc> Manager::Attach(const Context& ctx, const std::string& name, const std::string& path,
                                   WriteTurn turn) {
  if (!enabled_) return DetachFunc([](const Context&) -> Result<void> { return ok(); });
  auto settings = replicaSettings(clock_);
  settings.writeTurn = std::move(turn);
  auto db = std::make_shared<LiveDB>(path, newClient_(name), settings);
  if (auto r = db->open(ctx); !r) return std::unexpected(wrap(r.error(), fmt::format("attach replication for {}", name)));
  if (auto r = db->sync(ctx); !r) {
    (void)db->close(ctx);
    return std::unexpected(wrap(r.error(), fmt::format("initial sync for {}", name)));
  }
  // What else the bucket holds, for the server tab.
  if (!cfg_.Generation.empty()) {
    // The listing is only informative: its failure is logged and the attach still succeeds.
    if (auto g = Generations(ctx, name); !g)
      log::Warn("backup: list generations", {{"replica", name}, {"error", g.error()}});
  }
  auto rec = std::make_shared<AttachedDB>();
  rec->db = db;
  {
    std::lock_guard l(mu_);
    // Attaching a name again replaces the record in the map, but does not close the earlier
    // LiveDB; its own detach function does that.
    attached_[name] = rec;
  }
  return DetachFunc([this, name, rec](const Context& dctx) -> Result<void> {
    {
      std::lock_guard l(mu_);
      // Comparing the record keeps an old detach function from removing a newer attachment of the
      // same name.
      if (auto it = attached_.find(name); it != attached_.end() && it->second == rec) attached_.erase(it);
    }
    // mu_ is released by now: maintainOnce takes mu_ while its caller holds maint, so waiting for
    // maint with mu_ held could deadlock.
    std::lock_guard m(rec->maint);
    if (rec->detached) return ok();
    // Set before close, so later calls return success without closing again, even when the final
    // sync inside close fails.
    rec->detached = true;
    return rec->db->close(dctx);
  });
}

std::shared_ptr<LiveDB> Manager::attachedHandle(const std::string& name) const {
  std::lock_guard l(mu_);
  auto it = attached_.find(name);
  return it == attached_.end() ? nullptr : it->second->db;
}

// The LiveDB getters used here do not wait for a running sync, so holding mu_ across them is
// short. A database not verified yet has a zero LastVerifyAt, which tells it apart from one whose
// verification failed.
std::vector<ReplicaStatus> Manager::Status() const {
  std::lock_guard l(mu_);
  std::vector<ReplicaStatus> rows;
  for (const auto& [name, a] : attached_) {
    ReplicaStatus s;
    s.Name = name;
    s.Path = a->db->path();
    s.LastSyncAt = a->db->lastSyncAt();
    if (uint64_t tx = a->db->txid(); tx != 0) s.TXID = FormatTXID(tx);
    s.Generation = cfg_.Generation;
    s.Conflict = a->db->conflict();
    if (auto v = verify_.find(name); v != verify_.end()) {
      s.LastVerifyAt = v->second.at;
      // err holds the whole Result, so having a value means success.
      s.VerifyOK = v->second.err.has_value();
    }
    if (auto m = maintenance_.find(name); m != maintenance_.end()) {
      s.LastSnapshotAt = m->second.lastSnapshotAt;
      s.ReplicaObjects = m->second.objects;
      s.ReplicaBytes = m->second.bytes;
    }
    rows.push_back(std::move(s));
  }
  std::sort(rows.begin(), rows.end(), [](const ReplicaStatus& a, const ReplicaStatus& b) { return a.Name < b.Name; });
  return rows;
}

Result<void> Manager::restoreAndCheck(const Context& ctx, const std::shared_ptr<ReplicaClient>& client,
                                      const std::string& name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-verify-XXXXXX").string();
  // mkdtemp replaces the X's in place; tmpl is the real directory from here on.
  if (!::mkdtemp(tmpl.data()))
    return fail("verify {}: temp dir: {}", name, std::strerror(errno));
  // Removes the restored copy on every return path; the error_code overload keeps a failed removal
  // from throwing out of the destructor.
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{tmpl};
  std::string out = tmpl + "/restored.db";
  if (auto r = RestoreReplica(ctx, *client, out, Time{}); !r) {
    if (nothingThere(r.error()))
      return std::unexpected(wrap(nothingToRestore(), fmt::format("verify {}", name)));
    return wrapped(r.error(), fmt::format("verify {}: restore", name));
  }
  // RestoreReplica has run integrity_check on the file; the test restore
  // checks the file it leaves on its own once more.
  if (auto r = IntegrityCheck(out); !r) return wrapped(r.error(), fmt::format("verify {}", name));
  return ok();
}

// Checks what is stored by restoring it, without touching the live database. The result is
// recorded under mu_ only after the restore has ended, whether it passed or failed.
Result<void> Manager::VerifyRestore(const Context& ctx, const std::string& name) {
  if (!enabled_) return ok();
  auto r = restoreAndCheck(ctx, newClient_(name), name);
  std::lock_guard l(mu_);
  verify_[name] = VerifyResult{Now(), r};
  return r;
}

std::map<std::string, Result<void>> Manager::VerifyAll(const Context& ctx) {
  std::vector<std::string> names;
  {
    // Names are copied first because VerifyRestore locks mu_ itself, and a std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard l(mu_);
    for (const auto& [name, a] : attached_) names.push_back(name);
  }
  std::map<std::string, Result<void>> out;
  for (const auto& name : names) out[name] = VerifyRestore(ctx, name);
  return out;
}

// The caller must hold the record's maint and have checked detached. An early return leaves the
// previous maintenance_ entry, so Status keeps showing the last complete pass.
Result<void> Manager::maintainOnce(const Context& ctx, const std::string& name, LiveDB& db, Time now) {
  auto& client = db.client();
  // Nothing is pruned from a generation another writer has reached.
  if (std::string c = db.conflict(); !c.empty())
    return std::unexpected(Error(fmt::format("maintain {}: {}", name, c), std::string(kForeignWriter)));
  auto snaps = listSnapshots(ctx, client);
  if (!snaps) return wrapped(snaps.error(), fmt::format("maintain {}", name));
  // The empty test must come first, as back() on an empty vector is undefined. With a 24 h
  // interval, a newest snapshot 23 h old is left, one exactly 24 h old is followed by a new one.
  if (snaps->empty() || now - snaps->back().createdAt >= snapshotInterval_) {
    auto s = db.snapshot(ctx);
    if (!s) return wrapped(s.error(), fmt::format("maintain {}: snapshot", name));
    // snapshot yields no file for a database without pages. A new one is appended unsorted, as it
    // carries the latest creation time.
    if (*s) snaps->push_back({(*s)->createdAt, (*s)->maxTXID});
  }
  if (retentionWindow_ > Duration::zero()) {
    // The cut is the snapshot that restores to the oldest moment of the window start from. With
    // daily snapshots, now at day 40 and a 30-day window, it is day 10: days 1 to 9 go, day 10
    // stays. Without a snapshot that old, nothing is deleted.
    if (auto cut = newestAtOrBefore(*snaps, now - retentionWindow_)) {
      // Snapshots go before level 0: in the other order, a pass broken off midway would leave
      // older snapshots without the commits that follow them.
      if (auto r = DeleteSnapshotsBefore(ctx, client, cut->createdAt); !r)
        return wrapped(r.error(), fmt::format("maintain {}: snapshot retention", name));
      // A level-0 file goes only when it lies wholly within the cut. For a cut at transaction 100,
      // a file of 90-100 is deleted and one of 95-105 is kept.
      if (auto r = DeleteLevel0UpTo(ctx, client, cut->maxTXID); !r)
        return wrapped(r.error(), fmt::format("maintain {}: level-0 retention", name));
    }
  }
  MaintResult rec;
  if (!snaps->empty()) rec.lastSnapshotAt = snaps->back().createdAt;
  auto [objects, bytes] = measureReplica(ctx, client);
  rec.objects = objects;
  rec.bytes = bytes;
  rec.at = now;
  std::lock_guard l(mu_);
  maintenance_[name] = rec;
  return ok();
}

std::map<std::string, Result<void>> Manager::MaintainAll(const Context& ctx, Time now) {
  std::map<std::string, Result<void>> out;
  if (!enabled_) return out;
  std::vector<std::pair<std::string, std::shared_ptr<AttachedDB>>> items;
  {
    // The copied shared_ptrs keep the records alive if a detach removes them from the map during
    // the pass.
    std::lock_guard l(mu_);
    for (const auto& [name, a] : attached_) items.emplace_back(name, a);
  }
  for (auto& [name, a] : items) {
    std::lock_guard m(a->maint);
    // Detached since the copy was made: its connections are closed, so it is skipped and gets no
    // entry in the result.
    if (a->detached) continue;
    out[name] = maintainOnce(ctx, name, *a->db, now);
  }
  for (auto& [name, a] : items) {
    // Runs after the maint locks are released, so a detach need not wait for these listings.
    if (!cfg_.Generation.empty()) (void)Generations(ctx, name);
  }
  return out;
}

Result<void> Manager::Restore(const Context& ctx, const std::string& name, const std::string& output) {
  return RestoreAt(ctx, name, output, Time{});
}

// RestoreReplica builds a temporary file beside the output and renames it into place after the
// integrity check, so a failed download leaves an existing output file as it was. With a disabled
// manager, success does not mean that output exists.
Result<void> Manager::RestoreAt(const Context& ctx, const std::string& name, const std::string& output, Time t) {
  if (!enabled_) return ok();
  auto client = newClient_(name);
  if (auto r = RestoreReplica(ctx, *client, output, t); !r) {
    if (nothingThere(r.error())) return std::unexpected(nothingToRestore());
    return wrapped(r.error(), fmt::format("restore {} from replica", name));
  }
  return ok();
}

Result<void> Manager::RestoreIfMissing(const Context& ctx, const std::string& name, const std::string& output) {
  if (!enabled_) return ok();
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0) return ok();
  // Only ENOENT proves the file missing. Any other error, such as a denied directory, may hide an
  // existing database that must not be replaced.
  if (errno != ENOENT) return fail("stat {}: {}", output, std::strerror(errno));
  auto client = newClient_(name);
  if (auto r = RestoreReplica(ctx, *client, output, Time{}); !r) {
    // An empty replica is the normal case for a new installation, so the caller may get success
    // and still have no file.
    if (nothingThere(r.error())) return ok();
    return wrapped(r.error(), fmt::format("restore {} from replica", name));
  }
  return ok();
}

Result<std::pair<Time, Time>> Manager::RestoreWindow(const Context& ctx, const std::string& name) {
  if (!enabled_) return std::unexpected(nothingToRestore());
  auto client = newClient_(name);
  auto w = RestorableWindow(ctx, *client);
  if (!w) return std::unexpected(wrap(w.error(), fmt::format("restore window for {}", name)));
  // RestorableWindow gives two zero times when there is neither a snapshot nor a level-0 file
  // starting at transaction 1, even if later level-0 files exist.
  if (w->first == Time{} && w->second == Time{}) return std::unexpected(nothingToRestore());
  return *w;
}

Result<backup::RestoreTimeline> Manager::RestoreTimeline(const Context& ctx, const std::string& name) {
  if (!enabled_) return std::unexpected(nothingToRestore());
  auto client = newClient_(name);
  backup::RestoreTimeline tl;
  // Level 0 is read last, so when the limit is reached its points are the first to be left out.
  for (int level = kLevels - 1; level >= 0 && !tl.Truncated; --level) {
    auto files = client->listLevel(ctx, level);
    if (!files)
      return std::unexpected(wrap(files.error(), fmt::format("restore timeline for {} (level {})", name, level)));
    for (const auto& f : *files) {
      RestorePoint p;
      p.At = f.createdAt;
      p.TXID = FormatTXID(f.maxTXID);
      p.Level = level;
      // A level-0 file that starts at transaction 1 can begin a restore without a snapshot, so it
      // counts as one.
      p.Snapshot = level == kSnapshotLevel || f.minTXID <= 1;
      p.Size = f.size;
      tl.Points.push_back(std::move(p));
      if (int(tl.Points.size()) >= kTimelineLimit) {
        tl.Truncated = true;
        break;
      }
    }
  }
  if (tl.Points.empty()) return std::unexpected(nothingToRestore());
  // Points were gathered level by level; front and back are the time range only after this sort.
  std::sort(tl.Points.begin(), tl.Points.end(), [](const RestorePoint& a, const RestorePoint& b) { return a.At < b.At; });
  tl.Earliest = tl.Points.front().At;
  tl.Latest = tl.Points.back().At;
  return tl;
}

Result<void> Manager::PurgeReplica(const Context& ctx, const std::string& name) {
  if (!enabled_) return ok();
  {
    std::lock_guard l(mu_);
    // A live replicator would go on writing into the path being emptied.
    if (attached_.count(name)) return fail("purge replica \"{}\": still attached -- detach it first", name);
  }
  auto client = newClient_(name);
  // Deletes only the level folders of this manager's own path; other generations under the same
  // name stay.
  if (auto r = client->deleteAll(ctx); !r) return wrapped(r.error(), fmt::format("purge replica \"{}\"", name));
  std::lock_guard l(mu_);
  // Dropped so that a later attachment under this name does not show results of the deleted files.
  verify_.erase(name);
  maintenance_.erase(name);
  return ok();
}

// ---- loops ----

Duration FirstVerifyDelay(Duration interval) { return std::min<Duration>(interval, std::chrono::minutes(10)); }

void RunVerifyLoop(const Context& ctx, const std::shared_ptr<Manager>& m, Duration interval,
                   std::function<void(const std::string& name, const Error& err)> onFail) {
  if (!m || !m->Enabled()) return;
  Duration wait = FirstVerifyDelay(interval);
  // waitFor ends the loop when the context is cancelled. The wait starts after a pass has
  // finished, so passes do not overlap, and their spacing is the interval plus the running time.
  while (!ctx.waitFor(wait)) {
    for (const auto& [name, r] : m->VerifyAll(ctx)) {
      if (!r) {
        log::Error("backup: restore verification FAILED -- the replica may not be restorable",
                   {{"replica", name}, {"error", r.error()}});
        // Called on the loop's thread with no manager lock held, so it may call back into the
        // manager, but it delays the remaining replicas.
        if (onFail) onFail(name, r.error());
      } else {
        log::Info("backup: restore verification passed", {{"replica", name}});
      }
    }
    wait = interval;
  }
}

void RunMaintenanceLoop(const Context& ctx, const std::shared_ptr<Manager>& m, Duration interval) {
  if (!m || !m->Enabled()) return;
  while (!ctx.waitFor(interval)) {
    // Now is read once per pass, so all databases are measured against the same moment. A failure
    // is logged and tried again in the next pass.
    for (const auto& [name, r] : m->MaintainAll(ctx, m->Now())) {
      if (!r)
        log::Error("backup: replica maintenance (compaction/retention) failed",
                   {{"replica", name}, {"error", r.error()}});
    }
  }
}

// ---- the process's manager ----

void SetProcessManager(std::shared_ptr<Manager> m) {
  std::unique_lock l(gProcessMu);
  gProcess = std::move(m);
}

std::shared_ptr<Manager> ProcessManager() {
  std::shared_lock l(gProcessMu);
  return gProcess;
}

ProcessStatusResult ProcessStatus() {
  // Works on a copy of the pointer, so gProcessMu is not held while Status runs.
  auto m = ProcessManager();
  if (!m) return {};
  return {m->Enabled(), m->Status()};
}

Duration ProcessRetentionWindow() {
  auto m = ProcessManager();
  // Zero means that no manager is set, as a manager's own window is above zero.
  return m ? m->RetentionWindow() : Duration::zero();
}

}  // namespace movantra::backup
