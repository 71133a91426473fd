// The head, style block and vehicle card of the public pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/showcase/components.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::showcase {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs scHead through web::render and hands back the finished markup as one string, so the tests
// can look for parts of it and compare their positions.
std::string head(const OGMeta& og, std::string_view title = "Garage \u2013 Movantra") {
  return web::render([&](web::Html& h) { scHead(h, title, og); }).str();
}

TEST(ShowcaseHead, PreviewMetaFollowsTheImage) {
  const OGMeta with{"Annas Garage", "Autos", "https://x.ch/g/anna", "https://x.ch/g/anna/og.png"};
  const std::string a = head(with);
  EXPECT_THAT(a, HasSubstr("<meta property=\"og:image\" content=\"https://x.ch/g/anna/og.png\">"));
  EXPECT_THAT(a, HasSubstr("<meta name=\"twitter:card\" content=\"summary_large_image\">"));
  EXPECT_THAT(a, HasSubstr("<link rel=\"canonical\" href=\"https://x.ch/g/anna\">"));
  EXPECT_THAT(a, HasSubstr("<meta property=\"og:site_name\" content=\"Movantra\">"));

  // The copies differ from the first head in one cleared field, so a changed line can only come
  // from that field. Without an image the Twitter card also falls back from summary_large_image to
  // summary.
  OGMeta without = with;
  without.Image.clear();
  const std::string b = head(without);
  EXPECT_THAT(b, Not(HasSubstr("og:image")));
  EXPECT_THAT(b, HasSubstr("<meta name=\"twitter:card\" content=\"summary\">"));
  // Without an address: no canonical link and no og:url, never an empty one.
  OGMeta nowhere = without;
  nowhere.URL.clear();
  EXPECT_THAT(head(nowhere), Not(HasSubstr("canonical")));
  EXPECT_THAT(head(nowhere), Not(HasSubstr("og:url")));

  // No address, no canonical link (an empty href is no URL).
  OGMeta noURL = with;
  // Unlike the case before, the image is still set here, so the canonical link is shown to depend
  // on the address alone.
  noURL.URL.clear();
  EXPECT_THAT(head(noURL), Not(HasSubstr("rel=\"canonical\"")));

  // Fixed order: charset first, the inline style block last, no script.
  EXPECT_TRUE(a.starts_with("<head><meta charset=\"utf-8\">"));
  EXPECT_TRUE(a.ends_with("</style></head>"));
  // Inline rules of equal weight override the stylesheet only when they come after it. If the
  // stylesheet link were missing, find would return npos, the largest size_t, and the comparison
  // would fail as well.
  EXPECT_LT(a.find("/static/movantra.css"), a.find("<style>"));
  EXPECT_LT(a.find("<title>"), a.find("name=\"description\""));
  EXPECT_THAT(a, Not(HasSubstr("<script")));
  EXPECT_THAT(a, HasSubstr(".sc-grid"));
  EXPECT_THAT(a, HasSubstr("max-width: 760px"));
  EXPECT_THAT(a, HasSubstr("prefers-reduced-motion"));
}

TEST(ShowcaseHead, EscapesMarkupEverywhere) {
  // The address tries to end its attribute with a quote and open a script tag; the title and the
  // description carry tags, both kinds of quotes and an ampersand. Quotes are expected as the
  // numeric entities &#34; and &#39;, so a change to named entities breaks these checks.
  const OGMeta og{"<b>T</b>", "\"D\" & 'x'", "https://x.ch/g/a?\"><script>", ""};
  const std::string h = head(og, "<script>alert(1)</script>");
  EXPECT_THAT(h, HasSubstr("<title>&lt;script&gt;alert(1)&lt;/script&gt;</title>"));
  EXPECT_THAT(h, HasSubstr("content=\"&lt;b&gt;T&lt;/b&gt;\""));
  EXPECT_THAT(h, HasSubstr("content=\"&#34;D&#34; &amp; &#39;x&#39;\""));
  EXPECT_THAT(h, Not(HasSubstr("<script>")));
  EXPECT_THAT(h, Not(HasSubstr("<b>")));
}

