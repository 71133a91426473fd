// The preview meta's base address and the preview card's line fitting.
#include <gtest/gtest.h>

#include <string>

#include "features/showcase/og.hpp"
#include "http/http.hpp"
#include "http/middleware.hpp"
#include "imgcard/canvas.hpp"
#include "testclient.hpp"

namespace movantra::features::showcase {
namespace {

http::Request ogRequest(const char* remote, const char* forwardedProto, bool tls = false) {
  http::Request r;
  r.method = "GET";
  r.path = r.target = "/g/demo";
  r.host = "garage.example.ch:8080";
  r.remoteAddr = remote;
  r.tls = tls;
  if (forwardedProto) r.headers.add("X-Forwarded-Proto", forwardedProto);
  return r;
}

TEST(ShowcaseOG, BaseAddressBelievesTheForwardedSchemeOnlyFromLoopback) {
  struct Case {
    const char* remote;
    const char* proto;
    bool tls;
    const char* want;
  } cases[] = {
      {"127.0.0.1:5000", "HTTPS", false, "https://garage.example.ch:8080"},
      {"[::1]:5000", "https", false, "https://garage.example.ch:8080"},
      {"127.0.0.1:5000", nullptr, false, "http://garage.example.ch:8080"},
      {"127.0.0.1:5000", "http", false, "http://garage.example.ch:8080"},
      {"203.0.113.5:5000", "https", false, "http://garage.example.ch:8080"},
      {"[2001:db8::1]:5000", "https", false, "http://garage.example.ch:8080"},
      {"203.0.113.5:5000", nullptr, true, "https://garage.example.ch:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " " + (c.proto ? c.proto : "-"));
    EXPECT_EQ(requestBaseURL(ogRequest(c.remote, c.proto, c.tls)), c.want);
  }
}

TEST(ShowcaseOG, ForwardedSchemeOfAClientBehindALocalProxy) {
  // The proxy on loopback names the client in X-Real-IP; the scheme it
  // forwards still counts, a client's own header through RealIP does not.
  auto run = [](const char* peer) {
    auto req = ogRequest(peer, "https");
    req.headers.add("X-Real-IP", "198.51.100.4");
    std::string base;
    movantra::testing::Recorder w;
    http::RealIP([&](http::Request& r, http::ResponseWriter&) { base = requestBaseURL(r); })(req, w);
    return base;
  };
  EXPECT_EQ(run("127.0.0.1:5000"), "https://garage.example.ch:8080");
  EXPECT_EQ(run("203.0.113.5:5000"), "http://garage.example.ch:8080");
}

TEST(ShowcaseOG, ConfiguredPublicAddressWinsOverTheRequest) {
  SetPublicBaseURL("https://autos.example.org/");
  PublicGarage g;
  g.Title = "Demo";
  auto meta = buildOG(ogRequest("203.0.113.5:5000", nullptr), g);
  SetPublicBaseURL("");
  EXPECT_EQ(meta.URL, "https://autos.example.org/g/demo");
  EXPECT_EQ(meta.Image, "https://autos.example.org/g/demo/og.png");
  EXPECT_EQ(requestBaseURL(ogRequest("203.0.113.5:5000", nullptr)), "http://garage.example.ch:8080");
}

TEST(ShowcaseOG, FitLineShortensAtCharactersAndDropsTrailingSpaces) {
  ASSERT_TRUE(imgcard::loadShareFonts());
  const imgcard::Face title{imgcard::Family::Display, 88, 0};
  EXPECT_EQ(fitLine(title, "Annas Garage", 1040), "Annas Garage");
  EXPECT_EQ(fitLine(title, "", 1040), "");

  const std::string longTitle = "Die Sammlung von Zoë Müller-Lüdenscheid aus dem Zürcher Oberland";
  std::string fitted = fitLine(title, longTitle, 1040);
  ASSERT_TRUE(fitted.ends_with("…")) << fitted;
  EXPECT_LE(imgcard::TextWidth(title, fitted), 1040);
  std::string stem = fitted.substr(0, fitted.size() - std::string("…").size());
  EXPECT_TRUE(longTitle.starts_with(stem));
  EXPECT_FALSE(stem.ends_with(' '));
  // One more character of the title no longer fits.
  std::string longer = longTitle.substr(0, stem.size() + 1);
  while (!longer.empty() && longer.back() == ' ') longer.pop_back();
  if (longer != stem) {
    EXPECT_GT(imgcard::TextWidth(title, longer + "…"), 1040);
  }

  // A cut before the space: the spaces go, the ellipsis follows the word.
  const std::string spaced = "Ab     " + std::string(40, 'W');
  const double abWidth = imgcard::TextWidth(title, "Ab…");
  EXPECT_EQ(fitLine(title, spaced, abWidth + 1), "Ab…");
  // Nothing fits: the first character alone, without the ellipsis.
  EXPECT_EQ(fitLine(title, "Ölwechsel", 1), "Ö");
}

}  // namespace
}  // namespace movantra::features::showcase
