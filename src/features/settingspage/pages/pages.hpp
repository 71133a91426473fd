#pragma once
// The settings page body: the tab table with its rail and sidebar items, the
// self-saving controls, and the panels of the tabs.
//
//   ContentInput in{.tab = "calc", .settings = &all, .profileID = "default", ...};
//   SettingsContent(h, frame, in);
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/settingspage/pages/hosted.hpp"
#include "model/records.hpp"
#include "ui/ui.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::features::settingspage {

using Settings = std::map<std::string, std::string>;

struct SettingsTabDef {
  std::string ID;
  std::string Icon;
  std::string LabelKey;
  std::string DescKey;
};

// The tabs in rail order: account, showcase, calc, ocr, energie,
// notifications, server; with assistants, that tab follows ocr.
std::vector<SettingsTabDef> settingsTabDefs(bool assistants = false);
// The tab with exactly that id, else the first.
const SettingsTabDef& settingsActiveDef(const std::vector<SettingsTabDef>& tabs, std::string_view id);
// True for an id of the tab table.
bool isTabID(std::string_view id);
// The tabs a profile sees: the server tab, which acts for the whole
// installation, only for the profile "default"; the assistants tab only
// while the request carries its info.
std::vector<SettingsTabDef> settingsTabDefsFor(bool defaultProfile, bool assistants = false);
bool isTabIDFor(std::string_view id, bool defaultProfile, bool assistants = false);
// The sidebar items under the settings entry.
std::vector<ui::SideSubItem> SettingsSubnav(const i18n::Localizer& loc, std::string_view activeID,
                                            bool defaultProfile = true, bool assistants = false);
void settingsRailItem(web::Html& h, const i18n::Localizer& loc, const SettingsTabDef& tab, std::string_view activeID);
// The starting signals of a tab form as JSON text: the defaults overlaid by
// every stored setting, each secret as the empty text.
std::string settingsSignals(const Settings& values);
// The title and optional description at the head of a settings panel.
void panelHead(web::Html& h, const std::string& title, const std::string& desc = {});
void localeOption(web::Html& h, std::string_view value, std::string_view label, std::string_view current);

// A switch that saves key on each click; its position follows the server's
// answer only. disabledIf is an expression; empty for none.
void settingsToggle(web::Html& h, std::string_view id, std::string_view label, std::string_view hint,
                    std::string_view key, std::string_view disabledIf = {});
// A range input that saves key when released, with a read-out expression.
void settingsSlider(web::Html& h, std::string_view id, std::string_view label, std::string_view hint,
                    std::string_view min, std::string_view max, std::string_view step, std::string_view key,
                    std::string_view readout);
// The attributes of an input, select or text area that saves key on change;
// missing is what the field shows while the key has no starting signal.
web::Attrs fieldSaveAttrs(std::string_view key, std::string_view missing = {});
// The declaration of key's save-state signals, for an element before the
// control that reads them (an error line above its field).
web::Attr saveStateAttr(std::string_view key);

void notificationsPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values);
void showcasePanel(web::Html& h, const i18n::Localizer& loc, const Settings& values, std::string_view profileID);
void tcoCalcPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values);
void ocrPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values);
std::string aiProviderStatement(const i18n::Localizer& loc, const Settings& values);

// The energie tab: a row per source with its edit and delete forms, then the
// add form.
void chargeSourcesPanel(web::Html& h, const i18n::Localizer& loc, const std::vector<model::ChargeSource>& sources);
// The assistants tab from the request's connection info; nothing without it.
void assistantsPanel(web::Html& h, const i18n::Localizer& loc, const http::Request& req);
// The identity panel's signals: the two inputs, the set flags and values,
// the error lines and the claim dialog's field and shown value.
std::string identitySignals(std::string_view name, std::string_view subdomain);
// The public name and subdomain of the account, followed by the claim
// dialog; nothing without an identity.
void publicIdentityPanel(web::Html& h, const i18n::Localizer& loc, const Identity* id);
// The dialog "identity-confirm": shows $_idcfVal and posts the claim of
// $_idcfField.
void identityConfirmDialog(web::Html& h, const i18n::Localizer& loc);
void dataExportCard(web::Html& h, const i18n::Localizer& loc);
// The upload of a database file to "/api/import?tab=<tabId>".
void selfHostedImportCard(web::Html& h, const i18n::Localizer& loc);

struct AccountInput {
  const Settings* settings = nullptr;
  std::string profileName;
  bool isDefault = false;
  std::vector<model::Profile> profiles;
  std::string profileID;
  bool demoMode = false;
  bool loginError = false;
  std::string passwordError;
  std::vector<model::PasskeySummary> passkeys;
  // Passkeys cannot work on an IP address: set when the page was opened at
  // one, with the same page's address on localhost for a loopback address.
  bool passkeyIPHost = false;
  std::string passkeyLocalhostURL;
  const Identity* identity = nullptr;  // the account's public identity, if the request carries one
  bool importCard = false;             // an import endpoint answers uploads
};
void accountPanel(web::Html& h, const ui::Frame& f, const AccountInput& in);
void languageCard(web::Html& h, const i18n::Localizer& loc, const Settings& values);
void securityPanel(web::Html& h, const i18n::Localizer& loc, const model::Profile& profile,
                   std::string_view passwordError, const std::vector<model::PasskeySummary>& passkeys,
                   bool ipHost = false, std::string_view localhostURL = {});

// The figures of the manual-backup panel.
struct ManualBackupView {
  bool HasLastDownload = false;
  std::string LastDownloadAt;  // local "YYYY-MM-DD HH:MM"
  std::string DBSize;          // HumanizeBytes; empty when unknown
  int64_t Cars = 0;
  int64_t Entries = 0;
  bool Nudge = false;
  int64_t NudgeDays = 0;  // whole days since the last download; -1: never
  bool HasIntegrity = false;
  std::string IntegrityAt;  // local "YYYY-MM-DD HH:MM"
  bool IntegrityOK = false;
};

