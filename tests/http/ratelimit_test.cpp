/*
 * Tests a rate limiter that counts requests per key in fixed windows and weighs the previous
 * window into the current one. Limited wraps a trivial handler in the limiter and supplies its
 * clock, so a test moves time by assigning now and sends requests through hit(). Starting from a
 * whole minute makes the window edges, and with them the expected headers, predictable.
 */
#include "http/ratelimit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testclient.hpp"

namespace movantra::http {
namespace {

using movantra::testing::makeRequest;
using movantra::testing::Recorder;
using namespace std::chrono_literals;

// A limiter on a clock the test moves.
struct Limited {
  // A plain field without a lock: change it only while no other thread is calling hit().
  Clock::time_point now;
  Handler h;
  // The clock lambda keeps this, so a Limited must stay where it was built; a copy's handler would
  // still read the first object's time.
  Limited(int limit, Duration window, KeyFunc key, Clock::time_point start) : now(start) {
    h = LimitBy(limit, window, std::move(key), {.now = [this] { return now; }})(
        [](Request&, ResponseWriter& w) { w.write("ok"); });
  }
  // The budget lives in h and carries over between calls, while each call gets its own Recorder.
  Recorder hit(const std::string& remote = "192.0.2.1:4000") {
    auto req = makeRequest("POST", "/mcp");
    req.remoteAddr = remote;
    Recorder w;
    h(req, w);
    return w;
  }
};

// A whole minute since the epoch.
const Clock::time_point kMinute = Clock::time_point(std::chrono::seconds(1797328800));

// Starting 5 s into the minute, 60 requests at 500 ms steps bring the clock to 35 s, still inside
// the window. Reset names the window's end, kMinute plus 60.
TEST(RateLimit, SixtyFirstRequestInOneMinuteIsRefused) {
  Limited l(60, 1min, KeyByRemoteIP, kMinute + 5s);
  for (int i = 1; i <= 60; ++i) {
    auto w = l.hit();
    ASSERT_EQ(w.code, 200) << i;
    EXPECT_EQ(w.headers.get("X-RateLimit-Limit"), "60");
    EXPECT_EQ(w.headers.get("X-RateLimit-Remaining"), std::to_string(60 - i));
    EXPECT_EQ(w.headers.get("X-RateLimit-Reset"), "1797328860");
    l.now += 500ms;
  }
  auto refused = l.hit();
  EXPECT_EQ(refused.code, 429);
  EXPECT_EQ(refused.body, "Too Many Requests\n");
  // Retry-After gives the full window length, not the 25 s left.
  EXPECT_EQ(refused.headers.get("Retry-After"), "60");
  EXPECT_LE(std::stoi(refused.headers.get("X-RateLimit-Remaining")), 0);
  // another address has its own budget
  EXPECT_EQ(l.hit("192.0.2.2:4000").code, 200);
}

TEST(RateLimit, PreviousWindowWeighsEarlyInTheNextOne) {
  Limited l(60, 1min, KeyByRemoteIP, kMinute);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(l.hit().code, 200);
  l.now = kMinute + 1min + 15s;  // rate = 60 * 45/60 = 45
  auto w = l.hit();
  EXPECT_EQ(w.code, 200);
  // The weighted 45 plus this request makes 46, leaving 14 of 60.
  EXPECT_EQ(w.headers.get("X-RateLimit-Remaining"), "14");
  // two windows later nothing weighs any more
  l.now = kMinute + 3min;
  EXPECT_EQ(l.hit().headers.get("X-RateLimit-Remaining"), "59");
}

// IPv6 addresses are cut to their first 64 bits, since one customer usually holds that whole
// range; "::1" thus becomes "::". Text that isn't an address serves as its own key.
TEST(RateLimit, KeysGroupIPv6By64AndNeverIPv4) {
  struct Case {
    std::string remote, key;
  } cases[] = {
      {"192.0.2.7:5555", "192.0.2.7"},
      {"203.0.113.7", "203.0.113.7"},
      {"[2001:db8:1:2:aaaa::1]:443", "2001:db8:1:2::"},
      {"2001:db8:1:2:bbbb::9", "2001:db8:1:2::"},
      {"[::1]:8080", "::"},
      {"not-an-address", "not-an-address"},
  };
  for (const auto& c : cases) {
    auto req = makeRequest("GET", "/");
    req.remoteAddr = c.remote;
    EXPECT_EQ(KeyByRemoteIP(req).value(), c.key) << c.remote;
  }

  Limited l(2, 1min, KeyByRemoteIP, kMinute);
  EXPECT_EQ(l.hit("[2001:db8:1:2::1]:1").code, 200);
  EXPECT_EQ(l.hit("[2001:db8:1:2::2]:1").code, 200);
  EXPECT_EQ(l.hit("[2001:db8:1:2::3]:1").code, 429);
  EXPECT_EQ(l.hit("[2001:db8:1:3::1]:1").code, 200);

  // A constant key puts different addresses on one budget, so the third caller is refused.
  Limited shared(2, 1min, KeyConstant("first-party"), kMinute);
  EXPECT_EQ(shared.hit("192.0.2.1:1").code, 200);
  EXPECT_EQ(shared.hit("198.51.100.1:1").code, 200);
  EXPECT_EQ(shared.hit("203.0.113.1:1").code, 429);
}

TEST(RateLimit, ClockSetBackKeepsCountingInTheLatestWindow) {
  Limited l(5, 1min, KeyByRemoteIP, kMinute + 10s);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(l.hit().code, 200);
  l.now -= 10min;
  // The three earlier requests still count after the jump back: this is the fourth of 5, leaving
  // 1.
  EXPECT_EQ(l.hit().headers.get("X-RateLimit-Remaining"), "1");
  EXPECT_EQ(l.hit().code, 200);
  EXPECT_EQ(l.hit().code, 429);
}

// 200 requests compete for 50 slots while the clock stands still. If checking and counting were
// separate steps, two threads could both take the last slot and more than 50 would pass.
TEST(RateLimit, ConcurrentRequestsNeverShareTheLastSlot) {
  Limited l(50, 1min, KeyByRemoteIP, kMinute);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (l.hit().code == 200) ++passed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed, 50);
}

// A key function that fails stops the request with 428 and its own message; the handler's "ok"
// must not appear.
TEST(RateLimit, FailingKeyAnswers428) {
  Limited l(5, 1min, [](const Request&) -> Result<std::string> { return fail("no key"); }, kMinute);
  auto w = l.hit();
  EXPECT_EQ(w.code, 428);
  EXPECT_EQ(w.body, "no key\n");
}

}  // namespace
}  // namespace movantra::http
