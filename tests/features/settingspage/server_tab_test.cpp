// The server tab: the five states of the replication strip, the tab's
// panels in and out of demo mode, its secrets, where its keys are stored,
// and who sees it.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "auth/local_auth.hpp"
#include "db/open.hpp"
#include "features/settingspage/handlers.hpp"
#include "features/settingspage/pages/pages.hpp"
#include "i18n/i18n.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "testclient.hpp"
#include "fixture.hpp"
#include "live/live.hpp"
#include "ui/ui.hpp"
#include "web/escape.hpp"

namespace movantra::features::settingspage {
namespace {

using namespace std::chrono;
using movantra::testing::makeRequest;
using movantra::testing::Recorder;

std::string render(const settingspage::BackupReplView& v) {
  web::Html h;
  settingspage::BackupHealthPanel(h, v);
  return h.take().str();
}

TEST(BackupHealth, StatesWithTheTenMinuteEdge) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ui::LocText en(i18n::Localizer("en"));
  const system_clock::time_point now = sys_days(year(2026) / 5 / 4) + hours(10);
  const auto synced = now - seconds(600);
  ReplicaRow verified{.LastSyncAt = synced,
                      .LastVerifyAt = now - hours(2),
                      .VerifyOK = true,
                      .LastSnapshotAt = now - hours(5),
                      .ReplicaBytes = 1536};
  struct Case {
    const char* name;
    ReplicationState state;
    std::string tone, icon, msg, verify, retention;
  } cases[] = {
      {"unconfigured",
       {.replicating = false, .rows = {verified}},
       "warn",
       "triangle-alert",
       "No off-site backup – replication is not configured. Set a bucket and credentials below to protect against "
       "disk loss.",
       "",
       ""},
      {"no row",
       {.replicating = true},
       "danger",
       "triangle-alert",
       "Replication is configured but not running – check the bucket, endpoint, and credentials.",
       "",
       ""},
      {"pending",
       {.replicating = true, .rows = {ReplicaRow{}}, .retention = hours(24 * 7)},
       "info",
       "refresh-cw",
       "Replication configured – initial sync in progress.",
       "",
       "Retention 7 days · first snapshot pending"},
      {"active at 600 s",
       {.replicating = true, .rows = {verified}},
       "success",
       "check",
       "Replicating – last synced 2026-05-04 09:50.",
       "Restore-verified 2026-05-04 08:00 – the backup is restorable.",
       "Retention 30 days · newest snapshot 2026-05-04 05:00 · off-disk 1.5 KB"},
      {"stale at 600 s + 1 ns",
       {.replicating = true,
        .rows = {ReplicaRow{.LastSyncAt = synced - nanoseconds(1),
                            .LastVerifyAt = now,
                            .VerifyOK = false,
                            .LastSnapshotAt = now,
                            .ReplicaBytes = 0}}},
       "warn",
       "triangle-alert",
       "Replication may be stuck – last synced 2026-05-04 09:49. Check the logs and credentials.",
       "Restore verification failed – the backup may not be restorable. Check the logs.",
       "Retention 30 days · newest snapshot 2026-05-04 10:00 · off-disk 0 B"},
      {"another writer in the generation",
       {.replicating = true,
        .rows = {ReplicaRow{.LastSyncAt = synced, .LastSnapshotAt = now, .Conflict = "gen-x holds a file of y"}}},
       "danger",
       "triangle-alert",
       "Replication has stopped: another copy of this installation writes into this backup. Stop the other copy, or "
       "start a new backup history here.",
       "",
       "Retention 30 days · newest snapshot 2026-05-04 10:00 · off-disk 0 B"},
  };
  for (const auto& c : cases) {
    auto v = settingspage::BuildBackupReplView(en, c.state, now);
    EXPECT_EQ(v.Tone, c.tone) << c.name;
    EXPECT_EQ(v.Icon, c.icon) << c.name;
    EXPECT_EQ(v.Msg, c.msg) << c.name;
    EXPECT_EQ(v.VerifyMsg, c.verify) << c.name;
    EXPECT_EQ(v.RetentionMsg, c.retention) << c.name;
    const std::string html = render(v);
    EXPECT_TRUE(html.starts_with("<div id=\"backup-health\">")) << html;
    EXPECT_NE(html.find("callout callout--row callout--" + c.tone), std::string::npos) << c.name;
    EXPECT_EQ(html.find("color:var(--critical);") != std::string::npos, !c.verify.empty() && !v.VerifyOK) << c.name;
    EXPECT_EQ(html.find("hourglass") != std::string::npos, !c.retention.empty()) << c.name;
    // Only the writer conflict offers its way out: a new generation here.
    const bool conflict = !c.state.rows.empty() && !c.state.rows.front().Conflict.empty();
    EXPECT_EQ(html.find("/api/backup/new-generation") != std::string::npos, conflict) << c.name;
    EXPECT_EQ(html.find(">Start a new backup history here</span></button>") != std::string::npos, conflict) << c.name;
  }
}

struct ServerTab : ::testing::Test {
  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> db = *db::Open(dir.file("movantra.db"));
  void SetUp() override {
    i18n::ensureBundle();
    ASSERT_TRUE(movantra::settings::ConfigureSecrets(dir.file("movantra.db")));
  }
  void TearDown() override { (void)db->close(); }
  std::string page(const Handlers& h, const std::string& target, const std::string& profile = "") {
    auto req = makeRequest("GET", target);
    i18n::WithLocalizer(req, i18n::Localizer("en"));
    if (!profile.empty()) auth::setProfileInCtx(req, auth::Profile{.ID = profile, .Name = profile});
    Recorder w;
    h.SettingsPage(req, w);
    EXPECT_EQ(w.code, 200) << w.body;
    return w.body;
  }
};

TEST_F(ServerTab, PanelsInAndOutOfDemoModeAndTheSecretsStayOut) {
  movantra::settings::Store s(*db, "default");
  ASSERT_TRUE(s.Set("smtp_password", "hunter22-secret"));
  ASSERT_TRUE(s.Set("backup_bucket", "my-bucket"));
  for (bool demo : {false, true}) {
    Handlers h({.db = db, .demoMode = demo});
    const std::string body = page(h, "/settings?tab=server");
    EXPECT_EQ(body.find("hunter22-secret"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex("<input[^>]*id=\"s-smtp-password\"[^>]*>")));
    EXPECT_NE(m.str().find("placeholder=\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\""), std::string::npos);
    EXPECT_EQ(m.str().find("value="), std::string::npos);
    ASSERT_TRUE(std::regex_search(body, m, std::regex("<input[^>]*id=\"s-backup-secret\"[^>]*>")));
    EXPECT_EQ(m.str().find("placeholder"), std::string::npos) << "no secret key stored";
    for (const char* always : {"Mail server", "Off-site backup", "id=\"backup-health\"", "Updates"})
      EXPECT_NE(body.find(always), std::string::npos) << always << " demo=" << demo;
    for (const char* card : {"id=\"manual-backup\"", "id=\"restore-s3-form\"", "id=\"factory-reset\""})
      EXPECT_EQ(body.find(card) != std::string::npos, !demo) << card << " demo=" << demo;
    if (!demo) {
      // The storage form is prefilled but for its secret, and stands outside the settings form.
      ASSERT_TRUE(std::regex_search(body, m, std::regex("<input[^>]*id=\"rs3-bucket\"[^>]*>")));
      EXPECT_NE(m.str().find("value=\"my-bucket\""), std::string::npos);
      ASSERT_TRUE(std::regex_search(body, m, std::regex("<input[^>]*id=\"rs3-secret\"[^>]*>")));
      EXPECT_EQ(m.str().find("value="), std::string::npos);
      auto form = body.find("id=\"settings-form-server\""), formEnd = body.find("</form>", form),
           restore = body.find("id=\"restore-s3-form\"");
      EXPECT_LT(formEnd, restore);
      EXPECT_NE(body.find("Never"), std::string::npos) << "never downloaded";
      EXPECT_NE(body.find("You have never downloaded a backup."), std::string::npos);
    }
  }
}

TEST_F(ServerTab, OnlyTheDefaultProfileHasTheTabAndItsKeysLandThere) {
  ASSERT_TRUE(db->exec("INSERT INTO profiles (id, name, is_default) VALUES ('p2', 'Zweit', 0)"));
  Handlers h({.db = db});
  const std::string mine = page(h, "/settings?tab=server", "default");
  EXPECT_NE(mine.find("id=\"settings-form-server\""), std::string::npos);
  EXPECT_NE(mine.find("tab=server"), std::string::npos);
  const std::string other = page(h, "/settings?tab=server", "p2");
  EXPECT_EQ(other.find("id=\"settings-form-server\""), std::string::npos);
  EXPECT_EQ(other.find("tab=server"), std::string::npos) << "neither in the rail nor the sidebar";
  EXPECT_NE(other.find("href=\"/settings?tab=account#content-top\" class=\"settings-rail__item "
                       "settings-rail__item--active\""),
            std::string::npos)
      << "the account tab is shown";

  auto req = makeRequest("POST", "/api/settings/field/smtp_host");
  req.pathParams = {{"key", "smtp_host"}};
  req.body = R"({"smtp_host":"mail.example.ch"})";
  auth::setProfileInCtx(req, auth::Profile{.ID = "p2", .Name = "Zweit"});
  Recorder w;
  h.SaveSettingField(req, w);
  EXPECT_EQ(w.code, 403) << w.body;
  EXPECT_EQ(*db->queryValue<int64_t>("SELECT COUNT(*) FROM settings WHERE key = 'smtp_host'"), 0);
}

TEST_F(ServerTab, DeliveryLogGenerationsSenderAndTheResetNote) {
  movantra::settings::Store s(*db, "default");
  ASSERT_TRUE(s.Set("smtp_host", "smtp.example.ch"));
  for (int i = 0; i < 22; ++i)
    ASSERT_TRUE(
        db->exec("INSERT INTO sent_emails (recipient, subject, status, error, created_at) VALUES (?, ?, ?, ?, ?)",
                 "max" + std::to_string(i) + "@example.ch", "Subject " + std::to_string(i), i == 21 ? "failed" : "sent",
                 i == 21 ? "554 no relay" : "", fmt::format("2026-05-04 10:{:02d}:00.000000+00:00", i)));
  const auto at = sys_days(year(2026) / 5 / 4) + hours(9);
  Handlers h({.db = db, .replication = [at] {
                ReplicationState st{.replicating = true, .rows = {ReplicaRow{.LastSyncAt = at}}};
                st.generations = {{.Name = "gen-bbbb-2222", .Installation = "bbbb", .Latest = at + hours(1)},
                                  {.Name = "gen-aaaa-1111", .Installation = "aaaa", .Latest = at, .Own = true},
                                  {.Name = "legacy", .Latest = at - hours(24), .Legacy = true}};
                return st;
              }});
  std::string body = page(h, "/settings?tab=server");
  auto log = body.substr(body.find("id=\"mail-log\""));
  log = log.substr(0, log.find("</table>"));
  std::regex row("<tr>");
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), row), std::sregex_iterator()), 21)
      << "a head and the 20 newest rows";
  EXPECT_LT(log.find("max21@example.ch"), log.find("max20@example.ch")) << "newest first";
  EXPECT_EQ(log.find("max1@example.ch"), std::string::npos);
  EXPECT_NE(log.find("554 no relay"), std::string::npos);
  EXPECT_NE(log.find("<td>Failed</td>"), std::string::npos);
  EXPECT_NE(body.find("id=\"smtp-sender-missing\""), std::string::npos) << "a mail server without a sender";

  EXPECT_NE(body.find("id=\"backup-other-generation\""), std::string::npos);
  auto select = body.substr(body.find("id=\"rs3-generation\""));
  select = select.substr(0, select.find("</select>"));
  auto b = select.find("value=\"gen-bbbb-2222\""), a = select.find("value=\"gen-aaaa-1111\" selected"),
       l = select.find("value=\"legacy\"");
  ASSERT_NE(b, std::string::npos) << select;
  ASSERT_NE(a, std::string::npos) << "the own history is the one chosen: " << select;
  ASSERT_NE(l, std::string::npos) << select;
  EXPECT_LT(b, a);
  EXPECT_LT(a, l);
  EXPECT_NE(select.find("Other installation bbbb"), std::string::npos) << select;
  EXPECT_NE(body.find("The off-site backup in S3 storage is not touched."), std::string::npos);
  EXPECT_NE(body.find("href=\"/settings?tab=server#backup-replication\""), std::string::npos);

  ASSERT_TRUE(s.Set("smtp_from", "Movantra <noreply@example.ch>"));
  body = page(h, "/settings?tab=server");
  EXPECT_EQ(body.find("id=\"smtp-sender-missing\""), std::string::npos);
}

