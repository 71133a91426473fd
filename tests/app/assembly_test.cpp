/*
 * Tests the program's parts as the application puts them together, from small to large. The
 * feedback tests send requests straight into a router and look at the stored rows and a recording
 * mail sender. The tests of settings, loops and update check call their functions directly. The
 * assembly tests build the whole application with setupApp on a temporary database, some of them
 * with hooks that replace the mailer or the backup. Those tests cancel the context before they
 * close the application, and rows that the start must see are written and the pool closed before
 * setupApp runs.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/feedback.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "email/mailer.hpp"
#include "email/smtp.hpp"
#include "features/publicapi/frame.hpp"
#include "edge/edge.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"
#include "fixture.hpp"
#include "seed/seed.hpp"
#include "ui/ui.hpp"
#include "updatecheck/updatecheck.hpp"

namespace movantra::app {
namespace assembly_test {

using namespace std::chrono_literals;
using movantra::testing::LogCapture;
using movantra::testing::Recorder;
using movantra::testing::TempDir;
using movantra::testing::makeRequest;

using bus::runTickLoop;
using seed::runDemoResetLoop;

// Stands in for a mail server and keeps the messages in sending order. A message is recorded
// before the failure is decided, so refused mails count in sent as well. There is no lock: the
// tests read sent right after the call that triggers the mail.
class RecordingSender : public email::Sender {
 public:
  Result<void> Send(const email::Message& m) override {
    sent.push_back(m);
    if (failTo == m.To) return fail("smtp: 550 mailbox unavailable");
    return ok();
  }
  std::vector<email::Message> sent;
  std::string failTo;
};

// Each test gets a new database, router and sender. Members are built in declaration order and
// destroyed in reverse, so dir must stay ahead of writer, which opens a file in it.
struct FeedbackFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<db::Pool> writer = *db::Open(dir.file("movantra.db"));
  config::Config cfg;
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  std::shared_ptr<http::Router> root = std::make_shared<http::Router>();

  void SetUp() override {
    // Two recipients, so one accepted submission yields two mails in this order.
    cfg.FeedbackToEmails = {"team@example.ch", "owner@example.ch"};
    registerLocalFeedbackRoutes(*root, writer, "1.2.3", cfg, sender);
  }
  // Passes the request to the router without a socket and returns the recorded answer. Storing and
  // mailing must be finished when serve returns, since the tests check both at once.
  Recorder post(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Host", "127.0.0.1:8080");
    auto req = makeRequest("POST", "/feedback", headers);
    req.body = std::move(body);
    Recorder w;
    root->serve(req, w);
    return w;
  }
  int64_t rows() { return *writer->queryValue<int64_t>("SELECT count(*) FROM feedback_submissions"); }
  // Reads one column of the newest submission. The name is formatted into the statement because
  // SQL cannot bind a column name as a parameter; callers pass literals.
  std::string column(const char* name) {
    return *writer->queryValue<std::string>(fmt::format("SELECT {} FROM feedback_submissions ORDER BY id DESC LIMIT 1", name));
  }
};

TEST_F(FeedbackFixture, StoresAndMailsEachRecipient) {
  // Message and address arrive with blanks around them and must be stored and mailed trimmed.
  auto w = post(R"({"message":"  Nice work  ","email":" me@example.org ","page":"/fahrzeuge?x=1","viewport":"390x844"})",
                {{"User-Agent", "TestBrowser/1"}});
  ASSERT_EQ(w.code, 204) << w.body;
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(column("message"), "Nice work");
  EXPECT_EQ(column("email"), "me@example.org");
  EXPECT_EQ(column("app_version"), "1.2.3");
  // The request names no language, so this is the default.
  EXPECT_EQ(column("locale"), "de");
  EXPECT_EQ(column("user_agent"), "TestBrowser/1");
  EXPECT_EQ(column("ip"), "127.0.0.1:50000");
  ASSERT_EQ(sender->sent.size(), 2u);
  EXPECT_EQ(sender->sent[0].To, "team@example.ch");
  EXPECT_EQ(sender->sent[1].To, "owner@example.ch");
  EXPECT_EQ(sender->sent[0].Subject, "Movantra demo feedback");
  EXPECT_EQ(sender->sent[0].ReplyTo, "me@example.org");
  EXPECT_EQ(sender->sent[0].Text,
            "New feedback from the Movantra demo instance.\n\nNice work\n\n---\nReply-to: me@example.org\n"
            "Page: /fahrzeuge?x=1\nViewport: 390x844\nLocale: de\nApp version: 1.2.3\nBrowser: TestBrowser/1\n");
}

// The first three bodies fail as input: no JSON, JSON that is no object, and a message of the
// wrong type. The last two are readable but have no message left, one after trimming and one
// because the key is absent.
TEST_F(FeedbackFixture, RefusesBadBodiesAndBlankMessages) {
  struct Case {
    const char* body;
    int status;
    const char* text;
  } cases[] = {{"not json", 400, "bad request\n"},
               {"[1,2]", 400, "bad request\n"},
               {R"({"message": 5})", 400, "bad request\n"},
               {R"({"message": " \t\n "})", 400, "message required\n"},
               {R"({"email": "a@b.ch"})", 400, "message required\n"}};
  for (auto c : cases) {
    auto w = post(c.body);
    EXPECT_EQ(w.code, c.status) << c.body;
    EXPECT_EQ(w.body, c.text) << c.body;
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(sender->sent.empty());
}

// Tests each bound at the last accepted and the first refused length. Pages may have 2048 bytes,
// viewports 64, addresses 254 and whole bodies 65536.
TEST_F(FeedbackFixture, FieldsPastTheirBoundsAreRefusedAndLargeBodiesUnread) {
  auto body = [](const std::string& key, const std::string& value) {
    return R"({"message":"hi",")" + key + R"(":")" + value + R"("})";
  };
  // With one more letter this makes 254 bytes, which passes because the blanks around it are
  // trimmed first; with two letters it makes 255 and is refused.
  std::string address = std::string(242, 'a') + "@example.ch";  // 253 bytes
  struct Case {
    std::string body;
    int status;
    const char* text;
  } cases[] = {
      {body("page", "/" + std::string(2047, 'p')), 204, ""},
      {body("page", "/" + std::string(2048, 'p')), 400, "page too long\n"},
      {body("viewport", std::string(64, '9')), 204, ""},
      {body("viewport", std::string(65, '9')), 400, "viewport too long\n"},
      {body("email", " a" + address + " "), 204, ""},
      {body("email", "ab" + address), 400, "email too long\n"},
      {R"({"message":")" + std::string(64 * 1024 - 14, 'm') + R"("})", 204, ""},
      {R"({"message":")" + std::string(64 * 1024 - 13, 'm') + R"("})", 413, "request body too large\n"},
  };
  // Counts the accepted cases, four of the eight, so the row count also proves that refused bodies
  // were not stored.
  int stored = 0;
  for (const auto& c : cases) {
    auto w = post(c.body);
    EXPECT_EQ(w.code, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(w.body, c.text) << c.body.substr(0, 80);
    if (c.status == 204) ++stored;
  }
  EXPECT_EQ(rows(), stored);
  // The newest row is the largest accepted body. The JSON around its message takes 14 bytes, so
  // 65522 letters fill the 65536 exactly; one more gives 413. Of those letters 4000 are stored.
  EXPECT_EQ(column("message"), std::string(4000, 'm'));
}

// The limit is 4000 bytes, not characters. A message beyond it is shortened and accepted, not
// refused.
TEST_F(FeedbackFixture, LongMessagesAreCutOnACharacterBoundary) {
  ASSERT_EQ(post(R"({"message":")" + std::string(5000, 'a') + R"("})").code, 204);
  EXPECT_EQ(column("message"), std::string(4000, 'a'));
  // 3999 ASCII bytes and a two-byte letter: the letter would be split.
  ASSERT_EQ(post(R"({"message":")" + std::string(3999, 'a') + "\xc3\xa4" + "b\"}").code, 204);
  EXPECT_EQ(column("message"), std::string(3999, 'a'));
  EXPECT_EQ(sender->sent.back().Text.find("\xc3\""), std::string::npos);

  // Each euro sign takes three bytes. A limit of 4 would end inside the second one, so the cut
  // falls back to 3 bytes.
  EXPECT_EQ(email::cutUTF8("\xe2\x82\xac\xe2\x82\xac", 4), "\xe2\x82\xac");
  EXPECT_EQ(email::cutUTF8("ab", 4), "ab");
}

TEST_F(FeedbackFixture, AddressesThatCouldBreakAHeaderStayOutOfIt) {
  // The doubled backslashes leave a JSON escape in the body, which the parser turns into a real
  // line break. The other values are no single bare address.
  for (std::string email : {"me@example.org\\r\\nBcc: all@victim.ch", "not-an-address", "a@b.ch, c@d.ch",
                            "Name <a@b.ch>"}) {
    // Every accepted post adds two mails, so the list is emptied to keep the count and index 0
    // tied to this address.
    sender->sent.clear();
    ASSERT_EQ(post(R"({"message":"hi","email":")" + email + R"("})").code, 204) << email;
    ASSERT_EQ(sender->sent.size(), 2u);
    // The submission is still accepted; the address is merely left out of the header, and the text
    // says that there is none.
    EXPECT_EQ(sender->sent[0].ReplyTo, "") << email;
    EXPECT_NE(sender->sent[0].Text.find("Reply-to: (none)\n"), std::string::npos) << email;
  }
  EXPECT_TRUE(email::headerSafeAddress("first.last+tag@sub.example.ch"));
  EXPECT_FALSE(email::headerSafeAddress("a@b.ch\r\nX: y"));
  // An address needs something on both sides of exactly one at sign.
  EXPECT_FALSE(email::headerSafeAddress("@b.ch"));
  EXPECT_FALSE(email::headerSafeAddress("a@"));
  EXPECT_FALSE(email::headerSafeAddress("a@@b.ch"));

  // A recipient list with a bad address skips it and mails the others.
  LogCapture logs;
  cfg.FeedbackToEmails = {"x@y.ch\nBcc: z@w.ch", "ok@example.ch"};
  sender->sent.clear();
  // Called directly with the changed configuration, without going through the route.
  notifyLocalFeedback(cfg, Submission{.Message = "hi"}, *sender);
  ASSERT_EQ(sender->sent.size(), 1u);
  EXPECT_EQ(sender->sent[0].To, "ok@example.ch");
  EXPECT_EQ(logs.records("feedback: notify failed").size(), 1u);
}

// The visitor's answer depends on the stored submission, not on the mail. A failed recipient is
// logged and the loop goes on to the next.
TEST_F(FeedbackFixture, MailFailuresKeepTheAnswerAndNoRecipientsSendNothing) {
  LogCapture logs;
  sender->failTo = "team@example.ch";
  EXPECT_EQ(post(R"({"message":"hi"})").code, 204);
  EXPECT_EQ(sender->sent.size(), 2u);  // the next recipient still gets it
  auto warned = logs.records("feedback: notify failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].value("to", ""), "team@example.ch");

  sender->sent.clear();
  // A default configuration has no recipients, so the sender must not be called.
  config::Config none;
  notifyLocalFeedback(none, Submission{.Message = "hi"}, *sender);
  EXPECT_TRUE(sender->sent.empty());

  // Without an SMTP host the mail goes to the log.
  email::LogSender logging;
  config::Config one;
  one.FeedbackToEmails = {"team@example.ch"};
  notifyLocalFeedback(one, Submission{.Message = "hello log"}, logging);
  auto logged = logs.records("email: no SMTP configured, logging instead of sending -- not appropriate in production");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].value("to", ""), "team@example.ch");
  EXPECT_EQ(logged[0].value("subject", ""), "Movantra demo feedback");
}

TEST_F(FeedbackFixture, StorageFailureAnswers500WithoutMail) {
  // Without its table the insert fails. Storing comes before mailing, so no mail may go out for a
  // submission that was lost.
  ASSERT_TRUE(writer->exec("DROP TABLE feedback_submissions").has_value());
  LogCapture logs;
  auto w = post(R"({"message":"hi"})");
  EXPECT_EQ(w.code, 500);
  EXPECT_EQ(w.body, "internal server error\n");
  EXPECT_TRUE(sender->sent.empty());
  EXPECT_EQ(logs.records("feedback: insert submission").size(), 1u);
}

TEST_F(FeedbackFixture, CrossOriginAndTheEleventhSubmissionAreRefused) {
  // The Origin header does not match the Host that post adds, so the request is refused before
  // anything is stored.
  EXPECT_EQ(post(R"({"message":"x"})", {{"Origin", "https://evil.example"}}).code, 403);
  EXPECT_EQ(rows(), 0);
  // Ten submissions still pass after the refused one, so a cross-origin request does not use up
  // the allowance. The next one gets 429 and leaves the row count at ten.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(post(R"({"message":"x"})").code, 204) << i;
  EXPECT_EQ(post(R"({"message":"x"})").code, 429);
  EXPECT_EQ(rows(), 10);
}

// Days are accepted from 1 to 3650 and hours from 1 to 168; anything else yields zero, as a
// missing key does. The value 169 shows the difference: 169 days, but no valid number of hours.
TEST(Settings, BackupDurationsAcceptOnlyTheirRange) {
  TempDir dir;
  auto writer = *db::Open(dir.file("movantra.db"));
  settings::Store s(*writer, "default");
  struct Case {
    const char* value;
    Duration days, hours;
  } cases[] = {{"0", {}, {}},
               {"3651", {}, {}},
               {"abc", {}, {}},
               {"7", 7 * 24h, 7h},
               {"169", 169 * 24h, {}},
               {"168", 168 * 24h, 168h},
               {"3650", 3650 * 24h, {}}};
  for (auto c : cases) {
    // Replaces the row of the previous case, so each turn reads its own value under the same key.
    ASSERT_TRUE(writer->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'n', ?)",
                             std::string(c.value)));
    EXPECT_EQ(settingDaysDuration(s, "n"), c.days) << c.value;
    EXPECT_EQ(settingHoursDuration(s, "n"), c.hours) << c.value;
  }
  EXPECT_EQ(settingDaysDuration(s, "missing"), Duration::zero());
}

TEST(Loops, TickAndDemoResetPublishUntilCancelled) {
  LogCapture logs;
  auto bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  // Subscribed before the threads start, so that the first events find a listener.
  auto listener = bus->Subscribe(ctx, "tab");
  int calls = 0;
  std::thread tick(runTickLoop, ctx, bus, Duration(20ms));
  std::thread reset(runDemoResetLoop, ctx,
                    [&calls]() -> Result<void> {
                      // The first reset fails and later ones succeed. The loop must outlive the
                      // failure, since the reset event and the completion record can come only
                      // from a later turn.
                      if (++calls == 1) return fail("disk full");
                      return ok();
                    },
                    bus, Duration(30ms));
  bool sawTick = false, sawReset = false;
  // Stops as soon as both kinds of event were seen, in whichever order. With 200 turns of up to 50
  // ms the wait ends after about 10 seconds at the latest.
  for (int i = 0; i < 200 && !(sawTick && sawReset); ++i)
    if (auto ev = listener->popFor(50ms)) {
      sawTick |= ev->Type == "tick";
      sawReset |= ev->Type == "demo.reset";
    }
  // The loops run until the context is cancelled, so the joins would block without this. After
  // them the call counter and the log can be read without a race.
  ctx.cancel();
  tick.join();
  reset.join();
  EXPECT_TRUE(sawTick);
  EXPECT_TRUE(sawReset);
  EXPECT_EQ(logs.records("demo: reset failed").size(), 1u);
  EXPECT_FALSE(logs.records("demo: reset complete").empty());
}

// A null result means that no check was started. With no row in the settings the check is on; the
// stored value false turns it off.
TEST(UpdateCheck, OffWhenTheSettingSaysSo) {
  TempDir dir;
  auto writer = *db::Open(dir.file("movantra.db"));
  Context ctx = Context::WithCancel();
  config::Config cfg;
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  EXPECT_NE(startUpdateCheck(ctx, *writer, "0.2.0-rc5", cfg), nullptr);  // missing: on
  ASSERT_TRUE(writer->exec(
      "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false')"));
  EXPECT_EQ(startUpdateCheck(ctx, *writer, "0.2.0-rc5", cfg), nullptr);
  ctx.cancel();
}

// The assembled application with the update check pointed at a fake
// manifest: the cache fills, the page footer's button opens the dialog in
// the calling tab's stream.
TEST(Assembly, UpdateNotesReachTheTabThatAsks) {
  // Atomic because the handler runs on the server's side while the test reads the count.
  std::atomic<int> asked{0};
  movantra::testing::TestServer manifest([&](http::Request&, http::ResponseWriter& w) {
    ++asked;
    http::plainText(w, 200, R"({"version":"0.3.0","changelog":[{"version":"0.3.0","date":"2026-12-01","items":["Trips"]}]})");
  });
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:" + std::to_string(manifest.port()) + "/version.json";
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.2.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  ASSERT_TRUE(app->updates);
  // The check runs in the background, so the cache is polled for up to 300 times 10 ms, about 3
  // seconds.
  for (int i = 0; i < 300 && !app->updates->Get().Available; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app->updateCache->latestAvailable(), "0.3.0");
  // The manifest must have been fetched exactly once by the time the version is known.
  EXPECT_EQ(asked, 1);
  {
    movantra::testing::TestServer server(app->handler);
    movantra::live::testing::StreamClient stream(
        server.port(), movantra::live::testing::getRequest("/api/sse?datastar=" + movantra::live::testing::urlEncode(R"({"tabId":"T1"})")));
    ASSERT_TRUE(stream.waitFor("text/event-stream")) << stream.data();
    // The response headers can arrive before the tab is subscribed, and an event published in
    // between would be lost to it.
    ASSERT_TRUE(movantra::apptest::waitSubscribed(*app, "T1"));
    bool shown = false;
    // Asks again until the dialog appears, at most 50 times with 100 ms of waiting each. The 204
    // says only that the request was accepted; the content comes through the stream.
    for (int i = 0; i < 50 && !shown; ++i) {
      auto r = movantra::testing::fetch(server.port(), "POST", "/api/update-check/show",
                                        {{"Content-Type", "application/json"}}, R"({"tabId":"T1"})");
      ASSERT_EQ(r.status, 204);
      shown = stream.waitFor("update-notes-modal", 100ms);
    }
    EXPECT_TRUE(shown) << stream.data();
    EXPECT_TRUE(stream.waitFor("Trips"));
    ctx.cancel();
    stream.close();
    server.stop();
  }
  EXPECT_TRUE(app->close().has_value());
}

// The trip routes reach the trip log's own handlers: the openers check the
// trip and the car before anything is published.
TEST(Assembly, TripOpenersCheckTheCaller) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.2.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    movantra::testing::TestServer server(app->handler);
    struct Case {
      const char* path;
      int status;
      const char* body;
    };
    // The two texts show which check refused the call: the first three routes look up the trip,
    // the next two the car. A new place needs neither, so it is accepted.
    for (auto c : {Case{"/api/trips/none/map", 404, "Trip not found"}, Case{"/api/trips/none/edit", 404, "Trip not found"},
                   Case{"/api/trips/none/stop", 404, "Trip not found"}, Case{"/api/cars/none/trips/new", 404, "Not found"},
                   Case{"/api/cars/none/trips/start", 404, "Not found"}, Case{"/api/places/new", 204, ""}}) {
      auto r = movantra::testing::fetch(server.port(), "POST", c.path, {{"Content-Type", "application/json"}},
                                        R"({"tabId":"T1"})");
      EXPECT_EQ(r.status, c.status) << c.path;
      EXPECT_EQ(r.body, c.body) << c.path;
    }
    ctx.cancel();
    server.stop();
  }
  EXPECT_TRUE(app->close().has_value());
}

// Without options the assembly runs the program's own services: the seed
// flag fills the demo fleet and the public API knows its first-party key.
TEST(Assembly, RunsTheProgramsServicesWithoutOptions) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.Seed = true;
  // The test sends the same text in the header below.
  cfg.PublicAPIKey = "first-party-key";
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.2.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    // Opens a second, reading connection to the file while the application still has it open.
    auto r = *db::OpenReader(cfg.DBPath);
    // A failed query counts as 0 cars and so fails the test as well.
    EXPECT_GT(r->queryValue<int64_t>("SELECT COUNT(*) FROM cars").value_or(0), 0);
    (void)r->close();
  }
  {
    // The key lifts its holder to the first-party budget of the public API.
    movantra::testing::TestServer server(app->handler);
    auto r = movantra::testing::fetch(server.port(), "GET", "/public/catalog",
                                      {{std::string(features::publicapi::kFirstPartyHeader), "first-party-key"}});
    // The limit in the answer shows which budget the caller was given, without using that budget
    // up.
    EXPECT_EQ(r.headers.get("X-RateLimit-Limit"), "3000");
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
}

// The frame's capture sheet offers the profile's trip clients for a trip it
// records: the page's slot for them is filled by the program.
TEST(Assembly, TheCaptureSheetOffersTheProfilesTripClients) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  {
    auto w = *db::Open(cfg.DBPath);
    ASSERT_TRUE(
        w->exec("INSERT INTO cars (id, name, make, model, owner_profile_id, current_km) "
                "VALUES ('c1', 'Alltag', 'Make', 'Model', 'default', 1000)"));
    // One client for the default profile and one for another, so the page shows whether the list
    // is filtered by owner.
    ASSERT_TRUE(
        w->exec("INSERT INTO trip_clients (id, owner_profile_id, name) VALUES ('k1', 'default', 'Muster AG'), "
                "('k2', 'other', 'Fremd GmbH')"));
    ASSERT_TRUE(w->close());
  }
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.2.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    movantra::testing::TestServer server(app->handler);
    auto r = movantra::testing::fetch(server.port(), "GET", "/");
    EXPECT_EQ(r.status, 200);
    auto at = r.body.find("data-record-config");
    ASSERT_NE(at, std::string::npos);
    // Cuts from the attribute to the end of its tag, so that a name elsewhere on the page cannot
    // decide the checks.
    std::string config = r.body.substr(at, r.body.find('>', at) - at);
    EXPECT_NE(config.find("Muster AG"), std::string::npos) << config;
    EXPECT_EQ(config.find("Fremd GmbH"), std::string::npos) << "another profile's client";
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
}

// The assembled program's page sections, car tabs and menu entries, each at
// its position whatever the order its feature registered in, with the
// section's pages, title and menu item.
TEST(Assembly, HasEverySectionTabAndMenuEntryInItsPlace) {
  // Pins the complete navigation of the assembled program. The lists are compared in full and in
  // order, so a new section, tab or menu entry has to be added here at its place.
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.2.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  ASSERT_NE(app->sections, nullptr);
  // The expected values of one section; several paths are joined with a blank, as in "/
  // /uebersicht".
  struct Want {
    std::string view, paths, title, menu;
  };
  const Want sections[] = {
      {"uebersicht", "/ /uebersicht", "nav.uebersicht", "uebersicht"},
      {"fahrzeuge", "/fahrzeuge", "fahrzeuge.title", "fahrzeuge"},
      {"fahrzeug-detail", "/fahrzeug/{id}", "wizard.step.vehicle", "fahrzeuge"},
      {"vergleich", "/vergleich", "comparison.title", "vergleich"},
      {"auswertungen", "/auswertungen", "auswertungen.title", "auswertungen"},
      {"termine", "/termine", "termine.title", "termine"},
      {"dokumente", "/dokumente", "documents.title", "dokumente"},
  };
  const auto& got = app->sections->sections();
  // Must end the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(got.size(), std::size(sections));
  for (size_t i = 0; i < got.size(); ++i) {
    std::string paths;
    for (const auto& p : got[i].paths) paths += (paths.empty() ? "" : " ") + p;
    EXPECT_EQ(got[i].view, sections[i].view) << i;
    EXPECT_EQ(paths, sections[i].paths) << got[i].view;
    EXPECT_EQ(got[i].titleKey, sections[i].title) << got[i].view;
    EXPECT_EQ(got[i].menu, sections[i].menu) << got[i].view;
    // Asks the router for a concrete path and expects the registered pattern back. The pattern
    // with {id} is no real path, so /fahrzeug/x is asked in its place.
    EXPECT_EQ(app->routeOf("GET", got[i].paths.front() == "/fahrzeug/{id}" ? "/fahrzeug/x" : got[i].paths.front()),
              got[i].paths.front())
        << got[i].view;
  }
  EXPECT_EQ(app->sections->of("nirgends")->view, "uebersicht") << "an unknown view shows the overview";
  EXPECT_EQ(app->sections->carTabIDs(),
            (std::vector<std::string>{"overview", "journal", "energie", "fahrten", "wartung", "serviceheft", "batterie",
                                      "fixkosten", "dokumente", "werksdatenblatt"}));
  std::vector<std::string> menu;
  for (const auto& item : ui::NavItems(i18n::Localizer("de"))) menu.push_back(item.ID + " " + item.Href);
  // Sections and menu differ: the vehicle detail has no entry of its own and counts under
  // fahrzeuge, while the settings have an entry but no section.
  EXPECT_EQ(menu, (std::vector<std::string>{"uebersicht /", "fahrzeuge /fahrzeuge", "vergleich /vergleich",
                                            "auswertungen /auswertungen", "termine /termine", "dokumente /dokumente",
                                            "einstellungen /settings"}));
  std::vector<std::string> phoneBar;
  for (const auto& e : *ui::MenuEntries())
    if (e.PhoneTabBar) phoneBar.push_back(e.ID);
  EXPECT_EQ(phoneBar, (std::vector<std::string>{"uebersicht", "fahrzeuge", "termine"}))
      << "the others are links of the phone's more sheet";
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
}

// The close sequence: the mailer drains (given its 10 s), the replication
// detaches, then the pools close; the backup attaches only with a bucket
// and receives the checked settings.
TEST(Assembly, ClosesMailerThenBackupThenDatabase) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  {
    auto w = *db::Open(cfg.DBPath);
    settings::Store s(*w, "default");
    // The retention is one day past the accepted 3650 and the path style is in capitals, so both
    // must fall back to their defaults, checked below as 30 days and false.
    ASSERT_TRUE(w->exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'backup_bucket', 'b1'), "
                        "('default', 'backup_retention_days', '3651'), ('default', 'backup_force_path_style', 'TRUE'), "
                        "('default', 'update_check_enabled', 'false')"));
    ASSERT_TRUE(w->close());
  }
  // The mailer pauses an hour after each mail: the second one goes out only
  // when Close drains the queue.
  struct StepSender : email::Sender {
    // Points to the test's mutex, which the detach function locks as well, so mails and detaching
    // share one ordered list even if they come from different threads.
    std::mutex* mu;
    std::vector<std::string>* steps;
    Result<void> Send(const email::Message& m) override {
      std::lock_guard lock(*mu);
      steps->push_back("mail " + m.Subject);
      return ok();
    }
  };
  std::mutex stepsMu;
  std::vector<std::string> steps;
  BackupSettings seen;
  AppOptions opts;
  // Replaces the program's mailer and queues two mails at once, so that one is still waiting when
  // the application closes.
  opts.startMailer = [&](const Context&, std::shared_ptr<db::Pool>, const config::Config&, LocalURLFunc) {
    auto sender = std::make_shared<StepSender>();
    sender->mu = &stepsMu;
    sender->steps = &steps;
    auto m = email::NewMailer(sender, nullptr, {.MinInterval = std::chrono::hours(1)});
    (void)m->Send({.To = "a@example.ch", .Subject = "first"});
    (void)m->Send({.To = "a@example.ch", .Subject = "second"});
    return m;
  };
  opts.attachBackup = [&](const Context&, std::shared_ptr<db::Pool>, const std::string&,
                           const BackupSettings& b) -> Result<DetachFunc> {
    seen = b;
    // Holds references to the list and its mutex. Both are declared ahead of the application and
    // so are still there when close calls this.
    return DetachFunc([&steps, &stepsMu]() -> Result<void> {
      std::lock_guard lock(stepsMu);
      steps.push_back("detach");
      return ok();
    });
  };
  // Starts before setupApp because the record about the replication is written during the start.
  LogCapture logs;
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.2.0", cfg, opts);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  EXPECT_EQ(app->updates, nullptr);  // the setting turned the check off
  EXPECT_EQ(seen.Bucket, "b1");
  EXPECT_EQ(seen.Retention, std::chrono::hours(24 * 30));
  EXPECT_FALSE(seen.ForcePathStyle);
  EXPECT_EQ(logs.records("backup: replicating local database to S3").size(), 1u);
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  // Had the close not drained the queue, the second mail would be missing; had it detached first,
  // the order would differ.
  EXPECT_EQ(steps, (std::vector<std::string>{"mail first", "mail second", "detach"}));
  EXPECT_EQ(logs.records("database closed").size(), 1u);
}

// The way out of a writer conflict: the button's route ends the running
// replication and attaches it again in a new generation of this
// installation, under a new writer name; the replication of the new one is
// the one the close detaches.
TEST(Assembly, ANewGenerationReattachesTheReplication) {
  // The hook records the settings of each attach and the generation of each detach, so the test
  // sees the hand-over without a storage service.
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  {
    auto w = *db::Open(cfg.DBPath);
    ASSERT_TRUE(
        w->exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'backup_bucket', 'b1'), "
                "('default', 'update_check_enabled', 'false')"));
    ASSERT_TRUE(w->close());
  }
  std::mutex mu;
  std::vector<BackupSettings> attached;
  std::vector<std::string> detached;
  AppOptions opts;
  opts.attachBackup = [&](const Context&, std::shared_ptr<db::Pool>, const std::string&,
                          const BackupSettings& b) -> Result<DetachFunc> {
    // Released when the hook returns. The mutex is not recursive, so the old replication must not
    // be detached on this thread while the hook is still running.
    std::lock_guard lock(mu);
    attached.push_back(b);
    // The generation is captured by value because the settings are passed by reference, and the
    // detach runs long after this call has returned.
    return DetachFunc([&mu, &detached, generation = b.Generation]() -> Result<void> {
      std::lock_guard lock(mu);
      detached.push_back(generation);
      return ok();
    });
  };
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.2.0", cfg, opts);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  ASSERT_EQ(attached.size(), 1u);
  {
    movantra::testing::TestServer server(app->handler);
    auto r = movantra::testing::fetch(server.port(), "POST", "/api/backup/new-generation", {{"Accept-Language", "de"}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, i18n::Localizer("de").T("backup.new_generation.started") + "\n");
    ctx.cancel();
    server.stop();
  }
  // Checked before the two entries are used. The installation stays the same, while generation and
  // writer must both change.
  ASSERT_EQ(attached.size(), 2u);
  const BackupSettings &before = attached[0], &after = attached[1];
  EXPECT_EQ(after.Installation, before.Installation);
  EXPECT_TRUE(after.Generation.starts_with("gen-" + before.Installation + "-")) << after.Generation;
  EXPECT_NE(after.Generation, before.Generation);
  EXPECT_NE(after.Writer, before.Writer);
  EXPECT_EQ(detached, std::vector<std::string>{before.Generation}) << "the old one ends before the new one starts";
  EXPECT_TRUE(app->close().has_value());
  // Each generation is detached once, the old one by the route and the new one by the close.
  EXPECT_EQ(detached, (std::vector<std::string>{before.Generation, after.Generation}));
  // The new lineage is the database's: the next start writes the same generation.
  auto w = *db::Open(cfg.DBPath);
  // Reads the file after the application has closed it, so the value found is the one the next
  // start will read. It must be the last part of the generation's name.
  auto lineage = w->queryValue<std::string>(
      "SELECT value FROM settings WHERE profile_id = 'default' AND key = 'replica_lineage'");
  ASSERT_TRUE(lineage);
  EXPECT_EQ(after.Generation, "gen-" + before.Installation + "-" + *lineage);
  (void)w->close();
}

}  // namespace
}  // namespace movantra::app
