/*
 * Builds three charts about a car's maintenance in layers: a series builder reduces the car's data
 * to plain records, a config builder makes option text from them, and a block function writes
 * heading and chart into the page. Each block works out its series before it opens an element and
 * writes nothing for fewer than two records, so no heading appears without its chart. Amounts are
 * summed unrounded and rounded to Rappen only for the result.
 */
#include "features/carcharts/maint.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <span>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/rollup.hpp"
#include "web/escape.hpp"
#include "i18n/labels.hpp"
#include "model/catalog.hpp"
#include "model/kinds.hpp"
#include "reminders/reminders.hpp"
#include "views/format.hpp"

namespace movantra::features::carcharts {

using charts::Option;
using model::CarAnalysis;
using model::Time;

namespace {

// std::round takes halves away from zero: 0.125 becomes 12.5, then 13, then 0.13.
double rappen(double v) { return std::round(v * 100) / 100; }

// The local calendar date of an instant moved by whole days, as YYYY-MM-DD.
std::string localDatePlus(Time t, int64_t days) {
  // The instant is broken down in the server's time zone, so shortly after local midnight the new
  // local day counts even where UTC is still on the day before.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The days are added to the calendar date, not to the instant. On a 25-hour day, 00:30 plus 24
  // hours would still be 23:30 of the same date. tm counts years from 1900 and months from 0,
  // hence the two corrections.
  const int64_t n = model::daysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + days;
  return model::formatDate(model::Time(std::chrono::days(n)));
}

// Done is tested first, so a finished event is grey whatever its status. Open events that are
// neither soon nor overdue take the accent colour.
const char* eventColour(const TimelineEvent& e) {
  if (e.Done) return "var(--text-3)";
  if (e.Status == "soon") return "var(--clr-fuel-fill)";
  if (e.Status == "overdue") return "var(--clr-repair-fill)";
  return "var(--accent)";
}

// The chart is passed as a callable and run inside the container's body, so that what it writes is
// nested in the div. An empty hint leaves out its paragraph.
void chartBlock(web::Html& h, const std::string& title, const std::string& hint, auto&& chart) {
  h.el("h4", {{"class", "section-head__title"}}, title);
  if (!hint.empty()) h.el("p", {{"class", "section-hint"}}, hint);
  h.el("div", {{"class", "chart-container"}}, [&] { chart(); });
}

// A label of the timeline at most kTimelineLabel characters long: a longer
// name is cut at a word where it can be and ends in "…".
constexpr std::size_t kTimelineLabel = 24;

// Works on UTF-8 text but counts characters, not bytes. "Replace front brake pads and discs" would
// be cut at offset 23; the last space up to there is at 19, beyond the limit of 12, so the result
// is "Replace front brake…".
std::string timelineLabel(const std::string& text) {
  std::vector<std::size_t> starts;  // the byte offset of each character
  // UTF-8 continuation bytes have the form 10xxxxxx. Each other byte begins a character, so
  // cutting at one of these offsets cannot split a character.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= kTimelineLabel) return text;
  // Cutting where the 24th character begins keeps 23, which leaves room for the "…".
  std::size_t cut = starts[kTimelineLabel - 1];
  // The search includes the cut position itself, so a word that ends exactly there stays whole.
  const std::size_t space = text.rfind(' ', cut);
  // A space in the first half is ignored; otherwise a short word followed by a very long one would
  // shrink to a stub.
  if (space != std::string::npos && space > starts[kTimelineLabel / 2]) cut = space;
  std::string out = text.substr(0, cut);
  while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == '(')) out.pop_back();
  return out + "\u2026";
}

}  // namespace

// ---- maintenance timeline

