// One odometer per demo car, and the calendar days of its seasonal events.
#include <algorithm>
#include <cmath>

#include "seed/history.hpp"
#include "seed/journal.hpp"

namespace movantra::seed {

namespace {

// Rounds down, so any time of day counts for its UTC date, before 1970 too.
std::int64_t dayNumber(Time t) { return std::chrono::floor<std::chrono::days>(t).time_since_epoch().count(); }

Time dayTime(std::int64_t day) { return Time(std::chrono::days(day)); }

// Midnight UTC of the local date of now: the day the generators write as "today".
Time localToday(Time now) { return *model::parseDate(localDate(now)); }

bool inRidingSeason(std::int64_t day) {
  int month = model::civilOf(dayTime(day)).month;
  return month >= 4 && month <= 10;
}

}  // namespace

// Builds the daily table in two passes: first the anchors are reduced to rising points, then each
// gap between neighbours is filled. Without anchors the table stays empty and kmAt answers 0.
KmCurve::KmCurve(std::vector<Anchor> anchors, bool ridingSeason) {
  if (anchors.empty()) return;
  std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.date < b.date; });
  // One anchor per day, never below an earlier one.
  std::vector<std::pair<std::int64_t, std::int64_t>> points;
  for (const auto& a : anchors) {
    std::int64_t day = dayNumber(a.date);
    // An anchor below its predecessor is lifted to it: 12000 followed by 11500 counts as 12000.
    // This keeps the table sorted, which the binary search in dayReaching needs.
    std::int64_t km = points.empty() ? a.km : std::max(a.km, points.back().second);
    if (!points.empty() && points.back().first == day) points.back().second = km;
    else points.emplace_back(day, km);
  }
  firstDay_ = points.front().first;
  // Prefilled with the first km; this alone is the result when all anchors share one day.
  km_.assign(static_cast<std::size_t>(points.back().first - firstDay_ + 1), points.front().second);
  for (std::size_t p = 1; p < points.size(); ++p) {
    auto [fromDay, fromKm] = points[p - 1];
    auto [toDay, toKm] = points[p];
    // The weight of each day of (fromDay, toDay]: the days that move the
    // odometer; when none does, every day counts alike.
    std::vector<double> weight;
    double total = 0;
    for (std::int64_t d = fromDay + 1; d <= toDay; ++d) {
      double w = !ridingSeason || inRidingSeason(d) ? 1 : 0;
      weight.push_back(w);
      total += w;
    }
    // A gap wholly in winter, such as December to February, has no riding day. Equal weights avoid
    // a division by zero and still reach the later anchor.
    if (total == 0) {
      std::fill(weight.begin(), weight.end(), 1.0);
      total = static_cast<double>(weight.size());
    }
    double sum = 0;
    for (std::int64_t d = fromDay + 1; d <= toDay; ++d) {
      sum += weight[static_cast<std::size_t>(d - fromDay - 1)];
      // Rounded down from the running share: 10 km over 4 equal days give 2, 5, 7 and 10. The last
      // day takes the anchor's km directly, so rounding errors cannot miss it.
      auto km = fromKm + static_cast<std::int64_t>(std::floor(static_cast<double>(toKm - fromKm) * sum / total));
      km_[static_cast<std::size_t>(d - firstDay_)] = d == toDay ? toKm : km;
    }
  }
}

std::int64_t KmCurve::kmAt(Time t) const {
  if (km_.empty()) return 0;
  // Days outside the table are clamped to its first or last entry.
  std::int64_t i = std::clamp<std::int64_t>(dayNumber(t) - firstDay_, 0, static_cast<std::int64_t>(km_.size()) - 1);
  return km_[static_cast<std::size_t>(i)];
}

Time KmCurve::dayReaching(std::int64_t km) const {
  if (km_.empty()) return Time{};
  auto it = std::lower_bound(km_.begin(), km_.end(), km);
  if (it == km_.end()) --it;
  return dayTime(firstDay_ + (it - km_.begin()));
}

KmCurve odometerOf(const CarSpec& car, const Clock& clock) {
  auto bought = model::parseDate(car.own.buyDate);
  if (!bought) return {};
  Time end;
  std::int64_t endKm = 0;
  if (car.own.sold) {
    auto sold = model::parseDate(car.own.sellDate);
    // An unreadable sale date puts both end anchors on the purchase day, giving a one-day curve at
    // the higher of the two km.
    end = sold ? *sold : *bought;
    endKm = car.own.sellKm;
  } else {
    end = localToday(clock.now());
    endKm = car.own.nowKm;
  }
  std::vector<KmCurve::Anchor> anchors{{*bought, car.own.buyKm}};
  for (const auto& r : serviceRecordTable()) {
    if (r.carID != car.id) continue;
    auto date = model::parseDate(r.date);
    // Stamps after the end are dropped, since they would stretch the curve beyond the sale or
    // today.
    if (date && *date <= end) anchors.push_back({*date, r.km});
  }
  anchors.push_back({end, endKm});
  return KmCurve(std::move(anchors), car.vehicleGroup == "moto");
}

Time lastOnOrBefore(Time now, int month, int day) {
  Time today = localToday(now);
  int year = model::civilOf(today).year;
  Time d = model::dateOf(year, month, day);
  // On the 1st of March 2024, month 11 and day 8 give the 8th of November 2023, as this year's is
  // still ahead.
  return d <= today ? d : model::dateOf(year - 1, month, day);
}

std::vector<TyreChange> recentTyreChanges(Time now, int n) {
  // The change lies this many days after the season's start (the 15th):
  // late April to summer tyres, late October to winter tyres.
  constexpr int kSummerDelay = 4;
  constexpr int kWinterDelay = 9;
  Time today = localToday(now);
  int year = model::civilOf(today).year;
  std::vector<TyreChange> out;
  for (int y = year; static_cast<int>(out.size()) < n; --y) {
    // Winter comes first because October is later in the year than April, which keeps the list
    // newest first. On the 20th of October 2024, n = 3 gives the 20th of October (the 24th is
    // still ahead), the 19th of April and the 24th of October 2023.
    for (bool summer : {false, true}) {
      if (static_cast<int>(out.size()) >= n) break;
      Time start = model::dateOf(y, summer ? 4 : 10, 15);
      if (start > today) continue;
      Time date = std::min(model::addDays(start, summer ? kSummerDelay : kWinterDelay), today);
      out.push_back({date, summer});
    }
  }
  return out;
}

Time lastWinterStorage(Time now) { return lastOnOrBefore(now, 11, 8); }

// Found independently of the winter storage: in January it is last year's check, which lies before
// the latest storage.
Time lastSpringCheck(Time now) { return lastOnOrBefore(now, 3, 28); }

}  // namespace movantra::seed
