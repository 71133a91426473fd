/*
 * Renders the consumption offer of the car form to HTML and compares the texts a driver would
 * read. Offers built from a shared sample row go through one render helper, and a second helper
 * picks the paragraphs of a CSS class out of the result, so most checks compare text rather than
 * whole markup. The two number formatters are called directly. The last test also renders the full
 * car dialog to check where the slot sits when there is no row.
 */
#include "features/refdata/realworld_offer.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "features/vehicles/form.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::vehicles {
namespace realworld_offer_test {

// Each call builds its own localizer, so one test can switch languages freely. The result is
// escaped HTML, which is why expected texts hold entities such as &#39; for an apostrophe.
std::string render(const refdata::RealWorldOffer& o, std::string_view lang = "en") {
  auto loc = i18n::NewLocalizer(lang);
  return web::render([&](web::Html& h) { refdata::CarFormRealWorldOffer(h, loc, o); }).str();
}

// The texts of the paragraphs with the given class, in order.
std::vector<std::string> paragraphs(const std::string& html, std::string_view cls) {
  // The class must be the first attribute of the paragraph, and its text must hold no nested tag,
  // or the paragraph is not matched. The underscore counts as a word character, so asking for
  // "callout" does not pick up "callout__title".
  std::vector<std::string> out;
  std::regex re("<p class=\"[^\"]*\\b" + std::string(cls) + "\\b[^\"]*\">([^<]*)</p>");
  // The default-constructed iterator marks the end; group 1 is the paragraph text, with its
  // entities left undecoded.
  for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// The defaults give a confident, non-plug-in row, so a test names just what it varies. The share
// of 31.5 appears as 32 % in the plug-in text.
refdata::RealWorld row(double real, int confidence = refdata::kRealWorldConfidenceHigh, std::string mode = "M") {
  return refdata::RealWorld{
      .RealL100 = real, .N = 2480, .Mode = std::move(mode), .ElectricSharePct = 31.5, .Confidence = confidence};
}

TEST(RealWorldOffer, NumberTexts) {
  struct Case {
    double x;
    const char* num;
    const char* delta;
  };
  // Exact halves go to the even digit; a value rounding to zero has no sign.
  const Case cases[] = {{7.44, "7.4", "+7"}, {7.25, "7.2", "+7"}, {0.75, "0.8", "+1"}, {0.5, "0.5", "0"},
                        {1.5, "1.5", "+2"},  {2.5, "2.5", "+2"}, {-0.4, "-0.4", "0"}, {-0.04, "0.0", "0"},
                        {-2.5, "-2.5", "-2"}, {-5.45, "-5.5", "-5"}, {24.0, "24.0", "+24"}, {0, "0.0", "0"}};
  // 7.25 is exact in binary and goes to 7.2, while 0.75 goes to 0.8. The double nearest to -5.45
  // lies slightly beyond it, so it is no tie and gives -5.5. The same input serves both
  // formatters, though one prints a consumption and the other a percentage.
  for (const auto& c : cases) {
    EXPECT_EQ(refdata::realWorldNum(c.x), c.num) << c.x;
    EXPECT_EQ(refdata::realWorldDelta(c.x), c.delta) << c.x;
  }
}

TEST(RealWorldOffer, TitleAndAdopt) {
  struct Case {
    double real, official;
    const char* title;
  };
  // The percentage comes from the unrounded figures: 7.44 / 6.0 is 1.24, hence +24 %, and 5.2 /
  // 5.5 is about 5.45 % below, hence -5 %. An official value of zero or less gives 0 % instead of
  // a division.
  const Case cases[] = {
      {7.44, 6.0, "Cars of this type really use 7.4 L/100 km (+24 %)"},
      {7.2, 6.0, "Cars of this type really use 7.2 L/100 km (+20 %)"},
      {5.7, 6.0, "Cars of this type really use 5.7 L/100 km (-5 %)"},
      {5.2, 5.5, "Cars of this type really use 5.2 L/100 km (-5 %)"},
      {6.3, 0, "Cars of this type really use 6.3 L/100 km (0 %)"},
      {6.3, -1, "Cars of this type really use 6.3 L/100 km (0 %)"},
  };
  for (const auto& c : cases) {
    auto html = render({.RW = row(c.real), .OfficialL100 = c.official});
    EXPECT_EQ(paragraphs(html, "callout__title"), std::vector<std::string>{c.title}) << c.real;
  }
  auto html = render({.RW = row(7.44), .OfficialL100 = 6.0});
  // The expression is escaped inside the attribute; the browser decodes it before it is evaluated.
  // It hides the box for the electric and hydrogen drivetrains.
  EXPECT_NE(html.find(R"(<div id="car-form-realworld" class="form-field form-field--full rw-offer-slot" )"
                      R"(data-show="$drivetrain !== &#39;elektro&#39; &amp;&amp; $drivetrain !== &#39;wasserstoff&#39;">)"
                      R"(<div class="callout callout--info rw-offer"><div class="callout__body">)"),
            std::string::npos)
      << html;
  // The button writes the rounded 7.4 into the form, the same number as in the title, not the 7.44
  // of the row.
  EXPECT_NE(html.find(R"(<button type="button" class="btn btn--sm btn--secondary rw-offer__adopt" )"
                      R"(data-on-click="$fuel_consumption_l100km = 7.4"><svg)"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("#i-check"), std::string::npos);
  EXPECT_NE(html.find("<span>Use this value</span></button></div></div>"), std::string::npos);
  EXPECT_EQ(paragraphs(html, "rw-offer__source"),
            std::vector<std::string>{"Source: European Commission, JRC / EEA – OBFCM (CC BY 4.0)"});
}

TEST(RealWorldOffer, CaveatsAndHybridNotes) {
  const std::string approx = "Approximate: the type was matched on model name, displacement and power, not on a vehicle number.";
  const std::string plugin =
      "Plug-in: these cars drove only 32 % of their kilometres electrically on average. The figure says more about "
      "charging habits than about the car.";
  struct Case {
    const char* name;
    refdata::RealWorldOffer offer;
    // An empty list demands that no such paragraph is rendered.
    std::vector<std::string> caveats, hybrid;
  };
  // Confidence 1 and 0 both bring the approximate note, and 2 does not. Mode "P", matched with its
  // case, replaces that note with the plug-in one. Only hybrid kinds 1 and 2 have a text of their
  // own, with the motor power rounded: 12.4 to 12 and 83.5 to 84.
  const Case cases[] = {
      {"high confidence", {.RW = row(6.5), .OfficialL100 = 6}, {}, {}},
      {"low confidence", {.RW = row(6.5, 1), .OfficialL100 = 6}, {approx}, {}},
      {"no confidence", {.RW = row(6.5, 0), .OfficialL100 = 6}, {approx}, {}},
      {"plug-in, high", {.RW = row(2.5, 2, "P"), .OfficialL100 = 1.2, .Hybrid = 3}, {plugin}, {}},
      {"plug-in wins over approximate", {.RW = row(2.5, 1, "P"), .OfficialL100 = 1.2}, {plugin}, {}},
      {"mode p is not plug-in", {.RW = row(6.5, 2, "p"), .OfficialL100 = 6}, {}, {}},
      {"mild",
       {.RW = row(6.5), .OfficialL100 = 6, .Hybrid = 1, .ElecKW = 12.4},
       {},
       {"Mild hybrid: a 12 kW electric motor. It assists the engine but cannot drive the car, so consumption sits "
        "close to a plain petrol version’s."}},
      {"strong",
       {.RW = row(5.5), .OfficialL100 = 4.8, .Hybrid = 2, .ElecKW = 83.5},
       {},
       {"Hybrid with a full-size electric motor (84 kW), not a 48-volt starter-generator."}},
      {"hybrid kind 3", {.RW = row(5.5), .OfficialL100 = 4.8, .Hybrid = 3, .ElecKW = 50}, {}, {}},
      {"hybrid kind 4", {.RW = row(5.5), .OfficialL100 = 4.8, .Hybrid = 4, .ElecKW = 50}, {}, {}},
  };
  for (const auto& c : cases) {
    auto html = render(c.offer);
    EXPECT_EQ(paragraphs(html, "rw-offer__caveat"), c.caveats) << c.name;
    EXPECT_EQ(paragraphs(html, "rw-offer__hybrid"), c.hybrid) << c.name;
  }
}

TEST(RealWorldOffer, CountIsGroupedAndPlural) {
  refdata::RealWorld r = row(6.5);
  r.N = 12345;
  EXPECT_EQ(paragraphs(render({.RW = r, .OfficialL100 = 6}, "de"), "callout__text").at(0),
            "Median aus 12&#39;345 Fahrzeugen mit ausgelesenem Bordcomputer – EU-Zulassungen, kein Schweizer Messwert "
            "und kein Wert für Ihr Auto.");
  // A count of one takes the singular wording, "1 vehicle’s".
  r.N = 1;
  EXPECT_EQ(paragraphs(render({.RW = r, .OfficialL100 = 6}), "callout__text").at(0),
            "Median of 1 vehicle’s own on-board counter – EU registrations, not a Swiss measurement and not a figure "
            "for your car.");
  // Every language has every text: no raw key in any rendering.
  refdata::RealWorldOffer full{.RW = row(2.5, 1, "P"), .OfficialL100 = 1.2, .Hybrid = 1, .ElecKW = 10};
  for (auto lang : {"de", "fr", "it", "en"}) {
    auto html = render(full, lang);
    EXPECT_EQ(html.find("car_form.realworld"), std::string::npos) << lang;
    // The offer above shows the plug-in caveat and is of hybrid kind 1, so the kind 2 note and,
    // below, the approximate caveat each need a rendering of their own.
    EXPECT_EQ(render({.RW = row(6), .OfficialL100 = 5, .Hybrid = 2}, lang).find("car_form.realworld"), std::string::npos)
        << lang;
    EXPECT_EQ(render({.RW = row(6, 1), .OfficialL100 = 5}, lang).find("car_form.realworld"), std::string::npos) << lang;
  }
}

// Without a row the box is an empty hidden slot with the same id, also in the dialog.
TEST(RealWorldOffer, EmptySlot) {
  const std::string slot = R"(<div id="car-form-realworld" class="rw-offer-slot" hidden></div>)";
  // Official value, hybrid kind and motor power are set, yet without a row none of them is shown.
  EXPECT_EQ(render({.OfficialL100 = 6, .Hybrid = 1, .ElecKW = 12}), slot);
  auto loc = i18n::NewLocalizer("de");
  auto dialog = web::render([&](web::Html& h) { CarFormModal(h, loc, {}); }).str();
  auto at = dialog.find(slot);
  ASSERT_NE(at, std::string::npos);
  // The search starts behind the slot just found, so a second element with this id would be
  // noticed.
  EXPECT_EQ(dialog.find("car-form-realworld", at + slot.size()), std::string::npos) << "one box only";
  // A missing field gives npos, the largest value, so this check fails in that case too.
  EXPECT_LT(dialog.find("id=\"car-fuel-consumption\""), at) << "below the consumption field";
  refdata::RealWorldOffer none;
  EXPECT_EQ(none.ExcessPct(), 0);
  EXPECT_TRUE(none.Hedged());
  EXPECT_FALSE(none.PlugIn());
}

}  // namespace
}  // namespace movantra::features::vehicles
