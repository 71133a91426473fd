/*
 * Runs a Mailer against a fake sender and a recorder on a fresh database, then checks both what
 * was delivered and which status rows were written. History rows go in straight through the
 * recorder, at times chosen relative to a fixed clock, so the cap windows can be tested at their
 * exact edges. Messages then pass from Send through the queue to the worker, and Close must come
 * before the results are read, because it waits for the worker to finish. Where timing matters,
 * the fake sender is held inside Send to pin the worker at a known point.
 */
#include "email/mailer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>

#include "db/db.hpp"
#include "db/open.hpp"
#include "support.hpp"

namespace movantra::email {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

// A sender that keeps what it was given, fails for chosen recipients and,
// when held, waits in Send until released.
struct FakeSender : Sender {
  // Guards the fields below while a worker runs. Tests set hold and failFor without it, so they do
  // that before the first message is sent.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Message> sent;
  std::string failFor;
  bool hold = false;
  // Counts entries into Send and never goes down, so waitEntered(1) stays true after that call has
  // returned.
  int inSend = 0;

  Result<void> Send(const Message& m) override {
    std::unique_lock lock(mu);
    // Counted before the wait below, so a test can learn that a message is in delivery while it is
    // still held.
    ++inSend;
    cv.notify_all();
    // Waiting gives up mu, which lets release and count in. With hold false the call passes
    // straight through.
    cv.wait(lock, [&] { return !hold; });
    // Decided after the hold and before the push, so a refused message never counts for waitSent
    // or count.
    if (m.To == failFor) return fail("550 mailbox unavailable");
    sent.push_back(m);
    cv.notify_all();
    return ok();
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock lock(mu);
    // The time limit turns a stuck worker into a failed assertion instead of a test that hangs.
    return cv.wait_for(lock, 20s, [&] { return inSend >= n; });
  }
  bool waitSent(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return sent.size() >= n; });
  }
  size_t count() {
    std::lock_guard lock(mu);
    return sent.size();
  }
};

// Gives each test its own directory, database, recorder and sender. TearDown runs after the test's
// local mailers are gone, and dir is declared first so that it is destroyed last, after the pool
// that uses its file.
class MailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Open(dir.file("movantra.db"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    pool = *opened;
    rec = std::make_shared<SQLRecorder>(pool);
  }
  void TearDown() override { (void)pool->close(); }

  // Writes history without passing through a mailer, so no cap applies to it. ASSERT_TRUE leaves
  // only this helper; the test runs on after a failure here.
  void row(const std::string& to, std::string_view status, Time at) {
    ASSERT_TRUE(rec->Record(to, "earlier", status, "", at).has_value());
  }
  // subject → status of the rows with that subject, in row order.
  std::map<std::string, std::vector<std::string>> statuses() {
    std::map<std::string, std::vector<std::string>> out;
    auto rows = pool->query("SELECT subject, status FROM sent_emails ORDER BY id");
    EXPECT_TRUE(rows.has_value());
    while (rows && *rows->next()) {
      std::string subject, status;
      (void)rows->scan(subject, status);
      out[subject].push_back(status);
    }
    return out;
  }
  // The clock reads the fixture's now through this, so a mailer must not outlive the test.
  std::shared_ptr<Mailer> mailer(MailerConfig cfg) { return NewMailer(sender, rec, cfg, [this] { return now; }); }

  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<SQLRecorder> rec;
  std::shared_ptr<FakeSender> sender = std::make_shared<FakeSender>();
  // Noon UTC on 3 March 2026; the created_at text expected further down follows from it.
  Time now = std::chrono::sys_days{std::chrono::March / 3 / 2026} + 12h;
};

TEST_F(MailerTest, DailyCapCountsOnlySentRowsIncludingOneExactly24HoursOld) {
  row("a@example.ch", kStatusSent, now - 24h);  // on the boundary: counts
  row("b@example.ch", kStatusSent, now - 1h);
  row("c@example.ch", kStatusFailed, now - 1h);
  row("d@example.ch", kStatusSent, now - 24h - 1us);  // just outside
  // Two rows count, the one exactly 24 hours old and the one an hour old, so a cap of 2 is already
  // reached.
  auto m = mailer({.DailyCap = 2});
  // Send succeeds even for a message that will be held back; the decision shows only in the row
  // and at the sender.
  ASSERT_TRUE(m->Send({.To = "new@example.ch", .Subject = "over"}).has_value());
  m->Close();
  EXPECT_EQ(sender->count(), 0u);
  EXPECT_EQ(statuses()["over"], std::vector<std::string>{"suppressed_daily"});

  // The failed row does not count: with the boundary row gone one more goes out.
  ASSERT_TRUE(pool->exec("DELETE FROM sent_emails WHERE recipient = 'a@example.ch'").has_value());
  // The new mailer has sent nothing itself, so its count comes from the table: one sent row is
  // left, and 1 is below 2.
  auto again = mailer({.DailyCap = 2});
  ASSERT_TRUE(again->Send({.To = "new@example.ch", .Subject = "fits"}).has_value());
  again->Close();
  EXPECT_EQ(statuses()["fits"], std::vector<std::string>{"sent"});
}

