#include "app/setup.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "ai/ai.hpp"
#include "ai/client.hpp"
#include "app/emailpreview.hpp"
#include "app/feedback.hpp"
#include "app/localbackup.hpp"
#include "app/localemail.hpp"
#include "app/mount.hpp"
#include "features/frame/register.hpp"
#include "features/ledger/caches.hpp"
#include "app/services.hpp"
#include "auth/local_auth.hpp"
#include "auth/routes.hpp"
#include "backup/replica.hpp"
#include "backup/s3.hpp"
#include "core/env.hpp"
#include "core/freed.hpp"
#include "core/ulid.hpp"
#include "db/assets.hpp"
#include "db/open.hpp"
#include "db/querymetrics.hpp"
#include "errorpage/errorpage.hpp"
#include "features/achievements/register.hpp"
#include "features/assistant/register.hpp"
#include "features/cardetail/register.hpp"
#include "features/cockpit/register.hpp"
#include "features/dbbackup/register.hpp"
#include "features/documents/register.hpp"
#include "features/estimator/register.hpp"
#include "features/insight/register.hpp"
#include "features/intake/register.hpp"
#include "features/journal/register.hpp"
#include "features/ledger/register.hpp"
#include "features/listing/register.hpp"
#include "features/maintenance/register.hpp"
#include "features/privacy/register.hpp"
#include "features/publicapi/register.hpp"
#include "features/refdata/register.hpp"
#include "features/regscan/register.hpp"
#include "features/reports/register.hpp"
#include "features/settingspage/register.hpp"
#include "features/showcase/register.hpp"
#include "features/story/register.hpp"
#include "features/tax/register.hpp"
#include "features/trips/register.hpp"
#include "features/vehicles/register.hpp"
#include "i18n/locale.hpp"
#include "live/live.hpp"
#include "live/sections.hpp"
#include "log/log.hpp"
#include "metrics/metrics.hpp"
#include "model/event.hpp"
#include "platform/selfrestart.hpp"
#include "reminders/prefs.hpp"
#include "seed/seed.hpp"
#include "edge/edge.hpp"
#include "settings/account.hpp"
#include "settings/keys.hpp"
#include "settings/secrets.hpp"
#include "settings/urls.hpp"
#include "tgdata/tas.hpp"
#include "ui/theme.hpp"
#include "ui/ui.hpp"
#include "updatecheck/notes_modal.hpp"
#include "updatecheck/updatecheck.hpp"

namespace movantra::app {

namespace {

// glibc gives every thread that meets a busy arena an arena of its own, up
// to eight per core, and each keeps what its thread freed. The server runs
// a thread per connection, so many readers (or many open live streams) each
// left megabytes behind in an arena of their own: the arenas are capped at
// the processors the process may use (at least two, at most eight).
//
// A page's read of a fleet's rows is a few large blocks: blocks up to
// 32 MiB come from the arenas rather than from mmap, and up to 16 MiB freed
// at the top of an arena stay mapped, so a reload does not fault every page
// in again. What stays free beyond that is handed back by trimFreedMemory.
void keepFreedMemoryMapped() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)mallopt(M_ARENA_MAX, std::clamp(db::availableProcessors(), 2, 8));
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 16 << 20);
  });
}

// Hands the free memory of every arena back to the kernel now and then, so
// that the resident size falls back once a burst of requests is over, and
// soon after a burst that asked for it (RequestMemoryTrim: a render on many
// live streams at once) once quiet has passed without another request. A
// trim holds the arenas' locks while it walks them: one in the middle of
// the next event's renders on every stream doubled the time that event took
// to reach them all, so a series of events close together trims once after
// the last.
void trimFreedMemory(const Context& ctx, Duration period, Duration tick, Duration quiet) {
  auto last = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> askedAt;
  while (!ctx.waitFor(tick)) {
    const auto now = std::chrono::steady_clock::now();
    if (TakeMemoryTrimRequest()) askedAt = now;
    const bool burstOver = askedAt && now - *askedAt >= quiet;
    if (!burstOver && now - last < period) continue;
    (void)malloc_trim(0);
    last = now;
    askedAt.reset();
  }
}
constexpr Duration kTrimPeriod = std::chrono::seconds(10);
constexpr Duration kTrimTick = std::chrono::milliseconds(100);
constexpr Duration kTrimQuiet = std::chrono::milliseconds(500);