// The base car that tests copy and edit. Its values are picked to tell rules apart: the
// registration year 2019 differs from the model year 2018, 110.5 kW lies on a rounding edge, and
// 123456 km needs a separator. Photo, nickname, listing and price stay unset.
PublicCar sampleCar() {
  PublicCar c;
  c.ID = "c1";
  c.Make = "Alfa";
  c.Model = "Giulia";
  c.Drivetrain = "benzin";
  c.FirstRegistration = "2019";
  c.ModelYear = 2018;
  c.CurrentKm = 123456;
  c.PowerKw = 110.5;
  return c;
}

// Costs are hidden and the language is German unless a test asks otherwise. The links and photo
// addresses in the expected markup start with the "/g/anna" passed here.
std::string card(const PublicCar& car, bool showCosts = false, const char* locale = "de") {
  i18n::Localizer loc(locale);
  return web::render([&](web::Html& h) { carCard(h, loc, showCosts, "/g/anna", car); }).str();
}

// The text of the card's facts paragraph, tags dropped.
std::string specs(const std::string& html) {
  auto from = html.find("<p class=\"sc-specs\">");
  // The search starts at the paragraph itself, so a closing tag earlier in the card cannot match.
  auto to = html.find("</p>", from);
  std::string out;
  // True while the loop is between '<' and '>'. The substring begins with the paragraph's own
  // opening tag, which is dropped the same way as inner tags.
  bool tag = false;
  for (char c : html.substr(from, to - from)) {
    if (c == '<') tag = true;
    else if (c == '>') tag = false;
    else if (!tag) out += c;
  }
  // Turns the escaped separator back into an apostrophe, so 123&#39;456 reads 123'456. Each pass
  // swaps five characters for one and cannot create a new match, so the loop ends.
  for (size_t at; (at = out.find("&#39;")) != std::string::npos;) out.replace(at, 5, "'");
  return out;
}

TEST(ShowcaseCard, PhotoOrPlaceholderAndTitle) {
  PublicCar car = sampleCar();
  std::string html = card(car);
  // The link is the base path, then "/c/" and the car's id. Without a photo the placeholder shows
  // the make.
  EXPECT_TRUE(html.starts_with("<a class=\"sc-card\" href=\"/g/anna/c/c1\">"));
  EXPECT_THAT(html, HasSubstr("<div class=\"sc-photo--none\" aria-hidden=\"true\"><span>Alfa</span></div>"));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, HasSubstr("<h2 class=\"sc-card__title\">Alfa Giulia</h2>"));

  // The nickname takes the place of make and model in the heading and is also the image's alt
  // text.
  car.HasPhoto = true;
  car.CoverPhotoID = "d1";
  car.Nickname = "Blue";
  html = card(car);
  // The value "auto" in sizes only works on lazily loaded images, so it belongs together with
  // loading="lazy". Browsers that do not know it use the lengths behind it.
  EXPECT_THAT(html, HasSubstr("<img src=\"/g/anna/c/c1/photo/d1/thumb\" srcset=\"/g/anna/c/c1/photo/d1/thumb 400w, "
                              "/g/anna/c/c1/photo/d1/medium 1200w, /g/anna/c/c1/photo/d1/full 2000w\" "
                              "sizes=\"auto, (max-width: 640px) 92vw, 320px\" alt=\"Blue\" loading=\"lazy\">"));
  EXPECT_THAT(html, HasSubstr("<h2 class=\"sc-card__title\">Blue</h2>"));

  // A car with nothing but an id must still give a whole card, with an empty placeholder text and
  // an empty facts paragraph.
  PublicCar bare;
  bare.ID = "c2";
  html = card(bare);
  EXPECT_THAT(html, HasSubstr("<div class=\"sc-photo--none\" aria-hidden=\"true\"><span></span></div>"));
  EXPECT_THAT(html, HasSubstr("<p class=\"sc-specs\"></p>")) << "written even when empty";
}