TEST_F(MailerTest, PerRecipientCapHoldsBackTheEleventhToOneAddress) {
  row("max@example.ch", kStatusSent, now - 1h);  // exactly an hour old: counts
  for (int i = 0; i < 9; ++i) row("max@example.ch", kStatusSent, now - 10min);
  row("max@example.ch", kStatusSent, now - 61min);       // outside the hour
  row("MAX@example.ch", kStatusSent, now - 1min);        // another address, case and all
  row("max@example.ch", kStatusSuppressedDaily, now);    // not sent: not counted
  // One row at exactly an hour plus nine at ten minutes make 10, which meets the hourly cap. All
  // twelve sent rows stay far below the daily cap, so it cannot be the cause.
  auto m = mailer({.DailyCap = 100, .PerRecipientHour = 10});
  ASSERT_TRUE(m->Send({.To = "max@example.ch", .Subject = "eleventh"}).has_value());
  ASSERT_TRUE(m->Send({.To = "eva@example.ch", .Subject = "other"}).has_value());
  // A message held by a cap of its own (a buyer's inquiry) passes this one.
  ASSERT_TRUE(m->Send({.To = "max@example.ch", .Subject = "inquiry", .OwnCap = true}).has_value());
  m->Close();
  auto s = statuses();
  EXPECT_EQ(s["eleventh"], std::vector<std::string>{"suppressed_recipient"});
  EXPECT_EQ(s["other"], std::vector<std::string>{"sent"});
  EXPECT_EQ(s["inquiry"], std::vector<std::string>{"sent"});
  // Stops the test before the indexing below if a message is missing. Reading sent without the
  // lock is fine once Close has returned.
  ASSERT_EQ(sender->count(), 2u);
  EXPECT_EQ(sender->sent[0].To, "eva@example.ch");
  EXPECT_EQ(sender->sent[1].To, "max@example.ch");
}

TEST_F(MailerTest, FailuresAreRecordedWithTheirTextAndSentRowsHaveNoError) {
  sender->failFor = "bad@example.ch";
  auto m = mailer({});
  ASSERT_TRUE(m->Send({.To = "bad@example.ch", .Subject = "f"}).has_value());
  // Sent after the failing one, so it also shows that the worker carries on after an error.
  ASSERT_TRUE(m->Send({.To = "ok@example.ch", .Subject = "s"}).has_value());
  m->Close();
  auto rows = pool->query("SELECT status, error, created_at FROM sent_emails ORDER BY id");
  ASSERT_TRUE(rows.has_value());
  // The optional keeps a NULL error apart from an empty text.
  std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> got;
  while (*rows->next()) {
    std::string status, at;
    std::optional<std::string> error;
    ASSERT_TRUE(rows->scan(status, error, at).has_value());
    got.emplace_back(status, error, at);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<0>(got[0]), "failed");
  EXPECT_EQ(std::get<1>(got[0]), "550 mailbox unavailable");
  EXPECT_EQ(std::get<0>(got[1]), "sent");
  EXPECT_EQ(std::get<1>(got[1]), std::nullopt);
  EXPECT_EQ(std::get<2>(got[1]), "2026-03-03 12:00:00.000000+00:00");
}

TEST_F(MailerTest, AFullQueueDropsTheThirdQuickSendAndTheWorkerRecordsIt) {
  sender->hold = true;
  auto m = mailer({.QueueSize = 1});
  EXPECT_EQ(m->config().QueueSize, 1);
  ASSERT_TRUE(m->Send({.To = "a@example.ch", .Subject = "first"}).has_value());
  // Without this wait the first message might still occupy the only queue place, and the second
  // would be dropped instead of the third.
  ASSERT_TRUE(sender->waitEntered(1));  // in delivery
  ASSERT_TRUE(m->Send({.To = "a@example.ch", .Subject = "second"}).has_value());  // queued
  ASSERT_TRUE(m->Send({.To = "a@example.ch", .Subject = "third"}).has_value());   // dropped
  // The caller's thread wrote nothing; the worker is still in the first send.
  EXPECT_TRUE(statuses().empty());
  sender->release();
  m->Close();
  auto s = statuses();
  EXPECT_EQ(s["first"], std::vector<std::string>{"sent"});
  EXPECT_EQ(s["second"], std::vector<std::string>{"sent"});
  EXPECT_EQ(s["third"], std::vector<std::string>{"suppressed_queue_full"});

  // Zero and negative sizes fall back to 256, and config reports the size in effect, not the one
  // passed in.
  EXPECT_EQ(NewMailer(sender, nullptr, {.QueueSize = 0})->config().QueueSize, 256);
  EXPECT_EQ(NewMailer(sender, nullptr, {.QueueSize = -3})->config().QueueSize, 256);
}

