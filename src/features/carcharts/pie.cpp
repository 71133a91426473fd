/*
 * Turns cost buckets into a pie of SVG paths and a legend, both measured against the same sum of
 * amounts. Each bucket's share becomes a sweep in degrees, and a running angle places every slice
 * where the previous one ended. Colours and link targets are looked up by category, with a
 * fallback for categories that have no known kind. Bucket order decides both the slice order and
 * the legend order.
 */
#include "features/carcharts/pie.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "model/kinds.hpp"

namespace movantra::features::carcharts {

using model::CostBucket;

namespace {

constexpr double kFullTurn = 360;
// A sweep this close to a full turn is one: the shares of one category add
// up to 360 only within rounding.
constexpr double kTurnTolerance = 1e-9;

// Output is cut at 159 characters to fit the buffer, and a formatting error gives an empty string.
template <class... A>
std::string fmt(const char* f, A... args) {
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, f, args...);
  return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// The tab part of a slice link. The category is percent-encoded so that
// "&", "#" or "=" in a key stays inside the chart parameter.
std::string sliceTab(std::string_view category) {
  // Kinds kept in the fixed cost or energy tab link straight there. Other kinds, and categories
  // without one, open the journal with the category as its chart parameter.
  if (const auto* k = model::FindKind(category)) {
    if (k->tab == model::KindTab::FixedCosts) return "fixkosten";
    if (k->tab == model::KindTab::Energy) return "energie";
  }
  std::string out = "journal&chart=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The unsigned type keeps bytes above 127 from turning negative, which would break both isalnum
  // and the index into kHex. "a&b" becomes "a%26b".
  for (unsigned char c : category) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

double bucketsTotal(const std::vector<CostBucket>& buckets) {
  double total = 0;
  for (const auto& b : buckets) total += b.Amount;
  return total;
}

std::string_view categoryColorVar(std::string_view c) {
  const auto* k = model::FindKind(c);
  return k ? k->colour : "var(--clr-asset-fill)";
}

std::string buildPieSlicePath(double cx, double cy, double r, double start, double sweep) {
  // Written as a negation so that a NaN sweep also gives an empty path.
  if (!(sweep > 0)) return {};
  if (sweep >= kFullTurn - kTurnTolerance) {
    return fmt("M %.2f %.2f A %.2f %.2f 0 1 1 %.2f %.2f A %.2f %.2f 0 1 1 %.2f %.2f Z", cx, cy - r, r, r, cx, cy + r, r,
               r, cx, cy - r);
  }
  // Taking off 90 degrees moves the zero angle from 3 to 12 o'clock, and as y grows downwards in
  // SVG, rising angles run clockwise. Around (100, 100) with radius 80, start 0 and sweep 90 run
  // from (100, 20) to (180, 100).
  const double a0 = (start - 90) * std::numbers::pi / 180;
  const double a1 = (start + sweep - 90) * std::numbers::pi / 180;
  const double x1 = cx + r * std::cos(a0), y1 = cy + r * std::sin(a0);
  const double x2 = cx + r * std::cos(a1), y2 = cy + r * std::sin(a1);
  // Two arcs of this radius and direction join the same end points; without the flag a 270 degree
  // slice would get the short one.
  const int large = sweep > 180 ? 1 : 0;
  return fmt("M %.2f %.2f L %.2f %.2f A %.2f %.2f 0 %d 1 %.2f %.2f Z", cx, cy, x1, y1, r, r, large, x2, y2);
}

std::string buildPieSlices(const i18n::Localizer& loc, const std::vector<CostBucket>& buckets, std::string_view carID) {
  const double total = bucketsTotal(buckets);
  if (!(total > 0)) return {};
  web::Html h;
  double angle = 0;
  for (const auto& b : buckets) {
    // An amount of 30 in a total of 120 gives 90 degrees.
    const double sweep = b.Amount / total * kFullTurn;
    std::string style = "fill:" + std::string(categoryColorVar(b.Category)) +
                        ";stroke:var(--surface-raised);stroke-width:1.5";
    if (!carID.empty()) style += ";cursor:pointer";
    const std::string title = i18n::CostCategoryLabel(loc, b.Category) + ": " + fmt("%.0f%%", b.Amount / total * 100);
    // Captures angle and sweep by reference, so it has to run before angle moves on to the next
    // slice.
    auto slice = [&] {
      h.el("path", {{"d", buildPieSlicePath(100, 100, 80, angle, sweep)}, {"style", style}},
           [&] { h.el("title", {}, title); });
    };
    if (carID.empty()) {
      slice();
    } else {
      const std::string href = "/fahrzeug/" + std::string(carID) + "?tab=" + sliceTab(b.Category);
      h.el("a", {{"href", web::url(href)}}, slice);
    }
    angle += sweep;
  }
  return h.str();
}

std::string formatPercentage(double part, double total) {
  if (!(total > 0)) return "0%";
  const double p = part / total * 100;
  // The limit is tested before rounding, so 0.97 reads "1.0%" while 1 of 3 reads "33%".
  return p < 1 ? fmt("%.1f%%", p) : fmt("%.0f%%", p);
}

// The total is that of the whole pie, passed in so that a row's share matches its slice.
void pieLegendRow(web::Html& h, const i18n::Localizer& loc, const CostBucket& b, double total, bool showAmounts) {
  h.el("div", {{"class", "legend-item"}}, [&] {
    h.el("span", {{"class", "legend-color"}, {"style", "background:" + std::string(categoryColorVar(b.Category))}});
    h.el("span", {{"class", "legend-label"}}, i18n::CostCategoryLabel(loc, b.Category));
    h.text(" ");
    if (showAmounts) {
      h.el("span", {{"class", "legend-amount"}}, "CHF " + i18n::Formatter(loc.locale()).CHF(b.Amount, 0));
      h.text(" ");
    }
    h.el("span", {{"class", "legend-value"}}, formatPercentage(b.Amount, total));
  });
}

void renderBreakdownPie(web::Html& h, const i18n::Localizer& loc, const std::vector<CostBucket>& buckets,
                        bool showAmounts, std::string_view carID) {
  const double total = bucketsTotal(buckets);
  if (!(total > 0)) return;
  h.el("div", {{"class", "cost-pie-container"}}, [&] {
    // The view box fits the centre (100, 100) and radius 80 used for the slices, leaving 20 units
    // around the disc for the stroke. The slices are finished markup, so they go in raw instead of
    // as text.
    h.el("svg", {{"viewBox", "0 0 200 200"}, {"class", "cost-pie-chart"}},
         [&] { h.raw(web::TrustedHtml(buildPieSlices(loc, buckets, carID))); });
    h.el("div", {{"class", "cost-pie-legend"}}, [&] {
      for (const auto& b : buckets) pieLegendRow(h, loc, b, total, showAmounts);
    });
  });
}

void CostPieChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car) {
  // Amounts stay hidden here and the legend shows shares only; passing the car's ID is what turns
  // the slices into links.
  renderBreakdownPie(h, loc, model::CostBreakdown(car), false, car.Car.ID);
}

}  // namespace movantra::features::carcharts
