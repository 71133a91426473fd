/*
 * Renders the two charts of a data sheet, the census curve and the energy label. Each build
 * function packs its values into an option text, and the matching render function places that text
 * in the option attribute of a qv-echarts element inside a figure with translated captions. With
 * too little data a render function writes nothing at all.
 */
#include "features/refdata/datasheet.hpp"

#include "charts/option.hpp"

namespace movantra::features::refdata {

std::string buildCensusConfig(const std::vector<views::CensusPoint>& points, std::string_view seriesName) {
  charts::Option o;
  o["kind"] = "census";
  // Set up as an array before the loop, so an empty list still yields an array.
  o["points"] = charts::Option::array();
  for (const auto& p : points) o["points"].push_back({{"t", p.Millis}, {"n", p.Count}, {"tip", p.Tip}});
  o["name"] = std::string(seriesName);
  return charts::optionText(o);
}

void CensusCurve(web::Html& h, const i18n::Localizer& loc, const std::vector<views::CensusPoint>& points,
                 std::string_view seriesName, bool seasonal) {
  // Two points or fewer make no curve, so the whole figure is dropped, captions included.
  if (points.size() < 3) return;
  h.el("figure", {{"class", "census-curve"}}, [&] {
    h.el("figcaption", {{"class", "census-curve__title"}}, loc.T("specsheet.census.title"));
    h.el("qv-echarts", {{"class", "census-curve__chart"}, {"option", buildCensusConfig(points, seriesName)}});
    std::string note = loc.T("specsheet.census.source");
    if (seasonal) note += " " + loc.T("specsheet.census.seasonal");
    h.el("figcaption", {{"class", "census-curve__note"}}, note);
  });
}

std::string buildEnergyLabelConfig(std::string_view mark, std::string_view markLabel, std::string_view today,
                                   std::string_view todayLabel) {
  // Inserted in sorted key order.
  charts::Option o;
  o["classes"] = {"A", "B", "C", "D", "E", "F", "G"};
  o["kind"] = "energylabel";
  o["mark"] = std::string(mark);
  o["markLabel"] = std::string(markLabel);
  o["today"] = std::string(today);
  o["todayLabel"] = std::string(todayLabel);
  return charts::optionText(o);
}

// A year of 0 or less counts as unknown and gives an empty text.
std::string EnergyLabelYear(int year) { return year > 0 ? std::to_string(year) : std::string(); }

void EnergyLabelChart(web::Html& h, const i18n::Localizer& loc, std::string_view mark, std::string_view markLabel,
                      std::string_view today, std::string_view todayLabel) {
  if (mark.empty() && today.empty()) return;
  // Equal classes are shown as one mark. With "B" and "D" both appear along with the drift
  // caption; with "B" twice only the mark remains and the caption is dropped.
  if (today == mark) today = {};
  h.el("figure", {{"class", "energy-label"}}, [&] {
    h.el("qv-echarts",
         {{"class", "energy-label__chart"}, {"option", buildEnergyLabelConfig(mark, markLabel, today, todayLabel)}});
    if (!today.empty() && !mark.empty())
      h.el("figcaption", {{"class", "energy-label__caption"}}, loc.T("specsheet.energy_label.drift"));
  });
}

}  // namespace movantra::features::refdata