// The outcome reaches the caller with the status its row got: sent, failed,
// held back by a cap, dropped by a full queue.
TEST_F(MailerTest, SendReportsTheLoggedStatusToItsOutcome) {
  sender->failFor = "bad@example.ch";
  sender->hold = true;
  row("cap@example.ch", kStatusSent, now - 1min);
  // Declared before the mailer, so both outlive it and its callbacks.
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> got;
  auto note = [&](std::string subject) {
    // The subject is copied because the parameter ends when note returns; mu and got are reached
    // by reference.
    return [&, subject](std::string_view status) {
      std::lock_guard lock(mu);
      // Appends instead of assigning, so a status reported twice would fail the comparison.
      got[subject].emplace_back(status);
    };
  };
  auto m = mailer({.QueueSize = 3, .PerRecipientHour = 1});
  ASSERT_TRUE(m->Send({.To = "ok@example.ch", .Subject = "ok"}, note("ok")).has_value());
  ASSERT_TRUE(sender->waitEntered(1));
  ASSERT_TRUE(m->Send({.To = "bad@example.ch", .Subject = "bad"}, note("bad")).has_value());
  ASSERT_TRUE(m->Send({.To = "cap@example.ch", .Subject = "cap"}, note("cap")).has_value());
  // Sent without an outcome callback; it fills a queue place and must not appear in got.
  ASSERT_TRUE(m->Send({.To = "x@example.ch", .Subject = "plain"}).has_value());
  ASSERT_TRUE(m->Send({.To = "x@example.ch", .Subject = "full"}, note("full")).has_value());
  sender->release();
  m->Close();
  std::lock_guard lock(mu);
  EXPECT_EQ(got, (std::map<std::string, std::vector<std::string>>{
                     {"ok", {"sent"}}, {"bad", {"failed"}}, {"cap", {"suppressed_recipient"}},
                     {"full", {"suppressed_queue_full"}}}));
}

TEST_F(MailerTest, CloseDrainsWithoutThePauseAndASecondCloseReturnsAtOnce) {
  sender->hold = true;
  // An hour is far beyond the 10 seconds allowed below, so a pause that was not cut short cannot
  // go unnoticed.
  auto m = mailer({.MinInterval = 1h});
  ASSERT_TRUE(m->Send({.To = "a@example.ch", .Subject = "first"}).has_value());
  ASSERT_TRUE(sender->waitEntered(1));
  ASSERT_TRUE(m->Send({.To = "b@example.ch", .Subject = "queued"}).has_value());
  sender->release();
  // Makes sure the first delivery is over before Close is called, so the pause after it is what
  // Close has to end.
  ASSERT_TRUE(sender->waitSent(1));
  // The worker now pauses for an hour; Close cuts the pause short and the
  // queued message still goes out.
  auto started = std::chrono::steady_clock::now();
  m->Close();
  EXPECT_EQ(sender->count(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  m->Close();  // finished already: returns at once
  // After Close, Send still returns success, but the message is neither delivered nor recorded.
  ASSERT_TRUE(m->Send({.To = "c@example.ch", .Subject = "late"}).has_value());
  m->Close();
  EXPECT_EQ(sender->count(), 2u);
  auto s = statuses();
  // Uses count because indexing the map would create the entry whose absence is being checked.
  EXPECT_EQ(s.count("late"), 0u);
  EXPECT_EQ(s["queued"], std::vector<std::string>{"sent"});
}

TEST_F(MailerTest, WithoutARecorderEverythingIsSentAndNothingWritten) {
  // Either cap of 1 would stop the second of the three messages, but without a recorder there are
  // no rows to count.
  auto m = NewMailer(sender, nullptr, {.DailyCap = 1, .PerRecipientHour = 1});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m->Send({.To = "a@example.ch", .Subject = "x"}).has_value());
  m->Close();
  EXPECT_EQ(sender->count(), 3u);
  EXPECT_TRUE(statuses().empty());
}

TEST_F(MailerTest, PruneDeletesRowsBeforeTheTime) {
  row("a@example.ch", kStatusSent, now - 91 * 24h);
  row("a@example.ch", kStatusSent, now - 90 * 24h);
  row("a@example.ch", kStatusFailed, now - 1h);
  // The limit is exclusive: the row exactly 90 days old stays, the one of 91 days goes, so one is
  // deleted and two remain.
  auto n = rec->PruneBefore(now - 90 * 24h);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(*pool->queryValue<int64_t>("SELECT COUNT(*) FROM sent_emails"), 2);
}

}  // namespace
}  // namespace movantra::email
