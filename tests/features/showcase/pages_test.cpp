// The garage and car pages: timeline option, gallery, the parts they leave out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "features/showcase/pages.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::showcase {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using model::dateOf;

// Id and nickname are the same text, so a row in the result can be traced to its car by name.
PublicCar spanCar(const char* nickname, Time buy, Time end, bool ongoing) {
  PublicCar c;
  c.ID = nickname;
  c.Nickname = nickname;
  c.BuyMonth = buy;
  c.EndMonth = end;
  c.Ongoing = ongoing;
  return c;
}

TEST(ShowcasePages, TimelineOption) {
  // The cars are given in the wrong order on purpose: rows must be sorted by start. The third has
  // no purchase month and gets no row, which leaves two.
  std::vector<PublicCar> cars = {spanCar("Later", dateOf(2021, 6, 1), dateOf(2026, 1, 1), true),
                                 spanCar("Early", dateOf(2019, 3, 1), dateOf(2021, 5, 1), false), PublicCar{}};
  auto en = nlohmann::json::parse(buildPublicTimelineConfig(i18n::Localizer("en"), cars));
  EXPECT_EQ(en["kind"], "gantt");
  ASSERT_EQ(en["rows"].size(), 2u);
  EXPECT_EQ(en["rows"][0]["name"], "Early");
  EXPECT_EQ(en["bars"][0]["row"], 0);
  EXPECT_EQ(en["bars"][0]["range"], "2019-03 \u2013 2021-05");
  // 1 March 2019 to 1 May 2021 is 792 days across a leap day, about 2.17 years, shown with one
  // decimal as 2.2.
  EXPECT_EQ(en["bars"][0]["tip"], "Early\n2019-03 \u2013 2021-05 \u00b7 2.2 yr");  // 19,008 hours
  // Times are milliseconds since 1970 in UTC, here midnight on 1 March 2019. They do not fit into
  // 32 bits.
  EXPECT_EQ(en["bars"][0]["start"], int64_t(1551398400000));
  EXPECT_EQ(en["bars"][0]["ongoing"], false);
  // An ongoing car reads "today" in the label in place of its end month, though its bar still
  // carries an end value.
  EXPECT_EQ(en["bars"][1]["range"], "2021-06 \u2013 today");
  EXPECT_EQ(en["bars"][1]["ongoing"], true);
  EXPECT_EQ(en["window"].size(), 2u);
  // The window must be strictly wider than the bars, so the first and the last do not touch its
  // edges.
  EXPECT_LT(en["window"][0].get<int64_t>(), en["bars"][0]["start"].get<int64_t>());
  EXPECT_GT(en["window"][1].get<int64_t>(), en["bars"][1]["end"].get<int64_t>());

  auto de = nlohmann::json::parse(buildPublicTimelineConfig(i18n::Localizer("de"), cars));
  EXPECT_EQ(de["bars"][0]["range"], "03.2019 \u2013 05.2021");
  EXPECT_THAT(de["bars"][0]["tip"].get<std::string>(), ::testing::EndsWith("2.2 " + i18n::Localizer("de").T("cardetail.stat.years_unit")));

  // With no car to draw, the result is an empty object and still valid JSON.
  EXPECT_EQ(buildPublicTimelineConfig(i18n::Localizer("de"), {PublicCar{}}), "{}");
}

// Only make, model and photos are filled in. Year, drivetrain and prices keep their defaults,
// which the test of left-out parts relies on.
PublicCarDetail detail(std::vector<std::string> photos) {
  PublicCarDetail d;
  d.Car.ID = "c1";
  d.Car.Make = "Lancia";
  d.Car.Model = "Fulvia";
  d.PhotoBase = "/g/p1";
  d.PhotoIDs = std::move(photos);
  d.GarageTitle = "G";
  return d;
}

// Renders the gallery alone, so an empty string really means that it wrote nothing.
std::string gallery(const PublicCarDetail& d) {
  i18n::Localizer loc("de");
  return web::render([&](web::Html& h) { scGallery(h, loc, d); }).str();
}

