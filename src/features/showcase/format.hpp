#pragma once
// The small formatting rules and orders that the public garage, its car
// pages and the public sale listing share. Figures are written the Swiss
// way in every language: 123'456 km, CHF 45'000, 03.2021.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "features/showcase/garage.hpp"

namespace movantra::i18n {
class Localizer;
}

namespace movantra::features::showcase {

// Decimal digits, "-" in front when negative.
std::string intStr(int64_t n);
// The first byte upper-cased (the drivetrain codes are plain ASCII words).
std::string titleCase(std::string_view s);
// An apostrophe before every group of three digits from the right:
// 1234567 -> 1'234'567, -1234 -> -1'234.
std::string groupThousands(int64_t n);
// groupThousands + " km".
std::string formatKm(int64_t km);
// "110 kW · 150 PS": both rounded half up and grouped.
std::string formatPower(double kw);
// "CHF 45'000": the code ("CHF" when empty) and the amount rounded half up.
std::string formatPrice(std::string_view currency, double amount);
// "03.2021" in every locale.
std::string formatMonthYear(Time t);
// The year (first registration, else model year above 0) and the drivetrain,
// joined by " · "; empty when neither is known.
std::string carKicker(const PublicCar& car);
// "/verkauf/" + token.
std::string scListingURL(std::string_view base, std::string_view token);
// "Im Besitz 03.2019 – 05.2021, seit 06.2022 · 12'345 km gefahren"; empty
// for no periods. The kilometre part only when the sum is above 0.
std::string ownershipCaption(const i18n::Localizer& loc, const std::vector<OwnershipPeriod>& periods);
// "height:Npx" for the timeline chart: 36 px per car with a purchase month
// plus 60, at least 140.
std::string timelineStyle(const std::vector<PublicCar>& cars);

// The order of two car badges of a garage: the car's place in the garage
// (positions by car id), then milestones before other kinds, then series
// byte by byte. Used with a stable sort.
bool publicBadgeBefore(const achievements::Badge& a, const achievements::Badge& b,
                       const std::map<std::string, size_t, std::less<>>& positions);

// One row of the ownership timeline.
struct TimelineRow {
  std::string Name;
  Time Start{};
  Time End{};
  bool Ongoing = false;
};
// Earliest start first.
bool timelineRowBefore(const TimelineRow& a, const TimelineRow& b);

}  // namespace movantra::features::showcase
