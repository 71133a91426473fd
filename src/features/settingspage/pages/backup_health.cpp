// The backup health panel: the replication strip with its verification and
// retention lines.
#include <ctime>

#include <fmt/format.h>

#include "features/settingspage/pages/pages.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::settingspage {
namespace {

using Time = std::chrono::system_clock::time_point;

// Gives local time cut to the minute, such as "2024-05-03 09:07". localtime_r fills the caller's
// own tm, so renders on several threads don't share a buffer.
std::string minuteOf(Time t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

// Turns the replication state into texts and a tone, judging by the first row alone. The first
// match wins: not replicating, no rows, conflict, never synced, then recent or stale. The braces
// fill BackupReplView by position, so the order of its members matters here.
BackupReplView BuildBackupReplView(const web::Text& t, const ReplicationState& state, Time now) {
  BackupReplView v;
  if (!state.replicating) return {"warn", "triangle-alert", t.T("settings.backup.status.unconfigured"), "", false, ""};
  if (state.rows.empty())
    return {"danger", "triangle-alert", t.T("settings.backup.status.error"), "", false, "", state.generations};
  const ReplicaRow& r = state.rows.front();
  // A conflict outranks the sync time, so even a fresh sync shows as danger. The labels are set
  // after v is assigned, because the assignment replaces the whole view.
  if (!r.Conflict.empty()) {
    v = {"danger", "triangle-alert", t.T("settings.backup.status.conflict"), "", false, ""};
    v.NewGenerationLabel = t.T("settings.backup.new_generation");
    v.NewGenerationFailed = t.T("backup.new_generation.failed");
  } else if (r.LastSyncAt == Time{}) {
    v = {"info", "refresh-cw", t.T("settings.backup.status.pending"), "", false, ""};
  } else {
    const std::string at = minuteOf(r.LastSyncAt);
    const web::NamedValue time[] = {{"Time", at}};
    // Ten minutes are still active: a sync at 12:00:00 is active at 12:10:00 and stale at
    // 12:10:01.
    if (now - r.LastSyncAt <= std::chrono::seconds(600))
      v = {"success", "check", t.Tf("settings.backup.status.active", time), "", false, ""};
    else v = {"warn", "triangle-alert", t.Tf("settings.backup.status.stale", time), "", false, ""};
  }
  // Verification is reported beside whichever state was chosen above. A replica never verified
  // gets no line, as VerifyMsg stays empty.
  if (r.LastVerifyAt != Time{}) {
    v.VerifyOK = r.VerifyOK;
    const std::string at = minuteOf(r.LastVerifyAt);
    const web::NamedValue time[] = {{"Time", at}};
    v.VerifyMsg = r.VerifyOK ? t.Tf("settings.backup.verify.ok", time) : t.T("settings.backup.verify.failed");
  }
  // Whole days, rounded down: a count of 168 gives 7, and 36 gives 1.
  const std::string days = std::to_string(state.retention.count() / 24);
  if (r.LastSnapshotAt != Time{}) {
    const std::string snapshot = minuteOf(r.LastSnapshotAt), size = HumanizeBytes(r.ReplicaBytes);
    const web::NamedValue values[] = {{"Days", days}, {"Snapshot", snapshot}, {"Size", size}};
    v.RetentionMsg = t.Tf("settings.backup.retention.active", values);
  } else {
    const web::NamedValue values[] = {{"Days", days}};
    v.RetentionMsg = t.Tf("settings.backup.retention.pending", values);
  }
  v.Generations = state.generations;
  return v;
}

// The callout is always drawn; an empty verification or retention text drops its line. The tone
// becomes a class suffix, so "warn" yields "callout--warn".
void replicationStatus(web::Html& h, std::string_view tone, std::string_view icon, std::string_view msg,
                       std::string_view verifyMsg, bool verifyOK, std::string_view retentionMsg) {
  h.el("div", {{"class", fmt::format("callout callout--row callout--{}", tone)}}, [&] {
    web::Icon(h, icon);
    h.el("span", {}, msg);
  });
  if (!verifyMsg.empty())
    h.el("p", {{"class", "form-hint form-hint--row"}}, [&] {
      web::Icon(h, verifyOK ? "check" : "triangle-alert");
      if (verifyOK) h.el("span", {}, verifyMsg);
      else h.el("span", {{"style", "color:var(--critical);"}}, verifyMsg);
    });
  if (!retentionMsg.empty())
    h.el("p", {{"class", "form-hint form-hint--row"}}, [&] {
      web::Icon(h, "hourglass");
      h.el("span", {}, retentionMsg);
    });
}

// The wrapper keeps its id in every state, with or without the button.
void BackupHealthPanel(web::Html& h, const BackupReplView& v) {
  h.el("div", {{"id", "backup-health"}}, [&] {
    replicationStatus(h, v.Tone, v.Icon, v.Msg, v.VerifyMsg, v.VerifyOK, v.RetentionMsg);
    // Only a conflict sets this label, so only then is the button drawn. Doubled braces in the
    // format string come out single in the script. NewGenerationFailed is shown when the request
    // itself fails and there is no answer to quote.
    if (v.NewGenerationLabel.empty()) return;
    // The answer's text is the notice either way.
    h.el("button",
         {{"type", "button"},
          {"class", "btn btn--secondary btn--quick"},
          {"id", "backup-new-generation"},
          {web::ds::kOnClick,
           fmt::format("fetch('/api/backup/new-generation', {{method: 'POST'}}).then(r => r.text().then(t => "
                       "window.__notify(t.trim(), r.ok ? 'success' : 'error'))).catch(() => window.__notify({}, "
                       "'error'))",
                       web::jsString(v.NewGenerationFailed))}},
         [&] {
           web::Icon(h, "refresh-cw");
           h.el("span", {}, v.NewGenerationLabel);
         });
  });
}

}  // namespace movantra::features::settingspage
