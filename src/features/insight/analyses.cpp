/*
 * Renders the analyses page: a row of four tabs and, below it, the charts or table of the chosen
 * one for costs, usage, value or history. AnalysesSection picks the tab by the chart name and
 * hands on the fleet twice: as the plain vehicle list, and as the cars in comparison order that
 * the side-by-side charts draw. The build functions turn these analyses into chart options as text
 * or into small row lists, and the functions taking an Html write them into the page. Nothing is
 * kept between calls, and the current time comes in as an argument, so the parts of one render
 * agree on it.
 */
#include "features/insight/analyses.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/compare.hpp"
#include "features/carcharts/multiyear.hpp"
#include "features/carcharts/value.hpp"
#include "features/carcharts/rollup.hpp"
#include "features/insight/comparison.hpp"
#include "i18n/format.hpp"
#include "views/breakdown.hpp"
#include "views/figures.hpp"
#include "views/format.hpp"
#include "web/widgets.hpp"

namespace movantra::features::insight {

namespace {

using charts::Option;
namespace chr = std::chrono;

// Halves away from zero.
double round3(double v) { return std::isfinite(v) ? std::round(v * 1000.0) / 1000.0 : v; }

// Milliseconds since the Unix epoch, the unit of both the time window and the bars in the
// ownership chart, so the two can be compared directly.
int64_t epochMs(model::Time t) { return chr::duration_cast<chr::milliseconds>(t.time_since_epoch()).count(); }

// The local calendar date of an instant, for month names.
chr::year_month_day localDate(model::Time t) {
  // The calendar date depends on the time zone of the process: an instant shortly before midnight
  // UTC can already belong to the next day or month here. localtime_r fills the caller's own tm,
  // so concurrent renders don't share a buffer.
  std::time_t s = std::time_t(chr::duration_cast<chr::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  localtime_r(&s, &tm);
  // tm counts years from 1900 and months from 0, hence the two offsets: 124 and 0 become January
  // 2024.
  return chr::year_month_day{chr::year{tm.tm_year + 1900}, chr::month{unsigned(tm.tm_mon + 1)},
                             chr::day{unsigned(tm.tm_mday)}};
}

void header(web::Html& h, std::string_view text) { h.el("div", {{"class", "comparison-header"}}, text); }

// Writes the chart element with its option text as an attribute. The style attribute is left out
// when empty; the ownership chart uses it to set a height that depends on its rows.
void chartEl(web::Html& h, const std::string& option, const std::string& style = {}) {
  if (style.empty()) h.el("qv-echarts", {{"option", option}, {"class", "comparison-chart"}});
  else h.el("qv-echarts", {{"option", option}, {"class", "comparison-chart"}, {"style", style}});
}

// Pairs the key of a cost segment with the CSS colour of its bar part.
struct SegStyle {
  std::string_view key;
  std::string_view color;
};
// The keys have to match those costBreakdown gives its segments; a key without a row here still
// gets a colour, the accent one from segColor.
constexpr SegStyle kBarSegments[] = {
    {"depreciation", "var(--clr-buy-fill)"}, {"upkeep", "var(--clr-service-fill)"},
    {"invest", "var(--clr-upgrade-fill)"},   {"fixed", "var(--clr-fixed-fill)"},
    {"energy", "var(--clr-fuel-fill)"},      {"capital", "var(--clr-asset-fill)"},
};
std::string_view segColor(std::string_view key) {
  for (const auto& s : kBarSegments)
    if (s.key == key) return s.color;
  // A segment without a colour of its own is still drawn, though two such segments in one stack
  // would look alike.
  return "var(--accent)";
}

// ---- monthly kilometres

struct KmReading {
  // One odometer reading: when it was taken and what it showed.
  model::Time t{};
  double km = 0;
};

// The odometer at t between the readings; -1 outside them.
double odometerAt(const std::vector<KmReading>& pts, model::Time t) {
  // Needs readings in time order. Both ends count as inside, so asking for exactly the first or
  // last reading gives an answer. The -1 can't be mistaken for a result, since monthlyKm keeps
  // readings above 0 only.
  if (pts.size() < 2 || t < pts.front().t || t > pts.back().t) return -1;
  // The first reading from t on (the readings are in time order).
  auto it = std::lower_bound(pts.begin() + 1, pts.end(), t, [](const KmReading& p, model::Time x) { return p.t < x; });
  // The search starts at the second reading so that the one before the hit exists. For t at the
  // very first reading it finds the second, and the share below becomes 0, which gives the first
  // reading's kilometres.
  if (it == pts.end()) return -1;
  const auto& a = *(it - 1);
  const auto& b = *it;
  // Two readings at the same instant would make the span 0 and the division below invalid.
  if (a.t == b.t) return b.km;
  double span = chr::duration<double>(b.t - a.t).count();
  // Linear between the neighbours: with 10000 km on day 0 and 10600 km on day 30, day 10 gives
  // 10000 + 10/30 * 600 = 10200 km.
  return a.km + chr::duration<double>(t - a.t).count() / span * (b.km - a.km);
}

// A number as the option's writer writes it: an integral value from 0 up to
// 1e15 as its digits and ".0", any other through the writer itself.
void appendOptionNumber(std::string& out, double v) {
  // The short way for the usual case: 1240 becomes "1240.0" without building an Option. The sign
  // test keeps negative zero out, which compares equal to 0 but has a sign to write; NaN fails the
  // first comparison. Below 1e15 the value fits an int64_t and its digits fit the buffer.
  if (v >= 0 && !std::signbit(v) && v < 1e15 && v == std::floor(v)) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, int64_t(v)).ptr;
    out.append(buf, end);
    out += ".0";
    return;
  }
  // Fractions, negative and very large values take the slower way, so their text can't differ from
  // what the writer gives elsewhere in the option.
  out += Option(v).dump();
}

// Year first and zero-padded, as in "2024-05", so that the text order of the keys is also the time
// order. The sorted sets and maps of months rely on this.
std::string monthKey(chr::year_month ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", int(ym.year()), unsigned(ym.month()));
  return buf;
}

// One vehicle's kilometres per month key; months walked are added to months.
std::map<std::string, double> monthlyKm(const model::CarAnalysis& a, std::set<std::string>& months) {
  // Entries with a reading of 0 or less are taken as having none. The rest may come in any order
  // and are sorted by time below, which the search in odometerAt depends on.
  std::vector<KmReading> all;
  for (const auto& e : a.Entries)
    if (e.Km > 0) all.push_back({e.Date, double(e.Km)});
  std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.t < y.t; });
  // Of neighbouring readings with the same kilometres the first is kept. With 10000 km in January
  // and March and 12000 km in June, the 2000 km are therefore spread from January to June, and a
  // repeated final reading doesn't lengthen the walk.
  std::vector<KmReading> pts;
  for (const auto& p : all)
    if (pts.empty() || p.km != pts.back().km) pts.push_back(p);
  std::map<std::string, double> out;
  // Without two differing readings there is no distance to spread. months stays untouched as well,
  // by which the caller knows to leave the car out.
  if (pts.size() < 2) return out;
  const model::Time first = pts.front().t, last = pts.back().t;
  auto ymOf = [](model::Time t) {
    // Months are cut at midnight UTC, here and for d0 and d1 below, so the key of a month and its
    // bounds agree.
    chr::year_month_day d{chr::floor<chr::days>(t)};
    return d.year() / d.month();
  };
  const chr::year_month end = ymOf(last);
  // Walks from the month of the first reading through that of the last, both included; adding a
  // month carries over into the next year.
  for (chr::year_month ym = ymOf(first); ym <= end; ym += chr::months{1}) {
    model::Time d0 = chr::sys_days{ym / 1};
    model::Time d1 = chr::sys_days{(ym + chr::months{1}) / 1};
    std::string key = monthKey(ym);
    // Entered before the checks below, so a month inside the range stays on the axis even when it
    // ends up without a value.
    months.insert(key);
    // Cuts the month to the stretch between the first and last reading, because odometerAt has no
    // answer outside it.
    model::Time from = std::max(d0, first), to = std::min(d1, last);
    // Nothing is left of the month when, for example, the last reading falls exactly on its first
    // midnight; going on would divide by zero days.
    if (!(to > from)) continue;
    double k0 = odometerAt(pts, from), k1 = odometerAt(pts, to);
    if (k0 < 0 || k1 < 0) continue;
    double coveredDays = chr::duration<double>(to - from).count() / 86400.0;
    double monthDays = chr::duration<double>(d1 - d0).count() / 86400.0;
    // Scales a partly covered month up to its full length: 600 km between 16 June and 1 July are
    // 15 covered days of 30, so June counts as 600 / 15 * 30 = 1200 km. A fully covered month
    // keeps its plain difference.
    double v = (k1 - k0) / coveredDays * monthDays;
    // Months without a gain, or with a falling odometer, get no value in the map; the chart writes
    // them as 0.
    if (v > 0) out[key] = std::round(v);
  }
  return out;
}

}  // namespace

