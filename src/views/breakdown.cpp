/*
 * Writes view options into section links and turns a car's cost analysis into a bar of
 * per-kilometre segments. Links and cost options both start from ViewOpts: stateOf fills in table
 * defaults for the links, while breakdownOptsFrom selects the segments that costBreakdown adds up.
 * The title and scope texts then describe the bar and the chosen costs in the reader's language.
 */
#include "views/breakdown.hpp"

#include <fmt/format.h>

#include "views/format.hpp"

namespace movantra::views {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

// A query value with everything but the unreserved characters percent-encoded.
void appendQueryValue(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The unsigned type matters: a byte above 127 would be negative in a signed char and break the
  // index into kHex. A space becomes %20, and the two UTF-8 bytes of "ü" become %C3%BC.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// A toggle absent from the map takes its table default.
bool stateOf(const ViewOpts& v, const SegmentToggle& row) {
  auto it = v.Toggles.find(row.Key);
  return it != v.Toggles.end() ? it->second : row.Default;
}

}  // namespace

std::string sectionURL(std::string_view path, const ViewOpts& v, std::string_view chart) {
  std::string out(path);
  out += "?sort_field=";
  appendQueryValue(out, v.SortField);
  out += "&sort_desc=";
  out += boolText(v.SortDesc);
  out += "&list_sort_field=";
  appendQueryValue(out, v.ListSortField);
  out += "&list_sort_desc=";
  out += boolText(v.ListSortDesc);
  // Writes every toggle, even one at its default, so the link states the full view.
  for (const auto& row : segmentToggles) {
    out += '&';
    out += row.Key;
    out += '=';
    out += boolText(stateOf(v, row));
  }
  if (!chart.empty()) {
    out += "&chart=";
    appendQueryValue(out, chart);
  }
  return out;
}

// Resolves all states first, because the key may be missing from v.Toggles: a toggle with default
// true and no entry must flip to false. Works on a copy, leaving v as it was.
std::string toggleURL(std::string_view path, const ViewOpts& v, std::string_view chart, std::string_view key) {
  ToggleMap m;
  for (const auto& row : segmentToggles) m.emplace(row.Key, stateOf(v, row));
  if (auto it = m.find(key); it != m.end()) it->second = !it->second;
  ViewOpts flipped = v;
  flipped.Toggles = std::move(m);
  return sectionURL(path, flipped, chart);
}

BreakdownOpts defaultBreakdownOpts() {
  return {.Depreciation = true, .Upkeep = true, .Invest = true, .Fixed = true, .Energy = true};
}

BreakdownOpts breakdownOptsFrom(const ViewOpts& v) {
  return {.Depreciation = On(v, "seg_depreciation"),
          .Upkeep = On(v, "seg_upkeep"),
          .Invest = On(v, "seg_invest"),
          .Fixed = On(v, "seg_fixed"),
          .Energy = On(v, "seg_energy"),
          .Capital = On(v, "seg_capital"),
          .Appreciation = On(v, "seg_appreciation")};
}

// Example: energy 0.20, upkeep 0.30, invest -0.10 and depreciation 0 give Total 0.40. The shares
// divide by the positive sum 0.50, so energy gets 40 %, upkeep 60 % and the others 0.
CostBar costBreakdown(const BreakdownOpts& o, const model::CarAnalysis& a) {
  // The segments are the indexed cost split per km: the same figures as the
  // analysis's indexed rates, so the bar's total is the car's all-in rate.
  const bool driven = a.KmDriven >= 1;
  const model::CostSplit s = model::SplitCostsIndexed(a);
  // Below one kilometre the rates are 0, which avoids dividing by zero.
  auto perKm = [&](double v) { return driven ? v / double(a.KmDriven) : 0.0; };

  const struct {
    std::string_view key;
    double val;
    bool on;
  } candidates[] = {
      {"depreciation", perKm(s.Depreciation), o.Depreciation},
      {"upkeep", perKm(s.Upkeep), o.Upkeep},
      {"invest", perKm(s.Invest), o.Invest},
      {"fixed", perKm(s.Fixed), o.Fixed},
      {"energy", perKm(s.Energy), o.Energy},
      {"capital", a.AdjImputedCapitalCostPerKm, o.Capital},
  };

  CostBar bar;
  double positive = 0;
  for (const auto& c : candidates) {
    if (!c.on) continue;
    bar.Segs.push_back({std::string(c.key), c.val, 0});
    bar.Total += c.val;
    if (c.val > 0) positive += c.val;
  }
  if (positive > 0)
    for (auto& seg : bar.Segs)
      if (seg.Val > 0) seg.Pct = seg.Val / positive * 100;

  // The switch that counts a gain in value takes it off the total.
  if (o.Appreciation && o.Depreciation && driven && s.Appreciation > 0) {
    bar.Appreciation = s.Appreciation / double(a.KmDriven);
    bar.Total -= bar.Appreciation;
  }
  // Must follow the offset above so that it includes it. With 20,000 km in 2 years: 10,000 km a
  // year * 0.30 / 12 = 250 a month.
  if (a.YearsHeld > 0 && driven) bar.PerMonth = double(a.KmDriven) / a.YearsHeld * bar.Total / 12;
  return bar;
}

double ComparisonTotalPerKm(const ViewOpts& v, const model::CarAnalysis& a) {
  return costBreakdown(breakdownOptsFrom(v), a).Total;
}

// fmt writes a decimal point whatever the locale, as CSS requires.
std::string cssWidth(double percent) { return fmt::format("width:{:.2f}%", percent); }

std::string costBarTitle(const i18n::Localizer& loc, const CostBar& bar) {
  std::string out;
  for (const auto& s : bar.Segs) {
    if (!out.empty()) out += kDot;
    out += loc.T("comparison.seg." + s.Key);
    out += ' ';
    out += formatFloat(loc, s.Val, 3);
  }
  return out;
}

std::string comparisonScope(const i18n::Localizer& loc, const ViewOpts& v) {
  bool full = true;
  // Capital and appreciation are left out of this test; they change the wording but not whether
  // the cost counts as full.
  for (auto key : {"seg_depreciation", "seg_upkeep", "seg_invest", "seg_fixed", "seg_energy"})
    full = full && On(v, key);
  std::string out;
  if (full) {
    out = loc.T(On(v, "seg_capital") ? "comparison.scope.full_capital" : "comparison.scope.full");
  } else {
    for (const auto& row : segmentToggles) {
      // Appreciation is an offset, not a cost, so it is appended after the list instead of joining
      // it with a plus.
      if (row.Segment == "appreciation" || !On(v, row.Key)) continue;
      if (!out.empty()) out += " + ";
      out += loc.T(std::string("comparison.seg.") + std::string(row.Segment));
    }
    if (out.empty()) out = loc.T("comparison.scope.none");
  }
  if (On(v, "seg_appreciation")) {
    out += kDot;
    out += loc.T("comparison.scope.appreciation");
  }
  out += kDot;
  out += loc.T("comparison.infl_note");
  return out;
}

std::string cardTransition(const model::Car& car) { return "view-transition-name: comparison-card-" + car.ID; }

}  // namespace movantra::views
