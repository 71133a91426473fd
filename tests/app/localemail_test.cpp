#include "app/localemail.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>

#include "db/db.hpp"
#include "db/open.hpp"
#include "email/compose.hpp"
#include "peer.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace {

using namespace std::chrono_literals;
using movantra::testing::TempDir;
using SysTime = std::chrono::system_clock::time_point;

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Waits for cond, at most 20 s.
template <class F>
bool eventually(F cond) {
  // The steady clock keeps the limit right even if the wall clock is set during the test.
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

// Quoted-printable back to bytes (soft line breaks removed).
std::string unQP(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The bounds test keeps both lookaheads inside the string, so an equals sign too close to the
    // end is copied as it is. Adding 2 here and 1 in the loop header skips the three characters of
    // the break.
    if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (s[i] == '=' && i + 2 < s.size() && std::isxdigit(uint8_t(s[i + 1])) && std::isxdigit(uint8_t(s[i + 2]))) {
      // Each escape gives one byte, not one character: "=C3=9C" becomes the bytes C3 and 9C, which
      // together are the UTF-8 form of Ü. The uint8_t casts above matter because isxdigit must not
      // get a negative value.
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// 10 March 2026, 09:00 UTC, which is 54 days after the inspection date of the car below.
const SysTime kNow = std::chrono::sys_days{std::chrono::March / 10 / 2026} + 9h;

// A database with one car whose inspection is long overdue.
struct DigestDB {
  // Declared before the pool and so destroyed after it: the database is closed before its
  // directory object goes.
  TempDir dir;
  std::shared_ptr<db::Pool> pool;
  DigestDB() {
    pool = *db::Open(dir.file("movantra.db"));
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(pool->execScript(
        "INSERT INTO cars (id, name, make, model, owner_profile_id, mfk_next_due) VALUES "
        "('c1', 'Golf', 'VW', 'Golf', 'default', '2026-01-15');"));
  }
  ~DigestDB() { (void)pool->close(); }
  // Replaces an existing value, so a test can set a base first and override it later. A failed
  // ASSERT leaves this helper but does not stop the calling test.
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(pool->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', ?, ?)", key,
                           value));
  }
  // A missing key reads as "", which the tests take to mean that no digest has been stamped.
  std::string get(const std::string& key) {
    return settings::Store(*pool, "default").GetWithDefault(key, "");
  }
};

// A sender that keeps the messages and reports status at once.
struct Capture {
  std::vector<email::Message> sent;
  std::string status = "sent";
  DigestSend send() {
    // Captures this, so a status changed between two sweeps applies to the next message. The
    // Capture must outlive the sender it returns.
    return [this](const email::Message& m, email::Mailer::Outcome done) -> Result<void> {
      sent.push_back(m);
      if (done) done(status);
      // The hand-over succeeds even when status is "failed"; the fate of the mail travels through
      // the callback alone.
      return ok();
    };
  }
};

TEST(DigestSweep, StopRulesCadenceAndLocale) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;  // over notify_email, smtp_host and smtp_from
    bool sends;
    // The default suits the German cases and also locale rm, which gets the German subject. Only
    // the French case names its own.
    std::string subject = "Anstehende Auto-Termine";
  };
  // Gives the stored form of a time that lies ago before kNow. The cast brings the duration to the
  // system clock's own tick, so the result is still a SysTime.
  auto stamp = [](Duration ago) { return localRFC3339(kNow - std::chrono::duration_cast<SysTime::duration>(ago)); };
  // The cadence cases sit on both sides of a limit: 6 d 23 h is too early for weekly and exactly 7
  // d is due, likewise 23 h and 24 h for daily, 29 d and 30 d for monthly. A stamp that cannot be
  // read counts as no stamp, so the digest goes out.
  const std::vector<Case> cases = {
      {"all set", {}, true},
      {"reminders off", {{"notify_reminders", "false"}}, false},
      {"False is not false", {{"notify_reminders", "False"}}, true},
      {"no recipient", {{"notify_email", ""}}, false},
      {"no SMTP host", {{"smtp_host", ""}}, false},
      {"no sender", {{"smtp_from", ""}}, false},
      {"a sender without an address", {{"smtp_from", "Movantra"}}, false},
      {"a sender with a display name", {{"smtp_from", "Movantra <noreply@example.ch>"}}, true},
      {"weekly, 6 d 23 h", {{"last_reminder_digest_at", stamp(6 * 24h + 23h)}}, false},
      {"weekly, 7 d", {{"last_reminder_digest_at", stamp(7 * 24h)}}, true},
      {"quarterly is weekly", {{"reminder_digest_cadence", "quarterly"}, {"last_reminder_digest_at", stamp(6 * 24h)}},
       false},
      {"daily, 23 h", {{"reminder_digest_cadence", "daily"}, {"last_reminder_digest_at", stamp(23h)}}, false},
      {"daily, 24 h", {{"reminder_digest_cadence", "daily"}, {"last_reminder_digest_at", stamp(24h)}}, true},
      {"monthly, 29 d", {{"reminder_digest_cadence", "monthly"}, {"last_reminder_digest_at", stamp(29 * 24h)}},
       false},
      {"monthly, 30 d", {{"reminder_digest_cadence", "monthly"}, {"last_reminder_digest_at", stamp(30 * 24h)}}, true},
      {"unreadable stamp", {{"last_reminder_digest_at", "yesterday"}}, true},
      {"SQLite-style stamp is no RFC 3339", {{"last_reminder_digest_at", "2026-03-10 08:00:00"}}, true},
      {"locale rm", {{"locale", "rm"}}, true},
      {"locale fr", {{"locale", "fr"}}, true, "Échéances à venir pour votre voiture"},
      {"every kind off", {{"remind_mfk", "false"}, {"remind_service", "false"}, {"remind_payment", "false"},
                          {"remind_document", "false"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, so no stamp or setting carries over from the one before.
    DigestDB fx;
    fx.set("notify_email", "owner@example.ch");
    fx.set("smtp_host", "127.0.0.1");
    fx.set("smtp_from", "noreply@example.ch");
    // Written after the three base values, so the case's own entries win; an empty string here
    // switches a base value off.
    for (const auto& [k, v] : c.settings) fx.set(k, v);
    // Some cases start with a stamp, so a skipped sweep must leave this value as it was, which
    // need not be empty.
    std::string before = fx.get("last_reminder_digest_at");
    Capture cap;
    localReminderDigestSweep(fx.pool, cap.send(), "http://localhost:4711", kNow);
    // Fatal on purpose: the code below reads sent[0].
    ASSERT_EQ(cap.sent.size(), c.sends ? 1u : 0u);
    if (!c.sends) {
      EXPECT_EQ(fx.get("last_reminder_digest_at"), before);
      continue;
    }
    // The stamp is the time passed to the sweep, not the system clock, so it can be compared
    // exactly.
    EXPECT_EQ(fx.get("last_reminder_digest_at"), localRFC3339(kNow));
    const email::Message& m = cap.sent[0];
    EXPECT_EQ(m.To, "owner@example.ch");
    EXPECT_EQ(m.Subject, c.subject);
    EXPECT_EQ(m.ListUnsubscribe, "<http://localhost:4711/settings?tab=notifications>");
    EXPECT_TRUE(has(m.Text, "http://localhost:4711/termine"));
  }
}

// Three sweeps run a day apart on the default weekly cadence. Had the failed or the suppressed one
// left a stamp, the next would have come after 24 h, been too early and sent nothing; three
// messages show that neither did.
TEST(DigestSweep, PublicURLAndUndeliveredDigests) {
  DigestDB fx;
  fx.set("notify_email", "owner@example.ch");
  fx.set("smtp_host", "127.0.0.1");
  fx.set("smtp_from", "noreply@example.ch");
  fx.set("public_url", "https://garage.example.com");
  Capture cap;
  cap.status = "failed";  // refused by the server: no stamp, the next sweep tries again
  localReminderDigestSweep(fx.pool, cap.send(), "http://localhost:4711", kNow);
  ASSERT_EQ(cap.sent.size(), 1u);
  EXPECT_EQ(fx.get("last_reminder_digest_at"), "");
  // The stored public_url takes the place of the localhost address given to the sweep, in this
  // header as well as in the links.
  EXPECT_EQ(cap.sent[0].ListUnsubscribe, "<https://garage.example.com/settings?tab=notifications>");
  EXPECT_TRUE(has(cap.sent[0].HTML, "href=\"https://garage.example.com/termine\""));
  cap.status = "suppressed_daily";
  localReminderDigestSweep(fx.pool, cap.send(), "http://localhost:4711", kNow + 24h);
  EXPECT_EQ(fx.get("last_reminder_digest_at"), "");
  cap.status = "sent";
  localReminderDigestSweep(fx.pool, cap.send(), "http://localhost:4711", kNow + 48h);
  EXPECT_EQ(cap.sent.size(), 3u);
  EXPECT_EQ(fx.get("last_reminder_digest_at"), localRFC3339(kNow + 48h));
}

// Through the mailer and the settings sender to a real mail server: down at
// first (nothing stamped), then up.
TEST(DigestSweep, DeliversThroughTheMailerAndStampsOnlyWhenSent) {
  DigestDB fx;
  email::testing::Peer peer({});
  ASSERT_TRUE(peer.ready()) << peer.stderrText();
  fx.set("notify_email", "owner@example.ch");
  fx.set("smtp_host", "127.0.0.1");
  fx.set("smtp_from", "Movantra <movantra@example.com>");
  fx.set("smtp_port", std::to_string(movantra::testing::freePort()));  // nobody listens
  auto rec = std::make_shared<email::SQLRecorder>(fx.pool);
  // One mailer serves both deliveries. The port is changed between them without building a new
  // one, so the second can succeed only if the settings are read for each send.
  auto mailer = email::NewMailer(std::make_shared<SettingsSender>(fx.pool), rec, {});
  DigestSend send = [mailer](const email::Message& m, email::Mailer::Outcome done) {
    return mailer->Send(m, std::move(done));
  };
  auto statuses = [&] {
    // group_concat over no rows gives NULL; COALESCE makes it "", so the polling below can compare
    // a string before the first attempt is logged.
    return *fx.pool->queryValue<std::string>("SELECT COALESCE(group_concat(status, ','), '') FROM sent_emails");
  };
  localReminderDigestSweep(fx.pool, send, "http://localhost:4711", kNow);
  // The outcome arrives after the sweep has returned, so the log is polled. Only then does the
  // empty stamp in the next check mean anything.
  ASSERT_TRUE(eventually([&] { return statuses() == "failed"; })) << statuses();
  EXPECT_EQ(fx.get("last_reminder_digest_at"), "");

  fx.set("smtp_port", std::to_string(peer.port()));
  localReminderDigestSweep(fx.pool, send, "http://localhost:4711", kNow + 24h);
  // This is the peer's first message although it is the second attempt, since the first never
  // reached a server.
  auto got = peer.message(1);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->rcptTos, std::vector<std::string>{"owner@example.ch"});
  std::string content = unQP(got->content);
  // The header is looked up in the raw message, while the texts with umlauts or dashes need the
  // decoded copy.
  EXPECT_TRUE(has(got->content, "List-Unsubscribe: <http://localhost:4711/settings?tab=notifications>"));
  EXPECT_TRUE(has(content, "Golf \xE2\x80\x93 MFK (Überfällig)")) << content;
  EXPECT_TRUE(has(content, ">Überfällig</span>"));
  // Polled as well: the peer can have the message before the outcome callback has written the
  // stamp.
  ASSERT_TRUE(eventually([&] { return fx.get("last_reminder_digest_at") == localRFC3339(kNow + 24h); }));
  // A day later on the weekly cadence: nothing more.
  localReminderDigestSweep(fx.pool, send, "http://localhost:4711", kNow + 48h);
  mailer->Close();
  // One log row per attempt and none for the third sweep, which came 24 h after the stamp.
  EXPECT_EQ(statuses(), "failed,sent");
}

TEST(EmailLogPrune, RetentionDeletesOlderRowsAndZeroKeepsAll) {
  DigestDB fx;
  email::SQLRecorder rec(fx.pool);
  // The two rows lie 91 and 89 days back, one on each side of the 90-day retention used below.
  ASSERT_TRUE(rec.Record("a@example.ch", "old", "sent", "", kNow - 91 * 24h));
  ASSERT_TRUE(rec.Record("a@example.ch", "recent", "sent", "", kNow - 89 * 24h));
  Context done = Context::WithCancel();
  done.cancel();  // one pruning, then the loop ends
  // Both prunings count back from kNow, so the rows' ages do not depend on the day the test runs.
  auto now = [] { return kNow; };
  // Zero retention goes first, while both rows still exist; after the 90-day pruning this count
  // could not be 2.
  runEmailLogPruneLoop(done, rec, Duration::zero(), 24h, now);
  EXPECT_EQ(*fx.pool->queryValue<int64_t>("SELECT COUNT(*) FROM sent_emails"), 2);
  runEmailLogPruneLoop(done, rec, 90 * 24h, 24h, now);
  EXPECT_EQ(*fx.pool->queryValue<std::string>("SELECT group_concat(subject) FROM sent_emails"), "recent");
}

// The program with port 0: the digest's links carry the port it got, and
// the preview pages exist only with MOVANTRA_EMAIL_PREVIEW.
TEST(LocalEmailProcess, DigestOnTheBoundPortAndPreviews) {
  TempDir dir;
  email::testing::Peer peer({});
  ASSERT_TRUE(peer.ready()) << peer.stderrText();
  {
    auto pool = *db::Open(dir.file("movantra.db"));
    // The program runs on the real clock, so the inspection date lies far enough back to be
    // overdue on whatever day the test runs.
    ASSERT_TRUE(pool->execScript(
        "INSERT INTO cars (id, name, make, model, owner_profile_id, mfk_next_due) VALUES "
        "('c1', 'Golf', 'VW', 'Golf', 'default', '2020-01-15');"
        "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'notify_email', 'owner@example.ch'),"
        "('default', 'smtp_host', '127.0.0.1'), ('default', 'smtp_from', 'movantra@example.com'),"
        "('default', 'update_check_enabled', 'false');"));
    ASSERT_TRUE(pool->exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'smtp_port', ?)",
                           std::to_string(peer.port())));
    email::SQLRecorder rec(pool);
    // Aged by the system clock instead of kNow, because the program compares it with its own
    // present time.
    ASSERT_TRUE(rec.Record("a@example.ch", "ancient", "sent", "", std::chrono::system_clock::now() - 91 * 24h));
    // Closed before the child process opens the same file.
    ASSERT_TRUE(pool->close());
  }
  auto env = [&](bool preview) {
    std::map<std::string, std::string> e{{"PORT", "0"},
                                         {"DB_PATH", dir.file("movantra.db")},
                                         {"OPEN_BROWSER", "false"},
                                         {"MOVANTRA_AWAIT_PID", ""},
                                         {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"},
                                         {"MOVANTRA_EMAIL_PREVIEW", preview ? "1" : ""}};
    return e;
  };
  // With PORT 0 the system picks the port, so it has to be read from the log line. Both output
  // streams are searched, and 0 means no match, which the check after the start catches.
  auto portOf = [](const movantra::testing::Child& c) {
    std::smatch m;
    std::string all = c.out() + c.err();
    // [^\n]* keeps the address on the same line as the words before it.
    std::regex re(R"(server listening[^\n]*127\.0\.0\.1:(\d+))");
    return std::regex_search(all, m, re) ? std::stoi(m[1]) : 0;
  };
  {
    movantra::testing::Child server({movantra::testing::programPath()}, env(true));
    ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
    int port = portOf(server);
    ASSERT_GT(port, 0) << server.out() << server.err();

    // No request is made before this: starting the program is enough to send the overdue digest.
    auto got = peer.message(1, 60s);
    ASSERT_TRUE(got.has_value()) << server.err();
    EXPECT_TRUE(has(got->content, "List-Unsubscribe: <http://localhost:" + std::to_string(port) +
                                      "/settings?tab=notifications>"));
    EXPECT_TRUE(has(unQP(got->content), "Golf \xE2\x80\x93 MFK (Überfällig)"));

    auto index = movantra::testing::fetch(port, "GET", "/_email/preview");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.headers.get("Content-Type"), "text/html; charset=utf-8");
    size_t links = 0;
    // Searching on from at + 1 steps past the link just found; without it the loop would find the
    // same one for ever.
    for (auto at = index.body.find("<a href=\"/_email/preview/"); at != std::string::npos;
         at = index.body.find("<a href=\"/_email/preview/", at + 1))
      ++links;
    EXPECT_EQ(links, 28u);
    EXPECT_TRUE(has(index.body, "<h2>it</h2>"));
    EXPECT_TRUE(has(index.body, "href=\"/_email/preview/nurture_noentry-en\""));

    auto fr = movantra::testing::fetch(port, "GET", "/_email/preview/digest-fr");
    EXPECT_EQ(fr.status, 200);
    EXPECT_TRUE(has(fr.body, "lang=\"fr\""));
    // A browser cannot resolve a mail's cid: reference, so the preview has to carry the image
    // inside the page.
    EXPECT_TRUE(has(fr.body, "src=\"data:image/png;base64,"));
    EXPECT_FALSE(has(fr.body, "cid:"));
    EXPECT_TRUE(has(fr.body, "Versicherung \xE2\x80\x93 Zahlung"));
    auto en = movantra::testing::fetch(port, "GET", "/_email/preview/nurture_noentry-en");
    EXPECT_TRUE(has(en.body, "Your VW Golf is set up"));
    EXPECT_TRUE(has(index.body, "<strong>nurture_noentry</strong> \xE2\x80\x93 <small>VW Golf is waiting for its first entry</small>"));
    // Three ways to miss: a known mail in a language without a preview, a name with no language,
    // and an unknown name.
    for (std::string bad : {"/_email/preview/digest-rm", "/_email/preview/digest", "/_email/preview/nope-de"}) {
      auto r = movantra::testing::fetch(port, "GET", bad);
      EXPECT_EQ(r.status, 404) << bad;
      EXPECT_EQ(r.body, "404 page not found\n") << bad;
    }
    // The delivery log was pruned at start.
    server.signal(SIGTERM);
    // Waits for the exit, so the program is done with the database before the test opens it again.
    ASSERT_TRUE(server.wait(30s).has_value());
  }
  {
    auto pool = *db::Open(dir.file("movantra.db"));
    // An exact match covers two things: the 91-day-old row is gone and a single digest was logged.
    EXPECT_EQ(*pool->queryValue<std::string>("SELECT group_concat(subject, ',') FROM sent_emails"),
              "Anstehende Auto-Termine");
    // Only its presence is checked, since the program stamped it with a time the test does not
    // know.
    EXPECT_FALSE(settings::Store(*pool, "default").GetWithDefault("last_reminder_digest_at", "").empty());
    ASSERT_TRUE(pool->close());
  }
  {
    // The second run gets the preview variable as an empty string rather than unset, and that must
    // count as off.
    movantra::testing::Child server({movantra::testing::programPath()}, env(false));
    ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
    int port = portOf(server);
    // Both paths answered 200 in the first run, so the 404 comes from the switch and not from a
    // wrong path.
    for (std::string path : {"/_email/preview", "/_email/preview/digest-fr"})
      EXPECT_EQ(movantra::testing::fetch(port, "GET", path).status, 404) << path;
    server.signal(SIGTERM);
    ASSERT_TRUE(server.wait(30s).has_value());
  }
}

}  // namespace
}  // namespace movantra::app