// Drops the kept analyses a write or their age made useless, whether or not
// a request asks for them again, and hands what they held back to the
// kernel: a fleet read once and then left alone would otherwise hold its
// rows until the next request for it.
void sweepKeptAnalyses(const Context& ctx, Duration period, const std::weak_ptr<features::ledger::AnalysisCache>& fleet,
                       const std::weak_ptr<features::ledger::AnalysisCache>& vehicles,
                       const std::weak_ptr<features::ledger::CarAnalysisCache>& cars) {
  constexpr size_t kWorthTrimming = size_t(1) << 20;
  while (!ctx.waitFor(period)) {
    size_t dropped = 0;
    if (auto c = fleet.lock()) dropped += c->sweep();
    if (auto c = vehicles.lock()) dropped += c->sweep();
    if (auto c = cars.lock()) dropped += c->sweep();
    if (dropped >= kWorthTrimming) RequestMemoryTrim();
  }
}
constexpr Duration kSweepPeriod = std::chrono::seconds(5);

// How long the start and the close wait for outside services at most.
constexpr Duration kBackupAttachLimit = std::chrono::seconds(60);
constexpr Duration kBackupDetachLimit = std::chrono::seconds(30);
constexpr Duration kMailDrainLimit = std::chrono::seconds(10);
constexpr Duration kScanDrainLimit = std::chrono::seconds(10);
constexpr Duration kUpdateCheckPeriod = std::chrono::hours(24);