// ---- costs tab

std::vector<int> analysesYears(const std::vector<model::CarAnalysis>& vehicles, model::Time now) {
  // The opposite order of the multi-year chart, which takes the years as costYears gives them. The
  // year select lists them this way.
  auto years = carcharts::costYears(vehicles, now);
  std::reverse(years.begin(), years.end());
  return years;
}

std::string buildYearCarCostConfig(const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles,
                                   int year, model::Time now) {
  (void)loc;
  struct CarCost {
    std::string name;
    double cost = 0;
  };
  // Each car is rolled up alone, as a span of one that points at it without copying the analysis.
  // Cars whose total for the year isn't above 0 get no bar, and when none is left the answer is
  // the empty option.
  std::vector<CarCost> rows;
  for (const auto& car : vehicles) {
    double total = carcharts::cockpitRollup(std::span<const model::CarAnalysis>(&car, 1), year, now).Total;
    if (total > 0) rows.push_back({car.Car.DisplayName(), charts::round2(total)});
  }
  if (rows.empty()) return std::string(charts::kEmptyOption);
  // Dearest first; cars with equal costs keep the order of the vehicle list.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.cost > y.cost; });
  Option names = Option::array(), costs = Option::array();
  for (const auto& r : rows) {
    names.push_back(r.name);
    costs.push_back(r.cost);
  }
  Option o;
  o["tooltip"] = {{"trigger", "axis"}, {"axisPointer", {{"type", "shadow"}}}};
  o["grid"] = {{"left", "3%"}, {"right", "6%"}, {"bottom", "3%"}, {"top", "6%"}, {"containLabel", true}};
  o["xAxis"] = {{"type", "value"}, {"name", "CHF"}};
  // A category axis starts at the bottom, so it is inverted to put the dearest car on top. Names
  // and costs are filled in the same loop, since the chart matches them by position.
  o["yAxis"] = {{"type", "category"}, {"data", names}, {"inverse", true}};
  o["series"] = Option::array(
      {{{"type", "bar"}, {"data", costs}, {"itemStyle", {{"color", "var(--accent)"}, {"borderRadius", {0, 3, 3, 0}}}}}});
  return charts::optionText(o);
}

