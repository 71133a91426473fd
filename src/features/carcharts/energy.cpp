/*
 * Turns a car's fuel and electricity entries into three charts: consumption over time, unit price
 * over time and consumption by calendar month. Each series builder sorts the fills into one stream
 * per category and drops streams with too little data; an option function then turns the remaining
 * streams into chart JSON. Distances may come from the odometer reading of an earlier fill, so the
 * builders depend on the order of car.Entries. EnergyChartsBlock builds all three lists once and
 * draws only the charts that have data.
 */
#include "features/carcharts/energy.hpp"

#include <algorithm>
#include <cmath>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/fleet.hpp"
#include "i18n/labels.hpp"
#include "views/format.hpp"

namespace movantra::features::carcharts {

using charts::Option;
using model::CarAnalysis;
using model::Entry;

namespace {

bool isFill(const Entry& e) { return e.Category == "fuel" || e.Category == "electricity"; }

std::string defaultUnit(const std::string& category) { return category == "electricity" ? "kWh" : "L"; }

// The limit is exclusive: a fill that works out at exactly this consumption or more is dropped by
// fillConsumption.
double capOf(const std::string& category) { return category == "electricity" ? 80 : 40; }

double ratedOf(const CarAnalysis& car, const std::string& category) {
  return category == "electricity" ? car.Car.ConsumptionKwh100km : car.Car.FuelConsumptionL100km;
}

const char* colourOf(const std::string& category) {
  return category == "electricity" ? "var(--clr-upgrade-fill)" : "var(--clr-fuel-fill)";
}

// The stream of e, created at its first fill, in order of appearance.
template <class W>
W& streamOf(std::vector<W>& walks, const std::string& category) {
  // The returned reference points into the vector, and adding a stream can move the elements.
  // Callers therefore look the stream up again for each entry instead of keeping the reference.
  for (auto& w : walks)
    if (w.category == category) return w;
  W w;
  w.category = category;
  return walks.emplace_back(std::move(w));
}

// The unit of a fill moves the stream's unit; an empty one keeps it.
void noteUnit(std::string& unit, const Entry& e) {
  if (!e.Unit.empty()) unit = e.Unit;
}

// Distance of a fill: the stored distance, else the odometer difference to
// the stream's last fill with a reading, else 0.
int64_t fillDistance(const Entry& e, const std::optional<int64_t>& prevKm) {
  if (e.Distance && *e.Distance > 0) return *e.Distance;
  // After a reading of 10000, a fill at 10500 gives 500 km. A fill without a reading (km 0), or
  // with one not above the last, falls through to 0 and yields no consumption.
  if (prevKm && *prevKm < e.Km) return e.Km - *prevKm;
  return 0;
}

// A plausible consumption of the fill per 100 km, or none.
std::optional<double> fillConsumption(const Entry& e, int64_t distance, const std::string& category) {
  if (distance <= 0 || !e.Quantity || *e.Quantity <= 0) return std::nullopt;
  // 42 litres over 600 km give 42 / 600 * 100 = 7 per 100 km.
  const double c = *e.Quantity / static_cast<double>(distance) * 100;
  // 42 litres over 100 km would give 42, which is not below the fuel limit of 40, so the fill is
  // left out of the chart and the averages.
  if (c > 0 && c < capOf(category)) return c;
  return std::nullopt;
}

// Must run after fillDistance for the same entry, or the fill would be measured against its own
// reading and get 0 km. A lower reading also replaces the base: after 10000 and then 9000, the
// next fill is measured from 9000.
void noteReading(std::optional<int64_t>& prevKm, const Entry& e) {
  if (e.Km > 0) prevKm = e.Km;
}

// One value axis per distinct unit, the second on the right.
struct UnitAxes {
  std::vector<std::string> units;
  // Registers a unit the first time it is asked for, so every series must have asked for its index
  // before json is called. Two streams with the same unit share one axis.
  size_t indexOf(const std::string& unit) {
    for (size_t i = 0; i < units.size(); ++i)
      if (units[i] == unit) return i;
    units.push_back(unit);
    return units.size() - 1;
  }
  Option json(const std::string& prefix, const std::string& suffix) const {
    Option axes = Option::array();
    for (size_t i = 0; i < units.size(); ++i) {
      Option a = {{"type", "value"},
                  {"name", prefix + units[i] + suffix},
                  {"scale", true},
                  {"nameTextStyle", {{"align", "left"}}}};
      // The second axis draws no split lines, so only the first axis's grid lines cross the plot.
      if (i == 1) {
        a["position"] = "right";
        a["splitLine"] = {{"show", false}};
        a["nameTextStyle"]["align"] = "right";
      }
      axes.push_back(std::move(a));
    }
    return axes;
  }
};

Option ratedLine(const i18n::Localizer& loc, double rated, const char* colour) {
  Option line = {
      {"silent", true},
      {"symbol", "none"},
      {"lineStyle", {{"type", "dashed"}, {"color", colour}, {"opacity", 0.5}}},
      {"label",
       {{"formatter", loc.T("chart.consumption_rated")}, {"color", "var(--text-3)"}, {"position", "insideEndTop"}}},
      {"data", Option::array()}};
  // Pushed on its own so that data is an array holding one object: a horizontal line at this value
  // on the axis of the series that owns it.
  line["data"].push_back({{"yAxis", charts::round2(rated)}});
  return line;
}

// Holds only what the three charts share; each caller adds its own axes and series before the
// option is written out.
Option chartFrame(Option legend) {
  Option o;
  o["tooltip"] = {{"trigger", "axis"}};
  // The legend below the plot (two rows on a phone): the axis's unit stands
  // alone above it.
  o["legend"] = {{"data", std::move(legend)}, {"bottom", 0}, {"left", "center"}};
  o["grid"] = {{"left", "2%"}, {"right", "3%"}, {"bottom", 52}, {"top", 30}, {"containLabel", true}};
  return o;
}

Option timeAxis() { return {{"type", "time"}, {"axisLabel", {{"hideOverlap", true}}}}; }

}  // namespace

// ---- consumption over time

std::vector<ConsumptionSeries> buildConsumptionSeries(const CarAnalysis& car) {
  // The state of one stream while the entries are read. Each stream has its own prevKm, so on a
  // car with both energies a refuelling is measured from the last refuelling, not from a charge in
  // between.
  struct walk {
    std::string category, unit;
    std::optional<int64_t> prevKm;
    std::vector<ConsumptionPt> points;
  };
  std::vector<walk> walks;
  for (const auto& e : car.Entries) {
    if (!isFill(e)) continue;
    auto& w = streamOf(walks, e.Category);
    // The unit is noted even when the fill yields no point, so it can still label the stream.
    noteUnit(w.unit, e);
    if (auto c = fillConsumption(e, fillDistance(e, w.prevKm), w.category))
      w.points.push_back({model::formatDate(e.Date), charts::round2(*c)});
    noteReading(w.prevKm, e);
  }
  std::vector<ConsumptionSeries> out;
  for (auto& w : walks) {
    // A single point would make no line.
    if (w.points.size() < 2) continue;
    // The default unit applies only if no fill named one. Otherwise the last unit named labels the
    // whole stream, and quantities are not converted.
    out.push_back(
        {w.category, w.unit.empty() ? defaultUnit(w.category) : w.unit, ratedOf(car, w.category), std::move(w.points)});
  }
  return out;
}

namespace {

// The chart options of series built once; the block and each chart share them.
std::string energyConsumptionOption(const i18n::Localizer& loc, const std::vector<ConsumptionSeries>& all) {
  if (all.empty()) return std::string(charts::kEmptyOption);
  UnitAxes axes;
  Option legend = Option::array(), series = Option::array();
  for (const auto& s : all) {
    const std::string name = i18n::CostCategoryLabel(loc, s.Category) + " " + s.Unit + "/100 km";
    const char* colour = colourOf(s.Category);
    Option data = Option::array();
    for (const auto& p : s.Points) data.push_back(charts::datedPoint(p.Date, p.Consumption));
    Option one = {{"name", name},
                  {"type", "line"},
                  {"smooth", true},
                  {"yAxisIndex", axes.indexOf(s.Unit)},
                  {"data", std::move(data)},
                  {"symbolSize", 6},
                  {"itemStyle", {{"color", colour}}},
                  {"lineStyle", {{"width", 2}}}};
    // A rated value of 0 means none is known, and a line at 0 would be misleading.
    if (s.Rated > 0) one["markLine"] = ratedLine(loc, s.Rated, colour);
    legend.push_back(name);
    series.push_back(std::move(one));
  }
  Option o = chartFrame(std::move(legend));
  o["xAxis"] = timeAxis();
  // Has to follow the loop, which collects the units through axes.indexOf.
  o["yAxis"] = axes.json("", "/100 km");
  o["series"] = std::move(series);
  return charts::optionText(o);
}

}  // namespace

std::string buildConsumptionConfig(const i18n::Localizer& loc, const CarAnalysis& car) {
  return energyConsumptionOption(loc, buildConsumptionSeries(car));
}

void ConsumptionTrendChart(web::Html& h, const i18n::Localizer& loc, const CarAnalysis& car) {
  // Built once for both the empty test and the chart; a car without a usable stream gets no output
  // at all.
  const auto all = buildConsumptionSeries(car);
  if (all.empty()) return;
  charts::chartComponent(h, energyConsumptionOption(loc, all));
}

// ---- price per unit

std::vector<PriceSeries> buildPriceSeries(const CarAnalysis& car) {
  // Prices need no odometer state, so the result type itself collects the points here.
  std::vector<PriceSeries> walks;
  for (const auto& e : car.Entries) {
    if (!isFill(e)) continue;
    // Valid for this entry only, since emplace_back below may move the series.
    PriceSeries* w = nullptr;
    for (auto& s : walks)
      if (s.Category == e.Category) w = &s;
    if (!w) w = &walks.emplace_back(PriceSeries{e.Category, "", {}});
    noteUnit(w->Unit, e);
    // 60 CHF for 40 litres give a point of 1.5. The quantity test also prevents a division by
    // zero.
    if (e.Quantity && *e.Quantity > 0 && e.Amount > 0)
      w->Points.push_back({model::formatDate(e.Date), charts::round2(e.Amount / *e.Quantity)});
  }
  std::vector<PriceSeries> out;
  for (auto& w : walks) {
    if (w.Points.size() < 2) continue;
    // Done before the move, so the option function can rely on a unit being set.
    if (w.Unit.empty()) w.Unit = defaultUnit(w.Category);
    out.push_back(std::move(w));
  }
  return out;
}

namespace {

std::string energyPriceOption(const i18n::Localizer& loc, const std::vector<PriceSeries>& all) {
  if (all.empty()) return std::string(charts::kEmptyOption);
  UnitAxes axes;
  Option legend = Option::array(), series = Option::array();
  for (const auto& s : all) {
    const std::string name = i18n::CostCategoryLabel(loc, s.Category) + " CHF/" + s.Unit;
    const char* colour = colourOf(s.Category);
    Option data = Option::array();
    for (const auto& p : s.Points) data.push_back(charts::datedPoint(p.Date, p.Price));
    legend.push_back(name);
    series.push_back({{"name", name},
                      {"type", "line"},
                      {"smooth", true},
                      {"yAxisIndex", axes.indexOf(s.Unit)},
                      {"data", std::move(data)},
                      {"symbolSize", 6},
                      {"itemStyle", {{"color", colour}}},
                      {"lineStyle", {{"width", 2}}}});
  }
  Option o = chartFrame(std::move(legend));
  o["xAxis"] = timeAxis();
  // The unit follows the prefix here, as in "CHF/kWh", whereas the consumption charts put it
  // before "/100 km".
  o["yAxis"] = axes.json("CHF/", "");
  o["series"] = std::move(series);
  return charts::optionText(o);
}

}  // namespace

std::string buildPriceConfig(const i18n::Localizer& loc, const CarAnalysis& car) {
  return energyPriceOption(loc, buildPriceSeries(car));
}

void PriceTrendChart(web::Html& h, const i18n::Localizer& loc, const CarAnalysis& car) {
  const auto all = buildPriceSeries(car);
  if (all.empty()) return;
  charts::chartComponent(h, energyPriceOption(loc, all));
}

// ---- consumption by calendar month

std::vector<SeasonalStream> buildSeasonalConsumption(const CarAnalysis& car) {
  // Index 0 is January. Fills of the same month in different years add to the same slot.
  struct walk {
    std::string category, unit;
    std::optional<int64_t> prevKm;
    std::array<double, 12> sum{};
    std::array<int, 12> count{};
  };
  std::vector<walk> walks;
  for (const auto& e : car.Entries) {
    if (!isFill(e)) continue;
    auto& w = streamOf(walks, e.Category);
    noteUnit(w.unit, e);
    if (auto c = fillConsumption(e, fillDistance(e, w.prevKm), w.category)) {
      const int m = model::civilOf(e.Date).month - 1;
      // Sums the unrounded consumption; rounding waits until the mean is taken.
      w.sum[m] += *c;
      w.count[m] += 1;
    }
    noteReading(w.prevKm, e);
  }
  std::vector<SeasonalStream> out;
  for (const auto& w : walks) {
    SeasonalStream s{w.category, w.unit.empty() ? defaultUnit(w.category) : w.unit, ratedOf(car, w.category), {}, 0};
    for (int m = 0; m < 12; ++m) {
      if (w.count[m] == 0) continue;
      // Each fill counts the same whatever its distance: 6 per 100 km over 100 km and 8 over 700
      // km average 7. Empty months are skipped above, which avoids dividing by zero and leaves
      // their 0 in place.
      s.Avg[m] = std::round(w.sum[m] / w.count[m] * 100) / 100;
      ++s.Months;
    }
    if (s.Months > 3) out.push_back(std::move(s));
  }
  return out;
}

std::optional<double> seasonalWinterDelta(const std::vector<SeasonalStream>& streams) {
  if (streams.empty()) return std::nullopt;
  // Only the first stream is judged. If it lacks a winter or a summer month there is no result,
  // even when a second stream has both.
  const auto& s = streams.front();
  // Takes month numbers from 1 and averages the monthly means that have data, so a month with many
  // fills weighs no more than one with a single fill.
  auto mean = [&](std::initializer_list<int> months) -> std::optional<double> {
    double sum = 0;
    int n = 0;
    for (int m : months)
      if (s.Avg[m - 1] > 0) sum += s.Avg[m - 1], ++n;
    if (n == 0) return std::nullopt;
    return sum / n;
  };
  const auto winter = mean({12, 1, 2}), summer = mean({6, 7, 8});
  // The check on summer also protects the division below. Winter 22 and summer 17.6 give 4.4 /
  // 17.6 * 100 = 25 percent.
  if (!winter || !summer || *summer <= 0 || *winter <= *summer) return std::nullopt;
  return (*winter - *summer) / *summer * 100;
}

namespace {

std::string energySeasonalOption(const i18n::Localizer& loc, const std::vector<SeasonalStream>& all) {
  if (all.empty()) return std::string(charts::kEmptyOption);
  UnitAxes axes;
  Option legend = Option::array(), series = Option::array();
  for (const auto& s : all) {
    const std::string name = i18n::CostCategoryLabel(loc, s.Category) + " " + s.Unit + "/100 km";
    const char* colour = colourOf(s.Category);
    Option data = Option::array();
    // A month without data becomes null instead of being left out: the bars are matched to the
    // month labels by position, so the array must keep twelve items.
    for (double v : s.Avg) data.push_back(v > 0 ? charts::value2(v) : Option(nullptr));
    Option one = {{"name", name},
                  {"type", "bar"},
                  {"yAxisIndex", axes.indexOf(s.Unit)},
                  {"data", std::move(data)},
                  {"itemStyle", {{"color", colour}, {"borderRadius", {3, 3, 0, 0}}}}};
    if (s.Rated > 0) one["markLine"] = ratedLine(loc, s.Rated, colour);
    legend.push_back(name);
    series.push_back(std::move(one));
  }
  Option o = chartFrame(std::move(legend));
  // Adds to the tooltip that chartFrame has set; assigning a new tooltip object here would lose
  // its axis trigger.
  o["tooltip"]["axisPointer"] = {{"type", "shadow"}};
  o["xAxis"] = {{"type", "category"}, {"data", monthLabels(loc)}};
  o["yAxis"] = axes.json("", "/100 km");
  o["series"] = std::move(series);
  return charts::optionText(o);
}

}  // namespace

std::string buildSeasonalConfig(const i18n::Localizer& loc, const CarAnalysis& car) {
  return energySeasonalOption(loc, buildSeasonalConsumption(car));
}

void SeasonalConsumptionChart(web::Html& h, const i18n::Localizer& loc, const CarAnalysis& car) {
  const auto all = buildSeasonalConsumption(car);
  if (all.empty()) return;
  charts::chartComponent(h, energySeasonalOption(loc, all));
}

// ---- the energy tab's block

void EnergyChartsBlock(web::Html& h, const i18n::Localizer& loc, const CarAnalysis& car) {
  // All three lists are needed before any output, because the surrounding div is written only if
  // at least one chart will fill it. The same lists are then drawn without being built again.
  const auto consumption = buildConsumptionSeries(car);
  const auto price = buildPriceSeries(car);
  const auto seasonal = buildSeasonalConsumption(car);
  if (consumption.empty() && price.empty() && seasonal.empty()) return;
  // Writes a heading and then a container; the chart callback runs inside the container's div, so
  // its output is nested there.
  auto block = [&](const char* titleKey, auto&& chart) {
    h.el("div", {{"class", "section-head"}}, [&] { h.el("h4", {{"class", "section-head__title"}}, loc.T(titleKey)); });
    h.el("div", {{"class", "chart-container"}}, [&] { chart(); });
  };
  h.el("div", {{"class", "energy-charts"}}, [&] {
    if (!consumption.empty())
      block("chart.consumption_title", [&] { charts::chartComponent(h, energyConsumptionOption(loc, consumption)); });
    if (!price.empty()) block("chart.price_title", [&] { charts::chartComponent(h, energyPriceOption(loc, price)); });
    if (!seasonal.empty()) {
      block("chart.seasonal_title", [&] { charts::chartComponent(h, energySeasonalOption(loc, seasonal)); });
      // Uses the list behind the chart above, so the note agrees with the bars. It is omitted when
      // winter is not higher than summer.
      if (auto pct = seasonalWinterDelta(seasonal))
        h.el("p", {{"class", "section-hint"}},
             loc.Tf("chart.seasonal_winter_note", {{"Pct", views::formatFloat(loc, *pct, 0)}}));
    }
  });
}

}  // namespace movantra::features::carcharts
