/*
 * Turns a car's charging mix into a donut chart with an HTML legend. ChargeMixDonut goes through
 * the same list twice, once for the slices and once for the legend rows, and both take their
 * colour from the list position, so the order of the mix is what ties a slice to its row. Slices
 * are sized by rounded kWh, while the legend prints the share stored in each entry.
 */
#include "features/carcharts/chargemix.hpp"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "charts/option.hpp"

namespace movantra::features::carcharts {

using charts::Option;

namespace {

constexpr std::string_view kSourceTokens[] = {"--clr-buy",  "--clr-service", "--clr-upgrade",
                                              "--clr-fuel", "--clr-asset",   "--clr-fixed"};

// snprintf cuts a longer result to 63 characters, so the buffer is never overrun.
std::string printed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

// Position 7 gives 7 % 6 = 1, the second token: "var(--clr-service)".
std::string chargeMixColor(size_t position) {
  return "var(" + std::string(kSourceTokens[position % std::size(kSourceTokens)]) + ")";
}

std::string buildChargeMixConfig(const i18n::Localizer& /*loc*/, const std::vector<model::ChargeMixEntry>& mix) {
  if (mix.empty()) return std::string(charts::kEmptyOption);
  Option data = Option::array();
  for (size_t i = 0; i < mix.size(); ++i) {
    const double kwh = std::round(mix[i].Kwh);
    // The finite test has to guard the cast, since converting NaN or infinity to an integer is
    // undefined; such an entry becomes a slice of 0.
    data.push_back({{"value", std::isfinite(kwh) ? static_cast<int64_t>(kwh) : 0},
                    {"name", mix[i].Label},
                    {"itemStyle", {{"color", chargeMixColor(i)}}}});
  }
  Option o;
  o["tooltip"] = {{"trigger", "item"}, {"formatter", "{b}: {c} kWh ({d}%)"}};
  o["legend"] = {{"show", false}};
  o["xAxis"] = {{"show", false}};
  o["yAxis"] = {{"show", false}};
  o["series"] = {{{"type", "pie"},
                  {"radius", {"48%", "74%"}},
                  {"center", {"50%", "50%"}},
                  {"data", std::move(data)},
                  {"label", {{"show", false}}},
                  {"labelLine", {{"show", false}}},
                  {"itemStyle", {{"borderColor", "var(--surface-raised)"}, {"borderWidth", 2}}}}};
  return charts::optionText(o);
}

void ChargeMixDonut(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car) {
  const auto& mix = car.ChargeMix;
  h.el("div", {{"class", "cost-pie-container"}}, [&] {
    h.el("qv-echarts", {{"class", "cost-pie-echarts"}, {"option", buildChargeMixConfig(loc, mix)}});
    h.el("div", {{"class", "cost-pie-legend"}}, [&] {
      for (size_t i = 0; i < mix.size(); ++i) {
        h.el("div", {{"class", "legend-item"}}, [&] {
          h.el("span", {{"class", "legend-color"}, {"style", "background:" + chargeMixColor(i)}});
          h.el("span", {{"class", "legend-label"}}, mix[i].Label);
          h.text(" ");
          // A source with a price of 0 gets no amount at all, rather than "0.00/kWh".
          if (mix[i].ChfPerKwh > 0) {
            h.el("span", {{"class", "legend-amount"}}, printed("%.2f/kWh", mix[i].ChfPerKwh));
            h.text(" ");
          }
          h.el("span", {{"class", "legend-value"}}, printed("%.0f%%", mix[i].Pct));
        });
      }
    });
  });
}

}  // namespace movantra::features::carcharts