std::string buildComparisonBarConfig(const i18n::Localizer& loc, const views::CarOrder& cars,
                                     const views::ViewOpts& opts) {
  // Without cars there is no axis to draw. With some, the cost segments are turned from per car
  // into per segment, as each segment is one series of the stacked bars.
  if (cars.empty()) return std::string(charts::kEmptyOption);
  const auto bo = views::breakdownOptsFrom(opts);
  Option names = Option::array();
  // Remembers the keys as they first appear, since the map would sort them by name. The stacking
  // and the legend follow this order.
  std::vector<std::string> order;
  std::map<std::string, Option> values;
  // Stays true only while each car is in CHF, an empty currency counting as CHF. The benchmark
  // marks depend on it, as they make no sense beside other currencies.
  bool allCHF = true;
  for (const auto& ref : cars) {
    names.push_back(ref->Car.DisplayName());
    if (!ref->Car.Currency.empty() && ref->Car.Currency != "CHF") allCHF = false;
    for (const auto& seg : views::costBreakdown(bo, *ref).Segs) {
      // The first car with a segment opens its array and later ones append to it. Values belong to
      // cars by position, so this relies on costBreakdown listing the same keys for each car.
      auto [it, fresh] = values.try_emplace(seg.Key, Option::array());
      if (fresh) order.push_back(seg.Key);
      // A negative segment counts as 0: the chart would otherwise stack it to the other side of
      // the axis. A segment of 0 is still pushed, to keep the positions.
      it->second.push_back(round3(std::max(seg.Val, 0.0)));
    }
  }
  Option series = Option::array(), legend = Option::array();
  for (const auto& key : order) {
    std::string name = loc.T("comparison.seg." + key);
    legend.push_back(name);
    series.push_back({{"name", name},
                      {"type", "bar"},
                      {"stack", "cost"},
                      {"data", values[key]},
                      {"itemStyle", {{"color", segColor(key)}}}});
  }
  // The band and the dashed line are hung on the first series alone, so they are drawn once and
  // not again for each segment. Without a series there is nothing to hang them on.
  if (!series.empty() && allCHF) {
    Option& first = series[0];
    // Two points that give only an x value make a band over the full height of the plot, here from
    // 0.35 to 0.75; silent keeps it from reacting to the pointer.
    first["markArea"] = {{"silent", true},
                         {"itemStyle", {{"color", "var(--text-4)"}, {"opacity", 0.07}}},
                         {"data", Option::array({Option::array({{{"xAxis", 0.35}}, {{"xAxis", 0.75}}})})}};
    first["markLine"] = {{"silent", true},
                         {"symbol", "none"},
                         {"lineStyle", {{"type", "dashed"}, {"color", "var(--text-3)"}, {"opacity", 0.6}}},
                         {"label",
                          {{"formatter", loc.T("chart.benchmark_ch")},
                           {"color", "var(--text-3)"},
                           {"fontSize", 10},
                           // At the plot's top, clear of the axis's figures,
                           // ending at the line, so never past the chart.
                           {"position", "start"},
                           {"align", "right"},
                           {"rotate", 0}}},
                         {"data", Option::array({{{"xAxis", 0.7}}})}};
  }
  Option o;
  o["tooltip"] = {{"trigger", "axis"}, {"axisPointer", {{"type", "shadow"}}}};
  o["legend"] = {{"data", legend}, {"top", 0}, {"left", "center"}};
  o["title"] = {{"text", loc.T("chart.comparison_title")},
                {"textStyle", {{"fontSize", 11}, {"color", "var(--text-3)"}}},
                {"top", "bottom"},
                {"left", "center"}};
  // Room above the plot for two rows of the legend and the benchmark's label.
  o["grid"] = {{"left", "3%"}, {"right", "4%"}, {"bottom", "12%"}, {"top", 68}, {"containLabel", true}};
  o["xAxis"] = {{"type", "value"}};
  // A long name is cut to leave the bars their room on a phone; the
  // tooltip names the car whole.
  o["yAxis"] = {{"type", "category"},
                {"data", names},
                {"inverse", true},
                {"axisLabel", {{"width", 150}, {"overflow", "truncate"}}}};
  o["series"] = series;
  return charts::optionText(o);
}

// A comparison takes at least two cars; with fewer nothing is written, not even an empty chart.
void ComparisonBarChart(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars,
                        const views::ViewOpts& opts) {
  if (cars.size() < 2) return;
  chartEl(h, buildComparisonBarConfig(loc, cars, opts));
}

