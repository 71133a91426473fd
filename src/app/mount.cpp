#include "app/mount.hpp"

#include <chrono>
#include <memory>

#include "ai/ai.hpp"
#include "auth/local_auth.hpp"
#include "http/middleware.hpp"
#include "http/ratelimit.hpp"
#include "i18n/locale.hpp"
#include "reminders/prefs.hpp"
#include "ui/theme.hpp"

namespace movantra::app {
using features::ledger::Place;

edge::AppHooks RequestHooks(auth::LocalAuth& auth, db::Conn& reader) {
  return {.profile = auth.Middleware(),
          .locale = i18n::Middleware(reader, auth::ProfileIDFromCtx),
          .theme = ui::ThemeMiddleware,
          .aiState = ai::Middleware(reader, auth::ProfileIDFromCtx),
          .reminderPrefs = reminders::reminderPrefsMiddleware(reader, auth::ProfileIDFromCtx)};
}

void MountRoutes(features::ledger::Registry& reg, const edge::Routes& routes, const MountOptions& opts) {
  auto publicAPI = std::make_shared<http::Router>();
  for (const auto& m : reg.placeMiddleware(Place::PublicAPI)) publicAPI->use(m);
  // One budget per client address over all public pages: they are reached
  // without sign-in, and some are computed per request (og.png, listings).
  auto publicPagesLimiter = http::LimitBy(kPublicPagesPerMinute, std::chrono::minutes(1), http::KeyByRemoteIP);
  bool anyPublicAPI = false;
  for (const auto& r : reg.routes()) {
    http::Handler h = r.props.limiter ? r.props.limiter(r.handler) : r.handler;
    switch (r.place) {
      case Place::Page: routes.app->handle(r.method, r.path, std::move(h)); break;
      case Place::Api: routes.api->handle(r.method, r.path, std::move(h)); break;
      case Place::PublicPage: {
        http::Handler page = publicPagesLimiter(std::move(h));
        // HEAD as GET: crawlers and link checkers ask it.
        if (r.method == "GET") routes.app->handle("HEAD", r.path, http::HeadAsGet(page));
        routes.app->handle(r.method, r.path, std::move(page));
        break;
      }
      case Place::Preview:
        if (opts.previews) routes.app->handle(r.method, r.path, std::move(h));
        break;
      case Place::PublicAPI:
        anyPublicAPI = true;
        publicAPI->handle(r.method, r.path, std::move(h));
        break;
      case Place::Root: routes.root->handle(r.method, r.path, std::move(h)); break;
      case Place::Mount: routes.root->mount(r.path, std::move(h)); break;
    }
  }
  if (anyPublicAPI) routes.root->mount("/public", publicAPI);
  reg.seal();
}

}  // namespace movantra::app
