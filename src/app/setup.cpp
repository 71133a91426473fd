#include "app/setup.hpp"

#include <thread>

#include "ai/client.hpp"
#include "app/emailpreview.hpp"
#include "app/feedback.hpp"
#include "app/localemail.hpp"
#include "app/mount.hpp"
#include "features/frame/register.hpp"
#include "features/ledger/caches.hpp"
#include "app/services.hpp"
#include "auth/local_auth.hpp"
#include "auth/routes.hpp"
#include "core/freed.hpp"
#include "db/assets.hpp"
#include "db/open.hpp"
#include "db/querymetrics.hpp"
#include "errorpage/errorpage.hpp"
#include "features/achievements/register.hpp"
#include "features/assistant/register.hpp"
#include "features/cardetail/register.hpp"
#include "features/cockpit/register.hpp"
#include "features/dbbackup/register.hpp"
#include "features/dbbackup/replication.hpp"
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
#include "features/ledger/sections.hpp"
#include "log/log.hpp"
#include "metrics/metrics.hpp"
#include "model/event.hpp"
#include "platform/selfrestart.hpp"
#include "seed/seed.hpp"
#include "edge/edge.hpp"
#include "settings/secrets.hpp"
#include "tgdata/tas.hpp"
#include "ui/ui.hpp"
#include "updatecheck/start.hpp"
#include "updatecheck/updatecheck.hpp"

namespace movantra::app {

namespace {

// How long the start and the close wait for outside services at most.
constexpr Duration kBackupDetachLimit = std::chrono::seconds(30);
constexpr Duration kMailDrainLimit = std::chrono::seconds(10);
constexpr Duration kScanDrainLimit = std::chrono::seconds(10);

std::string dbOpenError(const std::string& path, const Error& e) {
  return fmt::format("Datenbank konnte nicht geöffnet werden ({}): {}", path, e.message);
}

// What the start-up opens and starts before any feature registers.
struct Stores {
  std::shared_ptr<db::Pool> writer, reader;
  std::shared_ptr<bus::EventBus> bus;
  std::shared_ptr<auth::LocalAuth> auth;
  std::shared_ptr<email::Mailer> mailer;
  // The replication's detach runs once: at shutdown, or first by a factory reset.
  using Replication = features::dbbackup::Replication;
  std::shared_ptr<Replication> replicating = std::make_shared<Replication>();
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
  ai::ConfigureBaseURL(cfg.LLMBaseURL, config::kDefaultLLMBaseURL);

  // The reference databases beside the main database, each optional; then
  // the public API's tax board (built on a task of its own).
  tgdata::OpenAndPublishReferences(tgdata::ReferenceDir(cfg.DBPath));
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
  std::thread([ctx, bus = st.bus] { bus::runTickLoop(ctx, bus); }).detach();
  StartMemoryTrim(ctx);

  // Demo mode resets the data now and then periodically.
  if (cfg.DemoMode) {
    if (auto r = seed::StartDemoResets(ctx, writer, st.bus, cfg.DemoResetInterval, demoSeedOptions()); !r) {
      (void)writer->close();
      return fail("Demo-Reset fehlgeschlagen: {}", r.error().message);
    }
  }

