#include "app/setup.hpp"

#include <malloc.h>
#include <algorithm>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "ai/ai.hpp"
#include "ai/client.hpp"
#include "app/emailpreview.hpp"
#include "app/feedback.hpp"
#include "app/localbackup.hpp"
#include "app/routesets.hpp"
#include "app/services.hpp"
#include "auth/local_auth.hpp"
#include "backup/replica.hpp"
#include "backup/s3.hpp"
#include "core/ulid.hpp"
#include "core/env.hpp"
#include "db/open.hpp"
#include "db/querymetrics.hpp"
#include "errorpage/errorpage.hpp"
#include "auth/routes.hpp"
#include "db/assets.hpp"
#include "features/assistant/upload_page.hpp"
#include "features/documents/commands.hpp"
#include "features/documents/dialog.hpp"
#include "features/documents/store.hpp"
#include "features/documents/viewer.hpp"
#include "features/intake/intake.hpp"
#include "features/intake/tabview.hpp"
#include "features/regscan/scan.hpp"
#include "features/insight/service.hpp"
#include "features/settings/handlers.hpp"
#include "features/showcase/handlers.hpp"
#include "features/reports/sale_dossier.hpp"
#include "features/showcase/og.hpp"
#include "features/vehicles/transfer.hpp"
#include "features/showcase/review_editor.hpp"
#include "features/tax/panel.hpp"
#include "features/tax/tax.hpp"
#include "tgdata/tas.hpp"
#include "features/achievements/service.hpp"
#include "features/ledger/analysis_cache.hpp"
#include "features/vehicles/commands.hpp"
#include "features/journal/commands.hpp"
#include "features/ledger/commands.hpp"
#include "features/maintenance/commands.hpp"
#include "features/vehicles/form.hpp"
#include "features/journal/energy_dialogs.hpp"
#include "features/journal/entry_dialogs.hpp"
#include "features/vehicles/sharing_dialogs.hpp"
#include "features/achievements/page.hpp"
#include "features/publicapi/publicmcp.hpp"
#include "features/publicapi/reference.hpp"
#include "features/refdata/original_tg.hpp"
#include "features/cardetail/page.hpp"
#include "features/journal/export.hpp"
#include "features/journal/import_dialogs.hpp"
#include "features/ledger/history.hpp"
#include "features/vehicles/history_dialog.hpp"
#include "features/sharecards/sharecards.hpp"
#include "features/story/dialog.hpp"
#include "features/story/endpoint.hpp"
#include "features/cockpit/panels.hpp"
#include "features/maintenance/dialogs.hpp"
#include "features/cardetail/value_commands.hpp"
#include "features/cardetail/value_dialogs.hpp"
#include "features/listing/commands.hpp"
#include "features/listing/dialogs.hpp"
#include "features/listing/listing.hpp"
#include "features/listing/public.hpp"
#include "features/showcase/listing_view.hpp"
#include "features/cockpit/section.hpp"
#include "features/insight/analyses.hpp"
#include "features/insight/comparison.hpp"
#include "features/charts/fleet.hpp"
#include "features/documents/page.hpp"
#include "features/documents/papers.hpp"
#include "features/vehicles/list_page.hpp"
#include "features/vehicles/gallery.hpp"
#include "features/ledger/queries.hpp"
#include "features/refdata/autofill.hpp"
#include "features/refdata/lookup.hpp"
#include "features/vehicles/lookup_handlers.hpp"
#include "app/routes.hpp"
#include "features/trips/dialogs.hpp"
#include "features/estimator/estimate.hpp"
#include "features/estimator/save.hpp"
#include "features/privacy/privacy.hpp"
#include "features/dbbackup/dbbackup.hpp"
#include "platform/selfrestart.hpp"
#include "features/reports/report.hpp"
#include "features/trips/trips.hpp"
#include "live/live.hpp"
#include "live/sections.hpp"
#include "i18n/locale.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "reminders/prefs.hpp"
#include "reminders/termine.hpp"
#include "router/router.hpp"
#include "settings/account.hpp"
#include "settings/secrets.hpp"
#include "settings/urls.hpp"
#include "ui/theme.hpp"
#include "ui/ui.hpp"
#include "ui/upload.hpp"
#include "updatecheck/notes_modal.hpp"
#include "views/sorting.hpp"
#include "updatecheck/updatecheck.hpp"