TEST(ShowcaseCard, SpecItems) {
  // The facts come in the order year, drivetrain, km, power. Zero km is a reading and is shown,
  // while an unset km is left out. Power is different: exactly 0 means none, but 0.3 is shown as 0
  // kW, so the check for zero must come before the rounding.
  struct Case {
    const char* name;
    void (*edit)(PublicCar&);
    const char* want;
  } cases[] = {
      {"all four", [](PublicCar&) {}, "2019 Benzin 123'456 km 111 kW"},
      {"model year without registration", [](PublicCar& c) { c.FirstRegistration.clear(); }, "2018 Benzin 123'456 km 111 kW"},
      {"no year at all", [](PublicCar& c) { c.FirstRegistration.clear(); c.ModelYear = 0; }, "Benzin 123'456 km 111 kW"},
      {"zero km is shown", [](PublicCar& c) { c.CurrentKm = 0; }, "2019 Benzin 0 km 111 kW"},
      {"unknown km is not", [](PublicCar& c) { c.CurrentKm.reset(); }, "2019 Benzin 111 kW"},
      {"no power", [](PublicCar& c) { c.PowerKw = 0; }, "2019 Benzin 123'456 km"},
      {"tiny power rounds to 0", [](PublicCar& c) { c.PowerKw = 0.3; }, "2019 Benzin 123'456 km 0 kW"},
      {"grouped power", [](PublicCar& c) { c.PowerKw = 1234.6; }, "2019 Benzin 123'456 km 1'235 kW"},
      {"drivetrain code", [](PublicCar& c) { c.Drivetrain = "phev"; }, "2019 Phev 123'456 km 111 kW"},
  };
  for (const auto& c : cases) {
    // A fresh car for each case keeps one edit from leaking into the next.
    PublicCar car = sampleCar();
    c.edit(car);
    EXPECT_EQ(specs(card(car)), c.want) << c.name;
  }
}

TEST(ShowcaseCard, TagsAndPrice) {
  PublicCar car = sampleCar();
  car.ListingToken = "tok";
  car.IsCollectorVehicle = true;
  car.NewPrice = 45000;
  std::string html = card(car);
  auto forsale = html.find("<span class=\"sc-tag sc-tag--forsale\">");
  // The closing quote right after sc-tag matters: the for-sale span has a second class there, so
  // this finds only the plain tag.
  auto collector = html.find("<span class=\"sc-tag\">");
  // These must stop the test, as comparing positions means nothing once one of them is npos.
  ASSERT_NE(forsale, std::string::npos);
  ASSERT_NE(collector, std::string::npos);
  EXPECT_LT(forsale, collector) << "the for-sale tag comes first";
  EXPECT_THAT(html, HasSubstr("#i-tag\"></use></svg> Zu verkaufen</span>"));
  EXPECT_THAT(html, HasSubstr("<svg class=\"sc-tag__icon\" aria-hidden=\"true\" focusable=\"false\">"
                              "<use href=\"/static/icons.svg#i-trophy\"></use></svg> Sammlerfahrzeug</span>"));
  EXPECT_THAT(html, Not(HasSubstr("sc-price"))) << "costs hidden";
  EXPECT_THAT(html, Not(HasSubstr("/verkauf/"))) << "the tag is no link";

  // The same car with costs switched on. No currency is set, so CHF is used; the separator is
  // escaped in the markup.
  html = card(car, true, "en");
  EXPECT_THAT(html, HasSubstr("<p class=\"sc-price\"><span class=\"sc-price__label\">New price</span> "
                              "<span class=\"sc-price__value\">CHF 45&#39;000</span></p>"));
  car.Currency = "EUR";
  EXPECT_THAT(card(car, true), HasSubstr(">EUR 45&#39;000<"));
  // Switching costs on is not enough: a car without a price gets no price paragraph.
  car.NewPrice.reset();
  EXPECT_THAT(card(car, true), Not(HasSubstr("sc-price")));

  PublicCar plain = sampleCar();
  EXPECT_THAT(card(plain), Not(HasSubstr("sc-tag")));
}

TEST(ShowcaseCard, EveryLanguageHasTheTexts) {
  PublicCar car = sampleCar();
  car.ListingToken = "tok";
  car.IsCollectorVehicle = true;
  // Listing, collector flag and price are all set so that the card has to use the text of each. A
  // text missing in a language would show up as its key, which begins with "showcase.".
  car.NewPrice = 1;
  for (const char* locale : {"de", "fr", "it", "en"}) {
    std::string html = card(car, true, locale);
    EXPECT_THAT(html, Not(HasSubstr("showcase."))) << locale;
    i18n::Localizer loc(locale);
    // These keys are looked up directly, so the check does not depend on the card showing them.
    for (const char* key : {"showcase.car.owned", "showcase.car.since", "showcase.car.km_driven"})
      EXPECT_NE(loc.T(key), key) << locale << " " << key;
  }
}

}  // namespace
}  // namespace movantra::features::showcase
