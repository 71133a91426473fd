/*
 * Checks three small building blocks of sign-in without a database: identifiers that sort by time,
 * the sliding-window limiter for failed attempts, and reading and writing cookies. Time is passed
 * in or read from a local variable, so no test has to wait.
 */
#include <gtest/gtest.h>

#include <set>

#include "auth/cookies.hpp"
#include "auth/limiter.hpp"
#include "auth/ulid.hpp"

namespace movantra::auth {
namespace {

using namespace std::chrono_literals;

TEST(ULID, FormAndOrder) {
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
  auto a = newULID(t);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 26u);
  // The alphabet leaves out the letters I, L, O and U.
  EXPECT_EQ(a->find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
  // 1700000000000 ms is 01HF7YAT00 in the time part.
  EXPECT_EQ(a->substr(0, 10), "01HF7YAT00");
  // The time part leads the text, so one millisecond later already sorts higher.
  EXPECT_LT(*a, *newULID(t + 1ms));
  std::set<std::string> seen;
  // With the same time the first ten characters are equal, so the other sixteen must tell the
  // hundred values apart.
  for (int i = 0; i < 100; ++i) seen.insert(*newULID(t));
  EXPECT_EQ(seen.size(), 100u);
}

TEST(FailureLimiter, CountsFailuresInWindow) {
  auto now = std::chrono::steady_clock::time_point(1000s);
  FailureLimiter lim(3, 60s, [&] { return now; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(lim.allowed("p"));
    lim.recordFailure("p");
    now += 1s;
  }
  std::chrono::seconds wait{};
  EXPECT_FALSE(lim.allowed("p", &wait));
  // Failures were recorded at 1000, 1001 and 1002 s and it is now 1003 s. The oldest leaves the
  // window at 1060 s, hence 57.
  EXPECT_EQ(wait, 57s);
  EXPECT_TRUE(lim.allowed("q"));  // other keys keep their own budget
  now += 57s;                      // the first failure leaves the window
  EXPECT_TRUE(lim.allowed("p"));
  lim.recordFailure("p");
  // At 1060 s the failures from 1001 and 1002 s still count, so a single new one fills the budget
  // of three again.
  EXPECT_FALSE(lim.allowed("p"));
  lim.reset("p");
  EXPECT_TRUE(lim.allowed("p"));
}

class Capture : public http::ResponseWriter {
 public:
  http::Headers h;
  http::Headers& header() override { return h; }
  void writeHeader(int s) override { status_ = s; }
  std::size_t write(std::string_view d) override { return d.size(); }
  void flush() override {}
  int status() const override { return status_; }
  int status_ = 0;
};

TEST(Cookies, ReadFirstAndWrite) {
  http::Request req;
  req.headers.add("Cookie", "a=1; session=first; profile_id=\"p1\"");
  req.headers.add("Cookie", "session=second");
  EXPECT_EQ(requestCookie(req, "session"), "first");
  EXPECT_EQ(requestCookie(req, "profile_id"), "p1");
  // A name has to match as a whole; the beginning of "session" is not enough.
  EXPECT_EQ(requestCookie(req, "sess"), std::nullopt);
  Capture w;
  EXPECT_TRUE(addCookie(w, "session", "abc=", 2592000));
  EXPECT_TRUE(addCookie(w, "session", "", 0));
  // A semicolon in the value would start a new cookie attribute. The call reports failure and adds
  // no header, which is why only two are found below.
  EXPECT_FALSE(addCookie(w, "profile_id", "x; Domain=evil", 10));
  auto set = w.h.values("Set-Cookie");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0], "session=abc=; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
  EXPECT_EQ(set[1], "session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace movantra::auth