std::vector<TimelineEvent> buildMaintenanceTimeline(const http::Request& ctx, const CarAnalysis& car, Time now) {
  const auto loc = i18n::FromCtx(ctx);
  std::vector<TimelineEvent> out;
  for (const auto& v : car.ServiceVisits) {
    // The first non-empty one of service type, title and the first item's label names the visit.
    // The generic text below covers a visit with none of them and an item whose label comes back
    // empty.
    std::string label = !v.ServiceType.empty() ? v.ServiceType
                        : !v.Title.empty()     ? v.Title
                        : !v.Items.empty()     ? i18n::ServiceItemLabel(loc, v.Items.front())
                                               : std::string();
    if (label.empty()) label = loc.T("chart.timeline_service");
    // Done events carry no status; eventColour does not look at it for them.
    out.push_back({model::formatDate(v.Date), std::move(label), true, ""});
  }
  // Both dates are optional, and an unset one adds no event.
  if (car.Car.MFKLastDate)
    out.push_back({model::formatDate(*car.Car.MFKLastDate), loc.T("chart.timeline_mfk"), true, ""});
  if (car.Car.AbgasLastDate)
    out.push_back({model::formatDate(*car.Car.AbgasLastDate), loc.T("reminder.abgas_label"), true, ""});
  // The span views the one car in place, without copying the analysis. Reminders give days
  // relative to now, so a negative number puts the event before today.
  for (const auto& r : reminders::BuildReminders(ctx, std::span<const CarAnalysis>(&car, 1), {}, now, {}))
    out.push_back({localDatePlus(now, r.DueInDays), r.Label, false, r.Status});
  return out;
}

std::string buildMaintenanceConfig(const http::Request& ctx, const CarAnalysis& car, Time now) {
  const auto events = buildMaintenanceTimeline(ctx, car, now);
  if (events.size() < 2) return std::string(charts::kEmptyOption);
  const auto loc = i18n::FromCtx(ctx);
  const std::string done = loc.T("chart.timeline_done"), due = loc.T("chart.timeline_due");
  // Labels in the first and the last fifth of the chart are aligned
  // inwards, so that none reaches past the plot on a phone.
  std::string first = events.front().Date, last = first;
  // The events are not in date order, so both ends have to be searched for. Comparing the strings
  // works because YYYY-MM-DD with four-digit years sorts like the calendar.
  for (const auto& e : events) {
    first = std::min(first, e.Date);
    last = std::max(last, e.Date);
  }
  // Hours since the epoch, used only to place labels; a date that does not parse counts as 0.
  const auto at = [](const std::string& d) {
    const auto t = model::parseDate(d);
    return t ? static_cast<double>(std::chrono::duration_cast<std::chrono::hours>(t->time_since_epoch()).count()) : 0.0;
  };
  // The lower limit of one hour prevents a division by zero when all events fall on one date. Each
  // share is then 0 and each label is aligned left.
  const double from = at(first), span = std::max(1.0, at(last) - from);
  Option data = Option::array();
  for (const auto& e : events) {
    // With events from 2024-01-01 to 2024-12-31, one on 2024-03-01 lies 60 of 365 days in, a share
    // of 0.16, and so is aligned left.
    const double share = (at(e.Date) - from) / span;
    const char* align = share < 0.2 ? "left" : share > 0.8 ? "right" : "center";
    // The second value names the row and has to equal an entry of the y axis's categories. That is
    // why both use the same two translated strings.
    data.push_back({{"value", {e.Date, e.Done ? done : due}},
                    // The full text for the tooltip; the label is shortened.
                    {"name", e.Label},
                    {"itemStyle", {{"color", eventColour(e)}}},
                    {"label",
                     {{"show", true},
                      {"formatter", timelineLabel(e.Label)},
                      // Below their points: above the due ones stands "today".
                      {"position", "bottom"},
                      {"align", align},
                      {"fontSize", 9},
                      {"color", "var(--text-2)"}}}});
  }
  Option today = Option::array();
  // Today goes through the same local date calculation as the due events, so an item due in 0 days
  // sits exactly on the line.
  today.push_back({{"xAxis", localDatePlus(now, 0)}});
  Option o;
  o["tooltip"] = {{"trigger", "item"}, {"formatter", "{b}"}};
  o["grid"] = {{"left", "2%"}, {"right", "4%"}, {"bottom", "6%"}, {"top", "10%"}, {"containLabel", true}};
  // Year labels that would touch on a narrow chart are left out.
  o["xAxis"] = {{"type", "time"}, {"axisLabel", {{"hideOverlap", true}}}};
  o["yAxis"] = {{"type", "category"}, {"data", {done, due}}};
  Option series = {{"type", "scatter"},
                   {"symbolSize", 12},
                   {"data", std::move(data)},
                   {"labelLayout", {{"hideOverlap", true}}},
                   {"markLine",
                    {{"silent", true},
                     {"symbol", "none"},
                     {"lineStyle", {{"type", "dashed"}, {"color", "var(--text-3)"}, {"opacity", 0.6}}},
                     {"label",
                      {{"formatter", loc.T("chart.today")},
                       {"color", "var(--text-3)"},
                       {"fontSize", 10},
                       // Beside the line at its top, clear of the due labels
                       // above their points.
                       {"position", "insideEndTop"},
                       {"distance", 4}}},
                     {"data", std::move(today)}}}};
  o["series"] = Option::array();
  o["series"].push_back(std::move(series));
  return charts::optionText(o);
}

