/*
 * Checks what a reader gets to see of the badges: the view of a car or a fleet, the highlights
 * picked from stored rows, and the names in four languages. A view reduces the unlocked badges to
 * the best tier of each series and offers the open goal with the highest percentage. Analyses and
 * rows are built in memory, so no database is involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/achievements/achievements.hpp"
#include "fixture.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"

using namespace movantra;
using namespace movantra::features::achievements;
using movantra::features::achievements::testing::analysis;

namespace {

using V = std::vector<std::string>;

V ids(const std::vector<Badge>& badges) {
  V out;
  for (const auto& b : badges) out.push_back(b.ID);
  return out;
}

TEST(AchievementViews, CarViewEarnsTheBestTierPerSeriesAndAimsAtTheNearestGoal) {
  // An odometer of 250000 passes two tiers, and just car_odo_200k is kept. Threshold then holds
  // the tier's limit and Context the value reached.
  auto view = CarView(analysis({.bought = true, .driven = 150000, .odo = 250000, .years = 3.2}));
  ASSERT_EQ(ids(view.Earned), (V{"car_km_100k", "car_odo_200k"}));
  EXPECT_EQ(view.Earned[0].Threshold, 100000);
  EXPECT_EQ(view.Earned[0].Context, "150000");
  EXPECT_EQ(view.Earned[1].Threshold, 200000);
  EXPECT_EQ(view.Earned[1].Tier, 2);
  EXPECT_EQ(view.Earned[1].Icon, "circle-gauge");
  EXPECT_EQ(view.Earned[1].Context, "250000");
  EXPECT_TRUE(view.Earned[1].SubjectID.empty());

  // Goals: car_km_200k at 75 %, car_odo_300k at 83 %, car_years_5y at 64 %.
  ASSERT_TRUE(view.Next);
  EXPECT_EQ(view.Next->ID, "car_odo_300k");
  EXPECT_EQ(view.Next->Series, "car_odo");
  EXPECT_EQ(view.Next->Icon, "circle-gauge");
  // 250000 of 300000 is 83.3 %, shown as a whole number.
  EXPECT_EQ(view.Next->Pct, 83);
  EXPECT_EQ(view.Next->Threshold, 300000);
  EXPECT_EQ(view.Next->Current, 250000);
  EXPECT_EQ(view.Next->Target, 300000);
  EXPECT_FALSE(view.Empty());
}

TEST(AchievementViews, TiedGoalsGoToTheFirstDefinitionOfTheTable) {
  // car_km_100k, car_odo_100k and car_years_5y all stand at 0 %.
  for (int i = 0; i < 3; ++i) {
    // Repeated calls must agree: the tie is settled by table order, not by chance.
    auto view = CarView(analysis({.bought = true}));
    EXPECT_TRUE(view.Earned.empty());
    ASSERT_TRUE(view.Next);
    EXPECT_EQ(view.Next->ID, "car_km_100k");
    EXPECT_EQ(view.Next->Pct, 0);
  }
  // Without a purchase only the odometer offers a goal.
  auto unbought = CarView(analysis({}));
  EXPECT_TRUE(unbought.Earned.empty());
  ASSERT_TRUE(unbought.Next);
  EXPECT_EQ(unbought.Next->ID, "car_odo_100k");
  // A goal alone is enough for a view not to be empty, even with nothing earned.
  EXPECT_FALSE(unbought.Empty());
  EXPECT_TRUE(SubjectView{}.Empty());
}

TEST(AchievementViews, CompleteSeriesOfferNoGoalAndStatusesFollowMilestones) {
  auto a = analysis({.bought = true, .driven = 300000, .odo = 400000, .years = 20});
  a.EnergyByCategory = {{"electricity", 500}};
  a.Rarity = "collectible";
  auto view = CarView(a);
  // With the last tier of the three series reached there is nothing left to aim at, and the badges
  // without tiers offer no goal either. The status comes last, and one-off badges have a threshold
  // of 0.
  EXPECT_EQ(ids(view.Earned), (V{"car_km_300k", "car_odo_400k", "car_years_20y", "rare_collectible", "ev_owner"}));
  EXPECT_EQ(view.Earned[2].Threshold, 20);
  EXPECT_EQ(view.Earned[2].Context, "20.0");
  EXPECT_EQ(view.Earned[3].Threshold, 0);
  EXPECT_EQ(view.Earned[4].Kind, KindStatus);
  // The message reads Next only if the expectation fails, which is when Next is set.
  EXPECT_FALSE(view.Next) << view.Next->ID;
}

TEST(AchievementViews, FleetViewOverTheGivenVehicles) {
  std::vector<model::CarAnalysis> fleet = {analysis({.bought = true, .driven = 150000}, "a"),
                                           analysis({.bought = true, .driven = 150000}, "b")};
  auto view = FleetView(fleet);
  ASSERT_EQ(ids(view.Earned), V{"fleet_km_250k"});
  EXPECT_EQ(view.Earned[0].Context, "300000");
  // fleet_km_500k stands at 60 %, fleet_count_3 at 66 %.
  ASSERT_TRUE(view.Next);
  EXPECT_EQ(view.Next->ID, "fleet_count_3");
  // 2 of 3 vehicles is 66.67 %, cut to 66 and not rounded up to 67. It beats 300000 of 500000 km,
  // which is 60 %.
  EXPECT_EQ(view.Next->Pct, 66);
  EXPECT_EQ(view.Next->Threshold, 3);

  // An empty fleet stands at 0 % for both series: the table's first wins.
  auto empty = FleetView({});
  EXPECT_TRUE(empty.Earned.empty());
  ASSERT_TRUE(empty.Next);
  EXPECT_EQ(empty.Next->ID, "fleet_km_250k");
}

// Stands in for a stored row of a car. It carries an unlock time so that the highlights test can
// show that the time is not passed on.
Row row(std::string id, std::string subject, std::string context = "") {
  Row r;
  r.AchievementID = std::move(id);
  r.SubjectKind = "car";
  r.SubjectID = std::move(subject);
  r.Context = std::move(context);
  r.UnlockedAt = model::dateOf(2024, 5, 1);
  return r;
}

TEST(AchievementHighlights, OneBadgePerSeriesAndSubjectWithoutUnknownIds) {
  // Car c1 holds two tiers of car_km and keeps the 200k one, while the 100k of c2 stays because it
  // belongs to another subject. The id without a definition is dropped, and the result does not
  // follow the order of the input.
  auto badges = Highlights({row("ev_owner", "c1"), row("rare_collectible", "c1"), row("car_km_100k", "c2"),
                            row("car_km_200k", "c1", "210000"), row("car_km_100k", "c1"), row("no_such_badge", "c1")});
  ASSERT_EQ(ids(badges), (V{"car_km_200k", "car_km_100k", "rare_collectible", "ev_owner"}));
  EXPECT_EQ(badges[0].SubjectID, "c1");
  EXPECT_EQ(badges[1].SubjectID, "c2");
  EXPECT_EQ(badges[0].SubjectKind, "car");
  EXPECT_EQ(badges[0].Threshold, 200000);
  // The row had the context 210000 and a date in 2024; a highlight keeps neither, just the badge
  // and its subject.
  EXPECT_TRUE(badges[0].Context.empty());
  EXPECT_EQ(badges[0].UnlockedAt, model::Time{});
  EXPECT_TRUE(Highlights({row("no_such_badge", "c1")}).empty());
}

TEST(AchievementNames, FiguresGroupedByLanguageAndOneOffNames) {
  struct Case {
    const char* locale;
    const char* id;
    const char* want;
  };
  // The figure in a name is formatted from the threshold: 400000 is grouped with commas in English
  // and with apostrophes in German, French and Italian. Years and vehicle counts fill their own
  // texts, and one-off badges have a fixed one.
  const Case cases[] = {
      {"en", "car_odo_400k", "Over 400,000 km on the clock"},
      {"de", "car_odo_400k", "Über 400'000 km Laufleistung"},
      {"fr", "car_odo_400k", "Plus de 400'000 km au compteur"},
      {"it", "car_odo_400k", "Oltre 400'000 km al contachilometri"},
      {"en", "fleet_km_1m", "Over 1,000,000 km driven in total"},
      {"de", "car_km_100k", "Über 100'000 km gefahren"},
      {"de", "car_years_10y", "10 Jahre gehalten"},
      {"en", "car_years_10y", "10 years owned"},
      {"fr", "car_years_10y", "10 ans de possession"},
      {"it", "car_years_10y", "10 anni di possesso"},
      {"en", "fleet_count_10", "10 vehicles or more"},
      {"de", "fleet_count_3", "ab 3 Fahrzeugen"},
      {"de", "held_value", "Wertstabil verkauft"},
      {"en", "serviceheft_clean", "Spotless service history"},
  };
  for (const auto& c : cases) {
    auto b = Lookup(c.id);
    ASSERT_TRUE(b) << c.id;
    EXPECT_EQ(DisplayName(i18n::NewLocalizer(c.locale), *b), c.want) << c.locale << " " << c.id;
  }
  // Only Series and Threshold count; a series without a text shows its key.
  EXPECT_EQ(DisplayName(i18n::NewLocalizer("en"), Badge{.Series = "car_km", .Threshold = 1234567}),
            "Over 1,234,567 km driven");
  EXPECT_EQ(DisplayName(i18n::NewLocalizer("de"), Badge{.Series = "nope"}), "achv.nope.name");

  http::Request req;
  // The localizer is attached to the request, and the overload that takes a request reads the
  // language from there.
  i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
  EXPECT_EQ(DisplayName(req, *Lookup("car_odo_100k")), "Over 100,000 km on the clock");
  // A request without a localizer falls back to German.
  EXPECT_EQ(DisplayName(http::Request{}, *Lookup("car_odo_100k")), "Über 100'000 km Laufleistung");
}

}  // namespace
