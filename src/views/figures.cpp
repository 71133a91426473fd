/*
 * Computes display figures from a car's analysis and from reference data that the header's
 * templates reduce to plain types. Input that cannot give a meaningful figure yields an empty
 * result, a false flag or a skipped point instead of an error, so callers test Available or Show
 * first.
 */
#include "views/figures.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/text.hpp"
#include "i18n/format.hpp"
#include "model/civil.hpp"

namespace movantra::views {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool validClass(std::string_view c) { return c.size() == 1 && c[0] >= 'A' && c[0] <= 'G'; }

// A census date "YYYYMMDD"; anything else, or a day the month lacks, is none.
std::optional<std::chrono::year_month_day> censusDate(std::string_view s) {
  if (s.size() != 8 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto num = [&](size_t pos, size_t len) {
    int n = 0;
    for (size_t i = pos; i < pos + len; ++i) n = n * 10 + (s[i] - '0');
    return n;
  };
  std::chrono::year_month_day d{std::chrono::year(num(0, 4)), std::chrono::month(unsigned(num(4, 2))),
                                std::chrono::day(unsigned(num(6, 2)))};
  if (!d.ok()) return std::nullopt;
  return d;
}

}  // namespace

EquityFigures buildEquity(const model::CarAnalysis& a) {
  const auto& e = a.SellEstimate;
  double paid = a.TotalCost + a.FuelCost;
  // Written as !(x > 0) so that NaN is rejected along with zero and negative amounts.
  if (a.IsSold || !e.HasValue || !(e.Value > 0) || !(paid > 0)) return {};
  EquityFigures f;
  f.Available = true;
  f.Paid = paid;
  f.Value = e.Value;
  f.Net = f.Value - f.Paid;
  // Only the share is capped. Paid 36,000 and value 18,000 over 4 years give Net -18,000, share 50
  // and -4,500 a year; a value of 45,000 would be 125 % and shows as 100.
  f.SharePct = std::min(100.0, f.Value / f.Paid * 100);
  f.Years = a.YearsHeld;
  f.NetPerYear = f.Years > 0 ? f.Net / f.Years : 0;
  return f;
}

std::string sohResidualInsight(const i18n::Localizer& loc, const model::SellPriceEstimate& e) {
  if (!e.SohApplied) return {};
  // The gap is already in percent, while the adjustment is a fraction: 0.035 prints as "3.5".
  i18n::Data data{{"Gap", fmt::format("{:.1f}", e.SohGapPct)}, {"Adj", fmt::format("{:.1f}", e.SohAdjPct * 100)}};
  return loc.Tf(e.SohGapPct >= 0 ? "sell_estimate.soh.above" : "sell_estimate.soh.below", data);
}

EfficiencyClassView efficiencyClassPairOf(const std::optional<std::string_view>& todayClass, const model::Car& car) {
  EfficiencyClassView v;
  v.AtReg = upper(trimSpace(car.EfficiencyClass));
  if (!validClass(v.AtReg)) return EfficiencyClassView{};
  v.Show = true;
  v.Year = car.FirstRegistration ? model::yearOf(*car.FirstRegistration) : 0;
  if (todayClass) v.Today = upper(trimSpace(*todayClass));
  // A missing or invalid class today never counts as drift.
  v.Drifted = validClass(v.Today) && v.AtReg != v.Today;
  v.Hedged = v.Year >= 2012 && v.Year <= 2019;
  return v;
}

// Lower-cases ASCII letters and keeps other characters as they are.
std::string EffChipClass(std::string_view cls) {
  std::string out = "eff-chip--";
  for (char c : trimSpace(cls)) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

std::vector<CensusPoint> censusCurvePointsOf(const i18n::Localizer& loc, const std::vector<CensusStock>& stock) {
  std::vector<CensusPoint> out;
  i18n::Formatter f(loc.locale());
  for (const auto& p : stock) {
    auto d = censusDate(p.Date);
    if (!d) continue;
    auto days = std::chrono::sys_days(*d).time_since_epoch().count();
    // Days since 1970 times the milliseconds in a day: 20240101 is day 19,723, so
    // 1,704,067,200,000. Widening to 64 bits comes first because the product does not fit in 32.
    out.push_back({int64_t(days) * 86'400'000, p.Count, f.Date(*d) + " \xC2\xB7 " + f.Int(p.Count)});
  }
  return out;
}

bool censusIsSeasonalOf(const std::vector<CensusStock>& stock) {
  bool jan = false, jul = false;
  for (const auto& p : stock) {
    // Guards the two month digits: substr throws when the start lies past the end. The months may
    // fall in different years, so 20230115 and 20240701 together count.
    if (p.Date.size() < 6) continue;
    auto mm = p.Date.substr(4, 2);
    jan = jan || mm == "01";
    jul = jul || mm == "07";
  }
  return jan && jul;
}

}  // namespace movantra::views