namespace {

// The year select of the costs tab. A change loads the page anew with the chosen year in the
// query, so the choice is part of the address and no script state is kept.
void analysesYearBar(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles,
                     int year, model::Time now) {
  std::string label = loc.T("auswertungen.kosten.year_label");
  h.el("div", {{"class", "auswertungen-yearbar"}}, [&] {
    h.el("span", {{"class", "sort-select-label eyebrow"}}, label);
    h.text(" ");
    h.el("select",
         {{"class", "sort-select"},
          {"aria-label", label},
          {"data-on-change", "window.location.href='/auswertungen?chart=kosten&year='+evt.target.value"}},
         [&] {
           // Year 0 stands for all years throughout the costs tab; the select sends it as an empty
           // value.
           h.el("option", {{"value", ""}, web::when(year == 0, web::flag("selected"))},
                loc.T("auswertungen.kosten.all_years"));
           for (int y : analysesYears(vehicles, now)) {
             std::string v = std::to_string(y);
             h.el("option", {{"value", v}, web::when(y == year, web::flag("selected"))}, v);
           }
         });
  });
}

void analysesYearDistribution(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles,
                              int year, model::Time now) {
  // The order fixes the indexes below: rollups[0] is the chosen year, rollups[1] the year before
  // it.
  const std::array<int, 2> years{year, year - 1};
  const auto rollups = carcharts::cockpitRollups(vehicles, years, now);
  auto current = carcharts::bucketsFromMap(rollups[0].ByCategory);
  // The chosen year decides: without costs in it the hint appears, even if the year before had
  // some.
  if (current.empty()) {
    h.el("p", {{"class", "section-hint"}}, loc.T("cockpit.chart.empty"));
    return;
  }
  auto previous = carcharts::bucketsFromMap(rollups[1].ByCategory);
  // Mind the argument order: the buckets go in with the previous year first, the year numbers with
  // the chosen one first.
  carcharts::CostPieCompare(h, loc, previous, current, true, year, year - 1);
}

void analysesCosts(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles, int year,
                   const views::CarOrder& cars, const views::ViewOpts& opts, model::Time now) {
  // The select comes first in both forms of the tab, so a reader can get back from a single year
  // to all of them. A single year shows its costs per car and their distribution; all years show
  // the comparison by segment and the costs year by year.
  analysesYearBar(h, loc, vehicles, year, now);
  if (year != 0) {
    header(h, loc.Tf("auswertungen.kosten.per_car_year", {{"Year", year}}));
    charts::chartComponent(h, buildYearCarCostConfig(loc, vehicles, year, now));
    header(h, loc.Tf("auswertungen.kosten.distribution_year", {{"Year", year}}));
    analysesYearDistribution(h, loc, vehicles, year, now);
    return;
  }
  header(h, loc.T("comparison.chart_header.cost"));
  ComparisonBarChart(h, loc, cars, opts);
  // The heading is written only together with its chart, so both are missing when the fleet has no
  // cost years.
  auto years = carcharts::costYears(vehicles, now);
  if (!years.empty()) {
    header(h, loc.T("auswertungen.kosten.per_year"));
    carcharts::MultiYearCostChart(h, loc, vehicles, years);
  }
}

}  // namespace

// ---- usage tab

std::optional<std::pair<int64_t, int64_t>> ownershipFleetWindow(const views::CarOrder& cars, model::Time now) {
  // The years of the earliest purchase and of the latest end among the cars. A car without a
  // purchase entry has no known start and is passed over; any tells the first car found from the
  // starting zeros.
  int first = 0, last = 0;
  bool any = false;
  for (const auto& ref : cars) {
    if (!ref->BuyEntry) continue;
    int buy = carcharts::localYear(ref->BuyEntry->Date);
    // A car that isn't sold reaches into the current year.
    int end = ref->SellEntry ? carcharts::localYear(ref->SellEntry->Date) : carcharts::localYear(now);
    if (!any || buy < first) first = buy;
    if (!any || end > last) last = end;
    any = true;
  }
  if (!any) return std::nullopt;
  // Widened to whole local years, the end being the start of the year after the last. A purchase
  // in 2016 and a car still held in 2024 give 1 January 2016 to 1 January 2025.
  return std::pair{epochMs(carcharts::localMonthStart(first, 1)), epochMs(carcharts::localMonthStart(last + 1, 1))};
}

// Counts cars with a purchase entry, whatever their ownership periods; the result sets the height
// of the chart and tells whether a group has anything to show.
int ownershipRowCount(const views::CarOrder& cars) {
  int n = 0;
  for (const auto& ref : cars)
    if (ref->BuyEntry) ++n;
  return n;
}

// In pixels: 34 per row and 52 besides, at least 120. One row would need 86 and gets 120, two need
// exactly 120, three need 154.
int ownershipChartHeight(int rows) { return std::max(120, 34 * rows + 52); }

