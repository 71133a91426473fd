#include "features/showcase/format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.hpp"
#include "core/saturate.hpp"

namespace movantra::features::showcase {
namespace {

// Adds 0.5 and cuts the fraction: a half goes up for the positive figures
// these pages show.
int64_t roundHalfUp(double v) { return static_cast<int64_t>(std::trunc(v + 0.5)); }

}  // namespace

std::string intStr(int64_t n) { return std::to_string(n); }

std::string titleCase(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
  return out;
}

std::string groupThousands(int64_t n) {
  // Through the unsigned magnitude, so the most negative value works too.
  uint64_t mag = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string digits = std::to_string(mag);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (n < 0) out += '-';
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '\'';
    out += digits[i];
  }
  return out;
}

std::string formatKm(int64_t km) { return groupThousands(km) + " km"; }

std::string formatPower(double kw) {
  return groupThousands(roundHalfUp(kw)) + " kW \u00b7 " + groupThousands(roundHalfUp(kw * 1.35962)) + " PS";
}

std::string formatPrice(std::string_view currency, double amount) {
  return fmt::format("{} {}", currency.empty() ? std::string_view("CHF") : currency, groupThousands(roundHalfUp(amount)));
}

std::string formatMonthYear(Time t) {
  auto d = model::civilOf(t);
  return fmt::format("{:02d}.{}", d.month, d.year);
}

std::string carKicker(const PublicCar& car) {
  std::vector<std::string> parts;
  if (!car.FirstRegistration.empty()) parts.push_back(car.FirstRegistration);
  else if (car.ModelYear > 0) parts.push_back(intStr(car.ModelYear));
  if (!car.Drivetrain.empty()) parts.push_back(titleCase(car.Drivetrain));
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

std::string scListingURL(std::string_view, std::string_view token) { return "/verkauf/" + std::string(token); }

std::string ownershipCaption(const i18n::Localizer& loc, const std::vector<OwnershipPeriod>& periods) {
  if (periods.empty()) return "";
  std::vector<std::string> parts;
  int64_t km = 0;
  for (const auto& p : periods) {
    if (p.Ongoing) parts.push_back(loc.Tf("showcase.car.since", {{"Date", formatMonthYear(p.Start)}}));
    else parts.push_back(formatMonthYear(p.Start) + " \u2013 " + formatMonthYear(p.End));
    km = addSaturated(km, p.DrivenKm);
  }
  std::string out = loc.T("showcase.car.owned") + " " + fmt::format("{}", fmt::join(parts, ", "));
  if (km > 0) out += " \u00b7 " + loc.Tf("showcase.car.km_driven", {{"Km", formatKm(km)}});
  return out;
}

std::string timelineStyle(const std::vector<PublicCar>& cars) {
  auto n = std::count_if(cars.begin(), cars.end(), [](const PublicCar& c) { return c.BuyMonth.has_value(); });
  return fmt::format("height:{}px", std::max<int64_t>(140, 36 * int64_t(n) + 60));
}

bool publicBadgeBefore(const achievements::Badge& a, const achievements::Badge& b,
                       const std::map<std::string, size_t, std::less<>>& positions) {
  auto at = [&](const achievements::Badge& x) {
    auto it = positions.find(x.SubjectID);
    return it == positions.end() ? SIZE_MAX : it->second;
  };
  if (size_t pa = at(a), pb = at(b); pa != pb) return pa < pb;
  bool am = a.Kind == achievements::KindMilestone, bm = b.Kind == achievements::KindMilestone;
  if (am != bm) return am;
  return a.Series < b.Series;
}

bool timelineRowBefore(const TimelineRow& a, const TimelineRow& b) { return a.Start < b.Start; }

}  // namespace movantra::features::showcase