// Runs fn on its own task and waits for it at most limit; nullopt on time-out
// (the task then finishes on its own).
template <class T>
std::optional<T> within(Duration limit, std::function<T()> fn) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  std::thread([fn = std::move(fn), done] { done->set_value(fn()); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// Pings the writer, giving up after timeout. One ping runs at a time on its
// own task, so a writer held by a long transaction can neither hold a probe
// past its limit nor make the probes pile up tasks. The ping reads the
// database: a table through the writer, and the file's header from the disk
// itself (SQLite may answer the query from its cache).
edge::ReadyPing writerPing(const std::shared_ptr<db::Pool>& writer, const std::string& dbPath) {
  return edge::SingleFlightPing([writer, dbPath]() -> Result<void> {
    MOVANTRA_TRY(writer->queryValue<int64_t>("SELECT COUNT(*) FROM schema_migrations"));
    int fd = ::open(dbPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open {}: {}", dbPath, std::strerror(errno));
    char head[100];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    const int e = errno;
    ::close(fd);
    if (n != ssize_t(sizeof head)) return fail("read {}: {}", dbPath, n < 0 ? std::strerror(e) : "short read");
    return ok();
  });
}

std::string dbOpenError(const std::string& path, const Error& e) {
  return fmt::format("Datenbank konnte nicht geöffnet werden ({}): {}", path, e.message);
}

Duration settingRange(const settings::Store& s, std::string_view key, int64_t lo, int64_t hi, Duration unit) {
  auto v = s.Get(key);
  if (!v) return Duration::zero();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < lo || n > hi) return Duration::zero();
  return n * unit;
}

bool isLowerHex(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The name this installation writes its replica files under: a digest of
// its key file, which stays on this device.
Result<std::string> installationName(const std::string& dbPath) {
  std::ifstream in(settings::SecretKeyPath(dbPath), std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (key.empty()) return fail("read the key file of {}", dbPath);
  return backup::SHA256Hex("movantra replica installation\n" + key).substr(0, 16);
}

// Reads the backup settings of the profile "default" and attaches the
// replication when a bucket is set. The attach waits for the first
// synchronisation, for at most kBackupAttachLimit.
// A fresh lineage id of the database: 16 lower-case hex digits.
std::string newLineage() { return backup::SHA256Hex(newULID()).substr(0, 16); }

DetachFunc startLocalBackup(const Context& ctx, std::shared_ptr<db::Pool> writer, const std::string& dbPath,
                            const BackupAttach& attach) {
  settings::Store s(*writer, settings::kDefaultProfile);
  BackupSettings b;
  b.Bucket = s.GetWithDefault("backup_bucket", "");
  b.Endpoint = s.GetWithDefault("backup_endpoint", "");
  b.Region = s.GetWithDefault("backup_region", "");
  b.AccessKeyID = s.GetWithDefault("backup_access_key_id", "");
  b.SecretAccessKey = s.GetWithDefault("backup_secret_access_key", "");
  b.ForcePathStyle = s.GetWithDefault("backup_force_path_style", "") == "true";
  if (auto d = settingDaysDuration(s, "backup_retention_days"); d > Duration::zero()) b.Retention = d;
  if (auto d = settingHoursDuration(s, "backup_snapshot_interval_hours"); d > Duration::zero()) b.SnapshotInterval = d;
  if (b.Bucket.empty()) return nullptr;
  // The generation this installation writes: its name (from its key file,
  // which never travels with the database) and the database's lineage.
  auto installation = installationName(dbPath);
  if (!installation) {
    log::Warn("backup: attach replication failed", {{"error", installation.error()}});
    return nullptr;
  }
  std::string lineage = s.GetWithDefault(settings::kReplicaLineageKey, "");
  if (!isLowerHex(lineage, 16)) {
    lineage = newLineage();
    if (auto r = s.Set(settings::kReplicaLineageKey, lineage); !r) {
      log::Warn("backup: attach replication failed", {{"error", r.error()}});
      return nullptr;
    }
  }
  b.Installation = *installation;
  b.Generation = backup::GenerationName(b.Installation, lineage);
  // This process's own writer name: a copy of the folder started beside
  // this one shares the key file and the lineage, never this name.
  b.Writer = backup::SHA256Hex("movantra replica writer\n" + newULID()).substr(0, 16);
  auto r = within<Result<DetachFunc>>(kBackupAttachLimit, [=] { return attach(ctx, writer, dbPath, b); });
  if (!r) r = Result<DetachFunc>(fail("attach did not finish within {}", formatDuration(kBackupAttachLimit)));
  if (!*r) {
    log::Warn("backup: attach replication failed", {{"error", r->error()}});
    return nullptr;
  }
  log::Info("backup: replicating local database to S3", {{"bucket", b.Bucket}});
  return **r;
}

// The storage restore of the backup routes: the replica "movantra-local"
// in the storage the form names. Its nothing-to-restore error is the one the
// routes answer 404 to.
static_assert(backup::kNothingToRestore == features::dbbackup::kNothingToRestore);
static_assert(kNoOwnHistory == features::dbbackup::kNoOwnHistory);
static_assert(backup::kForeignWriter == features::dbbackup::kWriterConflict);
Result<void> restoreFromReplica(db::Conn& writer, const std::string& dbPath,
                                const features::dbbackup::StorageSource& from, const std::string& target) {
  BackupSettings b;
  // Without a generation named, the restore reads this installation's own.
  if (from.Generation.empty()) {
    if (auto installation = installationName(dbPath)) {
      b.Installation = *installation;
      std::string lineage =
          settings::Store(writer, settings::kDefaultProfile).GetWithDefault(settings::kReplicaLineageKey, "");
      if (isLowerHex(lineage, 16)) b.OwnGeneration = backup::GenerationName(b.Installation, lineage);
    }
  }
  b.Bucket = from.Bucket;
  b.Endpoint = from.Endpoint;
  b.Region = from.Region;
  b.AccessKeyID = from.AccessKeyID;
  b.SecretAccessKey = from.SecretAccessKey;
  b.ForcePathStyle = from.ForcePathStyle;
  b.Generation = from.Generation;
  return restoreLocalReplica(b, target);
}

// Adapts the check's cache to the tray's view of it.
class TrayUpdates final : public UpdateCache {
 public:
  explicit TrayUpdates(std::shared_ptr<updatecheck::Cache> c) : c_(std::move(c)) {}
  std::optional<std::string> latestAvailable() const override {
    auto r = c_->Get();
    if (!r.Available) return std::nullopt;
    return r.LatestVersion;
  }

 private:
  std::shared_ptr<updatecheck::Cache> c_;
};

}  // namespace

Duration settingDaysDuration(const settings::Store& s, std::string_view key) {
  return settingRange(s, key, 1, 3650, std::chrono::hours(24));
}

Duration settingHoursDuration(const settings::Store& s, std::string_view key) {
  return settingRange(s, key, 1, 168, std::chrono::hours(1));
}

void runTickLoop(Context ctx, std::shared_ptr<bus::EventBus> bus, Duration period) {
  while (!ctx.waitFor(period)) {
    model::Event ev;
    ev.Type = "tick";
    bus->Publish(ev);
  }
}

void runDemoResetLoop(Context ctx, std::function<Result<void>()> reset, std::shared_ptr<bus::EventBus> bus,
                      Duration period) {
  if (period <= Duration::zero()) {
    log::Warn("demo reset interval must be positive; using 1h", {{"interval", period}});
    period = std::chrono::hours(1);
  }
  while (!ctx.waitFor(period)) {
    if (auto r = reset(); !r) {
      log::Error("demo: reset failed", {{"error", r.error()}});
      continue;
    }
    model::Event ev;
    ev.Type = "demo.reset";
    bus->Publish(ev);
    log::Info("demo: reset complete");
  }
}

std::shared_ptr<updatecheck::Cache> startUpdateCheck(const Context& ctx, db::Conn& writer, const std::string& version,
                                                     const config::Config& cfg) {
  auto v = settings::Store(writer, settings::kDefaultProfile).Get(settings::kUpdateCheckEnabled);
  if (v && *v != "true") return nullptr;
  auto cache = std::make_shared<updatecheck::Cache>();
  std::thread(updatecheck::RunLoop, ctx, cache, cfg.UpdateManifestURL, version, kUpdateCheckPeriod).detach();
  return cache;
}

namespace {

// What the start-up opens and starts before any feature registers.
struct Stores {
  std::shared_ptr<db::Pool> writer, reader;
  std::shared_ptr<bus::EventBus> bus;
  std::shared_ptr<auth::LocalAuth> auth;
  std::shared_ptr<email::Mailer> mailer;
  // The replication's detach runs once: at shutdown, or first by a factory reset.
  struct Replication {
    std::mutex mu;
    DetachFunc detach;
    // Attaches the replication from the stored settings (none without a
    // bucket); empty until the start-up sets it.
    std::function<DetachFunc()> start;
    Result<void> stop() {
      std::lock_guard l(mu);
      auto d = std::exchange(detach, nullptr);
      return d ? d() : ok();
    }
    // Ends the running replication, gives the database a new lineage and
    // attaches again: the replication writes a new generation of its own,
    // under a new writer name.
    Result<void> newGeneration(db::Pool& writer) {
      std::lock_guard l(mu);
      if (!start) return fail("replication is not set up");
      if (auto d = std::exchange(detach, nullptr)) {
        if (auto r = d(); !r) log::Warn("backup: detach replication", {{"error", r.error()}});
      }
      MOVANTRA_TRY(settings::Store(writer, settings::kDefaultProfile).Set(settings::kReplicaLineageKey, newLineage()));
      detach = start();
      if (!detach) return fail("replication did not start");
      log::Info("backup: new generation started");
      return ok();
    }
  };
  std::shared_ptr<Replication> replicating = std::make_shared<Replication>();
  DetachFunc detach;
};

// The demo data: the run of the seed flag and the demo mode's reset. The
// narratives carry the car page's own fingerprint so that it serves them;
// outside demo mode a forced run first copies the database it empties.
seed::SeedOptions demoSeedOptions() { return {.fingerprint = features::insight::SeedNarrativeFingerprint}; }

SeedFunc demoSeed(const config::Config& cfg) {
  return [copyOf = cfg.DemoMode ? std::string() : cfg.DBPath](db::Pool& writer, bool force) {
    auto opts = demoSeedOptions();
    opts.backupOf = copyOf;
    return seed::Seed(writer, force, opts);
  };
}

// Resets the profile "default" and re-seeds.
Result<void> demoReset(db::Pool& writer) { return seed::ResetDemo(writer, demoSeedOptions()); }

// The main database with its secrets, the AI provider, the reference
// databases and the mirror, the tax inputs and the optional seed.
Result<std::shared_ptr<db::Pool>> openMainDatabase(const config::Config& cfg, const AppOptions& opts) {
  auto opened = db::Open(cfg.DBPath);
  if (!opened) return fail("{}", dbOpenError(cfg.DBPath, opened.error()));
  std::shared_ptr<db::Pool> writer = *opened;
  db::RegisterStats(*writer, "local");
  if (auto r = settings::ConfigureSecrets(cfg.DBPath); !r)
    log::Warn("settings: secret key unavailable; secrets cannot be stored", {{"error", r.error()}});

  // The language-model provider of every AI call.
  // The built-in address passes; checking it would load the HTTP client
  // library at every start.
  if (auto ok = cfg.LLMBaseURL == config::kDefaultLLMBaseURL ? Result<void>{} : ai::checkBaseURL(cfg.LLMBaseURL); !ok)
    log::Warn("ai: the LLM base URL is refused; AI calls will fail", {{"error", ok.error()}});
  ai::SetBaseURL(cfg.LLMBaseURL);

  // The reference databases beside the main database, each optional; then
  // the public API's tax board (built on a task of its own).
  OpenReferenceDatabases(ReferenceDir(cfg.DBPath));
  features::publicapi::StartPublicAPI();

  // The type-approval mirror, the missing tax inputs of stored cars.
  features::refdata::StartRefData(cfg);
  features::vehicles::BackfillCarTaxSpecs(*writer);

  // The optional seed.
  if (cfg.Seed) {
    auto seed = opts.seed ? opts.seed : demoSeed(cfg);
    if (auto r = seed(*writer, cfg.Force); !r) {
      (void)writer->close();
      return fail("Seed fehlgeschlagen: {}", r.error().message);
    }
  }
  return writer;
}

// The event bus with its hourly tick, the demo reset, the sign-in, the
// mailer, the replication, the update check and the read pool.
Result<Stores> startServices(const Context& ctx, const std::string& version, const config::Config& cfg,
                             const AppOptions& opts, std::shared_ptr<db::Pool> writer, App& app) {
  Stores st;
  st.writer = writer;
  st.bus = bus::NewEventBus();
  std::thread([ctx, bus = st.bus] { runTickLoop(ctx, bus); }).detach();
  std::thread([ctx] { trimFreedMemory(ctx, kTrimPeriod, kTrimTick, kTrimQuiet); }).detach();

  // Demo mode resets the data now and then periodically.
  if (cfg.DemoMode) {
    if (auto r = demoReset(*writer); !r) {
      (void)writer->close();
      return fail("Demo-Reset fehlgeschlagen: {}", r.error().message);
    }
    std::thread([ctx, writer, bus = st.bus, period = cfg.DemoResetInterval] {
      runDemoResetLoop(ctx, [writer] { return demoReset(*writer); }, bus, period);
    }).detach();
  }

  // Local sign-in on the writer.
  auto secret = settings::SessionSecret(*writer);
  if (!secret) {
    (void)writer->close();
    return fail("Auth-Initialisierung fehlgeschlagen: {}", secret.error().message);
  }
  auth::LocalAuthOptions authOpts;
  authOpts.hosts.publicBaseURL = cfg.PublicBaseURL;
  auto localAuth = auth::NewLocalAuth(writer, *secret, authOpts);
  if (!localAuth) {
    (void)writer->close();
    return fail("Auth-Initialisierung fehlgeschlagen: {}", localAuth.error().message);
  }
  st.auth = *localAuth;

  // The mailer, the backup, the update check.
  auto localURL = std::make_shared<LocalURL>(ctx);
  // What the start freed goes back to the kernel soon after the port is
  // open, not with the first periodic trim.
  app.listening = [localURL](int64_t port) {
    localURL->set(port);
    RequestMemoryTrim();
  };
  auto startMailer = opts.startMailer ? opts.startMailer : MailerStart(startLocalEmail);
  st.mailer = startMailer(ctx, writer, cfg, [localURL] { return localURL->wait(); });
  auto attachBackup = opts.attachBackup ? opts.attachBackup : BackupAttach(attachLocalBackup);
  st.replicating->start = [ctx, writer, dbPath = cfg.DBPath, attachBackup] {
    return startLocalBackup(ctx, writer, dbPath, attachBackup);
  };
  st.replicating->detach = st.replicating->start();
  // Also without a replication at start: a new generation attaches one later.
  st.detach = [r = st.replicating] { return r->stop(); };
  app.updates = startUpdateCheck(ctx, *writer, version, cfg);
  if (app.updates) app.updateCache = std::make_shared<TrayUpdates>(app.updates);

  // The read-only pool, also for sign-in.
  auto opened = db::OpenReader(cfg.DBPath);
  if (!opened) {
    (void)writer->close();
    return fail("{}", dbOpenError(cfg.DBPath, opened.error()));
  }
  st.reader = *opened;
  db::RegisterStats(*st.reader, "local_reader");
  st.auth->UseReader(st.reader);
  return st;
}

// The record every feature registers with.
features::ledger::Services servicesOf(const Context& ctx, const std::string& version, const config::Config& cfg,
                                      const Stores& st, const App& app) {
  features::ledger::Services s;
  s.ctx = ctx;
  s.version = version;
  s.demoMode = cfg.DemoMode;
  s.signupURL = cfg.SignupURL;
  s.publicBaseURL = cfg.PublicBaseURL;
  s.exploreBaseURL = cfg.ExploreBaseURL;
  s.publicAPIKey = cfg.PublicAPIKey;
  s.pdfThumbBudget = cfg.PDFThumbBudget;
  s.writer = st.writer;
  s.reader = st.reader;
  s.bus = st.bus;
  s.blobs = std::make_shared<db::assets::BlobStore>(st.writer);
  s.profileOf = auth::ProfileIDFromCtx;
  s.profileName = auth::ProfileNameFromCtx;
  s.auth = st.auth;
  s.mailer = st.mailer;
  s.updates = app.updates;
  // The process's registry, which "/metrics" shows, held but not owned.
  s.metrics = std::shared_ptr<metrics::Registry>(std::shared_ptr<void>(), &metrics::Registry::process());
  s.notFoundPage = errorpage::RenderNotFound;
  // The kept analyses: the fleet with its rows, the vehicles the frame lists
  // (no rows) and one vehicle; each is kept until the next write.
  auto caches = features::ledger::MakeCaches(st.reader);
  s.fleet = caches.fleet;
  s.vehicles = caches.vehicles;
  s.cars = caches.cars;
  // The frame inputs every page shares: profile chip, update notice, garage link.
  s.frame = features::ledger::FrameInputsOf(st.auth, st.writer, app.updates);
  return s;
}

// What the close sequence and the server hold of the features.
struct Assembled {
  std::shared_ptr<const features::intake::OCRHandler> intake;
  std::shared_ptr<features::insight::InsightService> insights;
  std::shared_ptr<const live::SectionTable> sections;
  std::vector<std::shared_ptr<void>> keep;
};

// Every feature registers its routes, dialogs, openers and stream hooks, in
// the order of the map.
Assembled registerFeatures(features::ledger::Registry& r, const features::ledger::Services& s,
                           const config::Config& cfg, const std::shared_ptr<Stores::Replication>& replicating,
                           const std::shared_ptr<features::achievements::AchievementService>& achievements) {
  Assembled out;
  features::ledger::RegisterLedger(r, s);
  features::achievements::RegisterAchievements(r, s, achievements);
  features::refdata::RegisterRefData(r, s);
  auto journal = features::journal::RegisterJournal(r, s);
  features::trips::RegisterTrips(r, s);
  features::tax::Register(r, s);
  auto vehicles = features::vehicles::RegisterVehicles(r, s);
  features::estimator::RegisterEstimator(r, s, vehicles);
  out.intake = features::intake::Register(r, s, vehicles);
  features::documents::Register(r, s, journal);
  features::maintenance::RegisterMaintenance(r, s);
  features::regscan::Register(r, s, out.intake);
  out.keep.push_back(features::dbbackup::Register(
      r, s,
      {.dbPath = cfg.DBPath,
       .restart = [] { return platform::Restart(); },
       .restoreFromStorage =
           [writer = s.writer, dbPath = cfg.DBPath](const features::dbbackup::StorageSource& from,
                                                    const std::string& target) {
             return restoreFromReplica(*writer, dbPath, from, target);
           },
       .stopReplication =
           [replicating] {
             if (auto st = replicating->stop(); !st) log::Warn("backup: detach replication", {{"error", st.error()}});
           },
       .newGeneration = [replicating, writer = s.writer] { return replicating->newGeneration(*writer); }}));
  auto privacy = features::privacy::Register(r, s);
  features::reports::RegisterReports(r, s, privacy);
  out.keep.push_back(privacy);
  auto car = features::cardetail::RegisterCarDetail(r, s);
  features::assistant::RegisterAssistant(r, out.intake);
  features::cockpit::RegisterCockpit(r, s, vehicles);
  out.insights = features::insight::Register(r, s, car);
  features::settingspage::Register(r, s);
  features::showcase::Register(r, s);
  features::publicapi::RegisterPublicAPI(r, s);
  features::story::Register(r, s);
  features::listing::RegisterListing(r, s);

  // The page frame last, over the sections and car tabs; the menu to ui.
  out.sections = r.sections();
  ui::InstallMenu(r.menu());
  out.keep.push_back(features::frame::Register(r, s, out.sections));
  AddEmailPreviewHandlers(r);
  // What the live streams call of the features.
  s.live->addHooks(r.streamHooks());
  return out;
}

// The close sequence, run once after the server has stopped.
std::function<Result<void>()> closeSequence(const Stores& st, const Assembled& a,
                                            std::shared_ptr<features::achievements::AchievementService> achievements) {
  return [mailer = st.mailer, detach = st.detach, writer = st.writer, reader = st.reader, achievements,
          intake = a.intake, insights = a.insights]() -> Result<void> {
    achievements->stop();
    insights->stop();
    // The scan workers stop once the application context has ended; their
    // last writes need the writer.
    if (!intake->waitForScans(kScanDrainLimit)) log::Warn("intake: scan workers did not stop in time");
    if (mailer) {
      auto drained = within<bool>(kMailDrainLimit + std::chrono::seconds(1), [mailer] {
        mailer->Close(kMailDrainLimit);
        return true;
      });
      if (!drained) log::Warn("email: mailer did not stop in time; queued mail may not have been sent");
    }
    if (detach) {
      auto r = within<Result<void>>(kBackupDetachLimit, detach);
      if (!r) r = Result<void>(fail("detach did not finish within {}", formatDuration(kBackupDetachLimit)));
      if (!*r) log::Warn("backup: detach replication", {{"error", r->error()}});
    }
    (void)reader->close();
    log::Info("database closed");
    return writer->close();
  };
}

}  // namespace

Result<App> setupApp(const Context& ctx, const std::string& version, const config::Config& cfg,
                     const AppOptions& opts) {
  App app;
  keepFreedMemoryMapped();
  // The process's backup manager, disabled until the replication attaches.
  if (!opts.attachBackup) installBackup();
  auto writer = MOVANTRA_TRY(openMainDatabase(cfg, opts));
  auto started = MOVANTRA_TRY(startServices(ctx, version, cfg, opts, writer, app));
  Stores& st = started;

  features::ledger::Services s = servicesOf(ctx, version, cfg, st, app);
  std::thread([ctx, fleet = std::weak_ptr(s.fleet), vehicles = std::weak_ptr(s.vehicles),
               cars = std::weak_ptr(s.cars)] {
    sweepKeptAnalyses(ctx, kSweepPeriod, fleet, vehicles, cars);
  }).detach();
  // The badges: a listener on the bus and an hourly sweeper, started once
  // every feature is registered and stopped before the databases close.
  auto achievements = features::achievements::NewAchievementService(s);
  s.live = live::Handlers::Create({.bus = s.bus, .drainCtx = ctx});
  features::ledger::Registry registry(
      [cmds = s.commands()](const http::Request& req, model::Event ev) { cmds.openDialog(req, std::move(ev)); });
  Assembled features = registerFeatures(registry, s, cfg, st.replicating, achievements);
  achievements->startAchievements(ctx);
  // The public pages are read without signing in.
  st.auth->ExemptPublicPages(registry.signInFree());

  // The router with every route.
  edge::RouterOptions routerOpts;
  routerOpts.version = version;
  routerOpts.ready = writerPing(st.writer, cfg.DBPath);
  routerOpts.publicBaseURL = cfg.PublicBaseURL;
  routerOpts.errorPage = errorpage::RenderErrorPage;
  routerOpts.notFoundPage = errorpage::RenderNotFound;
  routerOpts.publicPages = registry.signInFree();
  routerOpts.hooks.profile = st.auth->Middleware();
  // Read on every request: from the read pool, so that pages do not queue
  // for the one writing connection (a reader sees every commit made before
  // its read began).
  routerOpts.hooks.locale = i18n::Middleware(*st.reader, auth::ProfileIDFromCtx);
  routerOpts.hooks.theme = ui::ThemeMiddleware;
  routerOpts.hooks.aiState = ai::Middleware(*st.reader, auth::ProfileIDFromCtx);
  routerOpts.hooks.reminderPrefs = reminders::reminderPrefsMiddleware(*st.reader, auth::ProfileIDFromCtx);
  auto routes = edge::SetupRouter(std::move(routerOpts));
  auth::RegisterRoutes(*routes.api, st.auth, {.demoMode = cfg.DemoMode, .notFound = routes.notFoundPage});
  auto emailPreview = processEnv()("MOVANTRA_EMAIL_PREVIEW");
  MountRoutes(registry, routes, {.previews = emailPreview && !emailPreview->empty()});
  // The routes outside the group.
  if (cfg.DemoMode) registerLocalFeedbackRoutes(*routes.root, st.writer, version, cfg);

  app.handler = routes.root->handler();
  app.routeOf = [root = routes.root](std::string_view method, std::string_view path) {
    return root->match(method, path);
  };
  app.bodyRules = std::make_shared<const features::ledger::BodyRules>(registry.bodyRules());
  app.tabSubscribed = [bus = st.bus](std::string_view tabID) { return bus->hasSubscriber(tabID); };
  app.sections = features.sections;
  app.bus = st.bus;
  app.keepAlive = {std::shared_ptr<void>(st.writer), std::shared_ptr<void>(st.reader), std::shared_ptr<void>(st.bus),
                   std::shared_ptr<void>(st.auth), std::shared_ptr<void>(s.live),
                   std::const_pointer_cast<features::intake::OCRHandler>(features.intake),
                   std::shared_ptr<void>(achievements)};
  for (auto& k : features.keep) app.keepAlive.push_back(k);
  app.close = closeSequence(st, features, achievements);

  // the tray's language.
  std::string locale = settings::Store(*st.writer, settings::kDefaultProfile).GetWithDefault("locale", "");
  app.trayLocale = (locale == "de" || locale == "fr" || locale == "it" || locale == "en") ? locale : "de";
  return app;
}

std::string ReferenceDir(const std::string& dbPath) { return std::filesystem::path(dbPath).parent_path().string(); }

void OpenReferenceDatabases(const std::string& dir) { tgdata::OpenAndPublishReferences(dir); }

}  // namespace movantra::app