TEST(ShowcasePages, GalleryStepsRoundTheRing) {
  // One photo has nowhere to step to, so it gets no gallery, just as none does.
  EXPECT_EQ(gallery(detail({})), "");
  EXPECT_EQ(gallery(detail({"a"})), "");

  std::string two = gallery(detail({"A", "B"}));
  // A's previous and next both lead to B, and B's to A.
  EXPECT_THAT(two, HasSubstr("<div class=\"sc-lightbox\" id=\"lb-A\" popover=\"auto\">"));
  // The text is cut at B's id so that each dialog is checked by itself. This needs A to come
  // before B, or the length b - a would wrap round.
  auto a = two.find("id=\"lb-A\""), b = two.find("id=\"lb-B\"");
  std::string inA = two.substr(a, b - a), inB = two.substr(b);
  EXPECT_THAT(inA, HasSubstr("sc-lightbox__prev\" data-lb-goto=\"lb-B\""));
  EXPECT_THAT(inA, HasSubstr("sc-lightbox__next\" data-lb-goto=\"lb-B\""));
  EXPECT_THAT(inB, HasSubstr("sc-lightbox__prev\" data-lb-goto=\"lb-A\""));
  EXPECT_THAT(inB, HasSubstr("sc-lightbox__next\" data-lb-goto=\"lb-A\""));
  // The strip loads the small thumb lazily, while the dialog points to the full size of the same
  // photo.
  EXPECT_THAT(two, HasSubstr("<button type=\"button\" class=\"sc-gallery__thumb\" popovertarget=\"lb-A\">"
                             "<img src=\"/g/p1/c/c1/photo/A/thumb\" alt=\"Lancia Fulvia\" loading=\"lazy\">"));
  EXPECT_THAT(two, HasSubstr("<img src=\"/g/p1/c/c1/photo/B/full\" alt=\"Lancia Fulvia\""));

  // Three is the smallest ring in which previous and next differ. Only A has C as its previous
  // photo, so a match anywhere after A's id can only be A's.
  std::string three = gallery(detail({"A", "B", "C"}));
  EXPECT_THAT(three.substr(three.find("id=\"lb-A\"")), HasSubstr("sc-lightbox__prev\" data-lb-goto=\"lb-C\""));
}

TEST(ShowcasePages, CarPageLeavesOutWhatIsNotThere) {
  i18n::Localizer loc("de");
  PublicCarDetail d = detail({});
  d.ShowCosts = true;  // but no new price
  // One finished period of ownership, which gives the line with both months.
  d.Owned = {{dateOf(2019, 3, 1), dateOf(2021, 5, 1), false, 0}};
  std::string html = web::render([&](web::Html& h) { CarDetailPage(h, loc, OGMeta{"Lancia Fulvia", "", "", ""}, d, "/g/x"); }).str();
  EXPECT_THAT(html, HasSubstr("<div class=\"sc-detail__photo sc-photo--none\" aria-hidden=\"true\"><span>Lancia</span></div>"));
  EXPECT_THAT(html, Not(HasSubstr("id=\"sc-gallery\"")));
  EXPECT_THAT(html, Not(HasSubstr("class=\"sc-price")));
  EXPECT_THAT(html, Not(HasSubstr("class=\"sc-eyebrow\""))) << "no year, no drivetrain";
  EXPECT_THAT(html, HasSubstr("<p class=\"sc-detail__owned\">Im Besitz 03.2019 \u2013 05.2021</p>"));
  EXPECT_THAT(html, Not(HasSubstr("<script")));

  // A garage without cars shows the notice in place of the grid. The closing quote in the next
  // check but one ties the match to a class attribute.
  PublicGarage g;
  g.Title = "G";
  std::string garage = web::render([&](web::Html& h) { ShowcasePage(h, loc, g, OGMeta{}); }).str();
  EXPECT_THAT(garage, HasSubstr("<p class=\"sc-empty\">Diese Garage zeigt noch keine öffentlichen Fahrzeuge.</p>"));
  EXPECT_THAT(garage, Not(HasSubstr("sc-grid\"")));
  EXPECT_THAT(garage, Not(HasSubstr("<script"))) << "no timeline, no chart module";
}

}  // namespace
}  // namespace movantra::features::showcase
