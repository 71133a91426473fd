/*
 * Computes value, usage and upgrade figures from analysed cars and turns them into option texts
 * for the charts. The figure functions return plain points, and the config builders wrap those in
 * a shared frame, add axes and series, and serialise the result; the depreciation builder samples
 * its own curve. Nothing is kept between calls. An instant `now` is handed down through each
 * calculation, and overloads without it read the clock once at the top, so that one chart never
 * mixes two moments. Value curves are sampled quarterly and written as date and amount pairs,
 * while the usage bars measure kilometres between interpolated odometer readings.
 */
#include "features/carcharts/value.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/rollup.hpp"
#include "features/carcharts/fleet.hpp"
#include "model/value.hpp"
#include "views/format.hpp"
#include "core/saturate.hpp"

namespace movantra::features::carcharts {

using charts::Option;
using model::CarAnalysis;
using model::Time;

namespace {

// Rounds to two decimals, halves away from zero: 1234.567 becomes 1234.57. It is applied when a
// figure is written out; sums are kept unrounded until then so that rounding errors do not add up.
double rappen(double v) { return std::round(v * 100) / 100; }

// A stored date (midnight UTC) as it is kept; any other instant, such as
// now and the samples taken from it, as the local calendar date.
std::string dateText(Time t) {
  // The test is for exact midnight UTC. Sending such a date through the local branch would print
  // the day before on a server west of UTC. In the other direction, 23:30 UTC on 1 March is
  // already 2 March on a server one hour ahead, and the local branch prints that.
  if (t == model::truncateToDay(t)) return model::formatDate(t);
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The ISO form takes ten characters and the terminator for four-digit years.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

Time plusQuarter(Time t) { return model::addDateOverflow(t, 0, 3, 0); }

// Every three calendar months from s while before e, then e itself.
template <class F>
void sampleQuarterly(Time s, Time e, F&& emit) {
  // The strict comparison keeps e from being emitted twice when a step lands exactly on it. When s
  // is not before e, the loop does nothing and e is the single sample, so callers always get at
  // least one point.
  for (Time t = s; t < e; t = plusQuarter(t)) emit(t);
  emit(e);
}

// One item of a time-axis series: the date text first, the amount second. Callers round the amount
// themselves.
Option point(Time t, double v) { return Option::array({dateText(t), v}); }

// Holds what the line charts share. The value axis and the series are left to the caller, which
// must add both. A null legend means none is drawn, and the plot then reaches almost to the bottom
// edge.
Option lineFrame(Option legend, const char* top) {
  Option o;
  o["tooltip"] = {{"trigger", "axis"}};
  // A legend below the plot (two rows on a phone): the axis's unit stands
  // alone above it.
  const bool legended = !legend.is_null();
  // The null test above has to come first, because the legend is moved from here while its
  // presence is still needed for the bottom margin.
  if (legended) o["legend"] = {{"data", std::move(legend)}, {"bottom", 0}, {"left", "center"}};
  o["grid"] = {{"left", "2%"},
               {"right", "3%"},
               {"bottom", legended ? Option(52) : Option("3%")},
               {"top", top},
               {"containLabel", true}};
  // The first and last dates inside the plot, clear of the value labels.
  o["xAxis"] = {{"type", "time"},
                {"axisLabel", {{"hideOverlap", true}, {"alignMinLabel", "left"}, {"alignMaxLabel", "right"}}}};
  return o;
}

}  // namespace

// ---- value of a vehicle

bool hasValueCurve(const CarAnalysis& car) {
  // The gate for the depreciation chart. The builder reads the buy entry's date without a further
  // check and relies on this having returned true.
  return car.BuyEntry && car.BuyPrice > 0 && (car.IsSold || car.SellEstimate.HasValue);
}

// The value of one car at t, from the best source available: the newest valuation dated on or
// before t, else the depreciation model capped at the buy price, else the sell estimate, else 0. A
// valuation holds unchanged until the next one; no depreciation is applied after it.
double carValueAt(Time t, const CarAnalysis& car) {
  const model::Valuation* latest = nullptr;
  // The valuations may be in any order, since the whole list is searched. Of two with the same
  // date the first in the list wins, because only a strictly later date replaces it.
  for (const auto& v : car.Valuations)
    if (v.Date <= t && (!latest || v.Date > latest->Date)) latest = &v;
  if (latest) return latest->Value;
  const double v = model::DegressiveResidualAt(car.Car, t, car.DepreciationParams);
  // The cap applies only with a known buy price; without that condition a buy price of 0 would
  // press the modelled value down to 0.
  if (v > 0) return car.BuyPrice > 0 && v > car.BuyPrice ? car.BuyPrice : v;
  return car.SellEstimate.HasValue ? car.SellEstimate.Value : 0;
}

// Draws up to three lines: the modelled curve from purchase to today or the sale, a four-year
// projection for a car still owned, and the recorded valuations. The curve does not follow the
// valuations, unlike carValueAt; they are a series of their own.
std::string buildDepreciationConfig(const i18n::Localizer& loc, const CarAnalysis& car, Time now) {
  if (!hasValueCurve(car)) return std::string(charts::kEmptyOption);
  const bool sold = car.IsSold;
  // A sold car whose sell entry is absent has its curve drawn to now.
  const Time curveEnd = sold && car.SellEntry ? car.SellEntry->Date : now;
  // The model's value at now decides once for all samples whether the model or the flat sell
  // estimate is drawn, so the line cannot switch source halfway.
  const double m0 = model::DegressiveResidualAt(car.Car, now, car.DepreciationParams);
  auto curveAt = [&](Time t) {
    if (m0 > 0) return rappen(std::min(model::DegressiveResidualAt(car.Car, t, car.DepreciationParams), car.BuyPrice));
    return rappen(car.SellEstimate.Value);
  };
  // The range starts at the buy price and must be widened by everything drawn later, because the
  // axis gets fixed ends and a value left out could fall outside the plot.
  double lo = car.BuyPrice, hi = car.BuyPrice;
  auto widen = [&](double v) { lo = std::min(lo, v), hi = std::max(hi, v); };

  Option curve = Option::array(), projection = Option::array(), valuations = Option::array();
  sampleQuarterly(car.BuyEntry->Date, curveEnd, [&](Time t) {
    const double v = curveAt(t);
    widen(v);
    curve.push_back(point(t, v));
  });
  // The projection starts with a sample at curveEnd, which is also the curve's last one, so the
  // dashed line joins the solid one without a gap.
  if (!sold)
    sampleQuarterly(curveEnd, model::addDateOverflow(now, 4, 0, 0), [&](Time t) {
      const double v = curveAt(t);
      widen(v);
      projection.push_back(point(t, v));
    });
  for (const auto& v : car.Valuations) {
    widen(v.Value);
    valuations.push_back(point(v.Date, rappen(v.Value)));
  }
  const double marker = rappen(sold ? car.SellPrice : car.SellEstimate.Value);
  widen(marker);

  // Leaves 8 % of the range free above and below. For values from 18000 to 30000 the pad is 960
  // and rough is 2320, which gives a step of 5000 and an axis from 15000 to 35000.
  const double pad = 0.08 * (hi - lo);
  // The range ends on the axis's own steps (1, 2 or 5 times a power of ten,
  // at least 1000, about six of them), so that no end label stands next to a
  // step's label.
  const double rough = (hi - lo + 2 * pad) / 6;
  double step = 1000;
  while (step * 10 < rough) step *= 10;
  // After the loop, rough is at most ten times step, so a factor of 2, 5 or 10 is enough to reach
  // it. With step 1000 and rough 2320, 2000 is too small and 5000 is taken.
  if (step < rough) step *= step * 2 >= rough ? 2 : step * 5 >= rough ? 5 : 10;
  // Rounding outwards, down here and up for the maximum, keeps the padded range inside the axis.
  // The lower end stops at 0 even when the pad would take it below.
  double yMin = std::max(0.0, std::floor((lo - pad) / step) * step);
  double yMax = std::ceil((hi + pad) / step) * step;
  // A flat curve on a step leaves no range to draw in.
  if (yMax <= yMin) {
    // With everything at 30000 both ends come out as 30000; one step each way makes the axis run
    // from 29000 to 31000.
    yMin = std::max(0.0, yMin - step);
    yMax = yMax + step;
  }

  const bool hasValuations = !car.Valuations.empty();
  const std::string valueName = loc.T("chart.value_series"), valuationName = loc.T("chart.valuation_series");
  Option legend = Option::array({valueName});
  if (hasValuations) legend.push_back(valuationName);

  Option marks = Option::array();
  marks.push_back({{"name", loc.T("comparison.metric.buy_price")},
                   {"coord", point(car.BuyEntry->Date, rappen(car.BuyPrice))},
                   {"itemStyle", {{"color", "var(--clr-buy-fill)"}}},
                   {"label", {{"show", false}}}});
  // The second mark sits at the end of the solid curve but at the sale price or the estimate, so
  // it may lie off the line when the model gives another value.
  marks.push_back({{"name", loc.T(sold ? "car.status.sold" : "chart.today")},
                   {"coord", point(curveEnd, marker)},
                   {"itemStyle", {{"color", "var(--accent)"}}}});
  Option value = {
      {"name", valueName},
      {"type", "line"},
      {"smooth", true},
      {"symbol", "none"},
      {"data", std::move(curve)},
      {"lineStyle", {{"width", 2}, {"color", "var(--clr-buy-fill)"}}},
      {"itemStyle", {{"color", "var(--clr-buy-fill)"}}},
      {"areaStyle", {{"opacity", hasValuations ? 0.04 : 0.1}, {"color", "var(--clr-buy-fill)"}}},
      {"markPoint",
       {{"symbol", "circle"},
        {"symbolSize", 9},
        {"label",
         {{"show", true}, {"position", "top"}, {"fontSize", 10}, {"color", "var(--text-2)"}, {"formatter", "{b}"}}},
        {"data", std::move(marks)}}}};
  // With valuations present the modelled line is faded, and its area above is lighter, so that the
  // valuation line stands out.
  if (hasValuations) value["lineStyle"]["opacity"] = 0.45;
  // Impairment dates are marked only when the model supplies the curve; the flat estimate would
  // show no change at them.
  if (m0 > 0 && !car.ValueImpairments.empty()) {
    Option lines = Option::array();
    for (const auto& imp : car.ValueImpairments) lines.push_back({{"xAxis", dateText(imp.OccurredOn)}});
    value["markLine"] = {{"silent", true},
                         {"symbol", "none"},
                         {"lineStyle", {{"type", "dashed"}, {"color", "var(--clr-repair-fill)"}, {"opacity", 0.5}}},
                         {"label", {{"show", false}}},
                         {"data", std::move(lines)}};
  }
  Option series = Option::array();
  series.push_back(std::move(value));
  if (!sold)
    series.push_back(
        {{"name", loc.T("cockpit.chart.projection_series")},
         {"type", "line"},
         {"smooth", true},
         {"symbol", "none"},
         {"data", std::move(projection)},
         {"lineStyle", {{"width", 2}, {"type", "dashed"}, {"color", "var(--clr-buy-fill)"}, {"opacity", 0.6}}},
         {"itemStyle", {{"color", "var(--clr-buy-fill)"}}}});
  if (hasValuations)
    series.push_back({{"name", valuationName},
                      {"type", "line"},
                      {"symbol", "circle"},
                      {"symbolSize", 7},
                      {"data", std::move(valuations)},
                      {"lineStyle", {{"width", 2}, {"color", "var(--clr-asset-fill)"}}},
                      {"itemStyle", {{"color", "var(--clr-asset-fill)"}}},
                      {"z", 5}});
  Option o = lineFrame(std::move(legend), "16%");
  o["yAxis"] = {{"type", "value"}, {"name", "CHF"}, {"min", yMin}, {"max", yMax}, {"interval", step}};
  o["series"] = std::move(series);
  return charts::optionText(o);
}

std::string buildDepreciationConfig(const i18n::Localizer& loc, const CarAnalysis& car) {
  return buildDepreciationConfig(loc, car, chartClock());
}

// Writes nothing for a car without a curve, so the page gets no empty chart.
void DepreciationCurveChart(web::Html& h, const i18n::Localizer& loc, const CarAnalysis& car) {
  if (!hasValueCurve(car)) return;
  charts::chartComponent(h, buildDepreciationConfig(loc, car));
}

// ---- usage

namespace {

// The window and the odometer points both usage series read; none without
// driven kilometres or with an end not after the start.
struct UsageWindow {
  Time start{}, end{};
  std::vector<KmPoint> points;
};
// Callers may rely on end being after start and on points being sorted and closed by the final
// reading, which interpKm needs.
std::optional<UsageWindow> usageOf(const CarAnalysis& car, Time now) {
  auto [start, end] = ownershipWindow(car, now);
  if (!(end > start) || car.KmDriven <= 0) return std::nullopt;
  return UsageWindow{start, end, odometerPoints(car, end)};
}

}  // namespace

// One entry for each calendar year the ownership touches, with only the owned part counted.
// Ownership from July 2023 to March 2025 gives three entries, the first and last covering part of
// a year.
std::vector<KmInYear> carKmPerYear(const CarAnalysis& car, Time now) {
  std::vector<KmInYear> out;
  const auto w = usageOf(car, now);
  if (!w) return out;
  for (int y = model::yearOf(w->start); y <= model::yearOf(w->end); ++y) {
    const Time from = std::max(model::dateOf(y, 1, 1), w->start), to = std::min(model::dateOf(y + 1, 1, 1), w->end);
    // Skips a year without any owned time, as when the window ends exactly on 1 January.
    if (!(to > from)) continue;
    // A reading lower than an earlier one would make the difference negative; such a year counts
    // as 0. Adding 0.5 before the cast then rounds to the nearest kilometre, which works because
    // the value is not negative.
    const double d = std::max(0.0, interpKm(w->points, to) - interpKm(w->points, from));
    out.push_back({y, static_cast<int64_t>(d + 0.5)});
  }
  return out;
}

std::vector<KmInYear> carKmPerYear(const CarAnalysis& car) { return carKmPerYear(car, chartClock()); }

// Returns either nothing or exactly twelve entries in month order. The chart depends on this,
// since bars and month labels are matched by position.
std::vector<MonthKm> carSeasonalKm(const CarAnalysis& car, Time now) {
  std::vector<MonthKm> out;
  const auto w = usageOf(car, now);
  if (!w) return out;
  // A month's figure is its average over the years in which the vehicle was
  // owned for some part of that month, not the sum over all years.
  double totals[12] = {};
  // Counts the years per month separately, because ownership rarely covers every month equally
  // often. A March with 400 km in the first year and 1000 km in the second gives 1400 / 2 = 700.
  int years[12] = {};
  for (int y = model::yearOf(w->start); y <= model::yearOf(w->end); ++y)
    for (int m = 1; m <= 12; ++m) {
      const Time from = std::max(model::dateOf(y, m, 1), w->start);
      const Time to = std::min(m == 12 ? model::dateOf(y + 1, 1, 1) : model::dateOf(y, m + 1, 1), w->end);
      if (!(to > from)) continue;
      // Counted before the distance is looked at, so a month owned but not driven lowers the
      // average. A partly owned month counts as a whole one.
      ++years[m - 1];
      const double d = interpKm(w->points, to) - interpKm(w->points, from);
      if (d > 0) totals[m - 1] += d;
    }
  double sum = 0;
  for (double t : totals) sum += t;
  if (sum <= 0) return out;
  for (int m = 1; m <= 12; ++m) {
    // A month that was never owned has a count of 0 and is reported as 0 instead of being divided.
    const double avg = years[m - 1] > 0 ? totals[m - 1] / years[m - 1] : 0;
    out.push_back({m, static_cast<int64_t>(avg + 0.5)});
  }
  return out;
}

std::vector<MonthKm> carSeasonalKm(const CarAnalysis& car) { return carSeasonalKm(car, chartClock()); }

namespace {

Option usageFrame(const char* top) {
  Option o;
  o["tooltip"] = {{"trigger", "axis"}, {"axisPointer", {{"type", "shadow"}}}};
  o["legend"] = {{"show", false}};
  o["grid"] = {{"left", "2%"}, {"right", "3%"}, {"bottom", "3%"}, {"top", top}, {"containLabel", true}};
  return o;
}

// The four radii run clockwise from the top left, so only the upper corners of a bar are rounded.
Option usageBars(const std::string& name, Option data) {
  return {{"name", name},
          {"type", "bar"},
          {"data", std::move(data)},
          {"itemStyle", {{"color", "var(--clr-service-fill)"}, {"borderRadius", {3, 3, 0, 0}}}}};
}

}  // namespace

// Expects the years as carKmPerYear gives them. Years owned only in part weigh as much as full
// ones in the average line.
std::string buildKmYearConfig(const i18n::Localizer& loc, const std::vector<KmInYear>& years) {
  Option labels = Option::array(), data = Option::array();
  int64_t sum = 0;
  for (const auto& y : years) {
    labels.push_back(std::to_string(y.Year));
    data.push_back(y.Km);
    sum = addSaturated(sum, y.Km);
  }
  // Whole-number division drops the fraction: 10000, 12000 and 5001 km give 9000. An empty list
  // gives 0 and avoids dividing by zero.
  const int64_t avg = years.empty() ? 0 : sum / static_cast<int64_t>(years.size());
  Option bars = usageBars(loc.T("chart.usage_series"), std::move(data));
  Option avgLine = Option::array();
  avgLine.push_back({{"yAxis", avg}});
  bars["markLine"] = {{"silent", true},
                      {"symbol", "none"},
                      {"lineStyle", {{"type", "dashed"}, {"color", "var(--text-3)"}, {"opacity", 0.6}}},
                      {"label",
       // The average written here, grouped in the page's language: the
       // chart library would show its bare digits.
                       {{"formatter", "\xC3\x98 " + views::formatInt(loc, avg)},
                        {"color", "var(--text-3)"},
                        {"position", "insideEndTop"},
                        {"fontSize", 10}}},
                      {"data", std::move(avgLine)}};
  Option o = usageFrame("12%");
  o["xAxis"] = {{"type", "category"}, {"data", std::move(labels)}};
  o["yAxis"] = {{"type", "value"}, {"name", "km"}};
  o["series"] = Option::array();
  o["series"].push_back(std::move(bars));
  return charts::optionText(o);
}

// The labels come from monthLabels and not from the entries, so each entry's position, not its
// month number, decides which label it stands under.
std::string buildSeasonalUsageConfig(const i18n::Localizer& loc, const std::vector<MonthKm>& months) {
  Option data = Option::array();
  for (const auto& m : months) data.push_back(m.Km);
  Option o = usageFrame("10%");
  o["xAxis"] = {{"type", "category"}, {"data", monthLabels(loc)}};
  o["yAxis"] = {{"type", "value"}, {"name", "km"}};
  o["series"] = Option::array();
  o["series"].push_back(usageBars(loc.T("chart.usage_seasonal_series"), std::move(data)));
  return charts::optionText(o);
}

// ---- upgrades against value

std::vector<CumPoint> carUpgradeCumulative(const CarAnalysis& car) {
  std::vector<std::pair<Time, double>> ups;
  for (const auto& e : car.Entries)
    if (e.Category == "upgrade") ups.emplace_back(e.Date, e.Amount);
  // The running sum needs date order. A stable sort keeps entries of the same day in journal
  // order, so the points come out the same every time.
  std::stable_sort(ups.begin(), ups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CumPoint> out;
  double sum = 0;
  for (const auto& [date, amount] : ups) {
    sum += amount;
    // One point per entry, not per day: upgrades of 500 and 200 on one date give two points with
    // that date, 500 and then 700.
    out.push_back({dateText(date), rappen(sum)});
  }
  return out;
}

// Sets the money put into upgrades against the car's value over the ownership window. The points
// must be in date order, as carUpgradeCumulative returns them, because the last one is taken as
// the final total.
std::string buildUpgradeRoiConfig(const i18n::Localizer& loc, const std::vector<CumPoint>& points,
                                  const CarAnalysis& car, Time now) {
  if (points.empty()) return std::string(charts::kEmptyOption);
  const auto [start, end] = ownershipWindow(car, now);
  Option invested = Option::array(), value = Option::array();
  for (const auto& p : points) invested.push_back(Option::array({p.Date, p.Value}));
  // Carries the last total on to the end of the window, so that both lines finish on the same day.
  // The dates are compared as text, which avoids a second point when an upgrade falls on that day.
  if (points.back().Date != dateText(end)) invested.push_back(point(end, points.back().Value));
  // Uses carValueAt, so recorded valuations count here. One made between two quarterly samples
  // shows from the next sample on.
  sampleQuarterly(start, end, [&](Time t) { value.push_back(point(t, rappen(carValueAt(t, car)))); });

  const std::string investedName = loc.T("chart.umbau_invested_series"), valueName = loc.T("chart.value_series");
  Option o = lineFrame(Option::array({investedName, valueName}), "16%");
  o["yAxis"] = {{"type", "value"}, {"name", "CHF"}};
  o["series"] = Option::array();
  // The stepped line holds each total until the next upgrade and then jumps; a sloped line would
  // suggest money spent between the dates.
  o["series"].push_back({{"name", investedName},
                         {"type", "line"},
                         {"step", "end"},
                         {"symbol", "circle"},
                         {"symbolSize", 6},
                         {"data", std::move(invested)},
                         {"lineStyle", {{"width", 2}, {"color", "var(--clr-upgrade-fill)"}}},
                         {"itemStyle", {{"color", "var(--clr-upgrade-fill)"}}},
                         {"areaStyle", {{"opacity", 0.1}, {"color", "var(--clr-upgrade-fill)"}}}});
  o["series"].push_back({{"name", valueName},
                         {"type", "line"},
                         {"smooth", true},
                         {"symbol", "none"},
                         {"data", std::move(value)},
                         {"lineStyle", {{"width", 2}, {"color", "var(--clr-asset-fill)"}}},
                         {"itemStyle", {{"color", "var(--clr-asset-fill)"}}}});
  return charts::optionText(o);
}

std::string buildUpgradeRoiConfig(const i18n::Localizer& loc, const std::vector<CumPoint>& points,
                                  const CarAnalysis& car) {
  return buildUpgradeRoiConfig(loc, points, car, chartClock());
}

// ---- value of the collection

CollectionSeries buildCollectionSeries(const std::vector<CarAnalysis>& cars, Time now) {
  // Collects pointers only, so the analyses are not copied; they stay owned by the caller's
  // vector, which outlives this call.
  std::vector<const CarAnalysis*> all;
  all.reserve(cars.size());
  for (const auto& c : cars) all.push_back(&c);
  return buildCollectionSeries(all, now);
}

// Adds up the value of the cars owned today at quarterly points in the past. Sold cars are left
// out of the whole history, not just from their sale on. With fewer than two suitable cars the
// result has no points.
CollectionSeries buildCollectionSeries(const std::vector<const CarAnalysis*>& cars, Time now) {
  std::vector<const CarAnalysis*> owned;
  Time first = now;
  for (const auto* p : cars) {
    const auto& c = *p;
    if (c.IsSold || !c.SellEstimate.HasValue || c.SellEstimate.Value <= 0 || !c.BuyEntry) continue;
    owned.push_back(&c);
    // Starting from now and taking minima keeps the first date from lying in the future.
    first = std::min(first, c.BuyEntry->Date);
  }
  CollectionSeries out;
  if (owned.size() < 2) return out;
  // A car counts from its buy date on, so the total jumps on the day a car joins the collection.
  auto totalAt = [&](Time t) {
    double sum = 0;
    for (const auto* c : owned)
      if (!(c->BuyEntry->Date > t)) sum += carValueAt(t, *c);
    return sum;
  };
  const Time sixYearsAgo = model::addDateOverflow(now, -6, 0, 0);
  // The later of the two dates, which limits the history to six years even for cars held longer.
  const Time start = first > sixYearsAgo ? first : sixYearsAgo;
  for (Time t = start; t < now; t = plusQuarter(t)) out.Points.push_back({dateText(t), rappen(totalAt(t))});
  out.Current = rappen(totalAt(now));
  out.Points.push_back({dateText(now), out.Current});
  // Only cars already bought a year ago are in this sum, so the change includes purchases since:
  // 20000 then, against 18000 plus a new car of 10000 now, shows as +40 %.
  const double yearAgo = totalAt(model::addDateOverflow(now, -1, 0, 0));
  out.YearAgo = rappen(yearAgo);
  out.HasYearAgo = yearAgo > 0;
  return out;
}

std::string buildCollectionTrendConfig(const i18n::Localizer& loc, const CollectionSeries& series) {
  Option data = Option::array();
  for (const auto& p : series.Points) data.push_back(Option::array({p.Date, p.Value}));
  // A null legend, since there is just one series and the panel's heading names it.
  Option o = lineFrame(Option(), "10%");
  // With scale set, the axis need not begin at 0, so small changes in a large total stay visible.
  o["yAxis"] = {{"type", "value"}, {"name", "CHF"}, {"scale", true}};
  o["series"] = Option::array();
  o["series"].push_back({{"name", loc.T("comparison.collection.title")},
                         {"type", "line"},
                         {"smooth", true},
                         {"symbol", "none"},
                         {"data", std::move(data)},
                         {"lineStyle", {{"width", 2}, {"color", "var(--clr-asset-fill)"}}},
                         {"itemStyle", {{"color", "var(--clr-asset-fill)"}}},
                         {"areaStyle", {{"opacity", 0.12}, {"color", "var(--clr-asset-fill)"}}}});
  return charts::optionText(o);
}

void CollectionValueTrend(web::Html& h, const i18n::Localizer& loc, const std::vector<CarAnalysis>& cars, Time now) {
  std::vector<const CarAnalysis*> all;
  all.reserve(cars.size());
  for (const auto& c : cars) all.push_back(&c);
  CollectionValueTrend(h, loc, all, now);
}

void CollectionValueTrend(web::Html& h, const i18n::Localizer& loc, const std::vector<const CarAnalysis*>& cars,
                          Time now) {
  const auto series = buildCollectionSeries(cars, now);
  // A line needs two points. This covers both a collection that is too small and one whose first
  // purchase is not before now.
  if (series.Points.size() < 2) return;
  h.el("section", {{"class", "panel"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}},
           [&] { h.el("h2", {{"class", "section-head__title"}}, loc.T("comparison.collection.title")); });
      h.el("div", {{"class", "collection__worth"}}, [&] {
        h.el("span", {{"class", "collection__worth-val"}}, views::formatCHF(loc, series.Current, 0) + " ");
        if (!series.HasYearAgo) return;
        const double pct = (series.Current - series.YearAgo) / series.YearAgo * 100;
        const bool up = pct >= 0;
        // The sign is written by hand: a plus from 0 upwards, else the typographic minus. The
        // number is negated in that case so that the formatter does not add a second sign.
        h.el(
            "span",
            {{"class", up ? "collection__yoy collection__yoy--pos" : "collection__yoy collection__yoy--neg"},
             {"title", loc.T("comparison.collection.yoy_title")}},
            up ? "+" + views::formatFloat(loc, pct, 1) + "%" : "\xE2\x88\x92" + views::formatFloat(loc, -pct, 1) + "%");
      });
    });
    h.el("div", {{"class", "chart-container"}},
         [&] { charts::chartComponent(h, buildCollectionTrendConfig(loc, series)); });
  });
}

void CollectionValueTrend(web::Html& h, const i18n::Localizer& loc, const std::vector<CarAnalysis>& cars) {
  CollectionValueTrend(h, loc, cars, chartClock());
}

}  // namespace movantra::features::carcharts