std::string buildOwnershipGanttConfig(const i18n::Localizer& loc, const views::CarOrder& cars, int64_t windowStart,
                                      int64_t windowEnd) {
  // Points at the analyses instead of copying them, for the length of this call. The check for
  // periods is also what makes front() valid in the sort below.
  std::vector<const model::CarAnalysis*> rows;
  for (const auto& ref : cars)
    if (ref->BuyEntry && !ref->OwnershipPeriods.empty()) rows.push_back(ref.Analysis);
  if (rows.empty()) return std::string(charts::kEmptyOption);
  // The car held earliest comes on top, by the start of its first period and not by the comparison
  // order.
  std::sort(rows.begin(), rows.end(), [](const auto* x, const auto* y) {
    return x->OwnershipPeriods.front().Start < y->OwnershipPeriods.front().Start;
  });
  const i18n::Formatter fmt(loc.locale());
  Option rowList = Option::array(), bars = Option::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string name = rows[i]->Car.DisplayName();
    rowList.push_back({{"name", name}});
    for (const auto& p : rows[i]->OwnershipPeriods) {
      std::string range = fmt.MonthYear(localDate(p.Start)) + " \u2013 " +
                          (p.Open ? loc.T("chart.today") : fmt.MonthYear(localDate(p.End)));
      // A year counts as 8766 hours, that is 365.25 days, so leap years even out over longer
      // periods.
      double years = chr::duration<double>(p.End - p.Start).count() / (8766.0 * 3600.0);
      std::string tip = name + "\n" + range + " \u00b7 " + fmt.Float(years, 1) + " " + loc.T("cardetail.stat.years_unit");
      // Each period is a bar of its own, tied to its car by the row index; a car with several
      // periods has several bars on one row.
      bars.push_back({{"row", int64_t(i)},
                      {"start", epochMs(p.Start)},
                      {"end", epochMs(p.End)},
                      {"ongoing", p.Open},
                      {"range", range},
                      {"tip", tip}});
    }
  }
  Option o;
  o["kind"] = "gantt";
  o["window"] = {windowStart, windowEnd};
  o["rows"] = rowList;
  o["bars"] = bars;
  return charts::optionText(o);
}

std::string buildMonthlyKmConfig(const i18n::Localizer& loc, const views::CarOrder& cars) {
  // The months of all drawn cars together, sorted and without doubles. They form the common axis,
  // so each series has to bring a point for each of them.
  std::set<std::string> months;
  std::vector<std::pair<std::string, std::map<std::string, double>>> data;
  for (const auto& ref : cars) {
    std::set<std::string> own;
    auto byMonth = monthlyKm(*ref, own);
    // A car without two differing readings adds neither a series nor months. A car that has months
    // but no gain in them stays, with a line of zeros.
    if (own.empty()) continue;
    months.insert(own.begin(), own.end());
    data.emplace_back(ref->Car.DisplayName(), std::move(byMonth));
  }
  if (data.empty()) return std::string(charts::kEmptyOption);
  Option axis = Option::array();
  for (const auto& m : months) axis.push_back(m);
  // Each series' "data" stays empty in the option and its points (a month
  // and its kilometres, thousands over a fleet) are written into the text
  // afterwards, as the option's writer would write them.
  Option series = Option::array();
  for (const auto& entry : data)
    series.push_back({{"name", entry.first},
                      {"type", "line"},
                      {"stack", "total"},
                      {"data", Option::array()},
                      {"smooth", true},
                      {"symbol", "none"},
                      {"areaStyle", {{"opacity", 0.4}}},
                      {"lineStyle", {{"width", 2}}},
                      {"connectNulls", false}});
  Option o;
  o["tooltip"] = {{"trigger", "axis"}};
  o["legend"] = {{"bottom", 0}, {"type", "scroll"}};
  o["grid"] = {{"left", "3%"}, {"right", "4%"}, {"bottom", "20%"}, {"top", "8%"}, {"containLabel", true}};
  // An interval of 11 skips eleven labels after each one shown, so one month in twelve is named,
  // and the last month besides.
  o["xAxis"] = {{"type", "category"},
                {"data", std::move(axis)},
                {"boundaryGap", false},
                {"axisLabel", {{"interval", 11}, {"showMaxLabel", true}}}};
  o["yAxis"] = {{"type", "value"}, {"name", loc.T("chart.km_per_month")}};
  o["series"] = std::move(series);
  std::string text = charts::optionText(o);
  // The empty option has no series to fill, so it goes out as it is.
  if (text == charts::kEmptyOption) return text;

  // The quoted months are made once and reused, since they recur in each series.
  std::vector<std::string> monthText;
  monthText.reserve(months.size());
  for (const auto& m : months) monthText.push_back(Option(m).dump());
  // The empty arrays in the text are the series' own, in series order: the
  // axis before them is not empty, and a quote inside a name is escaped.
  static constexpr std::string_view kEmptyData = "\"data\":[]";
  std::string out;
  // A point such as ["2024-05",1240.0] with its comma takes 19 characters, so 20 for each usually
  // spares the text from growing while it is filled.
  out.reserve(text.size() + data.size() * months.size() * 20);
  size_t from = 0;
  for (const auto& entry : data) {
    size_t at = text.find(kEmptyData, from);
    // Without a further empty array the filling stops, and the rest of the text is still copied
    // unchanged after the loop.
    if (at == std::string::npos) break;
    at += kEmptyData.size() - 1;  // before "]"
    // Copies the text from the last stop up to and including the opening bracket; the points
    // follow right behind it.
    out.append(text, from, at - from);
    // The months and the car's own values are both sorted by key, so one pass forward through each
    // pairs them without a lookup per month.
    auto have = entry.second.begin();
    size_t i = 0;
    for (const auto& m : months) {
      while (have != entry.second.end() && have->first < m) ++have;
      // A month the car has no value for is written as 0, not left out, so the stacked areas of
      // the other cars keep their footing.
      double km = have != entry.second.end() && have->first == m ? have->second : 0.0;
      if (i) out += ',';
      out += '[';
      out += monthText[i++];
      out += ',';
      appendOptionNumber(out, km);
      out += ']';
    }
    // The next search goes on from the closing bracket, behind the array just filled. It runs over
    // the original text, so the points added to out can't disturb it.
    from = at;
  }
  out.append(text, from, std::string::npos);
  return out;
}

