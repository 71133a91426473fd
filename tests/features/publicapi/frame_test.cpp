// The frame: the first-party key, the read limiter that picks the budget
// by it, and the locale of an answer.
#include "features/publicapi/frame.hpp"

#include <gtest/gtest.h>

#include "http/routematcher.hpp"
#include "testclient.hpp"

namespace movantra::features::publicapi {
namespace {

using movantra::testing::makeRequest;
using movantra::testing::Recorder;

// An absent key leaves the header off the request, while an empty string still calls set, so a
// test can tell "not sent" from "sent empty".
http::Request withKey(std::optional<std::string> key) {
  auto req = makeRequest("GET", "/catalog");
  if (key) req.headers.set(kFirstPartyHeader, *key);
  return req;
}

TEST(PublicFirstParty, OnlyTheWholeKeyCounts) {
  EXPECT_FALSE(isFirstParty(withKey(""), ""));
  EXPECT_FALSE(isFirstParty(withKey("anything"), ""));

  const std::string key = "k3y-0f-the-site";
  struct Case {
    std::optional<std::string> sent;
    bool firstParty;
  };
  // The near misses differ from the key in one way at a time: the case of the last letter, the
  // case of the first, one character more, one character less. A comparison that ignores case or
  // stops at the shorter length would let one of them through.
  for (const auto& [sent, want] : {Case{"k3y-0f-the-site", true}, Case{"k3y-0f-the-sitE", false},
                                   Case{"K3y-0f-the-site", false}, Case{"k3y-0f-the-site!", false},
                                   Case{"k3y-0f-the-sit", false}, Case{"", false}, Case{std::nullopt, false}})
    EXPECT_EQ(isFirstParty(withKey(sent), key), want) << sent.value_or("<none>");
  EXPECT_FALSE(isFirstParty(withKey("k3y-0f-the-site"), "")) << "an empty key switches it off";
}

// A router with the limiter in front of one plain route. The limiter is built once in the
// constructor, so successive get calls on the same object draw on the same budgets.
struct Limited {
  http::Handler h;
  explicit Limited(std::string firstPartyKey = "") {
    auto r = std::make_shared<http::Router>();
    r->use(publicReadLimiter(std::move(firstPartyKey)));
    r->get("/catalog", [](http::Request&, http::ResponseWriter& w) { http::plainText(w, 200, "ok"); });
    h = r->handler();
  }
  Recorder get(const std::string& remote, std::optional<std::string> key = std::nullopt) {
    auto req = withKey(std::move(key));
    req.remoteAddr = remote;
    Recorder w;
    h(req, w);
    return w;
  }
};

TEST(PublicReadLimiter, PerAddressBudgetSharedBySixtyFourBitNetworks) {
  Limited api;
  // Two addresses in 2001:db8:77:1::/64 take turns, so 120 rounds make 240 requests and use up the
  // budget the network shares. Counted per full address, each would have spent just half.
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(api.get("[2001:db8:77:1::1]:4000").code, 200) << i;
    ASSERT_EQ(api.get("[2001:db8:77:1:ffff::9]:4001").code, 200) << i;
  }
  // The 241st request comes from a third address of the network that has sent nothing so far, and
  // is still refused.
  auto shed = api.get("[2001:db8:77:1::2]:4002");
  EXPECT_EQ(shed.code, 429);
  EXPECT_EQ(shed.headers.get("Retry-After"), "60");
  EXPECT_EQ(shed.headers.get("X-RateLimit-Limit"), "240");
  EXPECT_EQ(api.get("[2001:db8:77:2::1]:4000").code, 200) << "another /64";
  EXPECT_EQ(api.get("198.51.100.77:1").code, 200);
}

TEST(PublicReadLimiter, TheKeyLiftsItsHolderToTheSharedBudget) {
  Limited api("first-party-key");
  for (int i = 0; i < 240; ++i) ASSERT_EQ(api.get("203.0.113.50:1").code, 200) << i;
  EXPECT_EQ(api.get("203.0.113.50:1").code, 429);
  // A wrong key counts as no key, so the request falls back to the budget of its address, which
  // the loop has emptied.
  EXPECT_EQ(api.get("203.0.113.50:1", "first-party-kez").code, 429) << "a key one character off";
  // The address is the one just refused. The right key moves the request to the other budget, so
  // the spent one no longer matters.
  auto lifted = api.get("203.0.113.50:1", "first-party-key");
  EXPECT_EQ(lifted.code, 200);
  EXPECT_EQ(lifted.headers.get("X-RateLimit-Limit"), "3000");
  EXPECT_EQ(api.get("203.0.113.51:1", "first-party-key").headers.get("X-RateLimit-Remaining"), "2998")
      << "one budget for every first-party caller";
}

TEST(PublicLocale, LangExactlyElseTheHeaderElseGerman) {
  struct Case {
    std::string query, acceptLanguage, want;
  };
  // "FR" and "fr-CH" are no exact match, so the header decides, and without a header the answer is
  // German. When lang is given twice the first value counts.
  for (const auto& c : {Case{"lang=fr", "", "fr"}, Case{"lang=it", "fr", "it"}, Case{"lang=FR", "", "de"},
                        Case{"lang=FR", "en-GB,en;q=0.8", "en"}, Case{"lang=fr-CH", "it", "it"},
                        Case{"", "", "de"}, Case{"lang=fr&lang=en", "", "fr"}}) {
    auto req = makeRequest("GET", "/datasheet?" + c.query);
    if (!c.acceptLanguage.empty()) req.headers.set("Accept-Language", c.acceptLanguage);
    EXPECT_EQ(publicLocaleCtx(req).locale(), c.want) << c.query << " / " << c.acceptLanguage;
    // Asked after publicLocaleCtx on the same request, so code that goes through i18n must get the
    // locale just chosen.
    EXPECT_EQ(i18n::FromCtx(req).locale(), c.want);
    EXPECT_EQ(publicPrefersFR(req), c.want == "fr");
  }
}

}  // namespace
}  // namespace movantra::features::publicapi
