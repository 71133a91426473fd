/*
 * Runs the restart handshake, the database lock, the process and config lookups and the tray
 * against the live system: real environment variables, a forked child, lock files and threads.
 * Much of the behaviour shows only in the log, so two helper types replace the process-wide
 * default log handler and put a plain one back when they go out of scope. The environment and the
 * log handler are shared by the whole process, so these tests must not run side by side in
 * threads.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "log/log.hpp"
#include "platform/os.hpp"
#include "platform/selfrestart.hpp"
#include "platform/tray.hpp"
#include "support.hpp"

namespace movantra::platform {
namespace {

// Keeps the log lines written while it lives. The handler holds `this`, so the object must stay
// where it is and outlive any logging by other threads. The destructor installs a new Info
// handler; it does not bring back the one that was set before.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    log::setDefault(log::makeHandler(log::Format::Text, log::Level::Debug,
                                     [this](std::string_view l) { lines.emplace_back(l); }));
  }
  ~LogCapture() { log::setDefault(log::makeHandler(log::Format::Text, log::Level::Info)); }
};

TEST(AwaitPredecessor, IgnoresValuesThatAreNoProcessId) {
  for (const char* v : {"abc", "0", "-5"}) {
    LogCapture cap;
    ::setenv(kAwaitPidEnv, v, 1);
    EXPECT_FALSE(AwaitPredecessor().has_value()) << v;
    // A rejected value is removed as well, otherwise processes started later would inherit it.
    EXPECT_EQ(std::getenv(kAwaitPidEnv), nullptr) << "variable removed for " << v;
    EXPECT_TRUE(cap.lines.empty()) << v;
  }
  ::unsetenv(kAwaitPidEnv);
  EXPECT_FALSE(AwaitPredecessor().has_value());
}

TEST(AwaitPredecessor, WaitsUntilTheProcessExits) {
  constexpr auto kChildLives = std::chrono::milliseconds(350);
  // Taken before the fork: a time taken after it could lie behind the child's start, and the
  // measured span could then fall short of 350 ms.
  auto forked = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    usleep(350 * 1000);
    // _exit skips the exit handlers and stream flushing that the child would otherwise run on its
    // copy of the test process.
    _exit(0);
  }
  // Reap the child when it exits so it does not linger as a zombie.
  std::thread reaper([child] { waitpid(child, nullptr, 0); });
  LogCapture cap;
  ::setenv(kAwaitPidEnv, std::to_string(child).c_str(), 1);
  auto waited = AwaitPredecessor({std::chrono::milliseconds(100), std::chrono::seconds(5)});
  // The wait counts polls, not the clock: on a busy machine a poll's sleep
  // runs late, so only the clock shows that it waited for the exit.
  auto returned = std::chrono::steady_clock::now();
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable ends the whole program.
  reaper.join();
  ASSERT_TRUE(waited);
  EXPECT_GE(returned - forked, kChildLives) << "the wait ended before the process exited";
  EXPECT_LT(*waited, std::chrono::seconds(5)) << "the wait ended with the process, not with the timeout";
  // The count is in nanoseconds, so 100'000'000 is one 100 ms poll.
  EXPECT_EQ(waited->count() % 100'000'000, 0) << "waited is a whole number of polls";
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_NE(cap.lines[1].find("msg=\"restart: predecessor exited; continuing startup\""), std::string::npos);
}

// Waits for the test's own process, which cannot exit meanwhile, so only the 50 ms limit ends the
// wait. A timeout still returns a value; the warning in the second log line is what tells it from
// a real exit.
TEST(AwaitPredecessor, GivesUpAfterTheTimeout) {
  LogCapture cap;
  ::setenv(kAwaitPidEnv, std::to_string(getpid()).c_str(), 1);
  auto waited = AwaitPredecessor({std::chrono::milliseconds(10), std::chrono::milliseconds(50)});
  ASSERT_TRUE(waited);
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_NE(cap.lines[1].find("level=WARN msg=\"restart: predecessor still alive after timeout; continuing anyway\""),
            std::string::npos);
}

TEST(FileLock, OnlyOneHolderAndSuccessorWaits) {
  movantra::testing::TempDir dir;
  std::string db = dir.file("sub/movantra.db");
  auto first = FileLock::tryAcquire(db + ".lock");
  ASSERT_TRUE(first);
  // flock locks belong to the open file, so a second open in this process
  // conflicts just as another process would.
  auto second = FileLock::tryAcquire(db + ".lock");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is("locked"));
  // Assigning an empty FileLock gives up the first lock after 150 ms, while holdDatabaseLock is
  // waiting on the main thread.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    *first = FileLock();
  });
  auto start = std::chrono::steady_clock::now();
  FileLock mine = holdDatabaseLock(db, /*successor=*/true);
  release.join();
  EXPECT_TRUE(mine.held());
  // The clock starts after the releasing thread, so part of its 150 ms may already be over; the
  // bound of 100 ms leaves room for that.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  FileLock other = holdDatabaseLock(db, /*successor=*/false);
  EXPECT_FALSE(other.held()) << "a plain start runs on without the lock";
}

