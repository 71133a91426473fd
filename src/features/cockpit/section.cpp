/*
 * Writes the dashboard as one stream of markup, with CockpitSection as the entry point. It builds
 * a single view from the vehicles, the year and the reminders, then passes that view to the KPI
 * strip, the trend chart and the panels, so their figures agree. Elements opened with h.open stay
 * open across several calls, so the order of the open and close calls decides the nesting. The
 * view's clock separates months already counted from months that are projected.
 */
#include "features/cockpit/section.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/multiyear.hpp"
#include "features/documents/register.hpp"
#include "i18n/format.hpp"
#include "reminders/reminders.hpp"
#include "views/format.hpp"
#include "web/widgets.hpp"

namespace movantra::features::cockpit {

using charts::Option;
using model::CarAnalysis;
using model::Time;

namespace {

// Used by the cost and cost per km tiles; the distance tile writes its own note because a
// projection mark may precede the text.
void deltaNote(web::Html& h, const i18n::Localizer& loc, int64_t prevYear) {
  h.el("span", {{"class", "kpi-delta__note"}}, loc.Tf("cockpit.kpi.vs_last_year", {{"Year", prevYear}}));
}

// The SVG is written raw, without escaping, so it must be markup built by the view and not text
// from user input. An empty string leaves out the wrapper too.
void spark(web::Html& h, const std::string& svg) {
  if (svg.empty()) return;
  h.el("div", {{"class", "kpi-spark"}}, [&] { h.raw(web::TrustedHtml(svg)); });
}

// The months of the year that count: all 12, or up to and including the
// current month when the year is the current one.
int countedMonths(int64_t year, Time now) {
  // Any year other than the current local one, past or future, counts in full.
  if (carcharts::localYear(now) != year) return 12;
  int n = 1;
  // January counts from the start, then each month whose local start has been reached. On 15 March
  // the starts of months 2 and 3 have passed and that of month 4 has not, so the result is 3.
  for (int m = 2; m <= 12; ++m)
    if (carcharts::localMonthStart(int(year), m) <= now) n = m;
  return n;
}

}  // namespace

// The previous year is computed here only for the labels; the differences and the decision to show
// them come from the view.
void cockpitKPIs(web::Html& h, const i18n::Localizer& loc, const CockpitView& v) {
  const int64_t prev = v.Year - 1;
  h.open("section", {{"class", "kpi-strip"}});

  h.el("div", {{"class", "kpi"}}, [&] {
    h.el("div", {{"class", "kpi__label"}}, loc.Tf("cockpit.kpi.total_cost", {{"Year", v.Year}}));
    h.el("div", {{"class", "kpi__value"}}, "CHF " + views::formatCHF(loc, v.Rollup.Total, 0));
    // The class helper is told whether the figure fell, so for costs a negative change passes
    // true: -5 percent gives true, +5 percent and 0 give false.
    if (v.ShowCostDelta())
      h.el("div", {{"class", carcharts::cockpitDeltaClass(v.CostDeltaPct() < 0)}}, [&] {
        h.text(carcharts::signedPct(loc, v.CostDeltaPct()) + " ");
        deltaNote(h, loc, prev);
      });
    spark(h, v.CostSparkSVG());
  });

  h.el("div", {{"class", "kpi"}}, [&] {
    h.el("div", {{"class", "kpi__label"}}, loc.T("cockpit.kpi.cost_per_km"));
    h.el("div", {{"class", "kpi__value"}}, "CHF " + views::formatFloat(loc, v.CostPerKm(), 2));
    if (v.ShowPerKmDelta())
      h.el("div", {{"class", carcharts::cockpitDeltaClass(v.PerKmDelta() < 0)}}, [&] {
        h.text(carcharts::signedCHFPerKm(loc, v.PerKmDelta()) + " ");
        deltaNote(h, loc, prev);
      });
    spark(h, v.PerKmSparkSVG());
  });

  h.el("div", {{"class", "kpi"}}, [&] {
    h.el("div", {{"class", "kpi__label"}}, loc.Tf("cockpit.kpi.km_driven", {{"Year", v.Year}}));
    h.el("div", {{"class", "kpi__value"}}, [&] {
      h.text(views::formatThousands(loc, v.Rollup.Km));
      h.el("span", {{"class", "kpi__unit"}}, "km");
    });
    // Distance keeps the neutral class whether it rose or fell, unlike the two cost tiles.
    if (v.ShowKmDelta())
      h.el("div", {{"class", "kpi-delta kpi-delta--neutral"}}, [&] {
        h.text(carcharts::signedKm(loc, v.KmDelta()) + " ");
        h.el("span", {{"class", "kpi-delta__note"}}, [&] {
          if (v.IsKmProjected()) h.text(loc.T("cockpit.kpi.projected") + " · ");
          h.text(loc.Tf("cockpit.kpi.vs_last_year", {{"Year", prev}}));
        });
      });
    spark(h, v.KmSparkSVG());
  });

  h.el("a", {{"class", "kpi kpi--link"}, {"href", web::url("/termine")}}, [&] {
    h.el("div", {{"class", "kpi__label"}}, loc.T("dashboard.open_reminders"));
    h.el("div", {{"class", "kpi__value"}}, std::to_string(v.OpenReminders.size()));
    // The order of the branches matters: a dated item wins over the awaiting label, which shows
    // only when there is no soonest date. Overdue days are negative and are negated for the text,
    // so -3 reads as 3, while 0 falls into the next branch as due in 0 days.
    if (v.HasSoonest && v.SoonestDueDays < 0)
      h.el("div", {{"class", "kpi-delta kpi-delta--warn"}},
           loc.Tf("cockpit.kpi.overdue_days", {{"Days", i18n::Formatter(loc.locale()).Int(-v.SoonestDueDays)}}));
    else if (v.HasSoonest)
      h.el("div", {{"class", "kpi-delta kpi-delta--warn"}},
           loc.Tf("cockpit.kpi.due_in_days", {{"Days", i18n::Formatter(loc.locale()).Int(v.SoonestDueDays)}}));
    else if (!v.Awaiting.empty())
      h.el("div", {{"class", "kpi-delta kpi-delta--warn"}}, loc.Tf("cockpit.kpi.awaiting", {{"Label", v.Awaiting}}));
    else
      h.el("div", {{"class", "kpi-delta kpi-delta--neutral"}}, loc.T("cockpit.kpi.nothing_due"));
  });

  h.close("section");
}

// Both links carry the year, so going to all years and back keeps the chosen one. The fragment
// matches the id of the chart block in CockpitSection, and "alle" is the exact value compared
// there.
void cockpitTrendToggle(web::Html& h, const i18n::Localizer& loc, bool allYears, int year) {
  const std::string yearHref = fmt::format("/uebersicht?year={}#content-top", year);
  const std::string allHref = fmt::format("/uebersicht?year={}&chart=alle#content-top", year);
  auto cls = [](bool active) {
    return std::string(active ? "segmented__item segmented__item--active" : "segmented__item");
  };
  h.open("div", {{"class", "segmented"}, {"role", "tablist"}});
  h.el("a",
       {{"href", web::url(yearHref)},
        {"class", cls(!allYears)},
        {"role", "tab"},
        {"aria-selected", allYears ? "false" : "true"}},
       std::to_string(year));
  h.text(" ");
  h.el("a",
       {{"href", web::url(allHref)},
        {"class", cls(allYears)},
        {"role", "tab"},
        {"aria-selected", allYears ? "true" : "false"}},
       loc.T("cockpit.chart.all_years"));
  h.close("div");
}

std::string buildCockpitTrendConfig(const i18n::Localizer& loc, const CockpitView& v) {
  const auto labels = carcharts::monthLabels(loc);
  const int n = countedMonths(v.Year, v.Clock());
  double sum = 0;
  // The average covers the counted months, including months without cost and the running one. With
  // 300, 0 and 150 by March it is 450 / 3 = 150, which then stands for April to December.
  for (int m = 0; m < n; ++m) sum += v.Rollup.Monthly[size_t(m)];
  const double avg = n >= 1 ? sum / n : 0;

  Option actual = Option::array(), projection = Option::array(), perKm = Option::array(), prev = Option::array();
  bool hasPrev = false;
  // Every array gets one entry per month, empty or not, because values are matched to the month
  // labels by position.
  for (int m = 1; m <= 12; ++m) {
    const size_t i = size_t(m - 1);
    const double cost = v.Rollup.Monthly[i];
    actual.push_back(m <= n ? charts::value2(cost) : charts::value2(std::nullopt));
    // A month has either an actual or a projected value, never both. With an average of 0 or less
    // no projection is drawn.
    projection.push_back(m > n && avg > 0 ? charts::value2(avg) : charts::value2(std::nullopt));
    const int64_t km = v.Rollup.MonthlyKm[i];
    // A month without distance stays empty, which also avoids dividing by zero. A cost of 120 over
    // 800 km gives 0.15.
    perKm.push_back(km > 0 ? charts::value2(cost / double(km)) : charts::value2(std::nullopt));
    const double p = v.Prev.Monthly[i];
    if (p > 0) hasPrev = true;
    prev.push_back(p > 0 ? charts::value2(p) : charts::value2(std::nullopt));
  }

  const std::string costName = loc.T("cockpit.chart.cost_series");
  const std::string perKmName = loc.T("cockpit.chart.per_km_series");
  const std::string projName = loc.T("cockpit.chart.projection_series");
  const std::string prevName = std::to_string(v.Year - 1);

  // The projection has no legend entry, and last year's name is added only if that series exists.
  Option legend = Option::array({costName, perKmName});
  if (hasPrev) legend.push_back(prevName);
  Option xLabels = Option::array();
  for (const auto& l : labels) xLabels.push_back(l);

  Option series = Option::array();
  // Last year's bars sit behind this year's: the gap of -100% puts them in the same place, the
  // greater width lets them show at the sides, and the lower z draws them first.
  if (hasPrev)
    series.push_back({{"type", "bar"},
                      {"name", prevName},
                      {"data", std::move(prev)},
                      {"barGap", "-100%"},
                      {"barWidth", "62%"},
                      {"z", 1},
                      {"itemStyle", {{"color", "var(--text-4)"}, {"opacity", 0.28}, {"borderRadius", {2, 2, 0, 0}}}}});
  series.push_back({{"type", "bar"},
                    {"name", costName},
                    {"stack", "cost"},
                    {"data", std::move(actual)},
                    {"barWidth", "38%"},
                    {"z", 2},
                    {"itemStyle", {{"color", "var(--accent)"}}}});
  // Sharing the stack "cost" with the actual bars gives both series one slot per month. Without it
  // the projected bars would stand beside an empty slot.
  series.push_back({{"type", "bar"},
                    {"name", projName},
                    {"stack", "cost"},
                    {"data", std::move(projection)},
                    {"barWidth", "38%"},
                    {"z", 2},
                    {"itemStyle", {{"color", "var(--text-4)"}, {"opacity", 0.45}}}});
  // The ratio is far smaller than the monthly sums, so it uses the second axis. Months without a
  // value are bridged by connectNulls.
  series.push_back({{"type", "line"},
                    {"name", perKmName},
                    {"yAxisIndex", 1},
                    {"data", std::move(perKm)},
                    {"smooth", true},
                    {"connectNulls", true},
                    {"itemStyle", {{"color", "var(--text-3)"}}},
                    {"lineStyle", {{"width", 2}}}});

  Option o;
  o["tooltip"] = {{"trigger", "axis"}};
  o["legend"] = {{"data", std::move(legend)}, {"top", 0}, {"left", "center"}};
  o["grid"] = {{"left", "2%"}, {"right", "2%"}, {"bottom", "2%"}, {"top", "20%"}, {"containLabel", true}};
  o["xAxis"] = {{"type", "category"}, {"data", std::move(xLabels)}, {"boundaryGap", true}};
  // The order is binding: the bars use index 0 by default and the line refers to index 1. The
  // second axis hides its split lines so that the grid is not drawn twice.
  o["yAxis"] = Option::array({Option{{"type", "value"}, {"name", "CHF"}},
                              Option{{"type", "value"},
                                     {"position", "right"},
                                     {"name", "CHF/km"},
                                     {"splitLine", {{"show", false}}}}});
  o["axisPointer"] = {{"label", {{"show", false}}}};
  o["series"] = std::move(series);
  return charts::optionText(o);
}

void CockpitTrendChart(web::Html& h, const i18n::Localizer& loc, const CockpitView& v) {
  charts::chartComponent(h, buildCockpitTrendConfig(loc, v));
}

void CockpitSection(web::Html& h, const http::Request& req, const std::vector<CarAnalysis>& cars,
                    const views::CarOrder& ranked, int year, std::string_view chart,
                    const std::vector<model::UserDocument>& docs, const CockpitPanels& panels, Time now) {
  const i18n::Localizer loc = i18n::FromCtx(req);
  std::span<const CarAnalysis> vehicles(cars);
  // The reminders are built first because the view takes them in, with the same instant used for
  // both.
  CockpitView v = buildCockpit(
      cars, year, reminders::BuildReminders(req, vehicles, docs, now, features::documents::kDocumentsTab), now);
  // Pins the view's clock to the caller's time, so the chart splits the year at the instant the
  // reminders were built for. This must come before the chart is written, which calls the clock.
  v.Clock = [now] { return now; };
  const bool allYears = chart == "alle";

  h.open("div", {{"class", "cockpit"}});
  h.open("div", {{"class", "cockpit__main"}});
  cockpitKPIs(h, loc, v);

  h.open("div", {{"id", "content-top"}, {"class", "cockpit__charts cockpit__charts--solo"}});
  h.open("section", {{"class", "panel"}});
  h.open("div", {{"class", "section-head"}});
  h.el("div", {{"class", "section-head__titles"}},
       [&] { h.el("h2", {{"class", "section-head__title"}}, loc.T("cockpit.chart.trend_title")); });
  // The tabs take the year from the view rather than the argument, so they name the year whose
  // figures are shown.
  cockpitTrendToggle(h, loc, allYears, int(v.Year));
  h.close("div");
  auto hint = [&] { h.el("p", {{"class", "section-hint"}}, loc.T("cockpit.chart.empty")); };
  // Each mode has its own test for emptiness: all years needs at least one year with cost, the
  // single year a total above 0. Otherwise the hint replaces the chart, while the tabs above
  // remain usable.
  if (allYears) {
    auto years = carcharts::costYears(cars, now);
    if (!years.empty())
      h.el("div", {{"class", "chart-container"}}, [&] { carcharts::MultiYearCostChart(h, loc, cars, years); });
    else
      hint();
  } else if (v.Rollup.Total > 0) {
    h.el("div", {{"class", "chart-container"}}, [&] { CockpitTrendChart(h, loc, v); });
  } else {
    hint();
  }
  // The link to the analyses appears only from two vehicles on.
  if (cars.size() >= 2)
    h.el("a", {{"class", "cockpit-trend__more text-link"}, {"href", web::url("/auswertungen")}}, [&] {
      h.text(loc.T("cockpit.chart.all_analysis") + " ");
      web::Icon(h, "arrow-right");
    });
  h.close("section");
  h.close("div");

  // Each panel is checked before the call, since calling an empty std::function throws.
  if (panels.summaryCards) panels.summaryCards(h, cars, ranked, docs);
  if (panels.recent) panels.recent(h, v);
  h.close("div");

  // The main column is closed by now, so the rail becomes its sibling inside the cockpit
  // container.
  h.open("aside", {{"class", "cockpit__rail"}});
  if (panels.primary) panels.primary(h, v);
  // Without open items the activity panel is left out entirely, whereas the primary panel is
  // called regardless.
  if (!v.OpenReminders.empty() && panels.activity) panels.activity(h, v);
  h.close("aside");
  h.close("div");
}

}  // namespace movantra::features::cockpit
