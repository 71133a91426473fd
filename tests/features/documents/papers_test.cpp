// The papers page model: which licences, registration documents and
// policies become cards, and the markup of the cards and the page body.
#include <gtest/gtest.h>

#include <chrono>

#include "features/documents/papers.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::documents {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::sys_days;
using std::chrono::year;

// 15 August 2026, 10:00 UTC.
const model::Time kNow = model::Time{sys_days{year{2026} / 8 / 15}} + hours(10);
// Midnight UTC at the start of the given day. A ValidTo built this way still covers that whole
// day.
model::Time papersDate(int y, unsigned m, unsigned d) { return model::Time{sys_days{year{y} / m / d}}; }

// The default owner p1 is the profile the card test builds its view for. The id is part of the
// model name, so a caption shows which car it came from.
model::CarAnalysis car(std::string id, std::string owner = "p1", bool sold = false) {
  model::CarAnalysis a;
  a.Car.ID = id;
  a.Car.Make = "VW";
  a.Car.Model = "Golf " + id;
  a.Car.OwnerProfileID = std::move(owner);
  a.IsSold = sold;
  return a;
}

struct Policy {
  std::string id;
  // An unset bound leaves that side open: no start means already begun, no end means never
  // expiring.
  std::optional<model::Time> from, to;
  int createdDay = 1;  // of July 2026
  std::vector<std::string> cars{"c1"};
};

model::UserDocument policy(const Policy& p) {
  model::UserDocument d;
  d.ID = p.id;
  d.Kind = "insurance";
  d.Title = "Police " + p.id;
  d.ContentType = "application/pdf";
  d.ValidFrom = p.from;
  d.ValidTo = p.to;
  // The offset is added to 1 July, so createdDay 1 is 2 July. For the tests just the order
  // matters: a higher number is a newer upload.
  d.CreatedAt = papersDate(2026, 7, 1) + days(p.createdDay);
  d.CarIDs = p.cars;
  return d;
}

