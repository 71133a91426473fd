#pragma once
// The view record that every cockpit component reads: one year over the
// profile's cars, with the previous year, the due reminders, the primary
// vehicle and the recent entries.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "features/carcharts/fleet.hpp"
#include "features/carcharts/rollup.hpp"
#include "features/cockpit/reminder.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"

namespace movantra::features::cockpit {

// ---- view record

struct CockpitView {
  int64_t Year = 0;
  std::vector<int64_t> AvailableYears;
  carcharts::CockpitRollup Rollup;
  carcharts::CockpitRollup Prev;
  bool HasPrev = false;
  std::vector<model::CostBucket> Buckets;
  std::vector<Reminder> OpenReminders;
  int64_t SoonestDueDays = INT64_MAX;
  bool HasSoonest = false;
  std::string Awaiting;  // the label of the first item awaiting a convocation
  const model::CarAnalysis* Primary = nullptr;  // into the caller's list, which must outlive the view
  carcharts::CockpitRollup PrimaryCur;
  carcharts::CockpitRollup PrimaryPrev;
  std::vector<carcharts::RecentEntry> Recent;
  std::vector<carcharts::SeriesPoint> Series;
  std::vector<carcharts::SeriesPoint> PrevSeries;
  // The server clock of the figures that depend on now; tests set a fixed one.
  std::function<model::Time()> Clock = [] { return model::now(); };

  double CostPerKm() const;
  double prevCostPerKm() const;
  bool ShowCostDelta() const;
  double CostDeltaPct() const;
  bool ShowPerKmDelta() const;
  double PerKmDelta() const;
  bool ShowKmDelta() const;
  int64_t KmDelta() const;
  bool ShowPrimaryCostDelta() const;
  double PrimaryCostDeltaPct() const;
  // The share of the year gone by: 1 for any year but the current one.
  double elapsedFraction() const;
  int64_t ProjectedKm() const;
  bool IsKmProjected() const;
  std::vector<Reminder> PrimaryReminders() const;

  // Inline sparklines of the KPI strip.
  std::string seriesSpark(double carcharts::SeriesPoint::* figure) const;
  std::string CostSparkSVG() const;
  std::string KmSparkSVG() const;
  std::string PerKmSparkSVG() const;
};

// The view of one year over the profile's cars. reminders is what the
// reminder engine gives for these cars and the profile's documents (soonest
// first); the view keeps the overdue and soon ones in that order.
CockpitView buildCockpit(const std::vector<model::CarAnalysis>& cars, int year,
                         const std::vector<Reminder>& reminders, model::Time now);
CockpitView buildCockpit(const std::vector<model::CarAnalysis>& cars, int year,
                         const std::vector<Reminder>& reminders);

// The primary vehicle's months as bars, accented up to the current month.
std::string cockpitSparkSVG(const CockpitView& v);

}  // namespace movantra::features::cockpit
