#pragma once
// The overview's figures: one calendar year of costs and kilometres rolled up
// over a set of vehicles and the weekly cumulative series; the cockpit's view
// record and the year charts of the car page build on them.
//
// Calendar bounds (years, months, the weekly ticks) fall at local midnight of
// the server's time zone; a journal entry belongs to the year and month of
// its stored date. Functions that take `now` have an overload that reads the
// server clock.
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <span>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"

namespace movantra::features::carcharts {

// ---- calendar

// The clock of the figures the pages show: the server clock rounded down to
// the minute, so that views (and a live region's re-renders) within one
// minute show the same figures. The overloads without `now` read it.
model::Time chartClock();

// Local midnight of the 1st of a month (1..12; 13 is January of the next year).
model::Time localMonthStart(int year, int month);
// The local calendar year of an instant.
int localYear(model::Time t);
// An axis label of an ISO day ("2026-12-05") or month ("2024-06") in the
// language's form ("05.12.2026", "06.2024"); other text as it stands.
std::string axisDate(const i18n::Localizer& loc, std::string_view iso);

// ---- yearly roll-up

struct CockpitRollup {
  int64_t Year = 0;
  std::array<double, 12> Monthly{};    // CHF; index 0 is January
  std::array<int64_t, 12> MonthlyKm{};
  std::map<std::string, double> ByCategory;
  double Total = 0;  // sum of Monthly
  int64_t Km = 0;    // sum of MonthlyKm
};

struct KmPoint {
  model::Time t{};
  int64_t km = 0;
};

// From the buy entry, else the first journal entry, else now; to the sell
// entry, else now.
std::pair<model::Time, model::Time> ownershipWindow(const model::CarAnalysis& car, model::Time now);
std::pair<model::Time, model::Time> ownershipWindow(const model::CarAnalysis& car);

// The odometer readings of the journal (entries with km 0 carry none and are
// left out), closed by KmEnd at end, sorted by instant.
std::vector<KmPoint> odometerPoints(const model::CarAnalysis& car, model::Time end);

// The odometer at t, linear between the points around it and held at the
// first and last point; 0 without points. The points are in time order, as
// odometerPoints gives them.
double interpKm(const std::vector<KmPoint>& points, model::Time t);

// The year when above 0, else the current local year.
int cockpitYear(int year);

// Categories with a total above 0, largest first.
std::vector<model::CostBucket> bucketsFromMap(const std::map<std::string, double>& byCategory);

CockpitRollup cockpitRollup(std::span<const model::CarAnalysis> cars, int year, model::Time now);
CockpitRollup cockpitRollup(std::span<const model::CarAnalysis> cars, int year);
// The roll-ups of several years (in the order of years, which may repeat),
// each equal to cockpitRollup of its year, from one walk of each car's
// journal.
std::vector<CockpitRollup> cockpitRollups(std::span<const model::CarAnalysis> cars, std::span<const int> years,
                                          model::Time now);
// How many roll-up passes (calls of cockpitRollup and cockpitRollups) the
// process has made; for tests.
uint64_t rollupPasses();

// Internal steps of cockpitRollup, each adding to r in place.
// An operating entry: its invoice lines when one has a kind, else its amount.
void addOperatingEntry(CockpitRollup& r, int month, const model::Entry& e);
// The part of an estimated energy gap that falls in each month of r's year.
void spreadGap(CockpitRollup& r, const std::string& category, const model::EnergyGap& gap);

// ---- weekly series

struct SeriesPoint {
  double Cost = 0;  // CHF since the start of the year
  double Km = 0;
};

// Cumulative cost and kilometres at each week of the year (168 h from local
// 1 January) before the cut, closed by the cut (now, or the year end); empty
// when that gives fewer than two points or there are no cars.
// Each car's entries are walked once in date order.
std::vector<SeriesPoint> cockpitSeries(const std::vector<model::CarAnalysis>& cars, int year, model::Time now);
// The same series summed afresh at every week; the reference that the
// ordered pass is checked against.
std::vector<SeriesPoint> cockpitSeriesPlain(const std::vector<model::CarAnalysis>& cars, int year, model::Time now);

// The car's cost from `from` to `to` (entries with both ends included, gap
// shares, charges within the ownership window).
double carCostUpTo(const model::CarAnalysis& car, model::Time from, model::Time to, model::Time ownStart,
                   model::Time ownEnd);

}  // namespace movantra::features::carcharts