// Among policies in force the latest start wins, a known start beats a missing one, and a tie
// keeps the one listed first. Upload time counts only when all have expired. In the first case
// both policies cover 15 August, and July beats January.
TEST(PickActiveInsurance, ChoosesThePolicyInForce) {
  // Midnight of kNow's day. The policy ending "today" therefore has an end ten hours before kNow
  // and must still count as valid.
  const auto today = papersDate(2026, 8, 15);
  struct Case {
    // Printed when a case fails, as the loop gives no other hint which one it was.
    const char* name;
    std::vector<Policy> policies;
    std::string want;  // "" for none
  } cases[] = {
      {"the later start of two in force wins",
       {{"jan", papersDate(2026, 1, 1), papersDate(2026, 12, 31), 1},
        {"jul", papersDate(2026, 7, 1), papersDate(2027, 6, 30), 2}},
       "jul"},
      {"listed the other way round",
       {{"jul", papersDate(2026, 7, 1), {}, 1}, {"jan", papersDate(2026, 1, 1), {}, 2}},
       "jul"},
      {"equal starts keep the earlier listed",
       {{"a", papersDate(2026, 1, 1), {}, 1}, {"b", papersDate(2026, 1, 1), {}, 5}},
       "a"},
      {"a started policy wins over one without start listed before it",
       {{"nostart", {}, {}, 9}, {"start", papersDate(2026, 2, 1), {}, 1}},
       "start"},
      {"... and listed after it", {{"start", papersDate(2026, 2, 1), {}, 1}, {"nostart", {}, {}, 9}}, "start"},
      {"only expired ones: the newest upload",
       {{"old", papersDate(2024, 1, 1), papersDate(2024, 12, 31), 1},
        {"newer", papersDate(2025, 1, 1), papersDate(2025, 12, 31), 7},
        {"mid", papersDate(2023, 1, 1), papersDate(2023, 12, 31), 3}},
       "newer"},
      {"a policy ending today is valid", {{"today", {}, today, 1}, {"expired", {}, today - days(1), 9}}, "today"},
      {"a policy beginning later is not yet valid", {{"later", today + days(1), {}, 9}, {"now", {}, {}, 1}}, "now"},
      {"a policy of another car is not this car's", {{"other", {}, {}, 1, {"c2"}}}, ""},
      {"no policy at all", {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<model::UserDocument> docs;
    // The listed order is kept on purpose: several cases differ only in which policy comes first.
    for (const auto& p : c.policies) docs.push_back(policy(p));
    // The result is a pointer, null when the car has no policy to show, which the table writes as
    // an empty id.
    const auto* got = pickActiveInsurance(docs, "c1", kNow);
    EXPECT_EQ(got ? got->ID : "", c.want) << c.name;
  }
}

TEST(IsCurrentlyValid, BoundsCountAsInside) {
  // Start and end are the same midnight, so the policy is valid for exactly one day: from 00:00
  // through 23:59, but not one second before nor at the next midnight.
  auto d = policy({"p", papersDate(2026, 8, 15), papersDate(2026, 8, 15)});
  EXPECT_TRUE(isCurrentlyValid(d, papersDate(2026, 8, 15)));
  EXPECT_TRUE(isCurrentlyValid(d, papersDate(2026, 8, 15) + hours(23) + std::chrono::minutes(59)));
  EXPECT_FALSE(isCurrentlyValid(d, papersDate(2026, 8, 16)));
  EXPECT_FALSE(isCurrentlyValid(d, papersDate(2026, 8, 15) - std::chrono::seconds(1)));
}

TEST(BuildGlovebox, CardsOfLicencesAndOwnUnsoldCars) {
  // Two plain cars of p1, a sold one, one of another profile and one without an owner. All five
  // are on the policy below, so a missing card is due to the car and not to the document.
  std::vector<model::CarAnalysis> cars{car("c1"), car("c2"), car("sold", "p1", true), car("shared", "p2"),
                                       car("legacy", "")};
  cars[0].Car.HasAusweis = true;
  // The sold and the shared car are flagged as having a registration document too. Without the
  // flags, their lack of a card would prove nothing.
  cars[2].Car.HasAusweis = true;
  cars[3].Car.HasAusweis = true;
  // The licences carry no validity dates; they differ in their cars and content type.
  auto licence = [](std::string id, std::vector<std::string> carIDs, std::string type) {
    model::UserDocument d;
    d.ID = id;
    d.Kind = "licence";
    d.Title = "Ausweis " + id;
    d.ContentType = type;
    d.CarIDs = std::move(carIDs);
    return d;
  };
  // l2 is tied to c1 and gives no card, since only licences without a car are shown. l3 has no
  // content type, which tests the choice between image and frame.
  std::vector<model::UserDocument> docs{
      licence("l1", {}, "image/jpeg"), licence("l2", {"c1"}, "image/png"), licence("l3", {}, ""),
      policy({"both", {}, {}, 1, {"c1", "c2", "sold", "shared", "legacy"}}),
  };
  auto view = BuildGlovebox(cars, docs, "p1", kNow);
  auto loc = i18n::NewLocalizer("de");
  auto cards = view.Cards(loc);
  // Two licences, registration and policy for c1, and one policy each for c2 and the car without
  // owner make six. Later checks index into the list, so a wrong count stops the test.
  ASSERT_EQ(cards.size(), 6u);
  // A licence card shows the bare title, while the cards of a car put the car's name in front.
  EXPECT_EQ(cards[0].Caption, "Ausweis l1");
  EXPECT_TRUE(cards[0].IsImage);
  EXPECT_EQ(cards[0].OpenURL, "/api/documents/l1/file");
  EXPECT_EQ(cards[1].Caption, "Ausweis l3");
  EXPECT_FALSE(cards[1].IsImage) << "no content type: a frame";
  // The registration card is an image whatever the stored file is.
  EXPECT_EQ(cards[2].Caption, "VW Golf c1 \xC2\xB7 Fahrzeugausweis");
  // c1's registration card has no document behind it in docs. The flag on the car is enough, and
  // the address is built from the car's id.
  EXPECT_TRUE(cards[2].IsImage);
  EXPECT_EQ(cards[2].OpenURL, "/api/cars/c1/ausweis");
  EXPECT_EQ(cards[3].Caption, "VW Golf c1 \xC2\xB7 Police both");
  EXPECT_FALSE(cards[3].IsImage);
  // The one policy shows on both own cars; the sold and the shared car give none.
  EXPECT_EQ(cards[4].Caption, "VW Golf c2 \xC2\xB7 Police both");
  EXPECT_EQ(cards[4].OpenURL, "/api/documents/both/file");
  // A car stored without owner counts as the profile's own.
  EXPECT_EQ(cards[5].Caption, "VW Golf legacy \xC2\xB7 Police both");
  // The view itself holds just the three cars that give cards, in the order they were passed in.
  ASSERT_EQ(view.Cars.size(), 3u);
  EXPECT_EQ(view.Cars[2].Car.ID, "legacy");
}

TEST(GloveboxCarousel, CardsEmptyStateAndEscaping) {
  auto loc = i18n::NewLocalizer("fr");
  // Neither licences nor cars: the page offers a link to the documents instead of a carousel.
  GloveboxView empty;
  std::string e = web::render([&](web::Html& h) { GloveboxCarousel(h, loc, empty); }).str();
  EXPECT_NE(e.find(R"(<div class="glovebox-empty"><p>Pas encore de papiers</p><a href="/dokumente">)"),
            std::string::npos)
      << e;
  EXPECT_EQ(e.find("glovebox-carousel"), std::string::npos);
  // The way back has to be there even when there is nothing to show.
  EXPECT_NE(e.find(R"(<a href="/dokumente" class="glovebox-close" aria-label="Retour à Movantra">×</a>)"),
            std::string::npos)
      << e;

  GloveboxView v;
  // The title contains markup characters, so the check below fails if the caption is written
  // unescaped.
  v.Licences.push_back({.Title = "Permis <B>", .IsImage = true, .OpenURL = "/api/documents/l1/file"});
  model::Car c;
  c.ID = "c1";
  // The car has no make or model; the caption starts with the nickname.
  c.Nickname = "A & B";
  // The car has a policy but no registration document, so it adds a single card.
  v.Cars.push_back({.Car = c, .Insurance = GloveboxDoc{"Police", false, "/api/documents/p1/file"}});
  std::string s = web::render([&](web::Html& h) { GloveboxCarousel(h, loc, v); }).str();
  // An image card leaves alt empty and carries its text in the caption.
  EXPECT_NE(s.find(R"(<div class="glovebox-card"><img class="glovebox-card__media" src="/api/documents/l1/file" alt=""><p class="glovebox-card__caption">Permis &lt;B&gt;</p></div>)"),
            std::string::npos)
      << s;
  // The joined text of car and document appears twice, as the frame's title and as the caption,
  // and must be escaped in both places.
  EXPECT_NE(s.find(R"(<iframe class="glovebox-card__frame" src="/api/documents/p1/file" title="A &amp; B · Police"></iframe><p class="glovebox-card__caption">A &amp; B · Police</p>)"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("glovebox-empty"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::documents