void MaintenanceTimelineChart(web::Html& h, const http::Request& ctx, const CarAnalysis& car, Time now) {
  // Counted here so that the empty option is not handed to the chart component. The config builds
  // the events again from the same now and therefore reaches the same number.
  if (buildMaintenanceTimeline(ctx, car, now).size() < 2) return;
  charts::chartComponent(h, buildMaintenanceConfig(ctx, car, now));
}

// ---- spend by system

std::vector<SystemSpend> spendBySystem(const i18n::Localizer& loc, const CarAnalysis& car) {
  // The map adds up under the untranslated group key; labels are looked up only at the end, so two
  // groups with the same translation would stay separate tiles.
  std::map<std::string, double> totals;
  std::vector<std::string> order;  // first appearance, for a stable result on ties
  for (const auto& e : car.Entries) {
    if (!model::IsWorkshopKind(e.Category)) continue;
    std::string group;
    // Only the first tag decides, and the entry's full amount goes to its group: 300 francs tagged
    // with two items count once, not 150 each or 300 twice. No tag, an item the catalogue does not
    // know and an empty group all end in "misc".
    if (!e.ServiceItems.empty())
      if (const auto* item = model::CatalogLookup(e.ServiceItems.front().Item)) group = std::string(item->Group);
    if (group.empty()) group = "misc";
    // This has to come before the addition, because operator[] creates the key and contains would
    // then be true at once.
    if (!totals.contains(group)) order.push_back(group);
    totals[group] += e.Amount;
  }
  std::vector<SystemSpend> out;
  for (const auto& g : order) {
    // Groups that sum to zero or less are dropped, as a treemap cannot draw an area for them.
    if (totals[g] <= 0) continue;
    out.push_back({g == "misc" ? loc.T("chart.system_misc") : i18n::GroupLabel(loc, g), rappen(totals[g])});
  }
  // Compares the rounded amounts, so groups equal to the Rappen keep the order in which they first
  // appeared.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Amount > b.Amount; });
  return out;
}

namespace {

// A tile under this share of the whole is too small for its two lines: it is
// named in its tooltip and in the line below the chart.
constexpr double kLabelledShare = 0.06;

// One flag per tile, in the order of the tiles, so callers use the same index for both. Amounts of
// 1000, 500 and 80 total 1580; the last has a share of 0.051 and is flagged. A total of 0 flags
// none and avoids the division.
std::vector<bool> smallTiles(const std::vector<SystemSpend>& tiles) {
  double total = 0;
  for (const auto& t : tiles) total += t.Amount;
  std::vector<bool> out;
  for (const auto& t : tiles) out.push_back(total > 0 && t.Amount / total < kLabelledShare);
  return out;
}

}  // namespace

