/*
 * Pins down the arithmetic and the rules of the trip model by comparing return values with worked
 * figures. The first tests read distance, amount, rate and duration off a Trip; the later ones
 * call free functions that suggest a purpose from the clock, measure the distance between
 * coordinates and match them to saved places. The location tests build on each other:
 * haversineMeters is checked against circle geometry, then used to find a point exactly on a
 * radius, and the classification is checked with points at the centre of a place or far from all
 * of them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/records.hpp"

namespace movantra::model {
namespace {

using namespace std::chrono;

TEST(Trip, DistanceAndAmount) {
  struct Case {
    const char* name;
    std::optional<double> km;
    std::optional<int64_t> start, end;
    double distance;
    int64_t amountAt70;
  };
  // An entered distance wins over the readings, even a stored 0; without one the distance is end
  // minus start, 1042 - 1000 = 42. A missing reading or a negative difference gives 0. The amount
  // is distance times rate with halves rounded up: 10.25 × 70 = 717.5 becomes 718, and 0.75 × 70 =
  // 52.5 becomes 53.
  const Case cases[] = {
      {"entered distance", 12.5, {}, {}, 12.5, 875},
      {"half a Rappen rounds up", 10.25, {}, {}, 10.25, 718},
      {"0.75 km", 0.75, {}, {}, 0.75, 53},
      {"stored 0 wins over readings", 0.0, 1000, 1042, 0, 0},
      {"readings", {}, 1000, 1042, 42, 2940},
      {"end below start", {}, 500, 450, 0, 0},
      {"one reading", {}, 500, {}, 0, 0},
  };
  for (const auto& c : cases) {
    Trip t;
    t.DistanceKm = c.km;
    t.StartOdometer = c.start;
    t.EndOdometer = c.end;
    EXPECT_DOUBLE_EQ(t.Distance(), c.distance) << c.name;
    EXPECT_EQ(t.AmountRp(70), c.amountAt70) << c.name;
  }
}

TEST(Trip, EffectiveRate) {
  Trip t;
  // The rate falls through three levels: the trip's own, then the argument, then 70. A level
  // counts when it is positive, so 0 and negative values pass on to the next one.
  EXPECT_EQ(t.EffectiveRateRpPerKm(0), 70);
  EXPECT_EQ(t.EffectiveRateRpPerKm(-5), 70);
  EXPECT_EQ(t.EffectiveRateRpPerKm(85), 85);
  t.RateRpPerKm = 0;
  EXPECT_EQ(t.EffectiveRateRpPerKm(85), 85);
  t.RateRpPerKm = -3;
  EXPECT_EQ(t.EffectiveRateRpPerKm(85), 85);
  t.RateRpPerKm = 95;
  EXPECT_EQ(t.EffectiveRateRpPerKm(85), 95);
}

TEST(Trip, Duration) {
  Trip t;
  t.StartedAt = dateOf(2024, 5, 1) + hours(8);
  EXPECT_TRUE(t.IsOpen());
  // An open trip is measured up to the time passed in, a closed one up to EndedAt whatever that
  // time is. Both clamp a negative span to zero.
  EXPECT_EQ(t.Duration(t.StartedAt + minutes(10)), minutes(10));
  EXPECT_EQ(t.Duration(t.StartedAt + minutes(50)), minutes(50));
  EXPECT_EQ(t.Duration(t.StartedAt - minutes(1)), nanoseconds(0));
  t.EndedAt = t.StartedAt + minutes(30);
  EXPECT_FALSE(t.IsOpen());
  EXPECT_EQ(t.Duration(t.StartedAt + hours(5)), minutes(30));
  t.EndedAt = t.StartedAt - minutes(30);
  EXPECT_EQ(t.Duration(t.StartedAt + hours(5)), nanoseconds(0));
}

TEST(Trip, SuggestPurpose) {
  // 2024-05-06 is a Monday.
  auto at = [](int day, int hour, int minute = 0) {
    return LocalTime{local_days{2024y / May / day}.time_since_epoch()} + hours(hour) + minutes(minute);
  };
  struct Case {
    LocalTime t;
    int start, end;
    const char* want;
  };
  // The window includes its start hour and excludes its end hour: 18:59 is business, 19:00
  // private. Friday the 10th counts as a working day, the 11th and 12th are a weekend. Equal start
  // and end hours make an empty window.
  const Case cases[] = {
      {at(6, 6), 6, 19, "business"},      {at(6, 5, 59), 6, 19, "private"}, {at(6, 18, 59), 6, 19, "business"},
      {at(6, 19), 6, 19, "private"},      {at(10, 12), 6, 19, "business"},  {at(11, 10), 6, 19, "private"},
      {at(12, 10), 6, 19, "private"},     {at(6, 10), 19, 6, "private"},    {at(6, 10), 10, 10, "private"},
  };
  for (const auto& c : cases) EXPECT_EQ(SuggestTripPurpose(c.t, c.start, c.end), c.want);
}

TEST(Trip, Vocabularies) {
  EXPECT_EQ(TripPurposes(), (std::vector<std::string>{"business", "private", "commute"}));
  EXPECT_EQ(LocationKinds(), (std::vector<std::string>{"home", "work", "other"}));
}

TEST(Trip, HaversineMeters) {
  EXPECT_DOUBLE_EQ(haversineMeters(47.5, 8.5, 47.5, 8.5), 0);
  // One degree of latitude is a 360th of the circumference.
  EXPECT_NEAR(haversineMeters(0, 0, 1, 0), 12742017.6 * std::numbers::pi / 360, 1e-6);
  // Antipodes: h rounds just above 1 and is clamped.
  EXPECT_NEAR(haversineMeters(0, 0, 0, 180), 12742017.6 * std::numbers::pi / 2, 1e-3);
}

TEST(Trip, MatchAtTheRadius) {
  // A latitude whose distance from (0, 0) is exactly 150 m.
  double lo = 0, hi = 0.01;
  // Bisection keeps lo below 150 m and hi at or above it, and stops once hi gives exactly 150. The
  // assertion after the loop guards the case that no double does.
  for (int i = 0; i < 200 && haversineMeters(0, 0, hi, 0) != 150.0; ++i) {
    double mid = (lo + hi) / 2;
    (haversineMeters(0, 0, mid, 0) < 150.0 ? lo : hi) = mid;
  }
  ASSERT_EQ(haversineMeters(0, 0, hi, 0), 150.0);
  std::vector<NamedLocation> places = {{.Name = "Ring", .Lat = 0, .Lng = 0, .RadiusM = 150, .Kind = "other"}};
  // The radius belongs to the place: a distance equal to RadiusM still matches.
  ASSERT_NE(matchLocation(places, hi, 0), nullptr);
  // The extra 1e-9 degrees is about a tenth of a millimetre, enough to push the computed distance
  // past 150.
  EXPECT_EQ(matchLocation(places, std::nextafter(hi, 1.0) + 1e-9, 0), nullptr);
  EXPECT_EQ(matchLocation({}, 0, 0), nullptr);
}

TEST(Trip, ClassifyByLocations) {
  // In the read order: kind, then name.
  const std::vector<NamedLocation> places = {
      {.Name = "Home", .Lat = 47.0, .Lng = 8.0, .RadiusM = 150, .Kind = "home"},
      {.Name = "Gym", .Lat = 47.1, .Lng = 8.1, .RadiusM = 150, .Kind = "other"},
      {.Name = "Home office", .Lat = 47.0, .Lng = 8.0, .RadiusM = 150, .Kind = "work"},
      {.Name = "Office", .Lat = 47.2, .Lng = 8.2, .RadiusM = 150, .Kind = "work"},
  };
  struct P {
    double lat, lng;
  };
  const P home{47.0, 8.0}, gym{47.1, 8.1}, office{47.2, 8.2}, nowhere{46.0, 7.0};
  struct Case {
    const char* name;
    P from, to;
    TripClassification want;
  };
  // Home and work together make a commute, work with anything else is business, and the remaining
  // matches are private. One matched end is enough for Matched; the unmatched end keeps an empty
  // name.
  const Case cases[] = {
      {"home to work", home, office, {"commute", "Home", "Office", true}},
      {"work to home", office, home, {"commute", "Office", "Home", true}},
      {"home to other", home, gym, {"private", "Home", "Gym", true}},
      {"work to other", office, gym, {"business", "Office", "Gym", true}},
      {"nowhere to work", nowhere, office, {"business", "", "Office", true}},
      {"other to nowhere", gym, nowhere, {"private", "Gym", "", true}},
      // Home and the home office overlap: the first listed wins at both ends.
      {"overlap", home, home, {"private", "Home", "Home", true}},
      {"no place", nowhere, nowhere, {"", "", "", false}},
  };
  for (const auto& c : cases) {
    auto got = ClassifyByLocations(places, c.from.lat, c.from.lng, c.to.lat, c.to.lng);
    EXPECT_EQ(got.Purpose, c.want.Purpose) << c.name;
    EXPECT_EQ(got.StartName, c.want.StartName) << c.name;
    EXPECT_EQ(got.EndName, c.want.EndName) << c.name;
    EXPECT_EQ(got.Matched, c.want.Matched) << c.name;
  }
}

}  // namespace
}  // namespace movantra::model
