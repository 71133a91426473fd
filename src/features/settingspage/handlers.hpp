#pragma once
// The settings feature's server side: the page GET "/settings" and the saves
// POST "/api/settings", "/api/settings/field/{key}" and
// "/api/settings/toggle/{key}". Every save of one key goes through
// applySetting; a stored key publishes "settings.changed".
//
//   auto h = std::make_shared<const settingspage::Handlers>(settingspage::Deps{.db = writer, .bus = bus, ...});
//   r.page("GET", "/settings", [h](auto& req, auto& w) { h->SettingsPage(req, w); });
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "features/ledger/registry.hpp"
#include "bus/bus.hpp"
#include "features/ledger/frame_inputs.hpp"
#include "features/ledger/package.hpp"
#include "features/settingspage/pages/pages.hpp"
#include "http/http.hpp"

namespace movantra::auth {
class Auth;
}
namespace movantra::db {
class Pool;
}
namespace movantra::settings {
class Store;
}
namespace movantra::live {
class Stream;
}

namespace movantra::features::settingspage {

struct Deps {
  std::shared_ptr<db::Pool> db;           // the writer
  std::shared_ptr<bus::EventBus> bus;     // may be null
  std::string version;
  std::shared_ptr<auth::Auth> auth;       // the profile list; passkeys when it is the local sign-in
  bool demoMode = false;
  std::string signupURL;
  ledger::FrameInputs frame;  // the update notice
  // The process's replication status; empty: replication is not set up.
  std::function<settingspage::ReplicationState()> replication;
  // Whether a database-file import answers the account tab's import card;
  // this program has none, so the tab offers no such card.
  bool importCard = false;
};

// The answer of one key's save.
struct Outcome {
  std::string message;  // empty unless refused
  bool stored = false;
  int status = 0;       // 403, 409 or 422 when refused
  bool refused() const { return !message.empty(); }
};

class Handlers {
 public:
  explicit Handlers(Deps deps) : d_(std::move(deps)) {}

  void SettingsPage(http::Request& req, http::ResponseWriter& w) const;
  void SaveSettings(http::Request& req, http::ResponseWriter& w) const;
  void SaveSettingField(http::Request& req, http::ResponseWriter& w) const;
  void ToggleSetting(http::Request& req, http::ResponseWriter& w) const;
  // POST "/api/charge-sources", "/api/charge-sources/{id}" and
  // "/api/charge-sources/{id}/delete": plain form posts (label, chf_per_kwh)
  // answered 303 to "/settings", or 400 with the reason.
  void AddChargeSource(http::Request& req, http::ResponseWriter& w) const;
  void UpdateChargeSource(http::Request& req, http::ResponseWriter& w) const;
  void DeleteChargeSource(http::Request& req, http::ResponseWriter& w) const;

  // The profile's charge sources, oldest first.
  Result<std::vector<model::ChargeSource>> listChargeSources(std::string_view profile) const;

  // A key outside the editable set and an empty secret are ignored; the
  // public-garage address is checked and written in one transaction.
  Outcome applySetting(const http::Request& req, std::string_view key, std::string_view value) const;

  // The manual-backup panel's view: the counts of vehicles and entries over
  // every profile and the database's size, read now, with the settings the
  // page shows. Never fails: what cannot be read stays at its zero value.
  // The 20 newest rows of the delivery log.
  std::vector<settingspage::MailLogRow> mailLog() const;
  settingspage::ManualBackupView buildManualBackupView(const settingspage::Settings& values) const;

 private:
  void saveOne(http::Request& req, http::ResponseWriter& w, bool toggle) const;
  Deps d_;
};

// The acting profile's id, "default" without one.
std::string profileID(const http::Request& req);

// The keys that act for the whole installation (mail server, public address,
// replication, update check): stored for the profile "default" whoever saves.
bool isServerKey(std::string_view key);

// The render of the live region "backup-health": the health panel again, on
// every tick of a tab showing the server tab.
std::function<Result<void>(live::Stream&)> backupHealthRender(
    std::function<settingspage::ReplicationState()> replication);
// The live region "backup-health" with its interest, every tick, and the
// render (empty: none yet).
live::LiveRegion backupHealthRegion(live::RegionRender render = {});

}  // namespace movantra::features::settingspage