std::string buildSpendBySystemConfig(const i18n::Localizer& loc, const std::vector<SystemSpend>& tiles) {
  // The modulus below has to match the number of colours here. With seven, the eighth tile takes
  // the first colour again.
  static const char* const kCycle[] = {"--clr-service-fill", "--clr-buy-fill",   "--clr-fuel-fill",
                                       "--clr-upgrade-fill", "--clr-fixed-fill", "--clr-asset-fill",
                                       "--clr-repair-fill"};
  const auto small = smallTiles(tiles);
  Option data = Option::array();
  for (size_t i = 0; i < tiles.size(); ++i) {
    // The amount in whole francs, grouped like the page's figures.
    const std::string amount = "CHF " + views::formatCHF(loc, tiles[i].Amount, 0);
    Option label = {{"formatter", tiles[i].Label + "\n" + amount}};
    // Overrides the series-wide label setting for this tile only.
    if (small[i]) label["show"] = false;
    // The tooltip is markup, with its own <br/>, so the label is escaped there; the tile's label
    // is plain text broken by a newline and stays as it is. The value keeps the Rappen and sets
    // the area, while both texts show whole francs.
    data.push_back({{"name", tiles[i].Label},
                    {"value", tiles[i].Amount},
                    {"label", std::move(label)},
                    {"tooltip", {{"formatter", web::escapeHTML(tiles[i].Label) + "<br/>" + amount}}},
                    {"itemStyle", {{"color", std::string("var(") + kCycle[i % 7] + ")"}}}});
  }
  // The label's text and outline are stylesheet tokens of both themes, so the
  // chart follows the theme like every other colour.
  Option series = {{"type", "treemap"},
                   {"data", std::move(data)},
                   {"roam", false},
                   {"nodeClick", false},
                   {"breadcrumb", {{"show", false}}},
                   {"label",
                    {{"show", true},
                     {"formatter", "{b}\nCHF {c}"},
                     {"fontSize", 12},
                     {"lineHeight", 16},
                     {"overflow", "truncate"},
                     {"color", "var(--chart-tile-label)"},
                     {"textBorderColor", "var(--chart-tile-outline)"},
                     {"textBorderWidth", 2}}},
                   {"itemStyle", {{"borderColor", "var(--surface-raised)"}, {"borderWidth", 2}, {"gapWidth", 2}}}};
  Option o;
  o["tooltip"] = {{"formatter", "{b}<br/>CHF {c}"}};
  o["series"] = Option::array();
  o["series"].push_back(std::move(series));
  return charts::optionText(o);
}

// ---- repairs per year

std::vector<RepairYear> carRepairsPerYear(const CarAnalysis& car, Time now) {
  std::map<int, RepairYear> byYear;
  for (const auto& e : car.Entries) {
    if (model::RoleOfKind(e.Category) != model::AccountingRole::Operating) continue;
    bool repair = e.Category == model::kind::kRepair;
    // One matching tag is enough, and the entry still counts as one repair with its full amount,
    // however many of its tags match.
    if (!repair && model::IsWorkshopKind(e.Category))
      repair = std::any_of(e.ServiceItems.begin(), e.ServiceItems.end(),
                           [](const model::ServiceItemTag& t) { return t.Reason == "damage" || t.Reason == "wear"; });
    if (!repair) continue;
    auto& y = byYear[model::yearOf(e.Date)];
    y.Count += 1;
    y.Spend += e.Amount;
  }
  std::vector<RepairYear> out;
  // Without any repair the result is empty rather than a row of zeros, which keeps the chart off
  // the page.
  if (byYear.empty()) return out;
  const auto [start, end] = ownershipWindow(car, now);
  // Walks the years of ownership, not the map, so quiet years appear as zeros: with repairs only
  // in 2022 and ownership from 2021 to 2023, three records result. Repairs dated in years outside
  // the window are left out.
  for (int y = model::yearOf(start); y <= model::yearOf(end); ++y) {
    auto it = byYear.find(y);
    out.push_back(it == byYear.end() ? RepairYear{y, 0, 0} : RepairYear{y, it->second.Count, it->second.Spend});
  }
  return out;
}

std::vector<RepairYear> carRepairsPerYear(const CarAnalysis& car) { return carRepairsPerYear(car, chartClock()); }