namespace movantra::app {

LaterServices& laterServices() {
  static LaterServices s;
  return s;
}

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
// that the resident size falls back once a burst of requests is over.
void trimFreedMemory(Context ctx, Duration period) {
  while (!ctx.waitFor(period)) (void)malloc_trim(0);
}
constexpr Duration kTrimPeriod = std::chrono::seconds(10);

// How long the start and the close wait for outside services at most.
constexpr Duration kBackupAttachLimit = std::chrono::seconds(60);
constexpr Duration kBackupDetachLimit = std::chrono::seconds(30);
constexpr Duration kMailDrainLimit = std::chrono::seconds(10);
constexpr Duration kScanDrainLimit = std::chrono::seconds(10);
constexpr Duration kSignedLinkLifetime = std::chrono::minutes(5);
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
// past its limit nor make the probes pile up tasks.
router::ReadyPing writerPing(std::shared_ptr<db::Pool> writer) {
  return router::SingleFlightPing([writer]() -> Result<void> {
    auto v = writer->queryValue<int64_t>("SELECT 1");
    if (!v) return std::unexpected(v.error());
    return ok();
  });
}

std::string dbOpenError(const std::string& path, const Error& e) {
  return fmt::format("Datenbank konnte nicht geöffnet werden ({}): {}", path, e.message);
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

Duration settingRange(const settings::Store& s, std::string_view key, int64_t lo, int64_t hi, Duration unit) {
  auto v = s.Get(key);
  if (!v) return Duration::zero();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < lo || n > hi) return Duration::zero();
  return n * unit;
}

// The type-approval document mirror: TGPDFDir, else "tgpdf" beside the database.
void setupTGPDFMirror(const config::Config& cfg) {
  std::string dir = cfg.TGPDFDir;
  if (dir.empty()) dir = (std::filesystem::path(cfg.DBPath).parent_path() / "tgpdf").string();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    log::Info("§91: TG-PDF mirror not configured; original-Typenschein view disabled",
              {{"dir", dir}, {"error", ::stat(dir.c_str(), &st) != 0 ? "no such directory" : "not a directory"}});
    return;
  }
  std::string base = trim(cfg.DLBaseURL), secret = trim(cfg.DLSigningSecret);
  if (auto& set = laterServices().setTGPDFMirror) set(dir, base, secret, kSignedLinkLifetime);
  log::Info("§91: TG-PDF mirror ready",
            {{"dir", dir}, {"dl_offload", !base.empty() && !secret.empty()}, {"dl_base_url", base}});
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
DetachFunc startLocalBackup(const Context& ctx, std::shared_ptr<db::Pool> writer, const std::string& dbPath) {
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
    lineage = backup::SHA256Hex(newULID()).substr(0, 16);
    if (auto r = s.Set(settings::kReplicaLineageKey, lineage); !r) {
      log::Warn("backup: attach replication failed", {{"error", r.error()}});
      return nullptr;
    }
  }
  b.Installation = *installation;
  b.Generation = backup::GenerationName(b.Installation, lineage);
  auto attach = laterServices().attachBackup;
  if (!attach) {
    log::Warn("backup: replication not available in this build; serving without backup", {{"bucket", b.Bucket}});
    return nullptr;
  }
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
Result<void> restoreFromReplica(const features::dbbackup::StorageSource& from, const std::string& target) {
  BackupSettings b;
  b.Bucket = from.Bucket;
  b.Endpoint = from.Endpoint;
  b.Region = from.Region;
  b.AccessKeyID = from.AccessKeyID;
  b.SecretAccessKey = from.SecretAccessKey;
  b.ForcePathStyle = from.ForcePathStyle;
  b.Generation = from.Generation;
  return restoreLocalReplica(b, target);
}

// Serves through sub; a path sub does not know goes to fallback.
http::Handler throughOrElse(std::shared_ptr<http::Router> sub, http::Handler fallback) {
  static const http::ContextKey<bool> kUnmatched{"unmatched"};
  sub->notFound([](http::Request& req, http::ResponseWriter&) { req.setValue(kUnmatched, true); });
  return [sub, fallback](http::Request& req, http::ResponseWriter& w) {
    sub->serve(req, w);
    if (auto miss = req.value(kUnmatched); miss && *miss) fallback(req, w);
  };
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

// The document list of a page view: the profile's documents and those of the
// vehicles shown, read through the read side.
std::vector<model::UserDocument> viewDocumentsOf(std::shared_ptr<db::Pool> reader, std::string_view view,
                                                 const http::Request& ctx, const std::vector<std::string>& carIDs) {
  if (!reader) return {};
  std::string profileID = auth::ProfileIDFromCtx(ctx);
  return features::documents::documentsUserDocs(*reader, view, profileID.empty() ? "default" : profileID, carIDs);
}

std::vector<model::UserDocument> viewDocuments(std::shared_ptr<db::Pool> reader, std::string_view view,
                                               const http::Request& ctx,
                                               const std::vector<model::CarAnalysis>& cars) {
  std::vector<std::string> carIDs;
  carIDs.reserve(cars.size());
  for (const auto& a : cars) carIDs.push_back(a.Car.ID);
  return viewDocumentsOf(std::move(reader), view, ctx, carIDs);
}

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
  auto v = settings::Store(writer, settings::kDefaultProfile).Get("update_check_enabled");
  if (v && *v != "true") return nullptr;
  auto cache = std::make_shared<updatecheck::Cache>();
  std::thread(updatecheck::RunLoop, ctx, cache, cfg.UpdateManifestURL, version, kUpdateCheckPeriod).detach();
  return cache;
}

Result<App> setupApp(const Context& ctx, const std::string& version, const config::Config& cfg) {
  App app;
  auto& later = laterServices();
  keepFreedMemoryMapped();

  // The main database.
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

  // The public API's first-party key.
  if (later.setPublicFirstPartyKey) later.setPublicFirstPartyKey(cfg.PublicAPIKey);

  // The reference databases beside the main database, each optional.
  if (later.openReferenceDatabases)
    later.openReferenceDatabases(ReferenceDir(cfg.DBPath));

  // The type-approval mirror, the derived tax inputs.
  setupTGPDFMirror(cfg);
  if (later.backfillTaxSpecs) later.backfillTaxSpecs(*writer);

  // The optional seed.
  if (cfg.Seed) {
    if (!later.seed) {
      log::Warn("seed: demo data not available in this build; nothing seeded");
    } else if (auto r = later.seed(*writer, cfg.Force); !r) {
      (void)writer->close();
      return fail("Seed fehlgeschlagen: {}", r.error().message);
    }
  }

  // The event bus and the hourly tick.
  auto bus = bus::NewEventBus();
  std::thread([ctx, bus] { runTickLoop(ctx, bus); }).detach();
  std::thread([ctx] { trimFreedMemory(ctx, kTrimPeriod); }).detach();

  // Demo mode resets the data now and then periodically.
  if (cfg.DemoMode) {
    if (!later.resetDemo) {
      log::Warn("demo: reset not available in this build; data is not reset");
    } else {
      if (auto r = later.resetDemo(*writer); !r) {
        (void)writer->close();
        return fail("Demo-Reset fehlgeschlagen: {}", r.error().message);
      }
      auto reset = later.resetDemo;
      std::thread([ctx, writer, reset, bus, period = cfg.DemoResetInterval] {
        runDemoResetLoop(ctx, [writer, reset] { return reset(*writer); }, bus, period);
      }).detach();
    }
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

  // The mailer, the backup, the update check.
  auto localURL = std::make_shared<LocalURL>(ctx);
  app.listening = [localURL](int64_t port) { localURL->set(port); };
  std::shared_ptr<email::Mailer> mailer =
      later.startLocalEmail ? later.startLocalEmail(ctx, writer, cfg, [localURL] { return localURL->wait(); })
                            : nullptr;
  // The replication's detach runs once: at shutdown, or first by a factory reset.
  struct Replication {
    std::mutex mu;
    DetachFunc detach;
    Result<void> stop() {
      std::lock_guard l(mu);
      auto d = std::exchange(detach, nullptr);
      return d ? d() : ok();
    }
  };
  auto replicating = std::make_shared<Replication>();
  replicating->detach = startLocalBackup(ctx, writer, cfg.DBPath);
  DetachFunc detach = replicating->detach ? DetachFunc([replicating] { return replicating->stop(); }) : nullptr;
  app.updates = startUpdateCheck(ctx, *writer, version, cfg);
  if (app.updates) app.updateCache = std::make_shared<TrayUpdates>(app.updates);

  // The read-only pool, also for sign-in.
  auto opened_reader = db::OpenReader(cfg.DBPath);
  if (!opened_reader) {
    (void)writer->close();
    return fail("{}", dbOpenError(cfg.DBPath, opened_reader.error()));
  }
  std::shared_ptr<db::Pool> reader = *opened_reader;
  db::RegisterStats(*reader, "local_reader");
  (*localAuth)->UseReader(reader);

  // The router with every route.
  router::RouterOptions opts;
  opts.version = version;
  opts.ready = writerPing(writer);
  opts.publicBaseURL = cfg.PublicBaseURL;
  opts.errorPage = errorpage::RenderErrorPage;
  opts.notFoundPage = errorpage::RenderNotFound;
  opts.hooks.profile = (*localAuth)->Middleware();
  opts.hooks.locale = i18n::Middleware(*writer, auth::ProfileIDFromCtx);
  opts.hooks.theme = ui::ThemeMiddleware;
  opts.hooks.aiState = ai::Middleware(*writer, auth::ProfileIDFromCtx);
  opts.hooks.reminderPrefs = reminders::reminderPrefsMiddleware(*reader, auth::ProfileIDFromCtx);
  auto routes = router::SetupRouter(std::move(opts));
  auth::RegisterRoutes(*routes.api, *localAuth, {.demoMode = cfg.DemoMode, .notFound = routes.notFoundPage});
  auto carRole = [reader](std::string_view profileID, std::string_view carID) {
    return features::tco::NewQueries(*reader).CarRole(profileID, carID);
  };
  // The read side's hooks of the trip log.
  auto readServices = std::make_shared<features::tco::ReadServices>();
  features::tco::AddTripReadServices(*readServices);
  features::tco::AddReferenceReadServices(*readServices);
  features::tco::AddListingReadServices(*readServices);
  // The badges: a listener on the bus and an hourly sweeper, started before
  // the routes and stopped before the databases close.
  auto achievements = std::make_shared<features::tco::AchievementService>(features::tco::AchievementDeps{
      .db = writer,
      .bus = bus,
      .listCars = [reader, readServices](std::string_view profileID) {
        return features::tco::NewQueries(*reader, readServices).ListCarsWithAnalysis(profileID);
      },
      .getCar = [reader, readServices](std::string_view carID) {
        return features::tco::NewQueries(*reader, readServices).GetCarWithAnalysis(carID);
      }});
  auto live = live::Handlers::Create(
      {.bus = bus, .drainCtx = ctx, .carRole = carRole,
       .latestScanBatch = features::intake::latestScanBatchFn(reader),
       .takeOverScans = features::intake::takeOverScansFn(writer),
       .surfaceAchievements = [achievements](live::Stream& s) { achievements->surfaceAchievements(s); },
       // The viewer openers of a car's registration document, an entry's
       // invoice and a service record's scan.
       .ausweisDocument = [reader](std::string_view carID) -> Result<std::optional<std::string>> {
         auto docs = features::documents::GetAusweisDocuments(*reader, {std::string(carID)});
         if (!docs) return std::unexpected(docs.error());
         if (auto it = docs->find(std::string(carID)); it != docs->end()) return std::optional{it->second.ID};
         return std::optional<std::string>{};
       },
       .entryDocument = [reader](std::string_view id) -> std::optional<std::pair<std::string, std::string>> {
         auto found = features::documents::EntryDocument(*reader, id);
         if (!found) {
           log::Error("failed to resolve entry document for viewer", {{"error", found.error()}});
           return std::nullopt;
         }
         return *found;
       }});
  // The what-is-new dialog, from the cache as it is when the tab asks.
  live->catalogue().addDialog(
      "ui.update.show", "failed to render update notes modal", live::Access::None,
      [updates = app.updates](live::Stream& s, const model::Event&) -> std::optional<web::TrustedHtml> {
        auto* text = dynamic_cast<const ui::LocText*>(&s.text());
        std::string locale = text ? text->localizer().locale() : std::string(i18n::kDefaultLocale);
        auto result = updates ? updates->Get() : updatecheck::Result{};
        return web::render([&](web::Html& h) { updatecheck::UpdateNotesModal(h, result, s.text(), locale); });
      });
  features::tco::RegisterEntryDialogs(live->catalogue(),
                                      {.reader = reader, .energyFill = features::tco::EnergyFillDialog(reader)});
  features::tco::RegisterChargeDialogs(live->catalogue(), reader);
  features::tco::RegisterEnergyDialogs(live->catalogue(), reader);
  features::tco::RegisterSharingDialogs(
      live->catalogue(), {.reader = reader, .listProfiles = [a = *localAuth]() -> std::vector<model::Profile> {
                            std::vector<model::Profile> out;
                            if (auto r = a->ListProfiles())
                              for (const auto& p : *r) out.push_back({.ID = p.ID, .Name = p.Name});
                            return out;
                          }});
  features::tco::CarFormSlots carFormSlots{
      .referenceData = [] { return tgdata::Reader().Available(); },
      .scanField =
          [](web::Html& h, const i18n::Localizer& loc) {
            ui::AusweisScan(h, loc, {.ID = "car-form-scan", .ExtraClass = "car-form-dropzone"});
          },
      .lookupField =
          [](web::Html& h, const i18n::Localizer& loc) {
            ui::AusweisLookupField(h, loc, {.ExtraClass = "car-form-lookup"});
          }};
  features::tco::RegisterCarFormDialogs(live->catalogue(), {.reader = reader, .slots = carFormSlots});
  // The intake dialog and the scan jobs' states in the tab that started them.
  features::intake::RegisterIntakeLive(
      live->catalogue(),
      {.reader = reader, .writer = writer, .dialogs = features::intake::scanDialogs(carFormSlots)});
  features::tco::RegisterWizardDialog(live->catalogue(), {.referenceData = carFormSlots.referenceData});
  // The vehicle services of the reference data and the tax engine, shared by
  // the car commands, the quick lookup and the finder prefill.
  const features::tco::CarServices carServices{
      .enrichCarRequest = [](features::tco::createCarRequest& r) { features::tco::enrichCarRequest(r); },
      .defaultFuelConsumptionL100km = features::tco::defaultFuelConsumptionL100km,
      .refreshEstimatedTax = features::tax::refreshEstimatedTax,
      .refreshPlateGroupTax = features::tax::refreshPlateGroupTax,
      .refreshPlateGroupVignette = features::tax::refreshPlateGroupVignette,
      .refreshTaxSpecFills = features::tco::refreshTaxSpecFills};
  auto refDataDeps = std::make_shared<const features::tco::RefDataDeps>(features::tco::RefDataDeps{
      .writer = writer, .bus = bus, .profileOf = auth::ProfileIDFromCtx, .services = carServices,
      .slots = carFormSlots});
  features::tco::RegisterMaintenanceDialogs(live->catalogue(), {.reader = reader});
  features::tco::RegisterValueDialogs(live->catalogue(), {.reader = reader});
  features::tco::RegisterImportDialogs(live->catalogue());
  features::documents::RegisterDocumentDialogs(live->catalogue(), [reader](std::string_view profileID) {
    return features::tco::NewQueries(*reader).ListCarsWithAnalysis(profileID);
  });
  features::tco::RegisterTripDialogs(live->catalogue(), {.reader = reader});
  features::tco::RegisterListingDialogs(live->catalogue(), {.reader = reader});
  // The story dialog of a car and the nudge after a sale.
  features::story::RegisterStoryDialogs(live->catalogue(), {.reader = reader, .services = readServices});
  features::documents::RegisterDocumentViewer(live->catalogue(), [reader](std::string_view profileID) {
    auto cars = features::tco::NewQueries(*reader).ListCarsWithAnalysis(profileID);
    if (!cars) {
      log::Error("failed to load cars for document viewer", {{"error", cars.error()}});
      return std::pair<std::vector<model::CarAnalysis>, std::vector<model::UserDocument>>{};
    }
    std::vector<std::string> carIDs;
    for (const auto& a : *cars) carIDs.push_back(a.Car.ID);
    auto docs = features::documents::documentsUserDocs(*reader, "dokumente", profileID.empty() ? "default" : profileID,
                                                       carIDs);
    return std::pair{std::move(*cars), std::move(docs)};
  });
  live::PageDeps pageDeps;
  // The sidebar's link to the profile's public garage, when it is switched on.
  pageDeps.garageURL = [writer](std::string_view profileID) { return settings::GarageNavURL(*writer, profileID); };
  // The papers page: licences, registration documents and policies in force.
  pageDeps.papers = [reader](web::Html& h, const http::Request& req, const std::vector<model::CarAnalysis>& cars,
                             std::string_view profileID) {
    auto docs = features::documents::GetUserDocuments(*reader, profileID);
    if (!docs) log::Error("failed to list documents for papiere", {{"error", docs.error()}});
    static const std::vector<model::UserDocument> none;
    features::tco::pages::GloveboxCarousel(
        h, i18n::FromCtx(req), features::tco::pages::BuildGlovebox(cars, docs ? *docs : none, profileID));
  };
  // The fixed-costs tab with the tax explanation, read from the inputs the
  // tax charges were computed from.
  auto carPanels = features::tco::defaultCarPanels();
  carPanels["fixkosten"] = {[reader](web::Html& h, const features::tco::CarDetailInput& in) {
    features::tax::carFixkostenPanel(h, in.loc, *in.analysis, in.now, [reader](std::string_view carID) {
      return features::tax::carTaxInputs(*reader, carID);
    });
  }};
  // The overview's cost narrative: cached per vehicle and locale, rewritten
  // by the language model in the background; stopped before the databases close.
  auto insights = std::make_shared<features::insight::InsightService>(features::insight::InsightDeps{
      .db = writer,
      .bus = bus,
      .listCars = [reader, readServices](std::string_view profileID) {
        return features::tco::NewQueries(*reader, readServices).ListCarsWithAnalysis(profileID);
      },
      .chargeSources = [reader](std::string_view profileID) {
        return features::tco::NewQueries(*reader).ListChargeSources(profileID);
      }});
  insights->start(ctx);
  // The car page holds only its vehicle, so the fleet it is ranked in is itself.
  carPanels["overview"] = {features::tco::overviewPanel(
      {.achievementStrip = features::tco::pages::achievementStrip,
       .insight = [insights](const i18n::Localizer& loc, const model::CarAnalysis& a) {
         return insights->carInsightView(loc, a, a.Rank > 0 ? 1 : 0);
       }})};
  pageDeps.sections.carDetail = features::tco::CarDetailComponent(
      std::move(carPanels), features::tco::defaultCarHeroSlots(), [reader](const live::SectionData& d) {
        static const http::Request bare;
        if (!d.car) return std::vector<model::UserDocument>{};
        return viewDocumentsOf(reader, "fahrzeug-detail", d.req ? *d.req : bare, {d.car->Car.ID});
      });
  pageDeps.sections.dokumente = [reader](web::Html& h, const live::SectionData& d) {
    static const http::Request bare;
    const http::Request& ctx = d.req ? *d.req : bare;
    features::tco::pages::DocumentsSection(h, ctx, *d.vehicles, viewDocuments(reader, "dokumente", ctx, *d.vehicles),
                                           model::now());
  };
  // The cockpit's documents card counts the unified document list.
  features::tco::pages::setBuildDocuments([](const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars,
                                             const std::vector<model::UserDocument>& docs) {
    http::Request req;
    i18n::WithLocalizer(req, loc);
    std::vector<features::tco::pages::DocumentInfo> out;
    for (const auto& d : features::tco::pages::BuildDocuments(req, cars, docs)) out.push_back({.ValidTo = d.ValidTo});
    return out;
  });
  pageDeps.sections.carNotFound = features::tco::CarNotFoundComponent();
  pageDeps.carTabs = [](const model::CarAnalysis& a) {
    static const i18n::Localizer loc;
    bool hasSheet = features::tco::resolveSheet(a.Car.TypeApproval, a.Car.VIN).has_value();
    return features::tco::CarDetailTabs(loc, {}, hasSheet, a);
  };
  // The overview, the vehicle list and their live re-renders read the whole
  // analysis; it is kept until the next write.
  auto analyses = std::make_shared<features::tco::AnalysisCache>(
      [reader, readServices](std::string_view profileID) {
        return features::tco::NewQueries(*reader, readServices).ListCarsWithAnalysis(profileID);
      },
      features::tco::CacheLimits{.maxSlots = 16, .maxBytes = size_t(64) << 20});
  pageDeps.sharedCars = [analyses](std::string_view profileID,
                                   const ui::ViewOpts* listOrder) -> Result<live::SharedCars> {
    if (!listOrder) return analyses->get(profileID);
    // The list order depends on the list sort alone.
    std::string order = listOrder->ListSortField + (listOrder->ListSortDesc ? " desc" : " asc");
    return analyses->get(profileID, order, [opts = *listOrder](const std::vector<model::CarAnalysis>& cars) {
      std::vector<size_t> at;
      for (const auto& ref : ui::sortForView(cars, opts).List) at.push_back(size_t(ref.Analysis - cars.data()));
      return at;
    });
  };
  pageDeps.listProfiles = [a = *localAuth]() -> std::vector<model::Profile> {
    std::vector<model::Profile> out;
    auto r = a->ListProfiles();
    if (!r) return out;
    for (const auto& p : *r)
      out.push_back({.ID = p.ID, .Name = p.Name, .Email = p.Email, .ExternalID = p.ExternalID,
                     .IsDefault = p.IsDefault, .CreatedAt = p.CreatedAt, .AccountID = p.AccountID,
                     .Protected = p.Protected, .HasPassword = p.HasPassword, .HasPasskey = p.HasPasskey});
    return out;
  };
  if (auto cache = app.updateCache) pageDeps.updateAvailable = [cache] { return cache->latestAvailable(); };
  // The vehicles the frame around a page lists (no rows), kept the same way.
  auto vehicleLists = std::make_shared<features::tco::AnalysisCache>(
      [reader, readServices](std::string_view profileID) {
        return features::tco::NewQueries(*reader, readServices).ListVehicles(profileID);
      },
      features::tco::CacheLimits{.maxSlots = 16, .maxBytes = size_t(8) << 20});
  pageDeps.sharedVehicles = [vehicleLists](std::string_view profileID) { return vehicleLists->get(profileID); };
  // The car page and its live region read the one vehicle, kept the same way.
  auto carAnalyses = std::make_shared<features::tco::CarAnalysisCache>(
      [reader, readServices](std::string_view profileID, std::string_view carID) {
        return features::tco::NewQueries(*reader, readServices).GetCarWithAnalysisAs(profileID, carID);
      },
      features::tco::CacheLimits{.maxSlots = 64, .maxBytes = size_t(64) << 20});
  pageDeps.sharedCar = [carAnalyses](std::string_view profileID, std::string_view carID) {
    return carAnalyses->getList(profileID, carID);
  };
  // The vehicle list with the rows' inspection badge, the empty state and the
  // header buttons. The intake components of the empty state come with their
  // subsystem.
  pageDeps.sections.carList = [](web::Html& h, const live::SectionData& d) {
    static const http::Request bare;
    const http::Request& ctx = d.req ? *d.req : bare;
    const auto now = model::now();
    features::tco::CarList(
        h, d.loc, *d.vehicles, d.opts,
        {.inspectionBadge = [&](const model::Car& car,
                                const i18n::Localizer&) -> std::optional<features::tco::InspectionBadge> {
          if (!reminders::MFKBadgeVisible(car)) return std::nullopt;
          return features::tco::InspectionBadge{reminders::MFKBadgeClass(car, now),
                                                reminders::MFKBadgeLabel(ctx, car, now)};
        }});
  };
  pageDeps.sections.emptyState = [](web::Html& h, const live::SectionData& d) {
    features::tco::EmptyState(
        h, d.loc, {.Enabled = d.ai.Enabled, .KeyPresent = d.ai.KeyPresent},
        {.scanZone = [&](web::Html& h) { ui::AusweisScan(h, d.loc, {.ID = "empty-ausweis"}); },
         .lookupField = [&](web::Html& h) { ui::AusweisLookupField(h, d.loc, {.ExtraClass = "empty-lookup"}); }});
  };
  pageDeps.headerActions = features::tco::TCOHeaderActions;
  pageDeps.aiState = [reader](std::string_view profileID) {
    auto st = ai::StateFor(*reader, profileID);
    return std::pair{st.Enabled, st.KeyPresent};
  };
  pageDeps.sections.termine = [reader](web::Html& h, const live::SectionData& d) {
    static const http::Request bare;
    const http::Request& ctx = d.req ? *d.req : bare;
    reminders::TermineSection(h, ctx, *d.vehicles, viewDocuments(reader, "termine", ctx, *d.vehicles), model::now());
  };
  // The overview: the dashboard of the shown year and the years of its picker.
  pageDeps.sections.cockpit = [reader](web::Html& h, const live::SectionData& d) {
    static const http::Request bare;
    const http::Request& ctx = d.req ? *d.req : bare;
    // The comparison order holds the ranked vehicles with their rank.
    static const ui::CarOrder none;
    const ui::CarOrder& ranked = d.comparison ? *d.comparison : none;
    const auto now = model::now();
    features::tco::pages::CockpitSection(h, ctx, *d.vehicles, ranked, d.year, d.chart,
                                         viewDocuments(reader, "uebersicht", ctx, *d.vehicles),
                                         features::tco::pages::cockpitPanels(ctx, now), now);
  };
  // The comparison page and the analyses section over the comparison order.
  pageDeps.sections.vergleich = [](web::Html& h, const live::SectionData& d) {
    static const ui::CarOrder none;
    features::tco::pages::VergleichSection(h, d.loc, d.comparison ? *d.comparison : none, d.opts, d.chart);
  };
  pageDeps.sections.auswertungen = [](web::Html& h, const live::SectionData& d) {
    static const ui::CarOrder none;
    features::tco::pages::AuswertungenSection(h, d.loc, *d.vehicles, d.comparison ? *d.comparison : none, d.chart,
                                              d.year, d.opts, model::now());
  };
  pageDeps.yearOptions = [](const std::vector<model::CarAnalysis>& cars, int year) {
    std::vector<int> out;
    for (int64_t y : features::tco::pages::AvailableYears(cars, features::tco::pages::cockpitYear(year)))
      out.push_back(int(y));
    return out;
  };
  pageDeps.consumePrefill = [refDataDeps](http::ResponseWriter& w, const http::Request& req,
                                          std::string_view profileID) {
    features::tco::ConsumePrefill(*refDataDeps, w, req, profileID);
  };
  pageDeps.version = version;
  pageDeps.demoMode = cfg.DemoMode;
  pageDeps.signupURL = cfg.SignupURL;
  // The frame inputs every page shares (profile chip, update notice, garage
  // link), kept before the live pages take the set.
  const auto frameProfiles = pageDeps.listProfiles;
  const auto frameUpdate = pageDeps.updateAvailable;
  const auto frameGarage = pageDeps.garageURL;
  auto pages = std::make_shared<live::Pages>(live, std::move(pageDeps));
  features::tco::HandlerSet handlers;
  handlers["LiveSSE"] = live->sseHandler();
  handlers["ViewCarHistory"] = features::tco::ViewCarHistoryHandler(*writer, auth::ProfileIDFromCtx);
  // The share cards of the story dialog; their foot names the public site.
  features::sharecards::SetPublicBaseURL(cfg.PublicBaseURL);
  auto shareCards = std::make_shared<const features::story::ShareCards>(
      features::story::ShareCards{.reader = reader, .services = readServices, .profileOf = auth::ProfileIDFromCtx});
  handlers["ShareCardImage"] = [shareCards](http::Request& req, http::ResponseWriter& w) {
    shareCards->ShareCardImage(req, w);
  };
  // The vehicle commands with the tax refreshes; reference-data services plug in when they exist.
  auto carCommands = std::make_shared<features::tco::CarCommands>(
      features::tco::Commands{writer, bus, auth::ProfileIDFromCtx},
      carServices);
  carCommands->addTo(handlers);
  features::tco::AddRefDataHandlers(handlers, refDataDeps);
  features::tco::RegisterPhotoHandlers(
      handlers, {.writer = writer, .bus = bus, .profileOf = auth::ProfileIDFromCtx}, reader);
  // The intake batches: announcing, uploading into slots, transforms, previews.
  auto intake = std::make_shared<features::intake::OCRHandler>(features::intake::OCRHandler{
      .db = writer, .bus = bus, .store = std::make_shared<db::assets::BlobStore>(writer),
      .profileOf = auth::ProfileIDFromCtx, .appCtx = ctx, .thumbBudget = cfg.PDFThumbBudget});
  intake->addTo(handlers);
  // The page a person opens from an assistant's upload link, on the intake's handler.
  features::tco::MCPUploadHandler{.ocr = intake}.addTo(handlers);
  // The registration-document scan, on the intake's writer, bus, blob store and workers.
  features::regscan::addTo(handlers, std::make_shared<const features::regscan::RegistrationScanHandler>(
                                         features::regscan::RegistrationScanHandler{.ocr = intake}));
  // The document store's commands and file routes; they keep the scanned
  // sources of saved invoices and booklet pages.
  features::documents::DocumentCommands documents{.writer = writer, .bus = bus,
                                                  .store = std::make_shared<db::assets::BlobStore>(writer),
                                                  .profileOf = auth::ProfileIDFromCtx};
  documents.addTo(handlers);
  // The cost journal's commands and the upkeep commands.
  auto journal = std::make_shared<features::tco::JournalCommands>();
  journal->writer = writer;
  journal->bus = bus;
  journal->profileOf = auth::ProfileIDFromCtx;
  journal->retainInvoiceSources = documents.invoiceRetainer();
  using JournalCommand = void (features::tco::JournalCommands::*)(http::Request&, http::ResponseWriter&) const;
  for (auto [name, fn] : std::initializer_list<std::pair<const char*, JournalCommand>>{
           {"AddEntry", &features::tco::JournalCommands::AddEntry},
           {"AddEntries", &features::tco::JournalCommands::AddEntries},
           {"UpdateEntry", &features::tco::JournalCommands::UpdateEntry},
           {"DeleteEntry", &features::tco::JournalCommands::DeleteEntry},
           {"PreviewImport", &features::tco::JournalCommands::PreviewImport},
           {"ImportEntries", &features::tco::JournalCommands::ImportEntries},
           {"PreviewTankbuch", &features::tco::JournalCommands::PreviewTankbuch},
           {"ImportTankbuch", &features::tco::JournalCommands::ImportTankbuch},
           {"AddCharge", &features::tco::JournalCommands::AddCharge},
           {"UpdateCharge", &features::tco::JournalCommands::UpdateCharge},
           {"DeleteCharge", &features::tco::JournalCommands::DeleteCharge},
           {"ConfirmChargePaid", &features::tco::JournalCommands::ConfirmChargePaid}})
    handlers[name] = [journal, fn](http::Request& req, http::ResponseWriter& w) { ((*journal).*fn)(req, w); };
  auto upkeep = std::make_shared<features::tco::MaintenanceCommands>();
  upkeep->writer = writer;
  upkeep->bus = bus;
  upkeep->profileOf = auth::ProfileIDFromCtx;
  upkeep->retainBookletSources = documents.bookletRetainer();
  using UpkeepCommand = void (features::tco::MaintenanceCommands::*)(http::Request&, http::ResponseWriter&) const;
  for (auto [name, fn] : std::initializer_list<std::pair<const char*, UpkeepCommand>>{
           {"AddServiceInterval", &features::tco::MaintenanceCommands::AddServiceInterval},
           {"UpdateServiceInterval", &features::tco::MaintenanceCommands::UpdateServiceInterval},
           {"DeleteServiceInterval", &features::tco::MaintenanceCommands::DeleteServiceInterval},
           {"SeedServiceIntervals", &features::tco::MaintenanceCommands::SeedServiceIntervals},
           {"CompleteService", &features::tco::MaintenanceCommands::CompleteService},
           {"CompleteMFK", &features::tco::MaintenanceCommands::CompleteMFK},
           {"CompleteAbgas", &features::tco::MaintenanceCommands::CompleteAbgas},
           {"AddSwap", &features::tco::MaintenanceCommands::AddSwap},
           {"AddServiceRecords", &features::tco::MaintenanceCommands::AddServiceRecords},
           {"AddBatteryReading", &features::tco::MaintenanceCommands::AddBatteryReading},
           {"DeleteBatteryReading", &features::tco::MaintenanceCommands::DeleteBatteryReading}})
    handlers[name] = [upkeep, fn](http::Request& req, http::ResponseWriter& w) { ((*upkeep).*fn)(req, w); };
  auto exports = std::make_shared<features::tco::ExportHandlers>(
      features::tco::ExportHandlers{.db = reader, .profileOf = auth::ProfileIDFromCtx});
  handlers["ExportCarCSV"] = [exports](http::Request& req, http::ResponseWriter& w) { exports->ExportCarCSV(req, w); };
  // The data-privacy page and the data export with its job registry.
  // The sale dossier of a car: an export job of its own kind, built on the
  // read pool with the car reports' sources.
  auto saleDossier = std::make_shared<features::tco::SaleDossier>(features::tco::SaleDossier{
      .reports = {.db = reader,
                  .services = readServices,
                  .store = std::make_shared<db::assets::BlobStore>(writer),
                  .profileOf = auth::ProfileIDFromCtx},
      .bus = bus,
      .demoMode = cfg.DemoMode});
  auto privacy = features::privacy::Handlers::Create({.db = writer,
                                                      .blobs = std::make_shared<db::assets::BlobStore>(writer),
                                                      .bus = bus,
                                                      .profileOf = auth::ProfileIDFromCtx,
                                                      .listProfiles = frameProfiles,
                                                      .updateAvailable = frameUpdate,
                                                      .garageURL = frameGarage,
                                                      .version = version,
                                                      .demoMode = cfg.DemoMode,
                                                      .signupURL = cfg.SignupURL,
                                                      .saleDossier = features::tco::saleDossierBuilder(saleDossier)});
  saleDossier->exports = privacy;
  handlers["StartSaleDossier"] = features::tco::saleDossierHandler(saleDossier);
  privacy->addTo(handlers);
  privacy->registerLive(*live);
  // The database download, integrity check, staged restores, restart and reset.
  auto safekeeping = features::dbbackup::Handlers::Create({.db = writer,
                                                           .dbPath = cfg.DBPath,
                                                           .bus = bus,
                                                           .profileOf = auth::ProfileIDFromCtx,
                                                           .demoMode = cfg.DemoMode,
                                                           .restart = [] { return platform::Restart(); },
                                                           .restoreFromStorage = restoreFromReplica,
                                                           .stopReplication = [replicating] {
                                                             if (auto r = replicating->stop(); !r)
                                                               log::Warn("backup: detach replication", {{"error", r.error()}});
                                                           }});
  safekeeping->addTo(handlers);
  handlers["ViewOriginalTypenschein"] = features::tco::ViewOriginalTypenscheinHandler(reader, auth::ProfileIDFromCtx);
  // The maintenance report and the appraisal dossier of a car.
  features::tco::RegisterReportHandlers(handlers, {.db = reader,
                                                   .services = readServices,
                                                   .store = std::make_shared<db::assets::BlobStore>(writer),
                                                   .profileOf = auth::ProfileIDFromCtx});
  // The page sections and the dialog openers of the live engine register
  // Themselves on routers; their routes are reached by name through
  // Routers of their own, falling back to the table's own answer.
  auto livePages = std::make_shared<http::Router>();
  pages->Register(*livePages);
  for (const char* name : {"Uebersicht", "Fahrzeuge", "CarDetail", "Vergleich", "Auswertungen", "Termine", "Dokumente",
                           "Papiere"})
    handlers[name] = throughOrElse(livePages, features::tco::NotImplemented);
  auto liveOpeners = std::make_shared<http::Router>();
  live->RegisterOpeners(*liveOpeners);
  for (const auto& r : features::tco::RouteTable())
    if (r.handler.starts_with("Show") && r.method == "POST")
      handlers[std::string(r.handler)] =
          throughOrElse(liveOpeners, features::tco::IsPlainOpener(r) ? features::tco::DialogOpener(r, bus)
                                                                     : http::Handler(features::tco::NotImplemented));
  // The owner's review editor: its opener checks the role itself.
  auto reviewEditor = std::make_shared<const features::showcase::ReviewEditor>(
      features::tco::Commands{.writer = writer, .bus = bus, .profileOf = auth::ProfileIDFromCtx}, reader);
  reviewEditor->addTo(handlers);
  reviewEditor->registerDialog(live->catalogue());
  // The hand-over dialog, for the owner only.
  handlers["ShowTransfer"] = features::tco::ShowTransferHandler(
      features::tco::Commands{.writer = writer, .bus = bus, .profileOf = auth::ProfileIDFromCtx});
  features::tco::RegisterTransferDialog(live->catalogue());
  // The trip log's commands and its openers, which check the caller first.
  auto tripCommands = std::make_shared<features::tco::TripCommands>(
      features::tco::Commands{.writer = writer, .bus = bus, .profileOf = auth::ProfileIDFromCtx},
      features::tco::TripOptions{.profileName = [](const http::Request& req) {
        const auto* p = auth::ProfileFromCtx(req);
        return p ? p->Name : std::string();
      }});
  tripCommands->addTo(handlers);
  // The sale listing's commands and the sell dialog's opener, owner only.
  features::tco::ListingCommands(features::tco::Commands{.writer = writer, .bus = bus, .profileOf = auth::ProfileIDFromCtx})
      .addTo(handlers);
  handlers["Auszeichnungen"] = features::tco::AuszeichnungenHandler(
      {.db = writer,
       // The page takes the vehicles apart: a copy of the shared list.
       .listCars = [analyses](std::string_view profileID) -> Result<std::vector<model::CarAnalysis>> {
         auto cars = analyses->get(profileID);
         if (!cars) return std::unexpected(cars.error());
         return std::vector<model::CarAnalysis>((*cars)->begin(), (*cars)->end());
       },
       .profileOf = auth::ProfileIDFromCtx,
       .listProfiles = frameProfiles,
       .updateAvailable = frameUpdate,
       .garageURL = frameGarage,
       .version = version,
       .demoMode = cfg.DemoMode,
       .signupURL = cfg.SignupURL});
  achievements->startAchievements(ctx);
  // Market valuations and damage impairments.
  features::tco::ValueCommands(features::tco::Commands{.writer = writer, .bus = bus, .profileOf = auth::ProfileIDFromCtx})
      .addTo(handlers);
  // The cost estimator's estimate: reads only, through the reader pool.
  auto wizard = std::make_shared<features::tco::WizardHandlers>(
      features::tco::WizardHandlers{.db = reader,
                                    .services = readServices,
                                    .profileOf = auth::ProfileIDFromCtx,
                                    .listCars = [analyses](std::string_view profileID) { return analyses->get(profileID); }});
  handlers["WizardEstimate"] = [wizard](http::Request& req, http::ResponseWriter& w) { wizard->WizardEstimate(req, w); };
  // Its save: the car with its first costs and audit row in one write.
  auto wizardSave = std::make_shared<features::tco::WizardSave>(features::tco::WizardSave{
      .cmds = {.writer = writer, .bus = bus, .profileOf = auth::ProfileIDFromCtx}, .services = carServices});
  handlers["SaveWizardCar"] = [wizardSave](http::Request& req, http::ResponseWriter& w) {
    wizardSave->SaveWizardCar(req, w);
  };
  features::tco::SetupRoutes(*routes.app, *routes.api, handlers, {.bus = bus});
  // The settings, public pages, public API, MCP, previews and inquiry: each
  // route answers 501 until its service puts its handler into the set.
  auto emailPreview = processEnv()("MOVANTRA_EMAIL_PREVIEW");
  RouteSetHandlers routeSets;
  // The replication's status for the server tab, read at every render.
  std::function<features::settings::pages::ReplicationState()> replication = [] {
    auto status = backup::ProcessStatus();
    features::settings::pages::ReplicationState state{.replicating = status.enabled};
    for (const auto& r : status.rows)
      state.rows.push_back({.LastSyncAt = r.LastSyncAt,
                            .LastVerifyAt = r.LastVerifyAt,
                            .VerifyOK = r.VerifyOK,
                            .LastSnapshotAt = r.LastSnapshotAt,
                            .ReplicaBytes = r.ReplicaBytes,
                            .Conflict = r.Conflict});
    state.retention = std::chrono::duration_cast<std::chrono::hours>(backup::ProcessRetentionWindow());
    if (auto m = backup::ProcessManager()) {
      const std::string own = backup::GenerationInstallation(m->Generation());
      for (const auto& g : m->KnownGenerations())
        state.generations.push_back({.Name = g.Name,
                                     .Installation = g.Installation,
                                     .Latest = g.Latest,
                                     .Own = g.Own,
                                     .SameInstallation = !g.Own && !own.empty() && g.Installation == own,
                                     .Legacy = g.Legacy});
    }
    return state;
  };
  live->regions().setRender("backup-health", features::settings::backupHealthRender(replication));
  features::settings::Deps settingsDeps{.db = writer, .bus = bus, .version = version, .auth = *localAuth,
                                        .demoMode = cfg.DemoMode, .signupURL = cfg.SignupURL,
                                        .replication = replication};
  if (auto cache = app.updateCache) settingsDeps.updateAvailable = [cache] { return cache->latestAvailable(); };
  features::settings::SetupRoutes(routeSets.settings, std::move(settingsDeps));
  features::showcase::SetPublicBaseURL(cfg.PublicBaseURL);
  features::showcase::SetupRoutes(routeSets.publicPages, writer, routes.notFoundPage);
  features::tco::AddPublicAPIHandlers(routeSets.publicAPI);
  routeSets.mcp = features::tco::PublicMCPHandler({.version = version, .exploreBase = cfg.ExploreBaseURL});
  AddEmailPreviewHandlers(routeSets.emailPreview);
  // The listing pages' sections from the cost analysis, read through the pool.
  features::showcase::SetListingDataHook(features::tco::ListingDataOf(reader));
  // The buyer's inquiry of a listing, mailed through the mailer's queue.
  http::OriginPolicy inquiryOrigins;
  if (auto o = http::urlOrigin(cfg.PublicBaseURL); !o.empty()) inquiryOrigins.origins.push_back(o);
  routeSets.inquiry = features::tco::ListingInquiryHandler(
      {.db = writer, .mail = mailer ? std::shared_ptr<email::Sender>(mailer) : nullptr, .origins = inquiryOrigins});
  RegisterRouteSets(routes, routeSets, {.emailPreview = emailPreview && !emailPreview->empty()});

  // The routes outside the group.
  if (cfg.DemoMode) registerLocalFeedbackRoutes(*routes.root, writer, version, cfg);

  app.handler = routes.root->handler();
  app.tabSubscribed = [bus](std::string_view tabID) { return bus->hasSubscriber(tabID); };
  app.bus = bus;
  app.keepAlive = {writer, reader, bus, *localAuth, live, pages, carCommands, tripCommands, intake, achievements, privacy, safekeeping};

  // The close sequence, run once after the server has stopped.
  app.close = [mailer, detach, writer, reader, achievements, intake, insights]() -> Result<void> {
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

  // the tray's language.
  std::string locale = settings::Store(*writer, settings::kDefaultProfile).GetWithDefault("locale", "");
  app.trayLocale = (locale == "de" || locale == "fr" || locale == "it" || locale == "en") ? locale : "de";
  return app;
}

std::string ReferenceDir(const std::string& dbPath) { return std::filesystem::path(dbPath).parent_path().string(); }

void OpenReferenceDatabases(const std::string& dir) { tgdata::OpenAndPublishReferences(dir); }

}  // namespace movantra::app
