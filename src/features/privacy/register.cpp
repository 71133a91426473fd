/*
 * Builds one Handlers object from the shared services, binds its methods to two API routes and one
 * page, and then lets it register its live parts.
 */
#include "features/privacy/register.hpp"

#include "db/assets.hpp"
#include "live/live.hpp"

namespace movantra::features::privacy {

std::shared_ptr<Handlers> RegisterPrivacy(ledger::Registry& r, const ledger::Services& s) {
  auto privacy = Handlers::Create({.cmds = {s.writer, s.bus, s.profileOf},
                                   .blobs = s.blobs,
                                   .frame = s.frame,
                                   .version = s.version,
                                   .demoMode = s.demoMode,
                                   .signupURL = s.signupURL});
  // Each route lambda holds its own copy of the shared_ptr, so the handlers stay alive as long as
  // a registered route does, even if the caller lets the returned pointer go.
  r.api("POST", "/data-export",
        [privacy](http::Request& req, http::ResponseWriter& w) { privacy->StartDataExport(req, w); });
  r.api("GET", "/data-export/{token}",
        [privacy](http::Request& req, http::ResponseWriter& w) { privacy->DownloadDataExport(req, w); });
  r.page("GET", "/data-privacy",
         [privacy](http::Request& req, http::ResponseWriter& w) { privacy->DataPrivacy(req, w); });
  privacy->registerLive(*s.live);
  return privacy;
}

}  // namespace movantra::features::privacy
