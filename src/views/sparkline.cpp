/*
 * Turns series of numbers into inline SVG text, as a line or as bars. Spark::SVG is the entry: it
 * turns away series too short to draw and decides whether the prior one takes part, and both
 * drawing functions rely on these checks. A prior series that takes part can widen the common
 * scale, so the two stay comparable by height.
 */
#include "views/sparkline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "web/escape.hpp"

namespace movantra::views {

namespace {

// The prior series counts only with two values or more that actually vary.
bool priorTakesPart(const std::vector<double>& prior) {
  if (prior.size() < 2) return false;
  auto [lo, hi] = std::minmax_element(prior.begin(), prior.end());
  return *hi - *lo >= 1e-9;
}

template <class XY>
std::string points(const std::vector<double>& vals, XY xy) {
  std::string out;
  for (size_t i = 0; i < vals.size(); ++i) {
    auto [x, y] = xy(i, vals[i]);
    if (i > 0) out += ' ';
    fmt::format_to(std::back_inserter(out), "{:.2f},{:.2f}", x, y);
  }
  return out;
}

std::string lineSVG(const Spark& s, bool prior) {
  // Dereferencing needs non-empty series: SVG() has checked for two values, and prior is true only
  // when Prior holds at least two.
  double lo = *std::min_element(s.Values.begin(), s.Values.end());
  double hi = *std::max_element(s.Values.begin(), s.Values.end());
  if (prior) {
    lo = std::min(lo, *std::min_element(s.Prior.begin(), s.Prior.end()));
    hi = std::max(hi, *std::max_element(s.Prior.begin(), s.Prior.end()));
  }
  // The negated test also rejects a NaN range, and it keeps y from dividing by a range near zero.
  if (!(hi - lo >= 1e-9)) return {};
  double p = s.Progress;
  if (!(p > 0 && p <= 1)) p = 1;
  // The y axis of SVG points down, so the highest value lands at 2 and the lowest at 28. With lo
  // 10 and hi 20, the value 15 gives 5 / 10 * 26 + 2 = 15.
  auto y = [&](double v) { return (hi - v) / (hi - lo) * 26 + 2; };
  // x runs from 2 to 96 * q + 2, so a full series ends at 98 and one at half progress at 50. Two
  // or more values keep n1 above zero.
  auto series = [&](const std::vector<double>& vals, double q) {
    double n1 = double(vals.size() - 1);
    return points(vals, [&](size_t i, double v) { return std::pair{double(i) / n1 * 96 * q + 2, y(v)}; });
  };

  std::string out = fmt::format(
      "<svg class=\"{}\" viewBox=\"0 0 {:.0f} {:.0f}\" preserveAspectRatio=\"none\" aria-hidden=\"true\">",
      web::escapeHTML(s.Class), 100.0, 30.0);
  if (prior)
    out += fmt::format(
        "<polyline class=\"spark__base\" points=\"{}\" fill=\"none\" stroke=\"var(--text-4)\" stroke-width=\"1.25\" "
        "stroke-linejoin=\"round\" stroke-linecap=\"round\" stroke-opacity=\"0.7\" "
        "vector-effect=\"non-scaling-stroke\"></polyline>",
        series(s.Prior, 1));
  // The path is a line of zero length whose round cap draws a dot on the last value. Its x repeats
  // the end point of the series and has to change with it.
  out += fmt::format(
      "<polyline points=\"{}\" fill=\"none\" stroke=\"var(--accent)\" stroke-width=\"1.5\" stroke-linejoin=\"round\" "
      "stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\"></polyline>"
      "<path d=\"M{:.2f} {:.2f}l0 0\" fill=\"none\" stroke=\"var(--accent)\" stroke-width=\"3.6\" "
      "stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\"></path></svg>",
      series(s.Values, p), 96 * p + 2, y(s.Values.back()));
  return out;
}

std::string barSVG(const Spark& s, bool prior) {
  double m = 0;
  for (double v : s.Values) m = std::max(m, v);
  if (prior)
    for (double v : s.Prior) m = std::max(m, v);
  if (!(m > 0)) return {};

  std::string body;
  for (size_t k = 0; k < s.Values.size(); ++k) {
    double v = s.Values[k];
    double h = v / m * 38;
    // Small positive values stay visible: with a maximum of 1000, a value of 10 would be 0.38 high
    // and is raised to 1.5. Zero stays flat.
    if (v > 0 && h < 1.5) h = 1.5;
    // Compared as signed numbers, because a negative Elapsed converted to size_t would become huge
    // and accent every bar.
    bool accent = int64_t(k) < int64_t(s.Elapsed);
    fmt::format_to(std::back_inserter(body),
                   "<rect x=\"{:.1f}\" y=\"{:.2f}\" width=\"{:.1f}\" height=\"{:.2f}\" rx=\"1.5\" style=\"{}\"></rect>",
                   double(k) * 10, 38 - h, 7.0, h, accent ? "fill:var(--accent)" : "fill:var(--text-4);opacity:0.5");
  }
  if (prior)
    body += fmt::format(
        "<polyline class=\"spark__base\" points=\"{}\" fill=\"none\" stroke=\"var(--text-4)\" stroke-width=\"1.25\" "
        "stroke-linejoin=\"round\" stroke-linecap=\"round\" stroke-opacity=\"0.75\" "
        "vector-effect=\"non-scaling-stroke\"></polyline>",
        points(s.Prior, [&](size_t k, double v) { return std::pair{double(k) * 10 + 3.5, 38 - v / m * 38}; }));
  // Bars are 7 wide and start 10 apart, so 12 bars need 7 + 11 * 10 = 117. The prior line adds 3.5
  // to meet the middle of each bar.
  return fmt::format(
      "<svg class=\"{}\" viewBox=\"0 0 {:.1f} {:.1f}\" preserveAspectRatio=\"none\" aria-hidden=\"true\">{}</svg>",
      web::escapeHTML(s.Class), 7 + double(s.Values.size() - 1) * 10, 38.0, body);
}

}  // namespace

std::string Spark::SVG() const {
  if (Values.size() < 2) return {};
  bool prior = priorTakesPart(Prior);
  return Kind == SparkBar ? barSVG(*this, prior) : lineSVG(*this, prior);
}

}  // namespace movantra::views