// The panel's view from the settings (backup_reminder_days, default 14 for
// anything but a whole number of at least 1; backup_last_download_at,
// backup_last_integrity_at and backup_last_integrity_ok) and the counts of
// the database; dbBytes below 0 leaves DBSize empty.
ManualBackupView buildManualBackupView(const Settings& values, int64_t cars, int64_t entries, int64_t dbBytes,
                                       std::chrono::system_clock::time_point now);

// A byte count for people: "1023 B", "1.5 KB", ... "8.0 EB". The unit is the
// one of the integer quotient, so 1048575 is "1024.0 KB"; negative counts
// stay in bytes.
std::string HumanizeBytes(int64_t n);

// An RFC 3339 time ("2024-05-06T07:08:09Z", "...+02:00", fractions allowed).
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s);

// What the backup health panel reads of the replication: one row per
// attached database (the first one counts), zero times before the first
// sync, verification or snapshot.
struct ReplicaRow {
  std::chrono::system_clock::time_point LastSyncAt{};
  std::chrono::system_clock::time_point LastVerifyAt{};
  bool VerifyOK = false;
  std::chrono::system_clock::time_point LastSnapshotAt{};
  int64_t ReplicaBytes = 0;
  std::string Conflict;  // non-empty: replication stopped (another writer in its generation)
};
// One history the bucket holds, as the replication last listed it.
struct GenerationRow {
  std::string Name;          // the value the storage restore takes
  std::string Installation;  // the writer's short name; empty for the legacy history
  std::chrono::system_clock::time_point Latest{};
  bool Own = false;           // the one this installation writes
  bool SameInstallation = false;  // an earlier history of this installation
  bool Legacy = false;        // written before histories carried an installation
};
struct ReplicationState {
  bool replicating = false;  // a manager with a bucket exists
  std::vector<ReplicaRow> rows;
  std::chrono::hours retention{24 * 30};
  std::vector<GenerationRow> generations;  // newest first
};

// The replication strip: tone ("info", "success", "warn", "danger"), its
// icon, the state sentence and the optional verification and retention
// lines, in the locale of t.
struct BackupReplView {
  std::string Tone;
  std::string Icon;
  std::string Msg;
  std::string VerifyMsg;  // empty: no verification line
  bool VerifyOK = false;
  std::string RetentionMsg;  // empty: no retention line
  std::vector<GenerationRow> Generations;  // newest first, as in the state
  // The label of the button that starts a new generation here; empty
  // without a writer conflict.
  std::string NewGenerationLabel;
  std::string NewGenerationFailed;  // the notice when no answer came
};
// A last sync up to 600 s before now (or after it) is current; older is stale.
BackupReplView BuildBackupReplView(const web::Text& t, const ReplicationState& state,
                                   std::chrono::system_clock::time_point now);
void replicationStatus(web::Html& h, std::string_view tone, std::string_view icon, std::string_view msg,
                       std::string_view verifyMsg, bool verifyOK, std::string_view retentionMsg);
// The panel with the id "backup-health", the element the live region replaces.
void BackupHealthPanel(web::Html& h, const BackupReplView& v);

// The script expressions of the backup, restore and reset controls, with
// their texts in the locale of loc. They run as attribute expressions with
// ctx.el the clicked button (or the uploader's file input) and show the
// server's answer text as a notice, 'success' on 2xx.
std::string checkIntegrityExpr(const i18n::Localizer& loc);
std::string restoreOnPickExpr(const i18n::Localizer& loc);
std::string restartExpr(const i18n::Localizer& loc);
std::string importOnPickExpr(const i18n::Localizer& loc);
std::string factoryResetExpr(const i18n::Localizer& loc);
std::string restoreFromS3Expr(const i18n::Localizer& loc);

void manualBackupCard(web::Html& h, const i18n::Localizer& loc, const ManualBackupView& v);
// The form "restore-s3-form", prefilled from the stored storage settings
// except the secret key.
// With generations, a choice among them (newest first, the own one chosen,
// else the newest).
void restoreFromS3Card(web::Html& h, const i18n::Localizer& loc, const Settings& values,
                       const std::vector<GenerationRow>& generations = {});
void factoryResetCard(web::Html& h, const i18n::Localizer& loc);
// The server tab: mail server, replication with its health panel, updates,
// and outside demo mode the backup, restore and reset cards.
// One row of the delivery log.
struct MailLogRow {
  std::string At;  // local "YYYY-MM-DD HH:MM"
  std::string Recipient, Subject, Status, Error;
};
// The newest rows of the delivery log (time, recipient, subject, status,
// error text); a line of its own when there are none.
void mailLogPanel(web::Html& h, const i18n::Localizer& loc, const std::vector<MailLogRow>& rows);
void serverPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values, bool demoMode,
                 const BackupReplView& repl, const ManualBackupView& backup,
                 const std::vector<MailLogRow>& mailLog = {});

struct ContentInput {
  std::string tab;  // already one of the table's ids
  AccountInput account;  // account.settings is the settings of every tab
  BackupReplView replication;
  ManualBackupView backup;
  std::vector<MailLogRow> mailLog;
  std::vector<model::ChargeSource> chargeSources;
  const http::Request* req = nullptr;  // the assistants tab reads its info from it
};
// The rail beside the active tab's header and body.
void SettingsContent(web::Html& h, const ui::Frame& f, const ContentInput& in);

}  // namespace movantra::features::settingspage
