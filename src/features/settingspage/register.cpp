/*
 * Connects the settings page to the ledger: a menu entry, a live region for backup health, and the
 * routes that show the page, save settings and edit charge sources. One Handlers object is built
 * from the ledger's services and shared by the route closures, which only forward the request and
 * response to it. The page and the live region receive the same replication callback, so both draw
 * on the same source, and the status is gathered anew at each call.
 */
#include "features/settingspage/register.hpp"

#include "auth/local_auth.hpp"
#include "features/ledger/views.hpp"
#include "backup/replica.hpp"
#include "features/settingspage/handlers.hpp"
#include "live/live.hpp"

namespace movantra::features::settingspage {
namespace {

// The replication's status for the server tab, read at every render.
settingspage::ReplicationState replicationState() {
  auto status = backup::ProcessStatus();
  settingspage::ReplicationState state{.replicating = status.enabled};
  for (const auto& r : status.rows)
    state.rows.push_back({.LastSyncAt = r.LastSyncAt,
                          .LastVerifyAt = r.LastVerifyAt,
                          .VerifyOK = r.VerifyOK,
                          .LastSnapshotAt = r.LastSnapshotAt,
                          .ReplicaBytes = r.ReplicaBytes,
                          .Conflict = r.Conflict});
  // The cast to whole hours truncates: a window of 90 minutes is reported as 1 hour.
  state.retention = std::chrono::duration_cast<std::chrono::hours>(backup::ProcessRetentionWindow());
  // Without a manager the generation list stays empty, while the rows and the retention above are
  // still filled.
  if (auto m = backup::ProcessManager()) {
    // Kept to recognise other generations of this installation. An empty id must match nothing,
    // otherwise a generation with an empty installation would compare equal to it; the running
    // generation is flagged Own and so left out of SameInstallation.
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
}

}  // namespace

void RegisterSettingsPage(ledger::Registry& r, const ledger::Services& s) {
  r.menuEntry({.ID = std::string(ledger::kSettingsMenu),
               .LabelKey = "nav.einstellungen",
               .Href = "/settings",
               .Icon = "settings",
               .Position = 70});
  // Held as a std::function so that the region and the handlers can each be given the callback
  // itself rather than a state frozen at registration.
  std::function<settingspage::ReplicationState()> replication = replicationState;
  s.live->regions().add(backupHealthRegion(backupHealthRender(replication)));
  // Each route closure holds a copy of this shared pointer, so the handlers live as long as any
  // route does, well past the return of this function. The pointee is const, so requests can only
  // reach const methods.
  auto h = std::make_shared<const Handlers>(Deps{.db = s.writer,
                                                 .bus = s.bus,
                                                 .version = s.version,
                                                 .auth = s.auth,
                                                 .demoMode = s.demoMode,
                                                 .signupURL = s.signupURL,
                                                 .frame = s.frame,
                                                 .replication = replication});
  r.page("GET", "/settings", [h](http::Request& req, http::ResponseWriter& w) { h->SettingsPage(req, w); });
  r.api("POST", "/settings", [h](http::Request& req, http::ResponseWriter& w) { h->SaveSettings(req, w); });
  r.api("POST", "/settings/field/{key}",
        [h](http::Request& req, http::ResponseWriter& w) { h->SaveSettingField(req, w); });
  r.api("POST", "/settings/toggle/{key}",
        [h](http::Request& req, http::ResponseWriter& w) { h->ToggleSetting(req, w); });
  r.api("POST", "/charge-sources", [h](http::Request& req, http::ResponseWriter& w) { h->AddChargeSource(req, w); });
  r.api("POST", "/charge-sources/{id}",
        [h](http::Request& req, http::ResponseWriter& w) { h->UpdateChargeSource(req, w); });
  r.api("POST", "/charge-sources/{id}/delete",
        [h](http::Request& req, http::ResponseWriter& w) { h->DeleteChargeSource(req, w); });
}

}  // namespace movantra::features::settingspage
