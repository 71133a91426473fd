/*
 * Drives RouteDistanceKm against a FakeRouteService on loopback and compares the request that
 * arrives, the kilometres read from the answer and the error text of each failure. A test sets the
 * answer first, then makes the call, then looks at what the fake has recorded. That record also
 * shows when a request was refused before anything was sent. The last test checks the address rule
 * by itself, without opening a connection.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "fake_route_service.hpp"
#include "roaddistance/roaddistance.hpp"
#include "support.hpp"

namespace movantra::roaddistance {
namespace {

using testing::FakeRouteService;

// The pairs hold latitude first, while the request path puts longitude first: {47.5, 8.5} must
// arrive as 8.500000,47.500000.
const std::vector<model::LatLng> kTwo = {{47.5, 8.5}, {47.25, 8.75}};

TEST(Routing, ConfigurationErrorsSendNothing) {
  FakeRouteService fake;
  // A base URL of blanks switches the provider off, but a missing key does not, since a service
  // may need none.
  EXPECT_FALSE(New(" \t ", "k").Enabled());
  EXPECT_TRUE(New(fake.base(), "").Enabled());
  struct Case {
    std::string base;
    std::vector<model::LatLng> points;
    std::string error;
  };
  // The second and third cases have a working base URL, so only the point count stops them.
  // Nothing may reach the fake in either.
  const Case cases[] = {
      {"   ", kTwo, "routing: provider not configured"},
      {fake.base(), {{47.5, 8.5}}, "routing: need at least two points, got 1"},
      {fake.base(), {}, "routing: need at least two points, got 0"},
      {"ftp://127.0.0.1/osrm", kTwo, "routing: invalid base URL \"ftp://127.0.0.1/osrm\""},
      {"not a url", kTwo, "routing: invalid base URL \"not a url\""},
  };
  for (const auto& c : cases) {
    auto r = New(c.base, "k").RouteDistanceKm(Context::Background(), c.points);
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_TRUE(fake.seen().empty());
}

TEST(Routing, RequestFormAndKey) {
  FakeRouteService fake;
  fake.answer(200, R"({"code":"Ok","routes":[{"distance":12345.6},{"distance":1}],"waypoints":[]})");
  // Blanks around the base URL and its trailing slashes are dropped, but the /osrm path stays. The
  // distance is in metres, so 12345.6 becomes 12.3456, and the second route is ignored.
  auto r = New(" " + fake.base() + "/osrm/// ", "").RouteDistanceKm(Context::Background(), kTwo);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_DOUBLE_EQ(*r, 12.3456);
  r = New(fake.base(), "  secret-1 ").RouteDistanceKm(Context::Background(), kTwo);
  ASSERT_TRUE(r) << r.error().message;

  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/osrm/route/v1/driving/8.500000,47.500000;8.750000,47.250000?overview=false");
  // Without a key the header must be absent, not merely empty, which is why the fake records its
  // presence separately.
  EXPECT_FALSE(seen[0].hasAuthorization);
  EXPECT_EQ(seen[1].target, "/route/v1/driving/8.500000,47.500000;8.750000,47.250000?overview=false");
  EXPECT_EQ(seen[1].authorization, "Bearer secret-1");
}

TEST(Routing, AnswersThatFail) {
  FakeRouteService fake;
  // One MiB of padding makes the last case below fail on size alone: its JSON is well formed and
  // holds a usable route.
  const std::string pad(1 << 20, 'x');
  struct Case {
    int status;
    std::string body, location, error;  // error: the message, or its start ending in "*"
  };
  const Case cases[] = {
      {301, "", "/route/v1/driving/elsewhere", "routing: status 301"},
      {302, "", fake.base() + "/other", "routing: status 302"},
      {502, "bad gateway", "", "routing: status 502"},
      {200, R"({"code":"NoRoute","message":"Impossible route"})", "", "routing: no route (code \"NoRoute\")"},
      {200, R"({"code":"Ok","routes":[]})", "", "routing: no route (code \"Ok\")"},
      {200, R"({"routes":[{"distance":5}]})", "", "routing: no route (code \"\")"},
      {200, "<html>", "", "routing: decode: *"},
      {200, "", "", "routing: decode: *"},
      {200, R"({"code":"Ok","routes":[{"distance":1}],"pad":")" + pad + "\"}", "", "routing: decode: *"},
  };
  for (const auto& c : cases) {
    fake.answer(c.status, c.body, c.location);
    // The fake keeps the requests of earlier cases, so each case compares with the count before
    // its call. Both redirects lead back to the fake, where a followed one would add a second
    // record.
    auto before = fake.seen().size();
    auto r = New(fake.base(), "k").RouteDistanceKm(Context::Background(), kTwo);
    ASSERT_FALSE(r) << c.error;
    if (c.error.ends_with('*'))
      EXPECT_TRUE(r.error().message.starts_with(c.error.substr(0, c.error.size() - 1))) << r.error().message;
    else EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(fake.seen().size(), before + 1) << "a redirect is never followed";
  }
}

TEST(Routing, FirstValueOfTheBodyIsRead) {
  FakeRouteService fake;
  fake.answer(200, R"({"code":"Ok","routes":[{"distance":2500}]} trailing words)");
  auto r = New(fake.base(), "").RouteDistanceKm(Context::Background(), kTwo);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_DOUBLE_EQ(*r, 2.5);
}

TEST(Routing, TransportFailures) {
  // No server listens on this port, so the connection itself fails.
  auto closed = New("http://127.0.0.1:" + std::to_string(movantra::testing::freePort()), "");
  auto r = closed.RouteDistanceKm(Context::Background(), kTwo);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("routing: request: ")) << r.error().message;

  FakeRouteService fake;
  auto ctx = Context::WithCancel();
  // Cancelled before the call, the context must end it with the same message prefix as a failed
  // connection.
  ctx.cancel();
  r = New(fake.base(), "").RouteDistanceKm(ctx, kTwo);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("routing: request: ")) << r.error().message;
}

// A member's provider connects to no address of this machine or its
// network, whatever name or path the URL gives; the owner's reaches them.
TEST(Routing, PublicOnlyOpensNoLocalConnection) {
  FakeRouteService fake;
  // Takes the last colon, because the one after http comes first.
  const std::string port = fake.base().substr(fake.base().rfind(':') + 1);
  // The first URL would turn the appended route path into a query value, the second needs name
  // resolution, and the third wraps the IPv4 loopback address in IPv6.
  for (const std::string& base :
       {fake.base() + "/internal/admin?x=", "http://localhost:" + port, "http://[::ffff:127.0.0.1]:" + port}) {
    auto member = New(base, "k");
    member.PublicOnly = true;
    auto r = member.RouteDistanceKm(Context::Background(), kTwo);
    ASSERT_FALSE(r) << base;
    EXPECT_EQ(r.error().message, "routing: address not allowed") << base;
  }
  EXPECT_TRUE(fake.seen().empty());
  // The control: the same address without PublicOnly is reached, so the refusals above come from
  // that flag.
  auto owner = New(fake.base(), "k").RouteDistanceKm(Context::Background(), kTwo);
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_EQ(fake.seen().size(), 1u);
}

TEST(Routing, PublicAddresses) {
  struct Case {
    const char* ip;
    bool allowed;
  };
  const Case cases[] = {
      {"8.8.8.8", true},           {"100.63.255.255", true},   {"172.32.0.1", true},  {"2001:4860::8888", true},
      {"::ffff:8.8.8.8", true},    {"127.0.0.2", false},       {"10.1.2.3", false},   {"172.16.0.1", false},
      {"192.168.1.1", false},      {"169.254.169.254", false}, {"100.64.0.1", false}, {"0.0.0.0", false},
      {"224.0.0.1", false},        {"255.255.255.255", false}, {"::1", false},        {"::", false},
      {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"fd00::1", false},    {"fe80::1", false},
      {"ff02::1", false},
  };
  for (const auto& c : cases) {
    // Zeroed storage large enough for either family; a colon in the text marks an IPv6 address.
    sockaddr_storage ss{};
    if (std::string_view(c.ip).find(':') != std::string_view::npos) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
      v6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.ip, &v6->sin6_addr), 1) << c.ip;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
      v4->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.ip, &v4->sin_addr), 1) << c.ip;
    }
    EXPECT_EQ(isPublicAddress(reinterpret_cast<const sockaddr*>(&ss)), c.allowed) << c.ip;
  }
}

}  // namespace
}  // namespace movantra::roaddistance
