#include "app/setup.hpp"

#include <future>
#include <thread>

#include "ai/ai.hpp"
#include "auth/local_auth.hpp"
#include "bus/bus.hpp"
#include "db/open.hpp"
#include "db/querymetrics.hpp"
#include "errorpage/errorpage.hpp"
#include "i18n/locale.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "router/router.hpp"
#include "settings/account.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"

namespace movantra::app {
namespace {

using EventBus = bus::BasicEventBus<model::Event>;

// Publishes "tick" once an hour until the application context ends.
void runTickLoop(Context ctx, std::shared_ptr<EventBus> bus) {
  while (!ctx.waitFor(std::chrono::hours(1))) {
    model::Event ev;
    ev.Type = "tick";
    bus->Publish(ev);
  }
}

// Pings the writer, giving up after timeout. The ping runs on its own task
// so a writer held by a long transaction cannot hold the probe past its limit.
router::ReadyPing writerPing(std::shared_ptr<db::Pool> writer) {
  return [writer](Duration timeout) -> Result<void> {
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto answer = done->get_future();
    std::thread([writer, done] {
      auto r = writer->queryValue<int64_t>("SELECT 1");
      done->set_value(r ? ok() : Result<void>(std::unexpected(r.error())));
    }).detach();
    if (answer.wait_for(timeout) != std::future_status::ready) return fail("ping: context deadline exceeded");
    return answer.get();
  };
}

std::string dbOpenError(const std::string& path, const Error& e) {
  return fmt::format("Datenbank konnte nicht geöffnet werden ({}): {}", path, e.message);
}

}  // namespace

Result<App> setupApp(const Context& ctx, const std::string& version, const config::Config& cfg) {
  App app;

  auto writer = db::Open(cfg.DBPath);
  if (!writer) return fail("{}", dbOpenError(cfg.DBPath, writer.error()));
  db::RegisterStats(**writer, "local");
  if (auto r = settings::ConfigureSecrets(cfg.DBPath); !r)
    log::Warn("settings: secret key unavailable; secrets cannot be stored", {{"error", r.error()}});

  auto bus = EventBus::Create();
  std::thread(runTickLoop, ctx, bus).detach();

  auto secret = settings::SessionSecret(**writer);
  if (!secret) {
    (void)(*writer)->close();
    return fail("Auth-Initialisierung fehlgeschlagen: {}", secret.error().message);
  }
  auth::LocalAuthOptions authOpts;
  authOpts.hosts.publicBaseURL = cfg.PublicBaseURL;
  auto localAuth = auth::NewLocalAuth(*writer, *secret, authOpts);
  if (!localAuth) {
    (void)(*writer)->close();
    return fail("Auth-Initialisierung fehlgeschlagen: {}", localAuth.error().message);
  }

  auto reader = db::OpenReader(cfg.DBPath);
  if (!reader) {
    (void)(*writer)->close();
    return fail("{}", dbOpenError(cfg.DBPath, reader.error()));
  }
  db::RegisterStats(**reader, "local_reader");
  (*localAuth)->UseReader(*reader);

  router::RouterOptions opts;
  opts.version = version;
  opts.ready = writerPing(*writer);
  opts.publicBaseURL = cfg.PublicBaseURL;
  opts.errorPage = errorpage::RenderErrorPage;
  opts.notFoundPage = errorpage::RenderNotFound;
  opts.hooks.profile = (*localAuth)->Middleware();
  opts.hooks.locale = i18n::Middleware(**writer, auth::ProfileIDFromCtx);
  opts.hooks.aiState = ai::Middleware(**writer, auth::ProfileIDFromCtx);
  auto routes = router::SetupRouter(std::move(opts));
  app.handler = routes.root->handler();
  app.keepAlive = {*writer, *reader, bus, *localAuth};

  std::shared_ptr<db::Pool> w = *writer, r = *reader;
  app.close = [w, r]() -> Result<void> {
    (void)r->close();
    return w->close();
  };

  std::string locale = settings::Store(**writer, "default").GetWithDefault("locale", "");
  app.trayLocale = (locale == "de" || locale == "fr" || locale == "it" || locale == "en") ? locale : "de";
  return app;
}

}  // namespace movantra::app
