/*
 * Renders the settings page and saves what is changed on it. A save arrives either as a JSON
 * object of several settings, answered with a redirect, or as one field or switch, answered with
 * signals that patch its save state on the page. Both ways lead through applySetting, which
 * decides who may write a key, under which profile it is stored and which message a refusal
 * carries, and announces a stored change on the bus. SettingsPage reads the stored settings,
 * settles the tab, gathers what that tab needs and hands both to the layout. The backup health
 * panel is also supplied as a live region, so an open server tab can be updated in place.
 */
#include "features/settingspage/handlers.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

#include "auth/local_auth.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/services.hpp"
#include "features/ledger/views.hpp"
#include "core/govalue.hpp"
#include "core/jsonread.hpp"
#include "db/db.hpp"
#include "email/address.hpp"
#include "email/message.hpp"
#include "features/settingspage/pages/pages.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "settings/keys.hpp"
#include "settings/settings.hpp"
#include "settings/urls.hpp"
#include "ui/ui.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"

namespace movantra::features::settingspage {
namespace {

namespace store = movantra::settings;

std::string firstQuery(const http::Request& req, std::string_view name) { return web::queryParam(req.rawQuery, name); }

// The save-state signals of key: sv_<key>, svmsg_<key>, and the key's own
// value when given.
std::string stateJSON(std::string_view key, const Outcome& o, const std::optional<std::string>& own) {
  // The key's own value goes out only when the save was not refused, so a refused switch or secret
  // keeps what the page holds and only the error state beside it changes.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (own && !o.refused()) j[std::string(key)] = *own;
  j["sv_" + std::string(key)] = o.refused() ? "err" : "ok";
  j["svmsg_" + std::string(key)] = o.message;
  // A plain dump throws on bytes that are not valid UTF-8; the replace handler writes the
  // replacement character instead, so the answer still goes out.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A delivery-log time ("2026-05-06 07:08:09.000000+00:00") as the local
// minute; the text itself when it does not read.
std::string logMinute(std::string at) {
  // The date takes up indexes 0 to 9, so index 10 holds the blank that RFC 3339 parsing wants as a
  // "T": "2026-05-06 07:08:09" becomes "2026-05-06T07:08:09".
  if (at.size() > 10 && at[10] == ' ') at[10] = 'T';
  auto t = settingspage::parseRFC3339(at);
  if (!t) return at;
  std::time_t s = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  // The minute is shown in the server process's time zone, not the browser's: 07:08 UTC reads
  // 09:08 on a server two hours ahead.
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

// A request without a profile in its context acts as the default profile, which is also the one
// allowed to change installation settings.
std::string profileID(const http::Request& req) {
  std::string id = auth::ProfileIDFromCtx(req);
  return id.empty() ? std::string(store::kDefaultProfile) : id;
}

// The counts cover the whole database, not one profile. A query that fails is logged or passed
// over and the panel is still built: a count stays 0, and the size stays -1, which sets an unknown
// size apart from an empty one.
settingspage::ManualBackupView Handlers::buildManualBackupView(const settingspage::Settings& values) const {
  int64_t cars = 0, entries = 0, bytes = -1;
  if (auto n = d_.db->queryValue<int64_t>("SELECT COUNT(*) FROM cars")) cars = *n;
  else log::Warn("backup panel: count cars", {{"error", n.error()}});
  if (auto n = d_.db->queryValue<int64_t>("SELECT COUNT(*) FROM entries")) entries = *n;
  else log::Warn("backup panel: count entries", {{"error", n.error()}});
  auto pages = d_.db->queryValue<int64_t>("PRAGMA page_count");
  auto size = pages ? d_.db->queryValue<int64_t>("PRAGMA page_size") : Result<int64_t>(std::unexpected(pages.error()));
  if (pages && size) bytes = *pages * *size;
  return settingspage::buildManualBackupView(values, cars, entries, bytes, std::chrono::system_clock::now());
}

// Returns the 20 newest deliveries, with the id settling the order of rows that share a time. An
// error while reading ends the list early with the rows gathered so far, so the log can never keep
// the server tab from rendering.
std::vector<settingspage::MailLogRow> Handlers::mailLog() const {
  std::vector<settingspage::MailLogRow> out;
  auto rows = d_.db->query(
      "SELECT created_at, recipient, subject, status, COALESCE(error, '') FROM sent_emails "
      "ORDER BY created_at DESC, id DESC LIMIT 20");
  if (!rows) {
    log::Warn("server tab: read delivery log", {{"error", rows.error()}});
    return out;
  }
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    settingspage::MailLogRow r;
    std::string at;
    if (!rows->scan(at, r.Recipient, r.Subject, r.Status, r.Error)) break;
    r.At = logMinute(at);
    out.push_back(std::move(r));
  }
  return out;
}

bool isServerKey(std::string_view key) { return store::IsInstallationKey(key); }

std::function<Result<void>(live::Stream&)> backupHealthRender(
    std::function<settingspage::ReplicationState()> replication) {
  // The closure owns the replication source and asks it again at each render, so the panel shows
  // the current state. Without a source it renders a default one.
  return [replication = std::move(replication)](live::Stream& s) -> Result<void> {
    web::Html h;
    settingspage::BackupHealthPanel(
        h, settingspage::BuildBackupReplView(s.text(), replication ? replication() : settingspage::ReplicationState{},
                                             std::chrono::system_clock::now()));
    return s.byID(h.take());
  };
}

// The id has to stay the same as the one SettingsPage subscribes to for the server tab, or the
// open page would not receive this region.
live::LiveRegion backupHealthRegion(live::RegionRender render) {
  return {"backup-health", live::tickInterest, std::move(render)};
}

// Ends in one of three ways: stored, refused with a message and an HTTP status, or an empty
// outcome when nothing was written and there is nothing to complain about. Callers must test
// refused() rather than stored to find an error.
Outcome Handlers::applySetting(const http::Request& req, std::string_view key, std::string_view value) const {
  const auto loc = i18n::FromCtx(req);
  // What acts for the whole installation (where every profile's data and
  // mail go) is changed by the profile "default" only, and stored there.
  if (isServerKey(key) && profileID(req) != store::kDefaultProfile)
    return {loc.T("settings.save.server_only"), false, 403};
  const std::string pid = isServerKey(key) ? std::string(store::kDefaultProfile) : profileID(req);
  // Mail goes out only with a sender and to a recipient a mail server takes:
  // one address whose domain is a valid name, its local part in ASCII.
  // Empty clears it.
  if ((key == "smtp_from" || key == "notify_email") && !value.empty()) {
    switch (email::checkAddress(value, key == "smtp_from")) {
      case email::AddressFault::None: break;
      case email::AddressFault::NonASCIILocal: return {loc.T("settings.field.email.non_ascii"), false, 422};
      case email::AddressFault::NotAnAddress:
      case email::AddressFault::Domain:
        return {loc.T(key == "smtp_from" ? "settings.field.smtp_from.invalid" : "settings.field.notify_email.invalid"),
                false, 422};
    }
  }
  // Starts as a value, not an error, so that a transaction failing before the lambda has run is
  // still caught by the check after it.
  Result<bool> saved = false;
  if (key == "showcase_slug") {
    // The check for another holder and the write share one write
    // transaction, so two profiles saving one address cannot both get it.
    auto tx = d_.db->transact([&](db::Tx& t) -> Result<void> {
      saved = store::SaveSubmitted(store::Store(t, pid), key, value);
      // These four errors are answers about the submitted address, so the transaction ends
      // normally and saved carries them to the messages below. Any other error is returned to make
      // the transaction itself fail.
      if (!saved && !saved.error().is("invalid") && !saved.error().is("reserved") && !saved.error().is("taken") &&
          !saved.error().is("check_failed"))
        return std::unexpected(saved.error());
      return ok();
    });
    // A save that looked successful counts for nothing if its transaction failed, so the
    // transaction's error takes its place. An error already in saved is kept, being the more
    // specific one.
    if (!tx && saved) saved = std::unexpected(tx.error());
  } else {
    saved = store::SaveSubmitted(store::Store(*d_.db, pid), key, value);
  }
  if (!saved) {
    const Error& e = saved.error();
    // A key that may not be edited is passed over silently, so one such key does not stop a post
    // of several settings. saveOne refuses these keys before it gets here.
    if (e.is("not_editable")) return {};
    if (e.is("invalid")) return {loc.T("settings.showcase.slug.invalid"), false, 422};
    if (e.is("reserved")) return {loc.T("settings.showcase.slug.reserved"), false, 422};
    if (e.is("taken")) return {loc.T("settings.showcase.slug.taken"), false, 409};
    if (!e.is("check_failed")) log::Warn("failed to save setting", {{"key", std::string(key)}, {"error", e}});
    // A full or unwritable disk is no fault of the value.
    if (db::isStorageFailure(e)) return {ledger::writeFailureText(req, e), false, 500};
    return {loc.T("settings.save.invalid_value"), false, 422};
  }
  // False means the store kept nothing new, so no event is published and the outcome does not
  // count as stored.
  if (!*saved) return {};
  if (d_.bus) {
    model::Event ev;
    ev.Type = "settings.changed";
    d_.bus->Publish(ev);
  }
  return {"", true, 0};
}

void Handlers::SaveSettings(http::Request& req, http::ResponseWriter& w) const {
  auto body = readJSON(req.body);
  bool texts = !body.is_discarded() && body.is_object();
  // All values are checked before the first is saved: a body with one non-text value changes
  // nothing, and the get_ref below, which throws on another type, is reached with strings only.
  if (texts)
    for (const auto& [k, v] : body.items()) texts = texts && v.is_string();
  if (!texts) return http::plainText(w, 400, "Invalid JSON body");
  for (const auto& [k, v] : body.items()) {
    auto o = applySetting(req, k, v.get_ref<const std::string&>());
    // Settings are applied one at a time, and the first refusal ends the post; those applied
    // before it stay stored.
    if (o.refused()) return http::plainText(w, o.status, o.message);
  }
  w.header().set("Location", "/settings");
  w.writeHeader(303);
}

// Saves the one key named in the route, taking its value from the page's signals. With toggle set,
// the new value is worked out here instead of being sent by the page.
void Handlers::saveOne(http::Request& req, http::ResponseWriter& w, bool toggle) const {
  const std::string key = req.param("key");
  const auto loc = i18n::FromCtx(req);
  // applySetting makes the same check, but here it comes before the response is handed to the
  // event stream, so the refusal can go out as a plain 403.
  if (isServerKey(key) && profileID(req) != store::kDefaultProfile)
    return http::plainText(w, 403, loc.T("settings.save.server_only") + "\n");
  auto signals = web::ReadSignals(req);
  web::SSE sse(w);
  // Only the keys a page may change are saved here; anything else is
  // refused rather than reported as saved.
  if (!signals || !store::IsEditable(key)) {
    (void)sse.patch_signals(stateJSON(key, {loc.T("settings.save.invalid_value"), false, 422}, std::nullopt));
    return;
  }
  std::string value = goValueText(signals->json(key));
  std::optional<std::string> own;
  // The signal still holds the position before the click, so it is inverted: "true" becomes
  // "false" and any other text becomes "true". Sending the new value back is what moves the
  // switch.
  if (toggle) {
    value = value == "true" ? "false" : "true";
    own = value;
  }
  auto o = applySetting(req, key, value);
  // A secret that was stored leaves the page's signals again, so later
  // saves of other fields do not carry it.
  if (!toggle && o.stored && store::IsSecret(key)) own = std::string();
  (void)sse.patch_signals(stateJSON(key, o, own));
}

void Handlers::SaveSettingField(http::Request& req, http::ResponseWriter& w) const { saveOne(req, w, false); }
void Handlers::ToggleSetting(http::Request& req, http::ResponseWriter& w) const { saveOne(req, w, true); }

void Handlers::SettingsPage(http::Request& req, http::ResponseWriter& w) const {
  const std::string pid = profileID(req);
  store::Store st(*d_.db, pid);
  auto all = st.All();
  if (!all) {
    log::Error("failed to load settings", {{"error", all.error()}});
    return http::plainText(w, 500, "Internal server error");
  }
  ui::Frame frame(req);
  const auto& loc = frame.loc;

  settingspage::ContentInput in;
  // Only a pointer is kept, so all must live until the layout at the end has been rendered.
  in.account.settings = &*all;
  in.account.profileID = pid;
  in.account.demoMode = d_.demoMode;
  if (const auth::Profile* p = auth::ProfileFromCtx(req)) {
    in.account.profileName = p->Name;
    in.account.isDefault = p->IsDefault;
  } else {
    in.account.profileName = loc.T("layout.default_profile_name");
    in.account.isDefault = true;
  }
  if (d_.auth) in.account.profiles = ledger::ProfileRecords(*d_.auth);
  in.account.identity = IdentityFromCtx(req);
  in.account.importCard = d_.importCard;
  in.req = &req;
  if (auto sources = listChargeSources(pid)) in.chargeSources = std::move(*sources);
  else log::Error("failed to load charge sources", {{"error", sources.error()}});
  // The assistants tab is listed only while the request carries its info.
  const bool assistants = assistants::InfoFromCtx(req) != nullptr;
  std::string tab = firstQuery(req, "tab");
  const bool installation = pid == store::kDefaultProfile;
  // From here on in.tab is an accepted id. One that isTabIDFor turns down for this profile and
  // request falls back to the account tab.
  in.tab = settingspage::isTabIDFor(tab, installation, assistants) ? tab : "account";
  // The replication state, the database counts and the delivery log are read for this tab alone,
  // which spares the other tabs those queries.
  if (in.tab == "server") {
    ui::LocText text(loc);
    in.replication = settingspage::BuildBackupReplView(
        text, d_.replication ? d_.replication() : settingspage::ReplicationState{}, std::chrono::system_clock::now());
    in.backup = buildManualBackupView(*all);
    in.mailLog = mailLog();
  }
  in.account.loginError = !firstQuery(req, "login_error").empty();
  in.account.passwordError = firstQuery(req, "password_error");
  // Passkeys belong to the local login; with another kind of authentication, or none, the cast
  // gives null and the list stays empty.
  if (auto* local = dynamic_cast<auth::LocalAuth*>(d_.auth.get())) {
    // WebAuthn binds passkeys to a domain name and does not accept an IP address, so the page is
    // told when it was opened through one. The localhost link keeps the request's path and query,
    // leading back to the same page.
    auto ip = auth::webauthn::ipHostOf(req.host.empty() ? req.headers.get("Host") : req.host);
    in.account.passkeyIPHost = ip.IsIP;
    if (!ip.LocalhostAuthority.empty()) in.account.passkeyLocalhostURL = "http://" + ip.LocalhostAuthority + req.target;
    if (auto keys = local->ListPasskeys(pid, req)) {
      for (const auto& k : *keys)
        in.account.passkeys.push_back(
            {.ID = k.ID, .Name = k.Name, .CreatedAt = k.CreatedAt, .LastUsedAt = k.LastUsedAt});
    } else {
      log::Error("list passkeys", {{"error", keys.error()}, {"profileID", pid}});
    }
  }

  ui::LayoutOpts o;
  o.Title = loc.T("settings.title");
  o.MainBody = true;
  o.Active = std::string(ledger::kSettingsMenu);
  o.SubnavParent = std::string(ledger::kSettingsMenu);
  // Copied rather than moved, because the account panel still reads the same list during
  // rendering.
  o.Profiles = in.account.profiles;
  o.ActiveProfileID = pid;
  o.Version = d_.version;
  o.DemoMode = d_.demoMode;
  o.SignupURL = d_.signupURL;
  // Unlike the backup panel's total, this counts the acting profile's cars only. A failed count is
  // logged and the page is rendered without it.
  auto cars = d_.db->queryValue<int64_t>("SELECT COUNT(*) FROM cars WHERE owner_profile_id = ?", pid);
  if (cars) o.CarCount = *cars;
  else log::Error("settings: count cars for nav gating", {{"error", cars.error()}});
  o.GarageURL = store::GarageNavURL(*d_.db, pid);
  // Takes the same two flags as the tab check above, so the sidebar and the accepted ids follow
  // the same conditions.
  o.Subnav = settingspage::SettingsSubnav(loc, in.tab, installation, assistants);
  // Demo mode gets no live connection. Otherwise the page opens one, and only the server tab names
  // a region to be refreshed.
  if (!d_.demoMode) {
    auto live = live::RegionSSE(in.tab == "server" ? std::vector<std::string>{"backup-health"}
                                                   : std::vector<std::string>{});
    o.Init = live.init;
    o.Signals = live.signals;
  }
  if (auto v = d_.frame.updateAvailable()) o.UpdateAvailable = *v;
  w.header().set("Content-Type", "text/html; charset=utf-8");
  (void)ui::RenderLayout(req, w, o, nullptr, [&](web::Html& h) { settingspage::SettingsContent(h, frame, in); });
}

}  // namespace movantra::features::settingspage
