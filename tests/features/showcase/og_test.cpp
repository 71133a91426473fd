// The preview meta's base address and the preview card's line fitting.
#include <gtest/gtest.h>

#include <string>

#include "features/showcase/og.hpp"
#include "http/http.hpp"
#include "http/middleware.hpp"
#include "image/image.hpp"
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
    EXPECT_EQ(requestBaseURL(ogRequest(c.remote, c.proto, c.tls), ""), c.want);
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
    http::RealIP([&](http::Request& r, http::ResponseWriter&) { base = requestBaseURL(r, ""); })(req, w);
    return base;
  };
  EXPECT_EQ(run("127.0.0.1:5000"), "https://garage.example.ch:8080");
  EXPECT_EQ(run("203.0.113.5:5000"), "http://garage.example.ch:8080");
}

TEST(ShowcaseOG, ConfiguredPublicAddressWinsOverTheRequest) {
  PublicGarage g;
  g.Title = "Demo";
  auto meta = buildOG(ogRequest("203.0.113.5:5000", nullptr), g, "https://autos.example.org/");
  EXPECT_EQ(meta.URL, "https://autos.example.org/g/demo");
  EXPECT_EQ(meta.Image, "https://autos.example.org/g/demo/og.png");
  EXPECT_EQ(requestBaseURL(ogRequest("203.0.113.5:5000", nullptr), ""), "http://garage.example.ch:8080");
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

// The first and last pixel rows where two PNGs of one size differ.
std::pair<int, int> differingRows(const std::string& a, const std::string& b) {
  auto ia = image::decodeImageBytes(a), ib = image::decodeImageBytes(b);
  EXPECT_TRUE(ia && ib);
  if (!ia || !ib) return {-1, -1};
  auto pa = image::argb32Pixels(*ia), pb = image::argb32Pixels(*ib);
  EXPECT_TRUE(pa && pb);
  if (!pa || !pb || pa->size() != pb->size()) return {-1, -1};
  const int w = ia->width(), h = ia->height();
  int first = -1, last = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((*pa)[size_t(y) * w + x] != (*pb)[size_t(y) * w + x]) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return {first, last};
}

TEST(ShowcaseOG, ABioOfSeveralLinesIsOneFittedLineAboveTheRule) {
  const std::string bio =
      "Sechs Zeilen \u00fcber unsere Autos:\nEin Kombi f\u00fcr die Ferien\r\nein Cabrio f\u00fcr den Sommer\r"
      "ein Oldtimer aus Genf\u2028ein Lieferwagen\n\nund ein Motorrad, das eigentlich kein Auto ist.";
  auto withBio = renderGarageOG("Annas Garage", "\u00d6ffentliche Garage", bio);
  auto without = renderGarageOG("Annas Garage", "\u00d6ffentliche Garage", "");
  ASSERT_TRUE(withBio && without);
  auto [top, bottom] = differingRows(*withBio, *without);
  ASSERT_GE(top, 290);
  // One line of the 34 px face, well clear of the rule at 492 and the wordmark below it.
  EXPECT_LT(bottom - top, 50) << top << " to " << bottom;
  EXPECT_LT(bottom, 492);

  // The breaks became blanks: the line is the bio on one line, fitted with "…".
  const imgcard::Face sub{imgcard::Family::Display, 34, 0};
  ASSERT_TRUE(imgcard::loadShareFonts());
  const std::string flat =
      "Sechs Zeilen \u00fcber unsere Autos: Ein Kombi f\u00fcr die Ferien ein Cabrio f\u00fcr den Sommer "
      "ein Oldtimer aus Genf ein Lieferwagen  und ein Motorrad, das eigentlich kein Auto ist.";
  auto same = renderGarageOG("Annas Garage", "\u00d6ffentliche Garage", fitLine(sub, flat, 1040));
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same == *withBio) << "the same picture as the flattened, fitted bio";
  EXPECT_TRUE(fitLine(sub, flat, 1040).ends_with("\u2026"));
}

}  // namespace
}  // namespace movantra::features::showcase
