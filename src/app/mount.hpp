#pragma once
// Mounting the features' registrations on the program's routers, each place
// with its middleware:
// - Page, Api, Preview: the application group (its security headers,
//   same-origin check, compression, profile and locale); Preview only when
//   previews are switched on;
// - PublicPage: the application group, every page behind one budget of
//   kPublicPagesPerMinute per client address (429 with "Retry-After"
//   beyond), GET also answering HEAD;
// - PublicAPI: a router mounted at "/public" with the middleware the
//   features gave the place, and the plain 404 for unknown paths;
// - Root and Mount: the root router, outside the group.
// A route's own limiter wraps it alone.
#include "features/ledger/registry.hpp"
#include "http/http.hpp"
#include "http/routematcher.hpp"
#include "edge/edge.hpp"

namespace movantra::auth {
class LocalAuth;
}
namespace movantra::db {
class Conn;
}

namespace movantra::app {

// Requests a minute per client address over all public pages together.
inline constexpr int kPublicPagesPerMinute = 120;

struct MountOptions {
  bool previews = false;  // MOVANTRA_EMAIL_PREVIEW is set
};

// The application group's hooks on every request: the signed-in profile,
// then the acting profile's language, theme, AI switches and reminder
// preferences, read from the read pool, so that pages do not queue for the
// one writing connection (a reader sees every commit made before its read
// began).
edge::AppHooks RequestHooks(auth::LocalAuth& auth, db::Conn& reader);

// Mounts every route of reg and seals it.
void MountRoutes(features::ledger::Registry& reg, const edge::Routes& routes, const MountOptions& opts);

}  // namespace movantra::app