TEST(ServerScripts, TextsTravelAsEscapedLiterals) {
  i18n::ensureBundle();
  for (const char* lang : {"de", "fr", "it", "en"}) {
    i18n::Localizer loc(lang);
    struct Case {
      std::string expr;
      std::vector<const char*> keys;
    } cases[] = {
        {settingspage::checkIntegrityExpr(loc), {"backup.integrity.failed"}},
        {settingspage::restoreOnPickExpr(loc),
         {"header.restore_file_error", "header.restore_confirm", "restore.upload_failed"}},
        {settingspage::restartExpr(loc), {"settings.restart.confirm", "restart.failed"}},
        {settingspage::importOnPickExpr(loc),
         {"header.restore_file_error", "settings.import.confirm", "import.upload_failed"}},
        {settingspage::factoryResetExpr(loc),
         {"settings.factory_reset.prompt", "settings.factory_reset.word", "settings.factory_reset.mismatch",
          "factory_reset.failed"}},
        {settingspage::restoreFromS3Expr(loc), {"settings.restore_s3.confirm", "restore.s3.failed"}},
    };
    for (const auto& c : cases)
      for (const char* key : c.keys) {
        const std::string text = loc.T(key);
        EXPECT_NE(c.expr.find(web::jsString(text)), std::string::npos) << lang << " " << key;
        // A text with an apostrophe (French, Italian) is never pasted raw.
        if (text.find('\'') != std::string::npos) {
          EXPECT_EQ(c.expr.find(text), std::string::npos) << lang << " " << key;
        }
      }
    EXPECT_NE(settingspage::factoryResetExpr(loc).find("d.append('confirm', 'RESET')"), std::string::npos);
    EXPECT_NE(settingspage::restoreOnPickExpr(loc).find("'/api/restore?tab=' + encodeURIComponent($tabId)"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace movantra::features::settingspage

namespace movantra::features::settingspage {
namespace {

// The live region: a tick re-renders the panel of a tab that shows it.
TEST(BackupHealthRegion, ATickRendersThePanelAgain) {
  auto bus = live::EventBus::Create();
  Context drain = Context::WithCancel();
  auto h = live::Handlers::Create({.bus = bus, .drainCtx = drain});
  std::mutex mu;
  settingspage::ReplicationState state;
  h->regions().add(backupHealthRegion());
  ASSERT_TRUE(h->regions().setRender("backup-health", backupHealthRender([&] {
                                       std::lock_guard lock(mu);
                                       return state;
                                     })));
  http::Request req;
  req.method = "GET";
  req.path = "/api/sse";
  req.rawQuery = "region=backup-health&datastar=" + live::testing::urlEncode(R"({"tabId":"S1"})");
  i18n::WithLocalizer(req, i18n::Localizer("en"));
  live::testing::RecordingWriter w;
  std::thread stream([&] { h->LiveSSE(req, w); });
  EXPECT_TRUE(w.waitFor("No off-site backup"));
  EXPECT_TRUE(w.waitFor("id=\"backup-health\""));
  for (int i = 0; i < 300 && bus->subscriberCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  {
    std::lock_guard lock(mu);
    state = {.replicating = true, .rows = {settingspage::ReplicaRow{}}};
  }
  model::Event tick;
  tick.Type = "tick";
  bus->Publish(tick);
  EXPECT_TRUE(w.waitFor("Replication configured – initial sync in progress."));
  drain.cancel();
  w.fail();
  bus->Publish(tick);
  stream.join();
}

}  // namespace
}  // namespace movantra::features::settingspage
