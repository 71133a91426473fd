#include "features/carcharts/fleet.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "features/carcharts/rollup.hpp"
#include "views/format.hpp"

namespace movantra::features::carcharts {

using model::CarAnalysis;
using model::Time;

namespace {

// "−" (U+2212) before a negative value, "+" before any other, NaN included.
std::string sign(double v) { return v < 0 ? "\u2212" : "+"; }

}  // namespace

std::vector<int64_t> AvailableYears(const std::vector<CarAnalysis>& cars, int year, Time now) {
  std::set<int64_t> years{year, localYear(now)};
  // Entries come mostly in date order: the year is worked out again only
  // for a date outside the last one's year.
  for (const auto& c : cars) {
    Time from{}, to{};
    for (const auto& e : c.Entries) {
      if (from < to && e.Date >= from && e.Date < to) continue;
      const int y = model::civilOf(e.Date).year;
      years.insert(y);
      from = model::dateOf(y, 1, 1);
      to = model::dateOf(y + 1, 1, 1);
    }
  }
  return {years.rbegin(), years.rend()};
}

std::vector<int64_t> AvailableYears(const std::vector<CarAnalysis>& cars, int year) {
  return AvailableYears(cars, year, chartClock());
}

bool needsFirstData(const CarAnalysis& car, Time now) {
  // Recurring charges do not count: every new car is created with insurance
  // and tax, and still has no cost data of its own.
  return !car.IsSold && car.Entries.empty() && now - car.Car.CreatedAt < std::chrono::hours(14 * 24);
}

bool needsFirstData(const CarAnalysis& car) { return needsFirstData(car, chartClock()); }

std::vector<RecentEntry> collectRecent(const std::vector<CarAnalysis>& cars, size_t limit) {
  // Newest first, equal dates in fleet order. One pass keeps the newest
  // limit in that order: an entry goes behind every kept one of its date or
  // newer, and once limit are kept only a newer date than the last gets in.
  struct Pick {
    const model::Entry* entry;
    const CarAnalysis* owner;
  };
  std::vector<Pick> kept;
  if (limit == 0) return {};
  kept.reserve(std::min<size_t>(limit, 64) + 1);
  for (const auto& c : cars)
    for (const auto& e : c.Entries) {
      if (kept.size() == limit && !(e.Date > kept.back().entry->Date)) continue;
      if (e.IsCapital() || e.NoCost) continue;
      auto at = std::find_if(kept.begin(), kept.end(), [&](const Pick& p) { return p.entry->Date < e.Date; });
      kept.insert(at, {&e, &c});
      if (kept.size() > limit) kept.pop_back();
    }
  std::vector<RecentEntry> out;
  out.reserve(kept.size());
  for (const auto& p : kept) out.push_back({*p.entry, p.owner->Car});
  return out;
}

FleetSnapshot fleetSnapshot(const std::vector<CarAnalysis>& cars) {
  FleetSnapshot s;
  for (const auto& c : cars) {
    if (c.IsSold) {
      ++s.Sold;
      continue;
    }
    ++s.Active;
    if (c.SellEstimate.HasValue && c.SellEstimate.Value > 0) s.Value += c.SellEstimate.Value;
  }
  return s;
}

const CarAnalysis* cheapestCar(const std::vector<CarAnalysis>& cars) {
  for (const auto& c : cars)
    if (c.Rank == 1) return &c;
  return nullptr;
}

DocSummary docSummary(const i18n::Localizer& loc, const std::vector<CarAnalysis>& cars,
                      const std::vector<model::UserDocument>& documents, Time now, const BuildDocumentsFn& build) {
  DocSummary s;
  if (!build) return s;
  auto docs = build(loc, cars, documents);
  s.Count = int64_t(docs.size());
  for (const auto& d : docs)
    if (d.ValidTo && *d.ValidTo > now && (!s.NextExpiry || *d.ValidTo < *s.NextExpiry)) s.NextExpiry = d.ValidTo;
  return s;
}

std::vector<std::string> monthLabels(const i18n::Localizer& loc) {
  std::vector<std::string> out;
  out.reserve(12);
  for (int m = 1; m <= 12; ++m) out.push_back(loc.T("month_short." + std::to_string(m)));
  return out;
}

std::string cockpitDeltaClass(bool good) { return good ? "kpi-delta kpi-delta--good" : "kpi-delta kpi-delta--bad"; }

std::string signedPct(const i18n::Localizer& loc, double v) {
  return sign(v) + views::formatFloat(loc, std::fabs(v), 1) + "%";
}

std::string signedCHFPerKm(const i18n::Localizer& loc, double v) {
  return sign(v) + views::formatFloat(loc, std::fabs(v), 3);
}

std::string signedKm(const i18n::Localizer& loc, int64_t v) {
  std::string digits = views::formatThousands(loc, v);
  if (!digits.empty() && digits.front() == '-') return "\u2212" + digits.substr(1) + " km";
  return "+" + digits + " km";
}

}  // namespace movantra::features::carcharts