void ComparisonTimelineChart(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars,
                             const views::ViewOpts& opts, model::Time now) {
  if (cars.size() < 2) return;
  // Taken over all the cars before they are split into groups, so the charts of all groups share
  // one time axis and can be compared with each other. Without a purchase entry in the fleet there
  // is no window and no chart.
  auto window = ownershipFleetWindow(cars, now);
  if (!window) return;
  auto chart = [&](const views::CarOrder& list) {
    char style[32];
    std::snprintf(style, sizeof style, "height:%dpx", ownershipChartHeight(ownershipRowCount(list)));
    chartEl(h, buildOwnershipGanttConfig(loc, list, window->first, window->second), style);
  };
  auto groups = groupByVehicleGroup(loc, cars, opts);
  // With a single group a heading would tell nothing new, so the cars go into one chart.
  if (groups.size() < 2) {
    chart(cars);
    return;
  }
  for (const auto& g : groups) {
    // A group without a purchase entry is left out whole, as its heading would otherwise stand
    // over an empty chart.
    if (ownershipRowCount(g.cars) == 0) continue;
    h.el("div", {{"class", "comparison-group"}}, [&] {
      h.el("h3", {{"class", "comparison-group__heading"}}, [&] {
        web::IconClass(h, views::vehicleGroupIcon(g.group), "icon--lg");
        h.text(" ");
        h.text(g.label);
      });
      chart(g.cars);
    });
  }
}

void ComparisonMonthlyKmChart(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars) {
  if (cars.size() < 2) return;
  chartEl(h, buildMonthlyKmConfig(loc, cars));
}

// ---- value tab

std::pair<std::vector<CollectionCar>, double> buildCollection(const views::CarOrder& cars) {
  // The cars still owned that have an estimated value above 0, dearest first, and the sum of these
  // values. Written as a negated comparison, the test drops a NaN too. The sum is left unrounded;
  // rounding is up to the display.
  std::vector<CollectionCar> out;
  double total = 0;
  for (const auto& ref : cars) {
    if (ref->IsSold || !ref->SellEstimate.HasValue || !(ref->SellEstimate.Value > 0)) continue;
    out.push_back({ref->Car.DisplayName(), ref->SellEstimate.Value});
    total += ref->SellEstimate.Value;
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.Value > y.Value; });
  return {std::move(out), total};
}

std::string buildCollectionConfig(const std::vector<CollectionCar>& members) {
  Option items = Option::array();
  for (const auto& m : members) items.push_back({{"name", m.Name}, {"value", charts::round2(m.Value)}});
  Option o;
  // ECharts fills in the name for {b}, the value for {c} and the share of the whole in percent for
  // {d}.
  o["tooltip"] = {{"trigger", "item"}, {"formatter", "{b}<br/>CHF {c} ({d}%)"}};
  o["legend"] = {{"orient", "vertical"}, {"right", "2%"}, {"top", "middle"}};
  // An inner and an outer radius turn the pie into a ring. Its labels are off because the legend
  // beside it names the cars.
  o["series"] = Option::array({{{"type", "pie"},
                                {"radius", {"45%", "70%"}},
                                {"center", {"32%", "50%"}},
                                {"data", items},
                                {"label", {{"show", false}}},
                                {"itemStyle", {{"borderColor", "var(--surface-raised)"}, {"borderWidth", 2}}}}});
  return charts::optionText(o);
}

// Takes each car for which an equity figure is available; this is a different choice from
// buildCollection, so the two charts may show different cars.
std::vector<ScatterCar> buildScatterCars(const views::CarOrder& cars) {
  std::vector<ScatterCar> out;
  for (const auto& ref : cars) {
    auto eq = views::buildEquity(*ref);
    if (!eq.Available) continue;
    out.push_back({ref->Car.DisplayName(), eq.Paid, eq.Value, eq.Net});
  }
  return out;
}