std::string buildReliabilityConfig(const i18n::Localizer& loc, const std::vector<RepairYear>& years) {
  // The three arrays run in parallel: position i in each belongs to the same year.
  Option labels = Option::array(), counts = Option::array(), spend = Option::array();
  for (const auto& y : years) {
    labels.push_back(std::to_string(y.Year));
    counts.push_back(y.Count);
    spend.push_back(rappen(y.Spend));
  }
  const std::string repairs = loc.T("chart.reliability_series"), cost = loc.T("chart.reliability_spend_series");
  Option o;
  o["tooltip"] = {{"trigger", "axis"}, {"axisPointer", {{"type", "shadow"}}}};
  o["legend"] = {{"data", {repairs, cost}}, {"top", 0}, {"left", "center"}};
  o["grid"] = {{"left", "2%"}, {"right", "3%"}, {"bottom", "3%"}, {"top", "16%"}, {"containLabel", true}};
  o["xAxis"] = {{"type", "category"}, {"data", std::move(labels)}};
  o["yAxis"] = Option::array();
  // Repairs are whole numbers, so the axis may not place ticks closer than 1.
  o["yAxis"].push_back(
      {{"type", "value"}, {"name", loc.T("chart.reliability_axis")}, {"minInterval", 1}, {"position", "left"}});
  // Its split lines are off, since the two scales differ and a second set of grid lines would
  // cross the first.
  o["yAxis"].push_back({{"type", "value"}, {"name", "CHF"}, {"position", "right"}, {"splitLine", {{"show", false}}}});
  o["series"] = Option::array();
  o["series"].push_back({{"name", repairs},
                         {"type", "bar"},
                         {"data", std::move(counts)},
                         {"itemStyle", {{"color", "var(--clr-repair-fill)"}, {"borderRadius", {3, 3, 0, 0}}}}});
  // Index 1 refers to the francs axis, the second one pushed above; swapping the two pushes would
  // put the money on the count scale.
  o["series"].push_back({{"name", cost},
                         {"type", "line"},
                         {"yAxisIndex", 1},
                         {"smooth", true},
                         {"symbol", "circle"},
                         {"symbolSize", 6},
                         {"data", std::move(spend)},
                         {"lineStyle", {{"width", 2}, {"color", "var(--clr-service-fill)"}}},
                         {"itemStyle", {{"color", "var(--clr-service-fill)"}}}});
  return charts::optionText(o);
}

// ---- the tab's blocks

void MaintenanceTimelineBlock(web::Html& h, const http::Request& ctx, const CarAnalysis& car) {
  // The clock is read once, so the check and the chart inside the block see the same events even
  // if the date changes in between.
  const Time now = chartClock();
  if (buildMaintenanceTimeline(ctx, car, now).size() < 2) return;
  chartBlock(h, i18n::T(ctx, "chart.timeline_title"), "", [&] { MaintenanceTimelineChart(h, ctx, car, now); });
}

void SpendBySystemBlock(web::Html& h, const http::Request& ctx, const CarAnalysis& car) {
  const auto loc = i18n::FromCtx(ctx);
  const auto tiles = spendBySystem(loc, car);
  if (tiles.size() < 2) return;
  chartBlock(h, loc.T("chart.system_title"), loc.T("chart.system_sub"), [&] {
    charts::chartComponent(h, buildSpendBySystemConfig(loc, tiles));
    // The tiles too small for their label, named below the chart.
    const auto small = smallTiles(tiles);
    // Gathers the tiles whose label is hidden as "name CHF amount", separated by middle dots, in
    // the tiles' order from largest to smallest.
    std::string line;
    for (size_t i = 0; i < tiles.size(); ++i)
      if (small[i])
        line += (line.empty() ? "" : " \u00b7 ") + tiles[i].Label + " CHF " + views::formatCHF(loc, tiles[i].Amount, 0);
    if (!line.empty()) h.el("p", {{"class", "chart-note"}}, line);
  });
}

void ReliabilityBlock(web::Html& h, const http::Request& ctx, const CarAnalysis& car) {
  const auto loc = i18n::FromCtx(ctx);
  const auto years = carRepairsPerYear(car);
  // The length counts years of ownership, not repairs, so a car owned within a single calendar
  // year gets no block even after several repairs.
  if (years.size() < 2) return;
  chartBlock(h, loc.T("chart.reliability_title"), loc.T("chart.reliability_sub"),
             [&] { charts::chartComponent(h, buildReliabilityConfig(loc, years)); });
}

}  // namespace movantra::features::carcharts
