#include <gtest/gtest.h>

#include "fake_route_service.hpp"
#include "roaddistance/roaddistance.hpp"
#include "support.hpp"

namespace movantra::roaddistance {
namespace {

using testing::FakeRouteService;

const std::vector<model::LatLng> kTwo = {{47.5, 8.5}, {47.25, 8.75}};

TEST(Routing, ConfigurationErrorsSendNothing) {
  FakeRouteService fake;
  EXPECT_FALSE(New(" \t ", "k").Enabled());
  EXPECT_TRUE(New(fake.base(), "").Enabled());
  struct Case {
    std::string base;
    std::vector<model::LatLng> points;
    std::string error;
  };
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
  auto r = New(" " + fake.base() + "/osrm/// ", "").RouteDistanceKm(Context::Background(), kTwo);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_DOUBLE_EQ(*r, 12.3456);
  r = New(fake.base(), "  secret-1 ").RouteDistanceKm(Context::Background(), kTwo);
  ASSERT_TRUE(r) << r.error().message;

  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/osrm/route/v1/driving/8.500000,47.500000;8.750000,47.250000?overview=false");
  EXPECT_FALSE(seen[0].hasAuthorization);
  EXPECT_EQ(seen[1].target, "/route/v1/driving/8.500000,47.500000;8.750000,47.250000?overview=false");
  EXPECT_EQ(seen[1].authorization, "Bearer secret-1");
}

TEST(Routing, AnswersThatFail) {
  FakeRouteService fake;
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
  auto closed = New("http://127.0.0.1:" + std::to_string(movantra::testing::freePort()), "");
  auto r = closed.RouteDistanceKm(Context::Background(), kTwo);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("routing: request: ")) << r.error().message;

  FakeRouteService fake;
  auto ctx = Context::WithCancel();
  ctx.cancel();
  r = New(fake.base(), "").RouteDistanceKm(ctx, kTwo);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("routing: request: ")) << r.error().message;
}

}  // namespace
}  // namespace movantra::roaddistance