std::string buildScatterConfig(const i18n::Localizer& loc, const std::vector<ScatterCar>& members) {
  // Both axes run from 0 to the same end c, so the diagonal marks the cars worth exactly what was
  // put into them: above it a car is worth more, below it less.
  double m = 0;
  for (const auto& s : members) m = std::max({m, s.Invested, s.Value});
  // A tenth of headroom, then up to the next multiple of 5000: a largest amount of 42000 gives
  // 46200 and so an axis to 50000.
  double c = 5000.0 * std::ceil(m * 1.1 / 5000.0);
  // With no cars, or amounts of 0 only, the axis would have no length.
  if (!(c > 0)) c = 5000;
  // The colour follows Net: below 0 the repair fill, from 0 on the sell fill, so a car that breaks
  // even counts with the gains.
  Option items = Option::array();
  for (const auto& s : members)
    items.push_back({{"value", {charts::round2(s.Invested), charts::round2(s.Value)}},
                     {"name", s.Name},
                     {"itemStyle", {{"color", s.Net < 0 ? "var(--clr-repair-fill)" : "var(--clr-sell-fill)"}}}});
  Option o;
  o["tooltip"] = {{"trigger", "item"}, {"formatter", "{b}"}};
  o["grid"] = {{"left", "3%"}, {"right", "5%"}, {"bottom", "12%"}, {"top", "6%"}, {"containLabel", true}};
  o["xAxis"] = {{"type", "value"}, {"name", loc.T("comparison.scatter.x")}, {"min", 0}, {"max", c},
                {"nameLocation", "middle"}, {"nameGap", 30}};
  o["yAxis"] = {{"type", "value"}, {"name", loc.T("comparison.scatter.y")}, {"min", 0}, {"max", c}};
  // The first series is the dashed diagonal from corner to corner, without symbols, tooltip or
  // reaction to the pointer. The second holds the cars, named at their points; names that would
  // overlap are hidden.
  o["series"] = Option::array(
      {{{"type", "line"},
        {"data", Option::array({Option::array({0, 0}), Option::array({c, c})})},
        {"symbol", "none"},
        {"silent", true},
        {"lineStyle", {{"type", "dashed"}, {"color", "var(--text-4)"}, {"width", 1}}},
        {"tooltip", {{"show", false}}}},
       {{"type", "scatter"},
        {"symbolSize", 14},
        {"data", items},
        {"label",
         {{"show", true}, {"position", "top"}, {"fontSize", 10}, {"color", "var(--text-3)"}, {"formatter", "{b}"}}},
        {"labelLayout", {{"hideOverlap", true}}}}});
  return charts::optionText(o);
}

void CollectionValue(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars) {
  auto [members, total] = buildCollection(cars);
  // One car alone would fill the whole ring, so the panel takes at least two.
  if (members.size() < 2) return;
  h.el("section", {{"class", "panel collection"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}}, [&] {
        h.el("p", {{"class", "eyebrow"}}, loc.T("comparison.collection.eyebrow"));
        h.el("h3", {{"class", "section-head__title"}}, loc.T("comparison.collection.title"));
      });
      h.el("div", {{"class", "collection__worth"}}, [&] {
        h.el("span", {{"class", "collection__worth-label"}}, loc.T("comparison.collection.worth_label"));
        h.text(" ");
        h.el("span", {{"class", "collection__worth-val"}}, views::formatCHF(loc, total, 0));
      });
    });
    h.el("div", {{"class", "chart-container"}}, [&] { charts::chartComponent(h, buildCollectionConfig(members)); });
    // Counted anew, since the scatter chooses its cars by other rules; with fewer than two the
    // panel ends after the ring.
    auto scatter = buildScatterCars(cars);
    if (scatter.size() >= 2) {
      h.el("h4", {{"class", "collection__subhead"}}, loc.T("comparison.scatter.title"));
      h.el("p", {{"class", "section-hint"}}, loc.T("comparison.scatter.hint"));
      h.el("div", {{"class", "chart-container"}},
           [&] { charts::chartComponent(h, buildScatterConfig(loc, scatter)); });
    }
  });
}

void analysesValue(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars, model::Time now) {
  // The same test CollectionValue makes for itself, done first so that the tab shows a hint
  // instead of staying blank and the trend isn't drawn for fewer than two valued cars.
  if (buildCollection(cars).first.size() < 2) {
    h.el("p", {{"class", "section-hint"}}, loc.T("auswertungen.wert.empty"));
    return;
  }
  // The vehicles in the comparison order, read in place.
  std::vector<const model::CarAnalysis*> ordered;
  ordered.reserve(cars.size());
  for (const auto& ref : cars) ordered.push_back(ref.Analysis);
  carcharts::CollectionValueTrend(h, loc, ordered, now);
  CollectionValue(h, loc, cars);
}

// ---- history tab

std::vector<PastCar> buildPastCars(const std::vector<model::CarAnalysis>& cars) {
  // Cars sold or disposed of, ranked by cost per kilometre. Without kilometres driven there is no
  // such figure, so those cars are left out. The rows point at the cars of the list passed in,
  // which therefore has to outlive the result.
  std::vector<PastCar> out;
  for (const auto& a : cars)
    if ((a.IsSold || a.Car.IsDisposed()) && a.KmDriven > 0) out.push_back({&a.Car, cardetail::buildSoldRetro(a), 0});
  // Cheapest per kilometre first. Ranks are then given by position from 1 on, so cars with equal
  // figures keep their list order and get different ranks.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.Retro.PerKm < y.Retro.PerKm; });
  for (std::size_t i = 0; i < out.size(); ++i) out[i].Rank = int64_t(i) + 1;
  return out;
}