  // Local sign-in on the writer. The session secret is read (made and
  // stored on the first start) and opened when a session is first issued
  // or read.
  auto localAuth = auth::OpenLocalAuth(writer, cfg.PublicBaseURL);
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
  st.replicating->begin(ctx, writer, cfg.DBPath,
                        opts.attachBackup ? opts.attachBackup : BackupAttach(features::dbbackup::attachLocalBackup));
  app.updates = updatecheck::startUpdateCheck(ctx, *writer, version, cfg);
  app.updateCache = app.updates;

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
  s.frame = features::ledger::FrameInputs(st.auth, st.writer, app.updates);
  return s;
}

// What the close sequence and the server hold of the features.
struct Assembled {
  std::shared_ptr<const features::intake::OCRHandler> intake;
  std::shared_ptr<features::insight::InsightService> insights;
  std::shared_ptr<const features::ledger::SectionTable> sections;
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
  features::tax::RegisterTax(r, s);
  auto vehicles = features::vehicles::RegisterVehicles(r, s);
  features::estimator::RegisterEstimator(r, s, vehicles);
  out.intake = features::intake::RegisterIntake(r, s, vehicles);
  features::documents::RegisterDocuments(r, s, journal);
  features::maintenance::RegisterMaintenance(r, s);
  features::regscan::RegisterRegScan(r, s, out.intake);
  auto backup = features::dbbackup::ReplicationDeps(s.writer, cfg.DBPath, replicating);
  backup.restart = [] { return platform::Restart(); };
  out.keep.push_back(features::dbbackup::RegisterDBBackup(r, s, std::move(backup)));
  auto privacy = features::privacy::RegisterPrivacy(r, s);
  features::reports::RegisterReports(r, s, privacy);
  out.keep.push_back(privacy);
  auto car = features::cardetail::RegisterCarDetail(r, s);
  features::assistant::RegisterAssistant(r, out.intake);
  features::cockpit::RegisterCockpit(r, s, vehicles);
  out.insights = features::insight::RegisterInsight(r, s, car);
  features::settingspage::RegisterSettingsPage(r, s);
  features::showcase::RegisterShowcase(r, s);
  features::publicapi::RegisterPublicAPI(r, s);
  features::story::RegisterStory(r, s);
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
  return [mailer = st.mailer, replicating = st.replicating, writer = st.writer, reader = st.reader, achievements,
          intake = a.intake, insights = a.insights]() -> Result<void> {
    achievements->stop();
    insights->stop();
    // The scan workers stop once the application context has ended; their
    // last writes need the writer.
    if (!intake->waitForScans(kScanDrainLimit)) log::Warn("intake: scan workers did not stop in time");
    if (mailer) email::CloseWithin(mailer, kMailDrainLimit);
    features::dbbackup::StopWithin(replicating, kBackupDetachLimit);
    (void)reader->close();
    log::Info("database closed");
    return writer->close();
  };
}

}  // namespace

Result<App> setupApp(const Context& ctx, const std::string& version, const config::Config& cfg,
                     const AppOptions& opts) {
  App app;
  KeepFreedMemoryMapped(db::availableProcessors());
  // The process's backup manager, disabled until the replication attaches.
  if (!opts.attachBackup) features::dbbackup::installBackup();
  auto writer = MOVANTRA_TRY(openMainDatabase(cfg, opts));
  Stores st = MOVANTRA_TRY(startServices(ctx, version, cfg, opts, writer, app));

  features::ledger::Services s = servicesOf(ctx, version, cfg, st, app);
  features::ledger::StartAnalysisSweep(ctx, s.fleet, s.vehicles, s.cars);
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

  // The router with every route; "/ready" probes the writer one probe at a
  // time, each on its own task, so that a busy writer never piles them up.
  auto routes = edge::SetupRouter(
      {.version = version,
       .ready = edge::SingleFlightPing([w = st.writer, path = cfg.DBPath] { return db::Probe(*w, path); }),
       .errorPage = errorpage::RenderErrorPage,
       .notFoundPage = errorpage::RenderNotFound,
       .publicBaseURL = cfg.PublicBaseURL,
       .hooks = RequestHooks(*st.auth, *st.reader),
       .publicPages = registry.signInFree()});
  auth::RegisterRoutes(*routes.api, st.auth, {.demoMode = cfg.DemoMode, .notFound = routes.notFoundPage});
  MountRoutes(registry, routes, {.previews = EmailPreviewsOn()});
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

  // The tray's language: the stored one of the profile "default", else German.
  app.trayLocale = i18n::ResolveLocale(*st.writer, settings::kDefaultProfile, "");
  return app;
}

}  // namespace movantra::app
