/*
 * Builds the record the cockpit reads for one year and derives its figures on demand. buildCockpit
 * takes what depends on the cars alone from keptCarFigures, which ties it to the first analysis of
 * the list, and then sorts the reminders in afresh on each call. The getters work from the stored
 * rollups and series; those that depend on the time of year go through elapsedFraction, which asks
 * Clock. Who sets Clock therefore decides whether projections stay at the build instant or move
 * on.
 */
#include "features/cockpit/view.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "views/sparkline.hpp"

namespace movantra::features::cockpit {

using model::CarAnalysis;
using model::Time;

namespace {

double secondsBetween(Time a, Time b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

double CockpitView::CostPerKm() const { return Rollup.Km > 0 ? Rollup.Total / double(Rollup.Km) : 0; }
double CockpitView::prevCostPerKm() const { return Prev.Km > 0 ? Prev.Total / double(Prev.Km) : 0; }
bool CockpitView::ShowCostDelta() const { return HasPrev && Prev.Total > 0; }
double CockpitView::CostDeltaPct() const {
  return Prev.Total == 0 ? 0 : (Rollup.Total - Prev.Total) / Prev.Total * 100;
}
// CostPerKm and prevCostPerKm give 0 when no distance was driven, so both must be above 0 before a
// difference means anything.
bool CockpitView::ShowPerKmDelta() const { return HasPrev && prevCostPerKm() > 0 && CostPerKm() > 0; }
double CockpitView::PerKmDelta() const { return CostPerKm() - prevCostPerKm(); }
bool CockpitView::ShowKmDelta() const { return HasPrev && Prev.Km > 0; }
// Compares a whole year with a whole year: 6000 km at mid-year count as 12000, so against 10000
// the delta is +2000, not -4000.
int64_t CockpitView::KmDelta() const { return ProjectedKm() - Prev.Km; }
bool CockpitView::ShowPrimaryCostDelta() const { return PrimaryPrev.Total > 0; }
double CockpitView::PrimaryCostDeltaPct() const {
  return PrimaryPrev.Total == 0 ? 0 : (PrimaryCur.Total - PrimaryPrev.Total) / PrimaryPrev.Total * 100;
}

double CockpitView::elapsedFraction() const {
  Time now = Clock();
  // Past and future years both count as complete, so their distances are never scaled up.
  if (carcharts::localYear(now) != Year) return 1;
  Time start = carcharts::localMonthStart(int(Year), 1), end = carcharts::localMonthStart(int(Year) + 1, 1);
  double whole = secondsBetween(start, end), gone = secondsBetween(start, now);
  if (gone <= 0) return 0;
  if (gone >= whole) return 1;
  return gone / whole;
}

int64_t CockpitView::ProjectedKm() const {
  double f = elapsedFraction();
  // At the first instant of the year the fraction is 0 and cannot divide. Otherwise 3000 km after
  // a quarter of the year project to 12000.
  if (f <= 0) return Rollup.Km;
  return int64_t(std::round(double(Rollup.Km) / f));
}

bool CockpitView::IsKmProjected() const { return elapsedFraction() < 1 && Rollup.Km > 0; }

std::vector<Reminder> CockpitView::PrimaryReminders() const {
  std::vector<Reminder> out;
  if (!Primary) return out;
  for (const auto& r : OpenReminders)
    if (r.CarID == Primary->Car.ID) out.push_back(r);
  return out;
}

std::string CockpitView::seriesSpark(double carcharts::SeriesPoint::* figure) const {
  views::Spark s;
  for (const auto& p : Series) s.Values.push_back(p.*figure);
  for (const auto& p : PrevSeries) s.Prior.push_back(p.*figure);
  s.Kind = views::SparkLine;
  s.Progress = elapsedFraction();
  s.Class = "kpi-spark__svg";
  return s.SVG();
}

std::string CockpitView::CostSparkSVG() const { return seriesSpark(&carcharts::SeriesPoint::Cost); }
std::string CockpitView::KmSparkSVG() const { return seriesSpark(&carcharts::SeriesPoint::Km); }

std::string CockpitView::PerKmSparkSVG() const {
  auto perKm = [](const std::vector<carcharts::SeriesPoint>& series) {
    std::vector<double> out;
    if (series.empty()) return out;
    // Points at or below 2% of the last point's distance are dropped, as a ratio over so few
    // kilometres would swing wildly. With 10000 km at the end, a point at 150 km goes and one at
    // 400 km stays. The strict comparison also keeps a zero distance out of the division when the
    // last point is 0.
    double threshold = series.back().Km * 0.02;
    for (const auto& p : series)
      if (p.Km > threshold) out.push_back(p.Cost / p.Km);
    return out;
  };
  views::Spark s;
  s.Values = perKm(Series);
  s.Prior = perKm(PrevSeries);
  s.Kind = views::SparkLine;
  s.Progress = elapsedFraction();
  s.Class = "kpi-spark__svg";
  return s.SVG();
}

namespace {

// What the view takes from the cars alone, for one year and instant.
struct CarFigures {
  carcharts::CockpitRollup Rollup;
  carcharts::CockpitRollup Prev;
  std::vector<int64_t> AvailableYears;
  std::vector<model::CostBucket> Buckets;
  size_t Primary = SIZE_MAX;  // position in the list; SIZE_MAX: none
  carcharts::CockpitRollup PrimaryCur;
  carcharts::CockpitRollup PrimaryPrev;
  std::vector<carcharts::RecentEntry> Recent;
  std::vector<carcharts::SeriesPoint> Series;
  std::vector<carcharts::SeriesPoint> PrevSeries;
};

CarFigures carFigures(const std::vector<CarAnalysis>& cars, int year, Time now) {
  CarFigures f;
  // The order matters: index 0 of each rollup result is the chosen year, index 1 the one before.
  const std::array<int, 2> years{year, year - 1};
  {
    auto both = carcharts::cockpitRollups(cars, years, now);
    f.Rollup = std::move(both[0]);
    f.Prev = std::move(both[1]);
  }
  f.AvailableYears = carcharts::AvailableYears(cars, year, now);
  f.Buckets = carcharts::bucketsFromMap(f.Rollup.ByCategory);

  // The primary car is the flagged one, else the first with rank 1, else the first still in use.
  // For a sold flagged car, then one of rank 2, then one of rank 1, the result is position 2. A
  // flag ends the search at once because nothing outranks it.
  size_t ranked = SIZE_MAX, firstUnsold = SIZE_MAX;
  for (size_t i = 0; i < cars.size(); ++i) {
    const auto& c = cars[i];
    // A disposed car (scrapped, no sale entry) is out like a sold one; its
    // stored primary flag comes back into play when it is reactivated.
    if (c.IsSold || c.Car.IsDisposed()) continue;
    if (c.Car.IsPrimary) {
      f.Primary = i;
      break;
    }
    if (ranked == SIZE_MAX && c.Rank == 1) ranked = i;
    if (firstUnsold == SIZE_MAX) firstUnsold = i;
  }
  if (f.Primary == SIZE_MAX) f.Primary = ranked != SIZE_MAX ? ranked : firstUnsold;

  f.Recent = carcharts::collectRecent(cars, 6);
  f.Series = carcharts::cockpitSeries(cars, year, now);
  f.PrevSeries = carcharts::cockpitSeries(cars, year - 1, now);
  if (f.Primary != SIZE_MAX) {
    std::span<const CarAnalysis> one(&cars[f.Primary], 1);
    auto both = carcharts::cockpitRollups(one, years, now);
    f.PrimaryCur = std::move(both[0]);
    f.PrimaryPrev = std::move(both[1]);
  }
  return f;
}

const char kCarFiguresTag = 0;

// The figures of a list whose first analysis is kept are kept with it: the
// list is as fixed as its analyses, and it holds the only list that starts
// at that analysis (with its length, the key names the list).
std::shared_ptr<const CarFigures> keptCarFigures(const std::vector<CarAnalysis>& cars, int year, Time now) {
  // An empty list has no first analysis to keep the figures with, so they are computed each time.
  if (cars.empty()) return std::make_shared<const CarFigures>(carFigures(cars, year, now));
  const std::string key = std::to_string(cars.size()) + ',' + std::to_string(year) + ',' +
                          std::to_string(now.time_since_epoch().count());
  return cars.front().Kept.getAt<CarFigures>(&kCarFiguresTag, key, [&] { return carFigures(cars, year, now); });
}

}  // namespace

CockpitView buildCockpit(const std::vector<CarAnalysis>& cars, int year, const std::vector<Reminder>& reminders,
                         Time now) {
  CockpitView v;
  v.Year = year;
  // Holds the build instant by value, so later calls to the getters agree with the rollups.
  v.Clock = [now] { return now; };
  const auto f = keptCarFigures(cars, year, now);
  v.Rollup = f->Rollup;
  v.Prev = f->Prev;
  v.AvailableYears = f->AvailableYears;
  v.HasPrev = v.Prev.Total > 0 || v.Prev.Km > 0;
  v.Buckets = f->Buckets;
  // The kept figures hold a position, not a pointer; it becomes a pointer into this caller's list
  // only here.
  if (f->Primary != SIZE_MAX) v.Primary = &cars[f->Primary];
  v.Recent = f->Recent;
  v.Series = f->Series;
  v.PrevSeries = f->PrevSeries;
  v.PrimaryCur = f->PrimaryCur;
  v.PrimaryPrev = f->PrimaryPrev;

  for (const auto& r : reminders) {
    if (!reminders::isOpenReminder(r)) continue;
    v.OpenReminders.push_back(r);
    // An inspection awaiting its convocation has no date to count to.
    if (r.Status == "awaiting") {
      // Such an item stays in OpenReminders but is left out of the minimum below.
      if (v.Awaiting.empty()) v.Awaiting = r.Label;
      continue;
    }
    v.SoonestDueDays = std::min(v.SoonestDueDays, r.DueInDays);
  }
  v.HasSoonest = v.SoonestDueDays < INT64_MAX;
  return v;
}

CockpitView buildCockpit(const std::vector<CarAnalysis>& cars, int year, const std::vector<Reminder>& reminders) {
  // The rollups stay at the instant read here, while the getters follow the running clock from
  // then on.
  CockpitView v = buildCockpit(cars, year, reminders, carcharts::chartClock());
  v.Clock = [] { return carcharts::chartClock(); };
  return v;
}

std::string cockpitSparkSVG(const CockpitView& v) {
  views::Spark s;
  s.Values.assign(v.PrimaryCur.Monthly.begin(), v.PrimaryCur.Monthly.end());
  s.Prior.assign(v.PrimaryPrev.Monthly.begin(), v.PrimaryPrev.Monthly.end());
  s.Kind = views::SparkBar;
  s.Class = "haupt-spark";
  Time now = v.Clock();
  if (carcharts::localYear(now) == v.Year) {
    std::time_t secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    std::tm tm{};
    localtime_r(&secs, &tm);
    // tm_mon counts from 0, so March gives 3. Any other year counts all twelve months as elapsed.
    s.Elapsed = tm.tm_mon + 1;
  } else {
    s.Elapsed = 12;
  }
  return s.SVG();
}

}  // namespace movantra::features::cockpit
