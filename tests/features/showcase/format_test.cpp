// The figures, captions and orders of the public pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "features/showcase/format.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::showcase {
namespace {

using model::dateOf;

TEST(ShowcaseFormat, Figures) {
  // Digits are grouped from the right and the sign is not counted, so -999 gets no separator.
  // INT64_MIN is included because its positive value does not fit in int64_t, so simply negating
  // the number would overflow.
  struct IntCase {
    int64_t n;
    const char* want;
  } groups[] = {{0, "0"},       {999, "999"},           {1000, "1'000"},        {123456, "123'456"},
                {1234567, "1'234'567"}, {-1234, "-1'234"}, {-999, "-999"},
                {INT64_MIN, "-9'223'372'036'854'775'808"}};
  for (const auto& c : groups) EXPECT_EQ(groupThousands(c.n), c.want) << c.n;

  // PS is worked out from the unrounded kW: 0.4 kW is about 0.54 PS and shows as 1 PS, while the
  // rounded 0 kW would give 0 PS.
  struct PowerCase {
    double kw;
    const char* want;
  } powers[] = {{110.3, "110 kW \u00b7 150 PS"}, {0.4, "0 kW \u00b7 1 PS"}, {1234.6, "1'235 kW \u00b7 1'679 PS"}};
  for (const auto& c : powers) EXPECT_EQ(formatPower(c.kw), c.want) << c.kw;

  // An empty currency means CHF. Amounts are rounded to whole units: 45000.4 goes down to 45'000
  // and 12999.5 goes up to 13'000.
  struct PriceCase {
    const char* currency;
    double amount;
    const char* want;
  } prices[] = {{"", 45000.4, "CHF 45'000"}, {"EUR", 12999.5, "EUR 13'000"}, {"CHF", 45000, "CHF 45'000"}};
  for (const auto& c : prices) EXPECT_EQ(formatPrice(c.currency, c.amount), c.want) << c.amount;

  EXPECT_EQ(formatKm(123456), "123'456 km");
  // The day is dropped and the month keeps its leading zero.
  EXPECT_EQ(formatMonthYear(dateOf(2021, 3, 1)), "03.2021");
  EXPECT_EQ(formatMonthYear(dateOf(1999, 12, 31)), "12.1999");
  EXPECT_EQ(titleCase("phev"), "Phev");
  EXPECT_EQ(titleCase(""), "");
  EXPECT_EQ(intStr(-42), "-42");
  // The listing page lies outside the garage, so the base path passed in does not appear in the
  // result.
  EXPECT_EQ(scListingURL("/g/p1", "tok"), "/verkauf/tok");
}

TEST(ShowcaseFormat, CarKicker) {
  // The registration year wins over the model year, and a model year of 0 counts as unknown. The
  // dot is written only between two parts, so a single part stands alone and no parts give an
  // empty string.
  struct Case {
    const char* firstReg;
    int64_t modelYear;
    const char* drivetrain;
    const char* want;
  } cases[] = {
      {"2019", 2018, "benzin", "2019 \u00b7 Benzin"},
      {"", 2018, "", "2018"},
      {"", 0, "elektro", "Elektro"},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    PublicCar car;
    car.FirstRegistration = c.firstReg;
    car.ModelYear = c.modelYear;
    car.Drivetrain = c.drivetrain;
    EXPECT_EQ(carKicker(car), c.want) << c.firstReg << "/" << c.modelYear << "/" << c.drivetrain;
  }
}

TEST(ShowcaseFormat, OwnershipCaption) {
  // The closed period has no known distance and the ongoing one has 12345 km. The caption
  // therefore leaves out the distance when only the closed one is given, and the ongoing one shows
  // its start but not its end date.
  const OwnershipPeriod closed{dateOf(2019, 3, 1), dateOf(2021, 5, 1), false, 0};
  const OwnershipPeriod ongoing{dateOf(2022, 6, 1), dateOf(2026, 1, 1), true, 12345};
  struct Case {
    const char* locale;
    std::vector<OwnershipPeriod> periods;
    const char* want;
  } cases[] = {
      {"de", {closed, ongoing}, "Im Besitz 03.2019 \u2013 05.2021, seit 06.2022 \u00b7 12'345 km gefahren"},
      {"de", {closed}, "Im Besitz 03.2019 \u2013 05.2021"},
      {"en", {closed, ongoing}, "Owned 03.2019 \u2013 05.2021, since 06.2022 \u00b7 12'345 km driven"},
      {"de", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ownershipCaption(i18n::Localizer(c.locale), c.periods), c.want) << c.locale;
}

TEST(ShowcaseFormat, TimelineHeight) {
  // Builds cars of which only the first withSpan have a purchase month; the others must not add to
  // the height.
  auto cars = [](int withSpan, int without) {
    std::vector<PublicCar> out(size_t(withSpan + without));
    for (int i = 0; i < withSpan; ++i) out[size_t(i)].BuyMonth = dateOf(2020, 1, 1);
    return out;
  };
  // The expected heights fit 60 plus 36 pixels per car with a purchase month, but at least 140.
  // Two such cars would give 132 and are raised to 140, three give 168 and five give 240.
  EXPECT_EQ(timelineStyle(cars(0, 2)), "height:140px");
  EXPECT_EQ(timelineStyle(cars(2, 1)), "height:140px");
  EXPECT_EQ(timelineStyle(cars(3, 0)), "height:168px");
  EXPECT_EQ(timelineStyle(cars(5, 4)), "height:240px");
}

achievements::Badge badge(const char* car, achievements::Kind kind, const char* series) {
  achievements::Badge b;
  b.SubjectKind = "car";
  b.SubjectID = car;
  b.Kind = kind;
  b.Series = series;
  return b;
}

TEST(ShowcaseFormat, BadgeOrder) {
  using achievements::KindMilestone;
  using achievements::KindStatus;
  // Maps a car id to its place on the page. The comparator takes this map as a third argument,
  // which is why the sort below wraps it in a lambda.
  const std::map<std::string, size_t, std::less<>> positions{{"c1", 0}, {"c2", 1}};
  // In the order Highlights might give them; the sort must give car c1's
  // milestone, its status badges by series, then c2's, whatever the kinds.
  std::vector<achievements::Badge> in = {
      badge("c2", KindMilestone, "car_km"), badge("c1", KindStatus, "aa_status"), badge("c1", KindStatus, "zz_status"),
      badge("c2", KindStatus, "a_first"),   badge("c1", KindMilestone, "car_years"),
  };
  std::stable_sort(in.begin(), in.end(), [&](const auto& a, const auto& b) { return publicBadgeBefore(a, b, positions); });
  std::vector<std::string> got;
  for (const auto& b : in) got.push_back(b.SubjectID + ":" + b.Series);
  // The kind decides before the series: car_km comes before a_first and car_years before
  // aa_status, although the alphabet says the opposite. The car's place decides before both.
  EXPECT_EQ(got, (std::vector<std::string>{"c1:car_years", "c1:aa_status", "c1:zz_status", "c2:car_km", "c2:a_first"}));
}

TEST(ShowcaseFormat, TimelineRowOrder) {
  // The names spell "abc" once the rows run from the earliest start to the latest.
  std::vector<TimelineRow> rows = {{"b", dateOf(2015, 1, 1)}, {"a", dateOf(2009, 6, 1)}, {"c", dateOf(2021, 2, 1)}};
  std::sort(rows.begin(), rows.end(), timelineRowBefore);
  EXPECT_EQ(rows[0].Name + rows[1].Name + rows[2].Name, "abc");
}

}  // namespace
}  // namespace movantra::features::showcase