// Writes the rows in the order given and trusts their ranks, so it expects the list as
// buildPastCars makes it.
void PastCarsLeague(web::Html& h, const i18n::Localizer& loc, const std::vector<PastCar>& league) {
  if (league.empty()) return;
  h.el("section", {{"class", "panel past-cars"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}}, [&] {
        h.el("p", {{"class", "eyebrow"}}, loc.T("comparison.past.eyebrow"));
        h.el("h3", {{"class", "section-head__title"}}, loc.T("comparison.past.title"));
      });
    });
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            for (const std::string& th :
                 {std::string("#"), loc.T("cockpit.recent.th_vehicle"), loc.T("comparison.sort.years_held"),
                  std::string("km")})
              h.el("th", {{"scope", "col"}}, th);
            for (const std::string& th : {loc.T("chart.chf_per_km"), loc.T("cardetail.retro.depreciation")})
              h.el("th", {{"scope", "col"}, {"class", "th-amount"}}, th);
          });
        });
        h.text(" ");
        h.el("tbody", {}, [&] {
          for (const auto& p : league)
            h.el("tr", {{"class", "entry-row"}}, [&] {
              h.el("td", {{"class", "entry-date"}}, [&] {
                // The cheapest car per kilometre gets the trophy in place of its number.
                if (p.Rank == 1) web::Icon(h, "trophy");
                else h.text(std::to_string(p.Rank));
              });
              std::string href = "/fahrzeug/" + p.Car->ID;
              h.el("td", {{"class", "entry-desc"}},
                   [&] { h.el("a", {{"class", "text-link"}, {"href", web::url(href)}}, p.Car->DisplayName()); });
              char years[32];
              std::snprintf(years, sizeof years, "%.1f", p.Retro.Years);
              h.el("td", {}, std::string(years));
              h.el("td", {}, views::formatThousands(loc, p.Retro.Km));
              h.el("td", {{"class", "entry-amount"}}, views::formatFloat(loc, p.Retro.PerKm, 3));
              // A sale above the purchase and the upgrades: a loss below 0, with the minus sign.
              const double lost = std::round(p.Retro.DeprCHF);
              // The sign is written by hand and the amount formatted without one. The value was
              // rounded before the test, so a gain of 0.40 rounds to zero, counts as no longer
              // below 0 and shows no minus.
              h.el("td", {{"class", "entry-amount"}},
                   (lost < 0 ? "\xE2\x88\x92" : "") + views::formatCHF(loc, std::abs(lost), 0));
            });
        });
      });
    });
  });
}

void analysesHistory(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles) {
  // Built from the plain vehicle list, not from the comparison order, as the table has a ranking
  // of its own.
  auto league = buildPastCars(vehicles);
  if (league.empty()) {
    h.el("p", {{"class", "section-hint"}}, loc.T("auswertungen.historie.empty"));
    return;
  }
  PastCarsLeague(h, loc, league);
}

// ---- section

void AnalysesSection(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles,
                     const views::CarOrder& cars, std::string_view chart, int year, const views::ViewOpts& opts,
                     model::Time now) {
  // Leaves before the panel is opened, so the open and close calls below stay paired. The test
  // counts all vehicles; the charts check the cars in the comparison for themselves.
  if (vehicles.size() < 2) {
    h.el("div", {{"class", "section-hint"}}, loc.T("comparison.needs_two_cars"));
    return;
  }
  h.open("div", {{"id", "auswertungen-panel"}, {"class", "comparison-panel auswertungen"}});
  h.el("div", {{"class", "vergleich-subnav segmented"}, {"role", "tablist"}}, [&] {
    struct TabRow {
      std::string_view id, label;
    };
    // The ids are the values of chart in the address and are compared again below to choose the
    // content, so the two places have to change together.
    for (auto [tab, labelKey] :
         {TabRow{"kosten", "auswertungen.tab.kosten"}, TabRow{"nutzung", "auswertungen.tab.nutzung"},
          TabRow{"wert", "auswertungen.tab.wert"}, TabRow{"historie", "auswertungen.tab.historie"}}) {
      const bool active = tab == chart;
      // Each tab is a plain link that carries the current view options along, so they survive the
      // change of tab.
      std::string href = views::sectionURL("/auswertungen", opts, tab);
      h.el("a",
           {{"href", web::url(href)},
            {"class", active ? "segmented__item segmented__item--active" : "segmented__item"},
            {"role", "tab"},
            {"aria-selected", active ? "true" : "false"}},
           loc.T(labelKey));
    }
  });
  h.el("div", {{"class", "comparison-chart-wrapper"}}, [&] {
    // Costs are the fallback: "kosten", an empty name and an unknown one all end there. The year
    // matters to that tab alone.
    if (chart == "wert") {
      analysesValue(h, loc, cars, now);
    } else if (chart == "nutzung") {
      header(h, loc.T("comparison.chart_header.ownership"));
      ComparisonTimelineChart(h, loc, cars, opts, now);
      header(h, loc.T("comparison.chart_header.km_avg"));
      ComparisonMonthlyKmChart(h, loc, cars);
    } else if (chart == "historie") {
      analysesHistory(h, loc, vehicles);
    } else {
      analysesCosts(h, loc, vehicles, year, cars, opts, now);
    }
  });
  // Closes the panel opened by hand above; a return added in between would leave the element open.
  h.close("div");
}

}  // namespace movantra::features::insight