TEST(Process, AliveAndConfigDir) {
  EXPECT_TRUE(processAlive(getpid()));
  // To kill() zero and negative numbers mean process groups, so they must not pass as a living
  // process.
  EXPECT_FALSE(processAlive(0));
  EXPECT_FALSE(processAlive(-5));
  auto env = [](std::map<std::string, std::string> m) -> EnvLookup {
    // The map is captured by value because the lookup outlives the argument it was built from.
    return [m](std::string_view n) -> std::optional<std::string> {
      auto it = m.find(std::string(n));
      if (it == m.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(userConfigDir(env({{"HOME", "/h"}})), "/h/.config");
  EXPECT_EQ(userConfigDir(env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}})), "/x");
  EXPECT_EQ(userConfigDir(env({})), std::nullopt);
}

TEST(Tray, InfoTextAndMenu) {
  TrayOptions o;
  o.url = "http://localhost:8080";
  o.version = "0.2.0-rc5";
  std::map<std::string, std::string> de = {{"tray.running_at", "Web-App läuft unter:"},
                                           {"tray.update_available", "Update verfügbar: v"}};
  // at() throws for an unknown key, so asking for a text other than these two fails the test.
  o.text = [de](std::string_view k) { return de.at(std::string(k)); };
  EXPECT_EQ(trayInfoText(o), "Movantra\nVersion: 0.2.0-rc5\n\nWeb-App läuft unter:\nhttp://localhost:8080");
  o.latestUpdate = [] { return std::optional<std::string>("0.3.0"); };
  EXPECT_EQ(trayInfoText(o),
            "Movantra\nVersion: 0.2.0-rc5\n\nWeb-App läuft unter:\nhttp://localhost:8080\n\nUpdate verfügbar: v0.3.0");
  auto menu = trayMenu(o.url);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].title, "tray.open");
  EXPECT_EQ(menu[2].id, "");
  EXPECT_EQ(trayTooltip(o.url), "Movantra \xC2\xB7 http://localhost:8080");
}

// Counts the tray's start lines, logged once it has reset its quit flag: a
// quit before that would be taken back by the start.
struct TrayStarts {
  std::mutex mu;
  std::condition_variable cv;
  int starts = 0;
  // The handler runs on whichever thread logs, here the tray's, so the count changes under the
  // mutex that waitFor holds while checking it.
  TrayStarts() {
    log::setDefault(log::makeHandler(log::Format::Text, log::Level::Info, [this](std::string_view l) {
      if (l.find("tray: no notification area") == std::string_view::npos) return;
      std::lock_guard lock(mu);
      ++starts;
      cv.notify_all();
    }));
  }
  ~TrayStarts() { log::setDefault(log::makeHandler(log::Format::Text, log::Level::Info)); }
  // The count is never reset: a second run is awaited with n = 2. A start logged before the call
  // is seen at once, and false means that 30 seconds went by.
  bool waitFor(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return starts >= n; });
  }
};

TEST(Tray, QuitTwiceExitsOnceAndContextEndsIt) {
  TrayStarts started;
  Context app = Context::WithCancel();
  int exits = 0;
  TrayOptions o;
  o.onExit = [&] { ++exits; };
  std::thread t([&] { StartTray(app, o); });
  // If no start is seen, the thread still has to be stopped and joined, because FAIL returns from
  // the test.
  if (!started.waitFor(1)) {
    quitTray();
    t.join();
    FAIL() << "the tray did not start";
  }
  quitTray();
  quitTray();
  t.join();
  // A plain int is enough for exits, since it is read only after join.
  EXPECT_EQ(exits, 1);

  std::thread t2([&] { StartTray(app, o); });
  // EXPECT rather than ASSERT, so that a failure still reaches cancel and join below.
  EXPECT_TRUE(started.waitFor(2));
  app.cancel();
  t2.join();
  EXPECT_EQ(exits, 2);
}

}  // namespace
}  // namespace movantra::platform
